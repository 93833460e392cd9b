/*
 * Defines the secret type and turns CREATE SECRET options into a stored key-value secret.
 * Registration hands the engine the type and a create function, whose callback checks the options
 * in a fixed order: endpoint, token, CA bundle, cache key and finally unknown names. The first
 * failed check throws, so no partly filled secret is returned. Values that pass go into the
 * secret's map together with a fresh stamp, while reserved fields only cause a warning.
 */
#include "client/brevora_secret_type.hpp"

#include "client/brevora_credentials.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "client/brevora_secret_stamp.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

static constexpr const char *MESSAGE_PREFIX = "CREATE SECRET (TYPE brevora): ";

const vector<string> &BrevoraSecretType::ParameterNames() {
	static const vector<string> names {"endpoint", "token",      "timeout_ms",    "ca_bundle", "insecure",
	                                   "insecure_accept_risk", "login_flow", "refresh_token", "cache_key"};
	return names;
}

idx_t BrevoraSecretType::CountUtf8Characters(const string &text) {
	idx_t count = 0;
	for (auto c : text) {
		// Continuation bytes look like 10xxxxxx, so the mask leaves 0x80 for them. The two bytes
		// C3 A9 therefore count once, for C3.
		if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
			count++;
		}
	}
	return count;
}

SecretType BrevoraSecretType::GetSecretType() {
	SecretType type;
	type.name = TYPE_NAME;
	type.deserializer = KeyValueSecret::Deserialize<KeyValueSecret>;
	type.default_provider = PROVIDER;
	return type;
}

CreateSecretFunction BrevoraSecretType::GetCreateSecretFunction() {
	CreateSecretFunction function;
	function.secret_type = TYPE_NAME;
	function.provider = PROVIDER;
	function.function = CreateBrevoraSecret;
	// Keep these keys in step with ParameterNames(): a name added only here would pass the
	// engine's binder and then be refused by the unknown-field loop in CreateBrevoraSecret.
	auto &params = function.named_parameters;
	params["endpoint"] = LogicalType::VARCHAR;
	params["token"] = LogicalType::VARCHAR;
	params["timeout_ms"] = LogicalType::VARCHAR;
	params["ca_bundle"] = LogicalType::VARCHAR;
	params["insecure"] = LogicalType::BOOLEAN;
	params["insecure_accept_risk"] = LogicalType::BOOLEAN;
	params["login_flow"] = LogicalType::VARCHAR;
	params["refresh_token"] = LogicalType::VARCHAR;
	params["cache_key"] = LogicalType::VARCHAR;
	return function;
}

void RegisterBrevoraSecretType(ExtensionLoader &loader) {
	loader.RegisterSecretType(BrevoraSecretType::GetSecretType());
	loader.RegisterFunction(BrevoraSecretType::GetCreateSecretFunction());
}

// An absent option and an SQL NULL both give nullptr, so `TOKEN NULL` is reported as a missing
// token. The pointer refers into input.options and is not owned by the caller.
static const Value *FindOption(const CreateSecretInput &input, const string &key) {
	auto entry = input.options.find(key);
	if (entry == input.options.end() || entry->second.IsNull()) {
		return nullptr;
	}
	return &entry->second;
}

static bool OptionIsTrue(const CreateSecretInput &input, const string &key) {
	auto value = FindOption(input, key);
	if (!value) {
		return false;
	}
	Value as_bool;
	string error;
	// A value that does not cast to a boolean counts as false, so it cannot help to unlock
	// plaintext HTTP.
	if (!value->DefaultTryCastAs(LogicalType::BOOLEAN, as_bool, &error) || as_bool.IsNull()) {
		return false;
	}
	return BooleanValue::Get(as_bool);
}

unique_ptr<BaseSecret> CreateBrevoraSecret(ClientContext &context, CreateSecretInput &input) {
	auto secret = make_uniq<KeyValueSecret>(input.scope, input.type, input.provider, input.name);

	auto endpoint_value = FindOption(input, "endpoint");
	string endpoint = endpoint_value ? endpoint_value->ToString() : string();
	if (endpoint.empty()) {
		throw InvalidInputException("%sENDPOINT is required and must be non-empty.", MESSAGE_PREFIX);
	}
	bool insecure = OptionIsTrue(input, "insecure");
	bool accept_risk = OptionIsTrue(input, "insecure_accept_risk");
	auto scheme = StringUtil::Lower(endpoint.substr(0, 8));
	bool is_https = StringUtil::StartsWith(scheme, "https://");
	bool is_http = StringUtil::StartsWith(scheme, "http://");
	if (!is_https && !(is_http && insecure && accept_risk)) {
		throw InvalidInputException(
		    "%sENDPOINT must use https:// (got: \"%s\"). Plaintext HTTP is only allowed with INSECURE=true AND "
		    "INSECURE_ACCEPT_RISK=true (dev/test against a local backend).",
		    MESSAGE_PREFIX, endpoint);
	}
	secret->secret_map["endpoint"] = Value(endpoint);

	auto token_value = FindOption(input, "token");
	if (!token_value) {
		throw InvalidInputException("%sTOKEN is required.", MESSAGE_PREFIX);
	}
	{
		// The inner block ends the life of this working copy right after the checks; its
		// destructor zeroes the bytes on the throwing paths too.
		SecretBuffer token(*token_value);
		if (token.Empty()) {
			throw InvalidInputException("%sTOKEN must not be empty.", MESSAGE_PREFIX);
		}
		CheckTokenCharacters(token.Data(), token.Size(), MESSAGE_PREFIX);
	}
	secret->secret_map["token"] = *token_value;

	if (auto timeout_value = FindOption(input, "timeout_ms")) {
		// Kept as text and not parsed here, so 'soon' is accepted at this point; the number is
		// worked out when credentials are read from the secret.
		secret->secret_map["timeout_ms"] = Value(timeout_value->ToString());
	}
	if (auto bundle_value = FindOption(input, "ca_bundle")) {
		auto bundle = bundle_value->ToString();
		if (bundle.empty()) {
			throw InvalidInputException("%sCA_BUNDLE must not be empty if provided.", MESSAGE_PREFIX);
		}
		secret->secret_map["ca_bundle"] = Value(bundle);
	}
	if (insecure) {
		secret->secret_map["insecure"] = Value::BOOLEAN(true);
		// The second flag is stored only alongside the first; on its own it leaves no trace in the
		// map.
		if (accept_risk) {
			secret->secret_map["insecure_accept_risk"] = Value::BOOLEAN(true);
		}
	}
	if (auto key_value = FindOption(input, "cache_key")) {
		string key_text = key_value->ToString();
		auto characters = BrevoraSecretType::CountUtf8Characters(key_text);
		// Wiped before the length check, because the throw below would otherwise release the text
		// with the key still in it.
		SecretBuffer::WipeString(key_text);
		if (characters < BrevoraSecretType::MIN_CACHE_KEY_CHARS) {
			throw InvalidInputException("%sCACHE_KEY must be at least %d characters.", MESSAGE_PREFIX,
			                            static_cast<int>(BrevoraSecretType::MIN_CACHE_KEY_CHARS));
		}
		secret->secret_map["cache_key"] = *key_value;
	}

	secret->secret_map["created_at_us"] = Value::BIGINT(BrevoraSecretStamp::Next());

	for (auto reserved : {"login_flow", "refresh_token"}) {
		if (FindOption(input, reserved)) {
			BrevoraWarn(StringUtil::Format(
			    "field \"%s\" is reserved for v2 of the plugin and is ignored in this v1 build.", reserved));
		}
	}

	// The engine's binder refuses unknown options before we are called; this guards callers that
	// hand us options directly.
	auto &known = BrevoraSecretType::ParameterNames();
	for (auto &option : input.options) {
		bool found = false;
		for (auto &name : known) {
			if (StringUtil::CIEquals(option.first, name)) {
				found = true;
				break;
			}
		}
		if (!found) {
			throw InvalidInputException("%sunknown field \"%s\".", MESSAGE_PREFIX, option.first);
		}
	}

	secret->redact_keys = {"token", "refresh_token", "cache_key"};
	return std::move(secret);
}

} // namespace duckdb
