/*
 * Checks the steps that turn delete files into dropped rows: resolving a delete row's path to a
 * data file, gathering positions per data file, and filtering a vector of rows against those
 * positions. All input is built in memory, so no parquet file is read.
 */
#include "scan/brevora_delete_filter.hpp"
#include "scan/brevora_delete_matcher.hpp"

#include "duckdb/common/types/data_chunk.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// The raw message comes without the exception type in front, and the marker text lets a test tell
// a call that did not throw from one that did.
string ErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (std::exception &ex) {
		return ErrorData(ex).RawMessage();
	}
	return "(no error)";
}

TEST(BrevoraPositionalDeletes, FileNameOfPath) {
	EXPECT_EQ(FileNameOfPath("s3://b/t/data_1.parquet"), "data_1.parquet");
	EXPECT_EQ(FileNameOfPath("dir\\sub\\f.parquet"), "f.parquet");
	EXPECT_EQ(FileNameOfPath("plain.parquet"), "plain.parquet");
	EXPECT_EQ(FileNameOfPath("dir/"), "");
}

TEST(BrevoraPositionalDeletes, FilterDropsDeletedPositionsOfTheVector) {
	auto data = make_shared_ptr<BrevoraPositionalDeleteData>();
	data->positions = {2049, 4095, 7};
	BrevoraDeleteFilter filter(data);
	SelectionVector sel;
	EXPECT_EQ(filter.Filter(2048, 0, sel), 0u);
	// This vector covers file rows 2048 to 4095. Positions 2049 and 4095 fall inside it and 7 does
	// not, so 2048 - 2 = 2046 rows stay. The selection holds offsets within the vector, not file
	// rows: row 4095 would be offset 4095 - 2048 = 2047.
	auto kept = filter.Filter(2048, 2048, sel);
	ASSERT_EQ(kept, 2046u);
	EXPECT_EQ(sel.get_index(0), 0u);
	EXPECT_EQ(sel.get_index(1), 2u) << "index 1 (row 2049) is dropped";
	EXPECT_EQ(sel.get_index(2045), 2046u) << "index 2047 (row 4095) is dropped";
	EXPECT_EQ(filter.Filter(0, 5, sel), 5u) << "row 7 lies outside the vector";
}

TEST(BrevoraPositionalDeletes, MatchesDeleteRowsToDataFiles) {
	struct Case {
		const char *label;
		vector<string> data_paths;
		string delete_path;
		string expected; // empty: no data file
	};
	// A file name that only one data file has is enough, whatever the directories say. When the
	// name is shared, the longest common path ending decides: the backslash case shares a=2 and
	// the name with one file, but only the name with the other.
	vector<Case> cases = {
	    {"unique name, other directories", {"t/x/data_1.parquet", "t/x/data_2.parquet"}, "s3://bucket/other/data_1.parquet",
	     "t/x/data_1.parquet"},
	    {"no data file of that name", {"t/data_1.parquet"}, "t/data_9.parquet", ""},
	    {"shared name, full path", {"t/a=1/data_1.parquet", "t/a=2/data_1.parquet"}, "t/a=2/data_1.parquet",
	     "t/a=2/data_1.parquet"},
	    {"shared name, longest suffix",
	     {"t/a=1/data_1.parquet", "t/a=2/data_1.parquet"},
	     "s3://bucket/warehouse/t/a=1/data_1.parquet",
	     "t/a=1/data_1.parquet"},
	    {"shared name, backslashes", {"t/a=1/data_1.parquet", "t/a=2/data_1.parquet"}, "c:\\w\\a=2\\data_1.parquet",
	     "t/a=2/data_1.parquet"},
	    {"a data path listed twice is one file", {"t/data_1.parquet", "t/data_1.parquet"}, "data_1.parquet",
	     "t/data_1.parquet"},
	};
	for (auto &c : cases) {
		BrevoraDeleteMatcher matcher(c.data_paths);
		auto target = matcher.Resolve(c.delete_path);
		// A null result is turned into an empty string, which is how the table above writes "no
		// data file".
		EXPECT_EQ(target ? *target : string(), c.expected) << c.label;
	}
}

TEST(BrevoraPositionalDeletes, RefusesWhenSeveralDataFilesFitEqually) {
	// Both a=1 and a=2 share just the file name with the delete path, so neither fits better.
	// Picking one could drop rows of the wrong file, hence an error that names the tied files and
	// leaves out the unrelated one.
	BrevoraDeleteMatcher matcher({"t/a=1/data_1.parquet", "t/a=2/data_1.parquet", "t/other.parquet"});
	auto message = ErrorOf([&] { matcher.Resolve("elsewhere/data_1.parquet"); });
	EXPECT_NE(message.find("matches several data files"), string::npos) << message;
	EXPECT_NE(message.find("'t/a=1/data_1.parquet', 't/a=2/data_1.parquet'"), string::npos) << message;
	EXPECT_EQ(message.find("other.parquet"), string::npos);
	EXPECT_NE(ErrorOf([&] { matcher.Resolve("data_1.parquet"); }), "(no error)");
}

TEST(BrevoraPositionalDeletes, GathersRowsOfADeleteFile) {
	vector<string> names = {"Pos", "extra", "FILE_PATH", "file_path"};
	// 99 is no valid index into the four names, so an output left unset would show.
	idx_t path_column = 99, pos_column = 99;
	BrevoraDeleteMatcher::FindDeleteColumns(names, path_column, pos_column);
	EXPECT_EQ(path_column, 2u) << "first case-insensitive match";
	EXPECT_EQ(pos_column, 0u);
	EXPECT_EQ(ErrorOf([&] { BrevoraDeleteMatcher::FindDeleteColumns({"file_path", "position"}, path_column, pos_column); }),
	          "Brevora delete file does not match the expected (file_path, pos) DuckLake schema");

	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), {LogicalType::BIGINT, LogicalType::VARCHAR});
	struct Row {
		Value pos;
		Value path;
	};
	// The first two rows name one file, by full URL and by relative path, with the same position,
	// so the set holds 3 once. A null position, a null path and a path without a data file add
	// nothing.
	vector<Row> rows = {
	    {Value::BIGINT(3), Value("s3://b/t/a=1/data_1.parquet")},
	    {Value::BIGINT(3), Value("t/a=1/data_1.parquet")},
	    {Value::BIGINT(5), Value("t/a=2/data_1.parquet")},
	    {Value(LogicalType::BIGINT), Value("t/a=2/data_1.parquet")},
	    {Value::BIGINT(8), Value(LogicalType::VARCHAR)},
	    {Value::BIGINT(1), Value("gone/data_7.parquet")},
	};
	for (idx_t i = 0; i < rows.size(); i++) {
		chunk.SetValue(0, i, rows[i].pos);
		chunk.SetValue(1, i, rows[i].path);
	}
	chunk.SetCardinality(rows.size());

	BrevoraDeleteMatcher matcher({"t/a=1/data_1.parquet", "t/a=2/data_1.parquet", "t/data_3.parquet"});
	BrevoraPositionalDeleteMap deletes;
	// The path column is passed before the position column, while the chunk holds them the other
	// way round.
	matcher.AddRows(chunk, 1, 0, deletes);
	ASSERT_EQ(deletes.size(), 2u);
	EXPECT_EQ(deletes.at("t/a=1/data_1.parquet")->positions, (unordered_set<int64_t> {3}));
	EXPECT_EQ(deletes.at("t/a=2/data_1.parquet")->positions, (unordered_set<int64_t> {5}));
	EXPECT_EQ(deletes.count("t/data_3.parquet"), 0u) << "a file without deletes reads unfiltered";
}

} // namespace
} // namespace duckdb
