#include "routing/brevora_statement_checks.hpp"

#include "catalog/brevora_catalog.hpp"
#include "params/brevora_query_parameters.hpp"
#include "remote/brevora_ndjson_row_decoder.hpp"
#include "write/brevora_client_state.hpp"
#include "write/brevora_leading_keywords.hpp"

namespace duckdb {

bool StartsAsPlainRead(const string &text) {
	auto word = SplitLeadingKeywords(text).first;
	if (word.empty()) {
		for (auto c : text) {
			if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
				continue;
			}
			return c == '(';
		}
		return false;
	}
	return word == "SELECT" || word == "WITH" || word == "FROM" || word == "TABLE" || word == "VALUES";
}

bool IsRunnableStatementText(const string &text) {
	auto word = SplitLeadingKeywords(text).first;
	return !(word == "PREPARE" || word == "EXECUTE" || word == "DESCRIBE" || word == "SHOW" || word == "EXPLAIN" ||
	         word == "CALL" || word == "PRAGMA");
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
	if (!result.parameters.empty() && !target.GetClient().policy.query_parameters) {
		return result;
	}
	if (!IsRunnableStatementText(text) || !StartsAsPlainRead(text) ||
	    plan.type == LogicalOperatorType::LOGICAL_EXPLAIN) {
		return result;
	}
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
