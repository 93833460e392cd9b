/*
 * Forwards a data-changing statement to the Brevora server and returns the affected-row count as a
 * single BIGINT row. GetData takes the text from the client context, then passes it through checks
 * and rewrites in a fixed order: session settings, parameters, session meaning, session variables,
 * catalog qualifiers. A step that fails throws ahead of RunStatement, so the statement has not
 * been sent by then. Once the server has answered, the cached listings are dropped and the count
 * is handed on.
 */
#include "remote/physical_brevora_fallback.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_server_errors.hpp"
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_session_meaning.hpp"
#include "params/brevora_session_variables.hpp"
#include "remote/brevora_schema_reason.hpp"
#include "routing/brevora_statement_checks.hpp"
#include "write/brevora_client_state.hpp"
#include "write/brevora_leading_keywords.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"

#include <atomic>

namespace duckdb {

namespace {

class BrevoraFallbackGlobalSource : public GlobalSourceState {
public:
	idx_t MaxThreads() override {
		return 1;
	}

	// Belongs to one execution: a new global state starts at false, so running the plan again
	// sends the statement again.
	std::atomic<bool> done {false};
};

} // namespace

PhysicalBrevoraFallback::PhysicalBrevoraFallback(PhysicalPlan &physical_plan, BrevoraCatalog &catalog,
                                                 BrevoraForwardingInfo info, idx_t estimated_cardinality)
    : PhysicalOperator(physical_plan, PhysicalOperatorType::EXTENSION, {LogicalType::BIGINT}, estimated_cardinality),
      catalog(catalog), default_schema_id(info.default_schema_id), schema_reason(std::move(info.schema_reason)),
      catalog_pairs(std::move(info.catalog_pairs)), session_reason(std::move(info.session_reason)) {
}

string PhysicalBrevoraFallback::GetName() const {
	return "BREVORA_FALLBACK";
}

bool PhysicalBrevoraFallback::AsksForRebind(ClientContext &context) {
	return true;
}

unique_ptr<GlobalSourceState> PhysicalBrevoraFallback::GetGlobalSourceState(ClientContext &context) const {
	return make_uniq<BrevoraFallbackGlobalSource>();
}

void PhysicalBrevoraFallback::RefuseExplainAnalyze(ClientContext &context) {
	auto text = GetStatementText(context);
	auto executed = GetExecutedStatementText(context);
	if (IsExplainAnalyze(text) || IsExplainAnalyze(executed)) {
		throw InvalidInputException("EXPLAIN ANALYZE of an UPDATE, DELETE or MERGE INTO on a brevora table is not "
		                            "supported: the statement would be executed on the Brevora server. Use EXPLAIN "
		                            "without ANALYZE to see the plan.");
	}
}

string PhysicalBrevoraFallback::ForwardedStatementText(ClientContext &context) {
	auto text = context.GetCurrentQuery();
	if (text.empty()) {
		throw InvalidInputException("Brevora fallback: ClientContext has no current query string; cannot forward "
		                            "UPDATE/DELETE to the server");
	}
	// The text of an EXECUTE only names a prepared statement, so the text behind it is used and
	// goes through the same check below.
	if (SplitLeadingKeywords(text).first == "EXECUTE") {
		text = GetExecutedStatementText(context);
	}
	// Emptiness is tested again because the replacement text for an EXECUTE can be empty too.
	if (text.empty() || !IsRunnableStatementText(text)) {
		throw InvalidInputException("This statement is executed on the Brevora server, but the text of the statement "
		                            "being run describes it rather than runs it (PREPARE / EXECUTE / EXPLAIN), so it "
		                            "is not sent. Run the UPDATE, DELETE or MERGE INTO directly.");
	}
	return text;
}

SourceResultType PhysicalBrevoraFallback::GetData(ExecutionContext &context, DataChunk &chunk,
                                                  OperatorSourceInput &input) const {
	auto &state = input.global_state.Cast<BrevoraFallbackGlobalSource>();
	bool expected = false;
	// The first call flips the flag and goes on; later calls find it true and finish with no row.
	// It is set before the request, so a failed attempt is not sent a second time by this state.
	if (!state.done.compare_exchange_strong(expected, true)) {
		return SourceResultType::FINISHED;
	}
	auto &client = context.client;
	auto text = ForwardedStatementText(client);
	if (!session_reason.empty()) {
		throw InvalidInputException("This statement is executed on the Brevora server, but %s; RESET those settings "
		                            "to run it there.",
		                            session_reason);
	}
	string prepared_text;
	vector<BrevoraQueryParameter> parameters;
	string reason;
	if (!PrepareServerParameters(client, text, GetStatementParameters(client), prepared_text, parameters, reason)) {
		throw InvalidInputException("This statement is executed on the Brevora server and cannot be sent because %s; "
		                            "pass the values as trailing arguments of brevora_cached('<sql>', p1, p2, ...) "
		                            "instead, which inlines them safely, or write literals",
		                            reason);
	}
	// Matters only when values remain to be bound; a statement without parameters passes whatever
	// the server's policy.
	if (!parameters.empty() && !catalog.GetClient().policy.query_parameters) {
		throw InvalidInputException(
		    "This statement is executed on the Brevora server and carries parameter placeholders, but this server "
		    "does not accept bound parameters on /queries/run; pass the values as trailing arguments of "
		    "brevora_cached('<sql>', p1, p2, ...) instead, which inlines them safely, or write literals");
	}
	// Judges the statement's original text, while the steps after it build on prepared_text from
	// the parameter step.
	if (!CheckSessionMeaning(client, text, reason)) {
		throw InvalidInputException("This statement is executed on the Brevora server, but %s; it is not sent, "
		                            "because there it would mean something else. Write it with the engine's "
		                            "built-in functions and types, and literals in place of this session's values.",
		                            reason);
	}
	string independent;
	if (!InlineSessionVariables(client, prepared_text, independent, reason)) {
		throw InvalidInputException("This statement is executed on the Brevora server, but %s; write the value as a "
		                            "literal instead.",
		                            reason);
	}
	auto send = RewriteCatalogQualifiers(independent, catalog_pairs);
	std::optional<int64_t> schema_id;
	// A negative id means no default schema, and schema_id then stays unset; 0 counts as a real id
	// and is sent.
	if (default_schema_id >= 0) {
		schema_id = default_schema_id;
	}
	// Last stop for an interrupt before the request; after it, the server may have changed data.
	StopIfInterrupted(client);
	RunStatementResult result;
	try {
		result = catalog.GetApi().RunStatement(send, catalog.catalog_id, schema_id, parameters, string());
	} catch (IOException &error) {
		// Does not return, so result is always filled in past this point. It must be called inside
		// the catch block because it may rethrow the exception in flight.
		RethrowWithSchemaReason(error, schema_reason);
	}
	// Done before WriteLanded, so the listings are dropped even if that call raises the interrupt
	// message.
	catalog.GetClient().listing_cache->Clear();
	WriteLanded(client, string("Brevora POST /queries/run: interrupted while the server ran the statement; ") +
	                        BrevoraServerErrors::MAY_HAVE_APPLIED);
	chunk.SetCardinality(1);
	chunk.SetValue(0, 0, Value::BIGINT(result.affected_rows));
	// Makes the engine call once more, and the done flag then answers FINISHED.
	return SourceResultType::HAVE_MORE_OUTPUT;
}

} // namespace duckdb
