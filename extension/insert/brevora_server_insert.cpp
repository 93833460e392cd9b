/*
 * Sends the rows of an insert to the server as SQL text. InsertViaServer splits the columns into
 * groups and tries them in order; TrySendInsertStatement renders a group first with numbered
 * placeholders, if the client's policy allows parameters, and otherwise, or when the parameters
 * cannot be prepared, with literals. The int results steer the loop: SENT ends it, TOO_LONG
 * becomes an error and ACCEPTED_ERROR moves on to the next group. Once the loop is done, the
 * cached state of the table is dropped.
 */
#include "insert/brevora_server_insert.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_sql_text.hpp"
#include "scan/brevora_manifest_cache.hpp"
#include "scan/brevora_signed_url_cache.hpp"
#include "scan/brevora_table_listing_cache.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"

namespace duckdb {

namespace {

[[noreturn]] void ThrowTooLong(BrevoraTableEntry &table, const string &why) {
	throw InvalidInputException("Brevora INSERT into \"%s\": %s, so the rows must be sent to the server as one SQL "
	                            "statement -- and these rows do not fit in the server's %llu-character limit for one. "
	                            "Insert them in smaller batches.",
	                            table.name, why, static_cast<unsigned long long>(BrevoraServerInsert::STATEMENT_LIMIT));
}

// Turns the one error the caller is prepared for into a result instead of a failure, so that the
// loop in InsertViaServer can go on to another column.
int SendStatement(BrevoraCatalog &catalog, BrevoraTableEntry &table, const string &text,
                  const vector<BrevoraQueryParameter> &parameters, const string &accepted_error_code) {
	auto answer = catalog.GetApi().RunStatement(text, table.catalog_id, table.schema_id, parameters,
	                                            accepted_error_code);
	return answer.accepted_error ? BrevoraServerInsert::ACCEPTED_ERROR : BrevoraServerInsert::SENT;
}

} // namespace

// With rows (1, NULL) and (NULL, NULL) the result is {{0}}, as column 1 holds no value; with both
// rows fully NULL it is {{0}, {1}}, one group to try after the other.
vector<vector<idx_t>> InsertColumnGroups(ColumnDataCollection &rows) {
	auto column_count = rows.ColumnCount();
	vector<bool> marked(column_count, false);
	for (auto &chunk : rows.Chunks()) {
		for (idx_t column = 0; column < column_count; column++) {
			// One non-NULL value settles a column, so later chunks skip it.
			if (marked[column]) {
				continue;
			}
			for (idx_t row = 0; row < chunk.size(); row++) {
				// FlatVector reads the validity mask by row number, which holds for flat vectors;
				// a constant or dictionary vector would need the unified format.
				if (!FlatVector::IsNull(chunk.data[column], row)) {
					marked[column] = true;
					break;
				}
			}
		}
	}
	vector<vector<idx_t>> groups;
	vector<idx_t> present;
	for (idx_t column = 0; column < column_count; column++) {
		if (marked[column]) {
			present.push_back(column);
		}
	}
	if (!present.empty()) {
		groups.push_back(std::move(present));
		return groups;
	}
	for (idx_t column = 0; column < column_count; column++) {
		groups.push_back({column});
	}
	return groups;
}

// Numbers run on across rows from 1, so values[n - 1] belongs to placeholder n. With group {0, 2}
// and two rows, the second row gets placeholders 3 and 4.
RenderedInsert RenderInsertValues(const string &prefix, ColumnDataCollection &rows, const vector<idx_t> &group,
                                  const std::function<string(idx_t)> &placeholder) {
	RenderedInsert rendered;
	rendered.text = prefix;
	idx_t number = 0;
	bool first_row = true;
	for (auto &chunk : rows.Chunks()) {
		for (idx_t row = 0; row < chunk.size(); row++) {
			rendered.text += first_row ? "(" : ", (";
			first_row = false;
			for (idx_t i = 0; i < group.size(); i++) {
				if (i > 0) {
					rendered.text += ", ";
				}
				rendered.text += placeholder(++number);
				// The group holds column indexes of the whole collection, and Chunks() delivers
				// all its columns, so the index applies directly.
				rendered.values.push_back(chunk.GetValue(group[i], row));
			}
			rendered.text += ")";
			// Stopping here avoids rendering a huge collection in full. The text is then
			// incomplete, so a caller must compare its size with the limit before using it.
			if (rendered.text.size() > BrevoraServerInsert::STATEMENT_LIMIT) {
				return rendered;
			}
		}
	}
	return rendered;
}

int TrySendInsertStatement(ClientContext &context, BrevoraCatalog &catalog, BrevoraTableEntry &table,
                           const vector<string> &column_names, const vector<idx_t> &group, ColumnDataCollection &rows,
                           const string &accepted_error_code, const string &why) {
	string prefix = "INSERT INTO " + QuoteIdentifier(catalog.catalog_name) + "." +
	                QuoteIdentifier(table.ParentSchema().name) + "." + QuoteIdentifier(table.name) + " (";
	for (idx_t i = 0; i < group.size(); i++) {
		if (i > 0) {
			prefix += ", ";
		}
		prefix += QuoteIdentifier(column_names[group[i]]);
	}
	prefix += ") VALUES ";
	auto limit = BrevoraServerInsert::STATEMENT_LIMIT;

	if (catalog.GetClient().policy.query_parameters) {
		auto rendered = RenderInsertValues(prefix, rows, group, [](idx_t n) { return "$" + std::to_string(n); });
		if (rendered.text.size() > limit) {
			return BrevoraServerInsert::TOO_LONG;
		}
		case_insensitive_map_t<Value> bound;
		for (idx_t i = 0; i < rendered.values.size(); i++) {
			// Parameters are bound by name: values[0] becomes "1", which matches $1 in the text.
			bound[std::to_string(i + 1)] = rendered.values[i];
		}
		string text;
		vector<BrevoraQueryParameter> parameters;
		string reason;
		// When the parameters cannot be prepared, control falls through to the literal form below.
		if (PrepareServerParameters(context, rendered.text, bound, text, parameters, reason)) {
			return SendStatement(catalog, table, text, parameters, accepted_error_code);
		}
	}
	// A "?" is one character and a literal is at least that long, so text already over the limit
	// here could not fit with its values written in.
	auto rendered = RenderInsertValues(prefix, rows, group, [](idx_t) { return string("?"); });
	if (rendered.text.size() > limit) {
		return BrevoraServerInsert::TOO_LONG;
	}
	string inlined;
	try {
		inlined = InlineQueryParameters(rendered.text, rendered.values);
	} catch (InvalidInputException &error) {
		// RawMessage leaves out the exception type prefix, so the inner message reads as part of
		// this sentence.
		throw InvalidInputException("Brevora INSERT into \"%s\": %s, so the rows must be sent to the server as SQL "
		                            "-- but %s",
		                            table.name, why, ErrorData(error).RawMessage());
	}
	// Checked again because literals are usually longer than the "?" they replace; the limit
	// applies to the text that is sent.
	if (inlined.size() > limit) {
		return BrevoraServerInsert::TOO_LONG;
	}
	return SendStatement(catalog, table, inlined, {}, accepted_error_code);
}

void InsertViaServer(ClientContext &context, BrevoraCatalog &catalog, BrevoraTableEntry &table,
                     const vector<string> &column_names, ColumnDataCollection &rows, const string &why) {
	auto groups = InsertColumnGroups(rows);
	for (idx_t i = 0; i < groups.size(); i++) {
		bool last = i + 1 == groups.size();
		// A group refused before it wrote anything; no statement went through yet.
		StopIfInterrupted(context);
		// With three all-NULL columns, a masked-column error on group 0 or 1 leads to the next
		// group, while group 2 has no fallback and so names no accepted code. A single group is
		// the last one at once.
		auto result = TrySendInsertStatement(context, catalog, table, column_names, groups[i], rows,
		                                     last ? string() : string("WRITE_TO_MASKED_COLUMN"), why);
		if (result == BrevoraServerInsert::TOO_LONG) {
			ThrowTooLong(table, why);
		}
		if (result == BrevoraServerInsert::SENT) {
			// Each group carries the full set of rows, so going on after a success would insert
			// them again.
			break;
		}
	}
	auto &client = catalog.GetClient();
	// The table has new rows on the server, so a listing, manifest or signed URLs cached before
	// the insert must not serve the next scan.
	client.ListingCache().Erase(table.catalog_id, table.schema_id, table.table_id);
	client.ManifestCache().Erase(table.catalog_id, table.schema_id, table.table_id);
	client.SignedUrlCache().Erase(table.catalog_id, table.schema_id, table.table_id);
}

} // namespace duckdb
