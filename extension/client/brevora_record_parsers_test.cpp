/*
 * Runs the record parsers and the column encoder on small JSON literals and compares the resulting
 * fields. The recurring theme is which keys are strict and which are lenient: a wrong type raises
 * for some and leaves the default for others, and most tests pair the two. Tables of cases cover
 * time stamps, type sources and numbers, with the input printed on failure. One test nests types
 * far beyond the depth limit to show that the parsers fall back instead of exhausting the stack.
 */
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_federation_types.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

BrevoraJson J(const string &text) {
	return BrevoraJson::parse(text);
}

// Only type_error counts as the expected failure. Any other exception, including the parse_error
// of a malformed literal in the test itself, escapes and fails the test.
template <class FN>
bool RaisesJsonTypeError(FN fn) {
	try {
		fn();
		return false;
	} catch (BrevoraJson::type_error &) {
		return true;
	}
}

} // namespace

TEST(ParseIso8601Seconds, Cases) {
	const int64_t ten_utc = 1714557600; // 2024-05-01T10:00:00Z
	// An expected 0 covers three situations: the epoch itself, a time before it and unreadable
	// text. For 00:30 at +01:00 the result is 23:30 UTC on the day before, so the offset also
	// crosses a date. For 10:00 at -05:30 it is 15:30 UTC.
	struct Case {
		string text;
		int64_t expected;
	} cases[] = {
	    {"2024-05-01T10:00:00Z", ten_utc},
	    {"2024-05-01T10:00:00", ten_utc},
	    {"2024-05-01T10:00:00.123456Z", ten_utc},
	    {"2024-05-01T10:00:00z", ten_utc},
	    // A local time with its offset: two hours ahead of UTC is two hours earlier in UTC.
	    {"2024-05-01T10:00:00+02:00", ten_utc - 7200},
	    {"2024-05-01T10:00:00+0200", ten_utc - 7200},
	    {"2024-05-01T10:00:00+02", ten_utc - 7200},
	    {"2024-05-01T10:00:00-05:30", ten_utc + 5 * 3600 + 1800},
	    {"2024-05-01T10:00:00.5+02:00", ten_utc - 7200},
	    {"2024-05-01T10:00:00+00:00", ten_utc},
	    {"2024-05-01T00:30:00+01:00", ten_utc - 10 * 3600 - 3600 + 1800},
	    {"1970-01-01T00:00:00Z", 0},
	    {"1970-01-01T00:30:00+01:00", 0},
	    {"1969-12-31T23:59:59Z", 0},
	    {"2024-05-01", 0},
	    {"2024-05-01 10:00:00", 0},
	    {"Wed, 01 May 2024 10:00:00 GMT", 0},
	    {"", 0},
	    {"not a time stamp at all", 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ParseIso8601Seconds(c.text), c.expected) << c.text;
	}
	// The same clock reading east of UTC is an earlier moment, which matters when expiry times are
	// compared.
	EXPECT_LT(ParseIso8601Seconds("2024-05-01T10:00:00+02:00"), ParseIso8601Seconds("2024-05-01T10:00:00Z"));
}

TEST(ParseColumnInfo, TypeSources) {
	// A type name alone fills type_text, and type stays VARCHAR even where the text says BIGINT.
	// Only a readable data_type object sets both, and then it overrides the name. An unsupported
	// data_type, or one given as a JSON string, is passed over and the name decides.
	struct Case {
		string json;
		string type_text;
		bool from_data_type;
		bool exact;
		LogicalType type;
	} cases[] = {
	    {R"({"name":"c","type":5,"type_string":"BIGINT"})", "BIGINT", false, true, LogicalType::VARCHAR},
	    {R"({"name":"c","type_name":"varchar","data_type":{"name":"int32"}})", "INTEGER", true, true,
	     LogicalType::INTEGER},
	    {R"({"name":"c","type_name":"Decimal"})", "DECIMAL(18,3)", false, false, LogicalType::VARCHAR},
	    {R"({"name":"c","type_name":"int64"})", "BIGINT", false, true, LogicalType::VARCHAR},
	    {R"({"name":"c","type_name":"int64","type":"int8"})", "BIGINT", false, true, LogicalType::VARCHAR},
	    {R"({"name":"c","type_name":"geometry","data_type":{"name":"geometry"}})", "VARCHAR", false, false,
	     LogicalType::VARCHAR},
	    {R"({"name":"c","type_name":"list","data_type":"{\"name\":\"int32\"}"})", "VARCHAR", false, false,
	     LogicalType::VARCHAR},
	    {R"({"name":"c"})", "", false, true, LogicalType::VARCHAR},
	    {R"({"name":"c","data_type":{"name":"decimal","precision":10,"scale":2}})", "DECIMAL(10,2)", true, true,
	     LogicalType::DECIMAL(10, 2)},
	};
	for (auto &c : cases) {
		auto column = ParseColumnInfo(J(c.json));
		EXPECT_EQ(column.name, "c");
		EXPECT_EQ(column.type_text, c.type_text) << c.json;
		EXPECT_EQ(column.from_data_type, c.from_data_type) << c.json;
		EXPECT_EQ(column.type_exact, c.exact) << c.json;
		EXPECT_EQ(column.type, c.type) << c.json;
	}
}

//! A data_type nesting `depth` lists (or one-field structs) around int32, built without recursion.
static string NestedDataType(idx_t depth, bool structs) {
	string open = structs ? R"({"name":"struct","keys":{"f":)" : R"({"name":"list","value_type":)";
	// Each struct level opens two objects, the type and its keys, and so needs two closing braces.
	string close = structs ? "}}" : "}";
	string text;
	// Reserves the final size up front, with 32 bytes to spare for the innermost type, as the text
	// runs to millions of bytes at depth 200000.
	text.reserve(depth * (open.size() + close.size()) + 32);
	for (idx_t i = 0; i < depth; i++) {
		text += open;
	}
	text += R"({"name":"int32"})";
	for (idx_t i = 0; i < depth; i++) {
		text += close;
	}
	return text;
}

TEST(ParseColumnInfo, DeepDataTypeFallsBackToTheTypeText) {
	// The first two rows pin the limit itself: MAX_DEPTH levels are still read, one more falls
	// back to the name.
	struct Case {
		idx_t depth;
		bool structs;
		bool from_data_type;
	} cases[] = {
	    {BrevoraFederationTypes::MAX_DEPTH, false, true},
	    {BrevoraFederationTypes::MAX_DEPTH + 1, false, false},
	    {BrevoraFederationTypes::MAX_DEPTH + 1, true, false},
	    // Deep enough to overflow the stack of any recursive walk over the value.
	    {200000, false, false},
	    {200000, true, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.depth) + (c.structs ? " structs" : " lists"));
		// The column sits inside a whole table listing, so the path through ParseTableInfo and
		// ParseColumns has to cope with the nesting too.
		auto listing = J(R"([{"id":1,"name":"t","columns":[{"name":"c","type_name":"list","data_type":)" +
		                 NestedDataType(c.depth, c.structs) + "}]}]");
		auto table = ParseTableInfo(listing[0]);
		ASSERT_EQ(table.columns.size(), 1u);
		auto &column = table.columns[0];
		EXPECT_EQ(column.from_data_type, c.from_data_type);
		if (!c.from_data_type) {
			// Compared with the mapping function rather than a fixed text, so the test checks only
			// that the name was used.
			EXPECT_EQ(column.type_text, MapFederationTypeName("list"));
			EXPECT_FALSE(column.type_exact);
		}
	}
}

TEST(ParseColumnInfo, ReadingRules) {
	// A null description merely counts as absent, whereas a null "nullable" further down raises,
	// because that key is read strictly.
	auto column = ParseColumnInfo(J(R"({"name":"c","type":"int32","description":null})"));
	EXPECT_TRUE(column.nullable);
	EXPECT_FALSE(column.has_description);
	column = ParseColumnInfo(J(R"({"name":"c","nullable":false,"description":"d"})"));
	EXPECT_FALSE(column.nullable);
	EXPECT_TRUE(column.has_description);
	EXPECT_EQ(column.description, "d");
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseColumnInfo(J(R"({"name":"c","nullable":null})")); }));
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseColumnInfo(J(R"({"name":7})")); }));
	// A column that is a bare string raises at the read of its name, since a plain read needs an
	// object.
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseColumnInfo(J(R"("c")")); }));
	// A table whose column is unreadable fails as a whole.
	EXPECT_TRUE(RaisesJsonTypeError(
	    [] { ParseTableInfo(J(R"({"id":1,"name":"t","columns":[{"name":"a"},{"name":"b","nullable":"no"}]})")); }));
}

TEST(ParseTableInfo, NumbersAndDefaults) {
	// "id" accepts fractions and drops them toward zero, so 3.9 gives 3 and -2.7 gives -2.
	// "current_snapshot_id" accepts integers only, and 3.5, "9" or null leave it at 0.
	struct Case {
		string json;
		int64_t id;
		int64_t snapshot;
	} cases[] = {
	    {R"({"id":3.9,"name":"t"})", 3, 0},
	    {R"({"id":-2.7,"name":"t"})", -2, 0},
	    {R"({"id":7,"name":"t","current_snapshot_id":null})", 7, 0},
	    {R"({"id":7,"name":"t","current_snapshot_id":3.5})", 7, 0},
	    {R"({"id":7,"name":"t","current_snapshot_id":"9"})", 7, 0},
	    {R"({"id":7,"name":"t","current_snapshot_id":9})", 7, 9},
	    {R"({"name":"t"})", 0, 0},
	};
	for (auto &c : cases) {
		auto table = ParseTableInfo(J(c.json));
		EXPECT_EQ(table.id, c.id) << c.json;
		EXPECT_EQ(table.current_snapshot_id, c.snapshot) << c.json;
		EXPECT_FALSE(table.column_restricted_for_principal);
	}
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseTableInfo(J(R"({"id":"1","name":"t"})")); }));
	// JSON booleans and numbers do not stand in for each other: true is no id, and 1 is no flag.
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseTableInfo(J(R"({"id":true,"name":"t"})")); }));
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseTableInfo(J(R"({"id":1,"column_restricted_for_principal":1})")); }));
	auto table = ParseTableInfo(J(
	    R"({"id":1,"name":"t","columns":[{"name":"a","type":"int32"},{"name":"b","type":"varchar"}],"column_restricted_for_principal":true,"description":"x","columns_extra":1})"));
	ASSERT_EQ(table.columns.size(), 2u);
	EXPECT_EQ(table.columns[1].name, "b");
	EXPECT_TRUE(table.column_restricted_for_principal);
	EXPECT_TRUE(table.has_description);
	// A "columns" value that is an object is ignored without an error, unlike a bad element within
	// an array.
	table = ParseTableInfo(J(R"({"id":1,"name":"t","columns":{"a":1}})"));
	EXPECT_TRUE(table.columns.empty());
}

TEST(ParseViewInfo, Fields) {
	auto view = ParseViewInfo(J(R"({"id":4,"name":"v","sql":"SELECT 1","columns":[{"name":"x","type":"int32"}]})"));
	EXPECT_EQ(view.id, 4);
	EXPECT_EQ(view.sql, "SELECT 1");
	ASSERT_EQ(view.columns.size(), 1u);
	// The numeric "sql" passes in a summary, which does not read that key, and fails in the full
	// view below.
	auto summary = ParseViewSummary(J(R"({"id":4,"name":"v","sql":5})"));
	EXPECT_EQ(summary.name, "v");
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseViewInfo(J(R"({"id":4,"name":"v","sql":5})")); }));
}

TEST(ParseFileEntry, StatsAndPaths) {
	auto entry = ParseFileEntry(
	    J(R"({"path":"s3://b/f1.parquet","size_bytes":1024,"record_count":10,"column_stats":{
	        "A":{"min":"1","max":"9","null_count":2,"contains_nan":false},
	        "a":{"min":"0","max":"0"},
	        "n":{"min":1,"max":9,"null_count":1.5},
	        "half":{"min":"1"},
	        "skip":5}})"),
	    "ctx");
	EXPECT_EQ(entry.path, "s3://b/f1.parquet");
	EXPECT_EQ(entry.size_bytes, 1024);
	EXPECT_EQ(entry.record_count, 10);
	// Five members leave three entries: "a" coincides with "A", and "skip" is not an object.
	ASSERT_EQ(entry.column_stats.size(), 3u);
	// Finds the entry stored as "A", with bounds 1 and 9 from the first spelling. Since [] inserts
	// a missing name, the size has to be checked before these lookups.
	auto &a = entry.column_stats["a"];
	EXPECT_TRUE(a.has_min_max);
	EXPECT_EQ(a.min, Value("1"));
	EXPECT_EQ(a.max, Value("9"));
	EXPECT_TRUE(a.has_null_count);
	EXPECT_EQ(a.null_count, 2);
	EXPECT_TRUE(a.has_contains_nan);
	auto &n = entry.column_stats["n"];
	// Numeric bounds are not taken, and a null_count of 1.5 is not an integer, so the entry exists
	// with nothing known in it.
	EXPECT_FALSE(n.has_min_max);
	EXPECT_TRUE(n.min.IsNull());
	EXPECT_FALSE(n.has_null_count);
	EXPECT_FALSE(entry.column_stats["half"].has_min_max);

	entry = ParseFileEntry(J(R"({"path":"p","size_bytes":1,"record_count":2.5})"), "ctx");
	EXPECT_EQ(entry.record_count, 0);

	struct Case {
		string json;
	} missing[] = {{R"({"size_bytes":1})"}, {R"({"path":"","size_bytes":1})"}};
	for (auto &c : missing) {
		try {
			ParseFileEntry(J(c.json), "/federation/catalogs/7/schemas/3/tables/12/snapshot");
			FAIL() << c.json;
		} catch (IOException &e) {
			// RawMessage leaves out the prefix that DuckDB puts before the text for the exception
			// type.
			EXPECT_EQ(ErrorData(e).RawMessage(),
			          "Brevora /federation/catalogs/7/schemas/3/tables/12/snapshot has a file entry without a path");
		}
	}
	// A null path is a wrong type rather than a missing one, so the JSON error comes instead of
	// the IOException.
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseFileEntry(J(R"({"path":null})"), "ctx"); }));
}

TEST(ParseTableSnapshot, Document) {
	auto snapshot = ParseTableSnapshot(J(R"({
	    "snapshot_id": 42, "row_count_estimate": 1000.0, "catalog_version_etag": "v9",
	    "table_schema": {"columns": [{"name": "a"}, 5, {"name": 3}, {"title": "x"}, {"name": "b"}]},
	    "data_files": [{"path": "d1", "size_bytes": 10}, {"path": "d2", "size_bytes": 20}],
	    "delete_files": {"path": "x"},
	    "manifest_url": ""})"),
	                                   "ctx");
	EXPECT_EQ(snapshot.snapshot_id, 42);
	EXPECT_EQ(snapshot.row_count_estimate, 1000);
	EXPECT_EQ(snapshot.catalog_version_etag, "v9");
	// Of the five elements only two are objects with a string name; the others are skipped.
	EXPECT_EQ(snapshot.column_names, (vector<string> {"a", "b"}));
	ASSERT_EQ(snapshot.data_files.size(), 2u);
	EXPECT_EQ(snapshot.data_files[1].path, "d2");
	EXPECT_TRUE(snapshot.delete_files.empty());
	EXPECT_FALSE(snapshot.has_manifest);
	// Without a manifest the default format is not applied either, so the field stays empty.
	EXPECT_EQ(snapshot.manifest_format, "");
	// The parser does not touch expiry; this is the record's own starting value, the largest
	// int64_t.
	EXPECT_EQ(snapshot.expiry, NumericLimits<int64_t>::Maximum());

	snapshot = ParseTableSnapshot(J(R"({"snapshot_id":1,"manifest_url":"https://m/x?sig=1","manifest_size_bytes":77})"),
	                              "ctx");
	EXPECT_TRUE(snapshot.has_manifest);
	EXPECT_EQ(snapshot.manifest_format, "json-zst");
	EXPECT_EQ(snapshot.manifest_size_bytes, 77);
	// A schema that is an array and a numeric manifest URL are both tolerated, and the absent
	// snapshot_id reads as 0.
	snapshot = ParseTableSnapshot(J(R"({"table_schema":[],"manifest_url":5})"), "ctx");
	EXPECT_FALSE(snapshot.has_manifest);
	// The document itself must be an object, because snapshot_id is a plain read.
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseTableSnapshot(J(R"([1,2])"), "ctx"); }));
	// The null format raises only because the URL is present, which is what causes the format to
	// be read.
	EXPECT_TRUE(RaisesJsonTypeError(
	    [] { ParseTableSnapshot(J(R"({"manifest_url":"https://m","manifest_format":null})"), "ctx"); }));
}

TEST(ParseSignedUrl, Fields) {
	auto url = ParseSignedUrl(J(R"({"path":"p","url":"https://o/p?sig=s","url_expires_at":"2024-05-01T10:00:00+02:00",
	                                  "etag":"\"e1\"","last_modified":"2024-05-01T10:00:00Z","size_bytes":99})"));
	EXPECT_EQ(url.url_expires_at_unix, 1714557600 - 7200);
	EXPECT_EQ(url.etag, "\"e1\"");
	EXPECT_TRUE(url.has_last_modified);
	EXPECT_EQ(url.last_modified_unix, 1714557600);
	EXPECT_EQ(url.size_bytes, 99);

	// An HTTP date is not ISO 8601, so last_modified counts as absent. The unreadable expiry
	// becomes 0 rather than an error.
	url = ParseSignedUrl(J(R"({"path":"p","url":"u","url_expires_at":"x","last_modified":"Wed, 01 May 2024 10:00:00 GMT"})"));
	// -1 is the record's default and marks an unknown size, distinct from a file of 0 bytes.
	EXPECT_EQ(url.size_bytes, -1);
	EXPECT_FALSE(url.has_last_modified);
	EXPECT_EQ(url.url_expires_at_unix, 0);
	// The optional keys all have the wrong type here and keep their defaults, whereas a null "url"
	// below raises.
	url = ParseSignedUrl(J(R"({"path":"p","url":"u","etag":5,"size_bytes":"9","last_modified":7})"));
	EXPECT_EQ(url.etag, "");
	EXPECT_EQ(url.size_bytes, -1);
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseSignedUrl(J(R"({"path":"p","url":null})")); }));
}

TEST(ParseStaging, BodyAndSlots) {
	auto staging = ParseStagingBody(J(R"({"staging_id":"st-1","files":[
	    {"expected_path":"a.parquet","upload_url":"https://o/a?sig=x","url_expires_at":"2024-05-01T10:00:00Z"}]})"));
	EXPECT_EQ(staging.staging_id, "st-1");
	ASSERT_EQ(staging.files.size(), 1u);
	EXPECT_EQ(staging.files[0].upload_url, "https://o/a?sig=x");
	EXPECT_EQ(staging.files[0].url_expires_at_unix, 1714557600);
	// The parser leaves this flag at its default, as nothing in the body sets it.
	EXPECT_FALSE(staging.protected_by_policy);
	staging = ParseStagingBody(J(R"({"staging_id":"st-2","files":"none"})"));
	EXPECT_TRUE(staging.files.empty());
	EXPECT_TRUE(RaisesJsonTypeError([] { ParseStagingBody(J(R"({"staging_id":12})")); }));
}

TEST(ParseCommitAndChange, Bodies) {
	// 2.0 is accepted as a count because plain numbers may be fractional. The snapshot id of the
	// table change below is read by the integer-only rule, so 3.5 leaves it at 0.
	auto commit = ParseCommitBody(J(R"({"new_snapshot_id":8,"committed_files":2.0})"));
	EXPECT_EQ(commit.new_snapshot_id, 8);
	EXPECT_EQ(commit.committed_files, 2);
	auto change = ParseTableChange(J(R"({"id":5,"current_snapshot_id":3.5})"));
	EXPECT_EQ(change.id, 5);
	EXPECT_EQ(change.current_snapshot_id, 0);
	auto schema = ParseSchemaInfo(J(R"({"id":2})"));
	EXPECT_EQ(schema.id, 2);
	EXPECT_EQ(schema.name, "");
}

TEST(EncodeColumns, KeyOrderAndTypes) {
	EXPECT_EQ(EncodeColumns({}).dump(), "[]");
	BrevoraColumnInfo a;
	a.name = "a";
	a.type = LogicalType::DECIMAL(18, 3);
	a.nullable = false;
	BrevoraColumnInfo b;
	b.name = "b\xC3\xA9";
	b.type = LogicalType::LIST(LogicalType::VARCHAR);
	EXPECT_EQ(EncodeColumns({a, b}).dump(),
	          "[{\"name\":\"a\",\"nullable\":false,\"data_type\":{\"name\":\"decimal\",\"precision\":18,\"scale\":3}},"
	          "{\"name\":\"b\xC3\xA9\",\"nullable\":true,\"data_type\":{\"name\":\"list\",\"value_type\":{\"name\":"
	          "\"varchar\"}}}]");
	BrevoraColumnInfo bad;
	// Encoding accepts any bytes in a name. The JSON library checks UTF-8 when dumping, so the
	// error appears only there.
	bad.name = "\xFF";
	EXPECT_THROW(EncodeColumns({bad}).dump(), BrevoraJson::type_error);
}

} // namespace duckdb
