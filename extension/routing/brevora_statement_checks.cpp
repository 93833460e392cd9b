/*
 * Decides whether a statement's text can run on the server with the same meaning and a readable
 * answer. RouteRead calls CheckWholeStatement first, then passes the resulting text to
 * MakeSessionIndependent. Failures come back as flags or reasons, so the caller can fall back to
 * single scans.
 */
#include "routing/brevora_statement_checks.hpp"

#include "cache/brevora_cache_key.hpp"
#include "catalog/brevora_catalog.hpp"
#include "client/brevora_statement_text.hpp"
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_session_meaning.hpp"
#include "params/brevora_session_variables.hpp"
#include "remote/brevora_ndjson_row_decoder.hpp"
#include "write/brevora_client_state.hpp"
#include "write/brevora_leading_keywords.hpp"

namespace duckdb {

// With no leading keyword, only an opening parenthesis counts, as in "(SELECT 1) UNION (SELECT
// 2)". The size test covers text that is empty or all blanks and comments.
bool StartsAsPlainRead(const string &text) {
	auto word = SplitLeadingKeywords(text).first;
	if (word.empty()) {
		auto start = SkipBlanksAndComments(text, 0);
		return start < text.size() && text[start] == '(';
	}
	return word == "SELECT" || word == "WITH" || word == "FROM" || word == "TABLE" || word == "VALUES";
}

// A list of exclusions: unlisted keywords and empty text pass, so StartsAsPlainRead is needed
// beside it for reads.
bool IsRunnableStatementText(const string &text) {
	auto word = SplitLeadingKeywords(text).first;
	return !(word == "PREPARE" || word == "EXECUTE" || word == "DESCRIBE" || word == "SHOW" || word == "EXPLAIN" ||
	         word == "CALL" || word == "PRAGMA");
}

string SessionSettingsReason(ClientContext &context) {
	auto names = DifferingResultSettingNames(context);
	if (names.empty()) {
		return string();
	}
	return "it runs under session settings that differ from the engine's defaults (" + StringUtil::Join(names, ", ") +
	       "), and the server would run its text under its own";
}

// The settings check comes last, so out may already be filled when this returns false; use it only
// on true.
bool MakeSessionIndependent(ClientContext &context, const string &text, string &out, string &reason) {
	if (!CheckSessionMeaning(context, text, reason)) {
		return false;
	}
	if (!InlineSessionVariables(context, text, out, reason)) {
		return false;
	}
	reason = SessionSettingsReason(context);
	return reason.empty();
}

BrevoraWholeStatementCheck CheckWholeStatement(ClientContext &context, LogicalOperator &plan,
                                               const BrevoraStatementSummary &summary, const string &text,
                                               BrevoraCatalog &target) {
	BrevoraWholeStatementCheck result;
	if (!summary.inspected || summary.reads_foreign_relation || summary.calls_brevora_function || text.empty() ||
	    summary.has_parameters) {
		return result;
	}
	string reason;
	if (!PrepareServerParameters(context, text, GetStatementParameters(context), result.text, result.parameters,
	                             reason)) {
		return result;
	}
	// Parameters need the client policy to allow them; a statement without any skips this test.
	if (!result.parameters.empty() && !target.GetClient().policy.query_parameters) {
		return result;
	}
	if (!IsRunnableStatementText(text) || !StartsAsPlainRead(text) ||
	    plan.type == LogicalOperatorType::LOGICAL_EXPLAIN) {
		return result;
	}
	// Column types must be resolved first, because one type that NDJSON cannot represent keeps the
	// whole statement from being sent.
	plan.ResolveOperatorTypes();
	for (auto &type : plan.types) {
		if (!CheckNdjsonRepresentable(type, reason)) {
			return result;
		}
	}
	result.ok = true;
	return result;
}

} // namespace duckdb
