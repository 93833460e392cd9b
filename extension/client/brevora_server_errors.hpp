//===----------------------------------------------------------------------===//
// Turning an unsuccessful server answer into one of the engine's exceptions with a uniform
// message. Every piece of server- or transport-supplied text is redacted first, so signed-URL
// signatures and bearer tokens never reach a message.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_json.hpp"
#include "duckdb.hpp"
#include "platform/brevora_http_types.hpp"

namespace duckdb {

class BrevoraClient;

class BrevoraServerErrors {
public:
	static constexpr const char *CLIENT_STORAGE_ACCESS_DENIED = "CLIENT_STORAGE_ACCESS_DENIED";
	static constexpr const char *RELATION_PROTECTED_BY_POLICY = "RELATION_PROTECTED_BY_POLICY";
	static constexpr const char *STALE_BASE_SNAPSHOT = "STALE_BASE_SNAPSHOT";
	static constexpr const char *SIGN_FILES_BATCH_TOO_LARGE = "SIGN_FILES_BATCH_TOO_LARGE";
	static constexpr const char *WRITE_TO_MASKED_COLUMN = "WRITE_TO_MASKED_COLUMN";
	//! Ends the error of a request that changes server data when it was sent and no whole answer
	//! came back: a rerun could apply the change twice.
	static constexpr const char *MAY_HAVE_APPLIED = "the server may have applied it; check before running it again";
	//! The extra-info entry that asks for the statement to be bound again.
	static constexpr const char *REBIND_KEY = "brevora_rebind";
};

[[noreturn]] void ThrowRequestError(const string &label, const BrevoraHttpResponse &response);
[[noreturn]] void ThrowRequestErrorWithDetail(const string &label, const BrevoraHttpResponse &response,
                                              const string &detail);
[[noreturn]] void ThrowTokenRejected(const BrevoraClient &client);
//! The "code" of a JSON error body, or the empty text.
string ParseServerErrorCode(const BrevoraHttpResponse &response);
//! The positive integer "max" of the error body's "context", or 0.
int64_t ParseServerErrorContext(const BrevoraHttpResponse &response);
bool IsRelationProtected(const BrevoraHttpResponse &response);
unordered_map<string, string> MakeRebindExtraInfo();
//! Raises "<reason>; the brevora catalog cache was refreshed -- re-run the query." marked for a rebind.
[[noreturn]] void ThrowCatalogRefreshed(const string &reason);
//! Raises "Brevora <label> returned unparseable JSON from <url>" for a body that is not JSON.
BrevoraJson ParseJsonBody(const string &label, const BrevoraHttpResponse &response);

//! True when a request went out and no whole answer came back: the transfer failed after the
//! request was sent, or an answer that had begun was cut.
bool AnswerLostAfterSending(const BrevoraHttpResponse &response);
//! Raises an I/O error of `message` followed by the may-have-applied note.
[[noreturn]] void ThrowMayHaveApplied(const string &message);
//! ThrowRequestError for a request that changes server data: when its answer was lost after
//! sending, the error also says that the change may have been applied.
[[noreturn]] void ThrowWriteRequestError(const string &label, const BrevoraHttpResponse &response);

} // namespace duckdb
