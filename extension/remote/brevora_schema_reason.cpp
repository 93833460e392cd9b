/*
 * Adds the client's schema reason to one kind of server error, recognised by its code in the
 * message.
 */
#include "remote/brevora_schema_reason.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"

namespace duckdb {

void RethrowWithSchemaReason(const std::exception &error, const string &schema_reason) {
	ErrorData data(error);
	auto &message = data.RawMessage();
	if (!schema_reason.empty() && message.find("QUERY_TABLE_CONTEXT_MISSING") != string::npos) {
		throw InvalidInputException("%s -- no default schema was sent because %s; qualify the name with its schema",
		                            message, schema_reason);
	}
	// A bare throw keeps the exception's own type, which throwing error would slice.
	throw;
}

} // namespace duckdb
