/*
 * Builds the exceptions for failed requests and reads the few fields of a JSON error body that
 * callers act on. ThrowRequestError picks a message by status and error code and falls back to
 * ThrowStatusOrTransport, which ThrowRequestErrorWithDetail uses directly. ThrowWriteRequestError
 * wraps ThrowRequestError and adds a warning when the outcome of a change is unknown. The field
 * readers do not throw on malformed bodies; they return an empty text or 0, so a caller can test
 * the result without a try block.
 */
#include "client/brevora_server_errors.hpp"

#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "duckdb/parser/keyword_helper.hpp"

namespace duckdb {

// An empty body adds nothing, so the message ends at "HTTP 404" without a dangling colon.
static string RedactedSuffix(const string &text) {
	return text.empty() ? string() : ": " + RedactSecrets(text);
}

[[noreturn]] static void ThrowStatusOrTransport(const string &label, const BrevoraHttpResponse &response,
                                                const string &suffix) {
	string url = RedactSecrets(response.url);
	// A status of 0 means that no answer arrived, and only then is the transport's error message
	// used. If a status came and the transfer failed later, the status is reported.
	if (response.status_code != 0) {
		throw IOException("Brevora " + label + " failed for " + url + ": HTTP " + std::to_string(response.status_code) +
		                  suffix);
	}
	throw IOException("Brevora " + label + " failed for " + url + ": " + RedactSecrets(response.error.message) +
	                  suffix);
}

// Only a 403 has its body parsed for a code. A 403 with another code, or with a body that is not
// JSON, ends in the general form like any other status.
void ThrowRequestError(const string &label, const BrevoraHttpResponse &response) {
	string suffix = RedactedSuffix(response.text);
	if (response.status_code == 403) {
		string code = ParseServerErrorCode(response);
		if (code == BrevoraServerErrors::CLIENT_STORAGE_ACCESS_DENIED) {
			throw InvalidInputException(
			    "Brevora " + label +
			    " was refused: this account's policy does not permit clients to read object storage directly. The "
			    "policy is read once at ATTACH, so this means it changed since -- re-ATTACH and the plugin will route "
			    "statements to the server instead (SET brevora_disable_local_execution = true does the same for this "
			    "session). Server said" +
			    suffix);
		}
		// The server's text is left out here. The code can be quoted without redaction because at
		// this point it equals a known constant.
		if (code == BrevoraServerErrors::RELATION_PROTECTED_BY_POLICY) {
			throw InvalidInputException("Brevora " + label +
			                            ": the server will not serve this relation's files to your active role, "
			                            "because a row-level policy applies to it (" +
			                            code + "); it can only be read through the server, and this operation cannot be.");
		}
	}
	ThrowStatusOrTransport(label, response, suffix);
}

// For callers that hold the error text apart from the response. Neither response.text nor its code
// is looked at, so even a 403 with a known code gives the general I/O error.
void ThrowRequestErrorWithDetail(const string &label, const BrevoraHttpResponse &response, const string &detail) {
	ThrowStatusOrTransport(label, response, RedactedSuffix(detail));
}

void ThrowTokenRejected(const BrevoraClient &client) {
	// The name appears twice: as it is in the sentence, and written as an SQL identifier in the
	// suggested statement, quoted only where needed, so that the statement can be copied.
	const string &name = client.credentials->GetSecretName();
	throw PermissionException("Brevora rejected the token in secret \"" + name +
	                          "\" (expired or revoked). Replace it with CREATE OR REPLACE SECRET " +
	                          KeywordHelper::WriteOptionallyQuoted(name, '"', true) +
	                          " (TYPE brevora, \xE2\x80\xA6) and run the statement again.");
}

string ParseServerErrorCode(const BrevoraHttpResponse &response) {
	// The last argument turns parse exceptions off: bad or empty input gives a discarded value,
	// which the next check catches.
	BrevoraJson document = BrevoraJson::parse(response.text, nullptr, false);
	if (document.is_discarded() || !document.is_object()) {
		return string();
	}
	auto code = document.find("code");
	if (code == document.end() || !code->is_string()) {
		return string();
	}
	return code->get<string>();
}

int64_t ParseServerErrorContext(const BrevoraHttpResponse &response) {
	BrevoraJson document = BrevoraJson::parse(response.text, nullptr, false);
	if (document.is_discarded() || !document.is_object()) {
		return 0;
	}
	auto context = document.find("context");
	if (context == document.end() || !context->is_object()) {
		return 0;
	}
	auto max = context->find("max");
	if (max == context->end() || !max->is_number_integer()) {
		return 0;
	}
	// Non-negative integers are parsed as unsigned and may exceed int64_t. They are capped, so
	// 18446744073709551615 gives 9223372036854775807 and not a negative number.
	if (max->is_number_unsigned()) {
		uint64_t value = max->get<uint64_t>();
		return value > static_cast<uint64_t>(NumericLimits<int64_t>::Maximum()) ? NumericLimits<int64_t>::Maximum()
		                                                                         : static_cast<int64_t>(value);
	}
	// Reached by negative numbers, so -5 gives 0, the same result as a missing field.
	int64_t value = max->get<int64_t>();
	return value > 0 ? value : 0;
}

// The status is tested first, so the body is parsed only for a 403, and the same code under a 404
// does not count.
bool IsRelationProtected(const BrevoraHttpResponse &response) {
	return response.status_code == 403 &&
	       ParseServerErrorCode(response) == BrevoraServerErrors::RELATION_PROTECTED_BY_POLICY;
}

unordered_map<string, string> MakeRebindExtraInfo() {
	unordered_map<string, string> extra_info;
	extra_info[BrevoraServerErrors::REBIND_KEY] = "true";
	return extra_info;
}

void ThrowCatalogRefreshed(const string &reason) {
	throw CatalogException(reason + "; the brevora catalog cache was refreshed -- re-run the query.",
	                       MakeRebindExtraInfo());
}

// Accepts any valid JSON, arrays and plain values included, and does not look at the status;
// callers must check the shape themselves. An empty body counts as unparseable.
BrevoraJson ParseJsonBody(const string &label, const BrevoraHttpResponse &response) {
	BrevoraJson document = BrevoraJson::parse(response.text, nullptr, false);
	if (document.is_discarded()) {
		throw IOException("Brevora " + label + " returned unparseable JSON from " + RedactSecrets(response.url));
	}
	return document;
}

// A refused connection has an error but no sent request and no status, so it gives false. A
// complete HTTP 500 has no transport error and gives false too. A 200 whose body broke off gives
// true.
bool AnswerLostAfterSending(const BrevoraHttpResponse &response) {
	return response.error.IsSet() && (response.error.request_sent || response.status_code != 0);
}

void ThrowMayHaveApplied(const string &message) {
	throw IOException(message + "; " + BrevoraServerErrors::MAY_HAVE_APPLIED);
}

void ThrowWriteRequestError(const string &label, const BrevoraHttpResponse &response) {
	// ThrowRequestError does not return, so this branch needs no return after it.
	if (!AnswerLostAfterSending(response)) {
		ThrowRequestError(label, response);
	}
	try {
		ThrowRequestError(label, response);
	} catch (std::exception &error) {
		// Whatever type ThrowRequestError chose, the result is an I/O error. RawMessage leaves out
		// the type prefix, which would otherwise stand in the middle of the new message, and the
		// text in it has already been redacted.
		ThrowMayHaveApplied(ErrorData(error).RawMessage() + " (the request was sent, but its answer was lost)");
	}
}

} // namespace duckdb
