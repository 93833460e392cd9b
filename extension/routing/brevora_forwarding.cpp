/*
 * Decides, while an UPDATE, DELETE or MERGE is planned, whether its text may go to the server, and
 * gathers the names that must travel with it. The summary it judges by is the one
 * RouteStatementsToServer stored in the connection's client state, so that pass has to run first.
 * The checks throw one after another, and the returned info is filled only once all of them have
 * passed.
 */
#include "routing/brevora_forwarding.hpp"

#include "catalog/brevora_catalog.hpp"
#include "routing/brevora_routing.hpp"
#include "routing/brevora_server_target.hpp"
#include "routing/brevora_statement_checks.hpp"
#include "write/brevora_client_state.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

BrevoraForwardingInfo ValidateForwardedStatement(ClientContext &context, BrevoraCatalog &target, bool has_returning) {
	BrevoraStatementSummary summary;
	auto state = context.registered_state->Get<BrevoraClientState>(BrevoraClientState::STATE_KEY);
	if (state) {
		summary = state->GetWriteStatementSummary();
	}
	if (has_returning) {
		throw NotImplementedException(
		    "RETURNING is not supported for UPDATE / DELETE / MERGE on a brevora table: the statement is executed on "
		    "the Brevora server, which reports only the number of rows affected. Re-read the rows with a SELECT "
		    "after the statement.");
	}
	// Without the summary nothing is known about what the text reads, so it is not sent at all.
	if (!summary.inspected) {
		throw InvalidInputException(
		    "This statement is executed on the Brevora server, but it could not be inspected before optimization "
		    "(the optimizer or its extension pass is off), so its text is not safe to ship.");
	}
	if (summary.reads_foreign_relation) {
		throw InvalidInputException(
		    "This statement is executed on the Brevora server, but it also reads a relation the server does not have "
		    "(a local or temporary table, a file, or a table function). Load those rows into a brevora table first, "
		    "or narrow the statement to brevora tables.");
	}
	for (auto &entry : summary.catalogs) {
		auto &other = entry.get();
		// Catalogs are told apart by address, not by name. A second catalog is accepted when its
		// client has the same endpoint and token as the target's.
		if (&other == &target) {
			continue;
		}
		if (!other.GetClient().SameEndpointAndToken(target.GetClient())) {
			throw InvalidInputException(
			    "This statement is executed on the Brevora server, which means it must read catalogs \"%s\" and "
			    "\"%s\" in one statement -- but they are on different Brevora servers, or were attached with "
			    "different tokens. Split the statement, or attach both catalogs from one endpoint and token.",
			    target.GetName(), other.GetName());
		}
	}
	BrevoraForwardingInfo info;
	info.catalog_pairs = CollectCatalogNamePairs(summary, &target);
	// An ambiguous default schema does not throw here. With two of the target's schemas on the
	// search path the id stays -1 and schema_reason goes back to the caller.
	auto schema = ResolveDefaultSchema(context, target);
	info.default_schema_id = schema.default_schema_id;
	info.schema_reason = std::move(schema.schema_reason);
	info.session_reason = SessionSettingsReason(context);
	return info;
}

} // namespace duckdb
