/*
 * Runs up to three checks on a query request in a fixed order and stops at the first that fails,
 * which writes the error into the response. The text is only tokenized and parsed here, never
 * executed, and text that cannot be parsed passes the masked-column check. Tables and masks are
 * looked up in the server's model.
 */
#include "query_checks.hpp"

#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"

namespace fake {

namespace {

bool PolicyAllowsParameters(ServerContext &ctx) {
	auto &policy = ctx.model.settings.policy;
	// Each test guards the next, and a policy of another shape counts as not allowing parameters.
	if (!policy.is_object() || !policy.contains("capabilities") || !policy["capabilities"].is_array()) {
		return false;
	}
	for (auto &capability : policy["capabilities"]) {
		if (capability == "QUERY_PARAMETERS") {
			return true;
		}
	}
	return false;
}

bool HasBareQuestionMark(const std::string &text) {
	try {
		// Tokens are checked rather than raw characters, so a question mark inside a string
		// literal such as '?' does not count. token.start is a byte offset into the text.
		for (auto &token : duckdb::Parser::Tokenize(text)) {
			if (token.type == duckdb::SimplifiedTokenType::SIMPLIFIED_TOKEN_OPERATOR && token.start < text.size() &&
			    text[token.start] == '?') {
				return true;
			}
		}
	} catch (...) {
	}
	return false;
}

//! The masked column an INSERT of the text writes, or empty.
std::string MaskedColumnWritten(ServerContext &ctx, Catalog &catalog, const Json &body, const std::string &text) {
	duckdb::vector<duckdb::unique_ptr<duckdb::SQLStatement>> statements;
	try {
		duckdb::Parser parser;
		parser.ParseQuery(text);
		statements = std::move(parser.statements);
	} catch (...) {
		return "";
	}
	std::string default_schema = "main";
	// Unqualified tables resolve in the schema named by schema_id, or in "main" when the id is
	// absent, not an integer or unknown.
	if (body.contains("schema_id") && body["schema_id"].is_number_integer()) {
		if (auto schema = ctx.model.FindSchema(catalog.id, body["schema_id"].get<int64_t>())) {
			default_schema = schema->name;
		}
	}
	for (auto &statement : statements) {
		if (statement->type != duckdb::StatementType::INSERT_STATEMENT) {
			continue;
		}
		auto &insert = statement->Cast<duckdb::InsertStatement>();
		auto table = ctx.model.FindTableByName(insert.catalog.empty() ? catalog.name : insert.catalog,
		                                       insert.schema.empty() ? default_schema : insert.schema, insert.table);
		if (!table || table->masked_columns.empty()) {
			continue;
		}
		std::vector<std::string> written(insert.columns.begin(), insert.columns.end());
		// An INSERT without a column list is taken to write every column. For a table (id, pay)
		// that masks pay, INSERT INTO t VALUES (1, 2) returns "pay".
		if (written.empty()) {
			for (auto &column : table->columns) {
				written.push_back(column.name);
			}
		}
		for (auto &column : written) {
			for (auto &masked : table->masked_columns) {
				if (EqualsIgnoreCase(column, masked)) {
					// The name is returned as the mask spells it, whatever case the statement
					// used.
					return masked;
				}
			}
		}
	}
	return "";
}

} // namespace

bool CheckQueryRequest(ServerContext &ctx, Catalog &catalog, const std::string &text, const Json &body,
                       httplib::Response &res) {
	// A null or empty "parameters" counts as none, so it passes under any policy.
	bool has_parameters = body.contains("parameters") && !body["parameters"].is_null() && !body["parameters"].empty();
	if (has_parameters && !PolicyAllowsParameters(ctx)) {
		SendError(res, 400, "PARAMETERS_NOT_SUPPORTED", "this server does not accept statement parameters");
		return false;
	}
	if (HasBareQuestionMark(text)) {
		SendError(res, 400, "INVALID_REQUEST", "bare '?' placeholders are not accepted; write $1, $2, ...");
		return false;
	}
	auto masked = MaskedColumnWritten(ctx, catalog, body, text);
	if (!masked.empty()) {
		SendError(res, 403, "WRITE_TO_MASKED_COLUMN", "column \"" + masked + "\" is masked for your role");
		return false;
	}
	return true;
}

} // namespace fake
