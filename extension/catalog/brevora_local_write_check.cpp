/*
 * Throws when a write that the server must execute arrives at local planning, judging by the
 * leading keyword of the running statement's text. Statements that only plan are let through, as
 * they write nothing.
 */
#include "catalog/brevora_local_write_check.hpp"

#include "catalog/brevora_catalog.hpp"
#include "write/brevora_client_state.hpp"
#include "write/brevora_leading_keywords.hpp"

#include "duckdb/common/exception.hpp"

namespace duckdb {

bool IsPlainExplain(ClientContext &context) {
	auto text = GetStatementText(context);
	// The keyword alone would also match EXPLAIN ANALYZE, which runs the statement, so that form
	// is ruled out separately.
	return SplitLeadingKeywords(text).first == "EXPLAIN" && !IsExplainAnalyze(text);
}

namespace {

// A SQL PREPARE only plans; its execution binds the statement again and is routed then.
bool IsSqlPrepare(ClientContext &context) {
	return SplitLeadingKeywords(GetStatementText(context)).first == "PREPARE";
}

} // namespace

void CheckLocalWritePath(ClientContext &context, BrevoraCatalog &catalog) {
	// The catalog is asked first, so the statement text is read only when local execution is
	// disabled.
	if (!catalog.LocalExecutionDisabled(context) || IsPlainExplain(context) || IsSqlPrepare(context)) {
		return;
	}
	throw InvalidInputException(
	    "brevora_disable_local_execution is on for this catalog, so the statement must execute on the server -- but "
	    "it reached the plugin's local write path, which routing never saw. A PREPARE / EXECUTE of a write is the "
	    "known shape; run the statement directly instead.");
}

} // namespace duckdb
