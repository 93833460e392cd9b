// Faults on the result cache's road: a full disk, a read-only folder and a file removed while
// open leave the session answering (uncached when it must); a damaged file is never answered
// from, before or after rows went out; what the cache creates is its owner's alone, wherever
// the folder is named ("~" included).
#include "result_cache_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_cache_test;

namespace {

// A million rows read only from server tables, so the cache tries to store them.
const std::string MILLION = "SELECT a.id AS a, b.id AS b, c.amount FROM b.main.orders a, b.main.orders b, "
                            "b.main.orders c";
const std::string MILLION_SUMMARY = "SELECT count(*), sum(amount) FROM brevora_cached('" + MILLION + "');\n";
const std::string MILLION_ROW = "1000000|35350000.00";

bool Shell(const std::string &command) {
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A tmpfs mounted over a test folder for the test's length (root only).
struct Mount {
	explicit Mount(const std::string &dir_p, const std::string &options) : dir(dir_p) {
		mounted = Shell("mount -t tmpfs -o " + options + " tmpfs '" + dir + "'");
	}
	~Mount() {
		if (mounted) {
			Shell("umount -l '" + dir + "'");
		}
	}
	std::string dir;
	bool mounted = false;
};

// Without a mount, a limit on the size of any file the host writes stands in for a full disk.
ProcessResult RunWithFileSizeLimit(const std::string &sql, rlim_t bytes) {
	struct rlimit old;
	getrlimit(RLIMIT_FSIZE, &old);
	struct rlimit limited = {bytes, old.rlim_max};
	auto previous = signal(SIGXFSZ, SIG_IGN);
	setrlimit(RLIMIT_FSIZE, &limited);
	auto result = RunSql(sql, {"-keep-going"});
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, previous);
	return result;
}

std::vector<std::string> DatabaseFiles(const std::string &dir) {
	std::vector<std::string> names;
	for (auto &name : FilesIn(dir)) {
		if (name.size() > 3 && name.substr(name.size() - 3) == ".db") {
			names.push_back(name);
		}
	}
	return names;
}

mode_t ModeOf(const std::string &path) {
	struct stat info;
	return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(ResultCacheFaults, FailuresOnTheCacheRoadLeaveTheSessionAnswering) {
	brevora_fake::FakeServer server;
	const std::string after = "SELECT 42;\n" + Cached("SELECT count(*) FROM b.main.customers");
	const std::string after_rows = "42\n5\n";

	// A full disk: the store of a million rows fails, the statement is answered uncached.
	{
		auto dir = MakeTestDir("qcx-full");
		Mount mount(dir, "size=1m");
		auto sql = CachePrelude(server, dir) + MILLION_SUMMARY + after + ALIAS_QUERY;
		auto full = mount.mounted ? RunSql(sql, {"-keep-going"}) : RunWithFileSizeLimit(sql, 1 << 20);
		EXPECT_EQ(full.exit_code, 0) << full.err;
		EXPECT_EQ(Rows(full.out), MILLION_ROW + "\n" + after_rows) << full.err;
		EXPECT_FALSE(Contains(full.err, "INTERNAL") || Contains(full.err, "FATAL")) << full.err;
	}

	// A read-only folder: the cache cannot open its file for writing; the statement runs.
	{
		auto dir = MakeTestDir("qcx-readonly");
		Mount mount(dir, "size=8m");
		if (!mount.mounted) {
			ADD_FAILURE() << "mount refused: the read-only case needs a tmpfs";
		} else {
			ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY)).exit_code, 0);
			ASSERT_TRUE(Shell("mount -o remount,ro '" + dir + "'"));
			auto readonly = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY) + after, {"-keep-going"});
			EXPECT_EQ(readonly.exit_code, 0) << readonly.err;
			EXPECT_EQ(Rows(readonly.out), NAMES_ROWS + after_rows) << readonly.err;
		}
	}

	// The file removed while the store has it open (OVERWRITE empties the folder): the next
	// call opens a new file and stores again.
	{
		auto dir = MakeTestDir("qcx-removed");
		auto removed = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY) + "COPY (SELECT 1 AS x, 2 AS y) TO '" + dir +
		                          "' (FORMAT csv, PARTITION_BY (x), OVERWRITE);\n" + Cached(NAMES_QUERY) + after,
		                      {"-keep-going"});
		EXPECT_EQ(removed.exit_code, 0) << removed.err;
		EXPECT_EQ(Rows(removed.out), NAMES_ROWS + NAMES_ROWS + after_rows) << removed.err;
		EXPECT_EQ(CacheEntryCount(dir), "2") << "stored again in the new file";
	}
}

// Flips 64 bytes in the middle of the file's blocks that hold only rows of the chosen row group
// of the stored result ("first" or "last").
void DamageRowGroup(const std::string &dir, const std::string &which) {
	std::string order = which == "first" ? "min" : "max";
	std::string other = which == "first" ? "row_group_id > 0" : "row_group_id < (SELECT max(row_group_id) FROM s)";
	auto table = CacheFileSql(dir, "SELECT table_name FROM duckdb_tables() WHERE database_name = 'qc' AND "
	                               "starts_with(table_name, 'r_');\n");
	ASSERT_EQ(table.exit_code, 0) << table.err;
	auto name = Lines(Rows(table.out)).back();
	auto blocks = CacheFileSql(
	    dir, "CREATE TEMP TABLE s AS SELECT row_group_id, block_id FROM pragma_storage_info('qc." + name +
	             "') WHERE block_id >= 0;\n"
	             "CREATE TEMP TABLE bookkeeping AS SELECT block_id FROM pragma_storage_info('qc.__qc_meta') "
	             "UNION ALL SELECT block_id FROM pragma_storage_info('qc.__qc_tags');\n"
	             "SELECT DISTINCT block_id FROM s WHERE row_group_id = (SELECT " +
	             order + "(row_group_id) FROM s) AND block_id NOT IN (SELECT block_id FROM s WHERE " + other +
	             ") AND block_id NOT IN (SELECT block_id FROM bookkeeping) ORDER BY block_id;\n");
	ASSERT_EQ(blocks.exit_code, 0) << blocks.err;
	auto ids = Lines(Rows(blocks.out));
	ASSERT_FALSE(ids.empty()) << blocks.out;
	std::fstream file(MainCacheFile(dir), std::ios::in | std::ios::out | std::ios::binary);
	for (auto &id : ids) {
		// Three 4 KiB headers, then blocks of 256 KiB.
		auto offset = 3 * 4096 + std::stoll(id) * 262144 + 131072;
		std::string bytes(64, '\0');
		file.seekg(offset);
		file.read(&bytes[0], 64);
		for (auto &byte : bytes) {
			byte = static_cast<char>(~byte);
		}
		file.seekp(offset);
		file.write(bytes.data(), 64);
	}
}

TEST(ResultCacheFaults, DamagedEntryIsNeverAnsweredFrom) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string where;
		bool fails; // after rows went out: a clear error, then the next call runs
	} cases[] = {{"first", false}, {"last", true}};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qcx-damaged");
		// One thread reads the stored rows in order, so the damage is met where the case puts it.
		auto prelude = CachePrelude(server, dir) + "SET threads = 1;\n";
		ASSERT_EQ(RunSql(prelude + MILLION_SUMMARY).exit_code, 0);
		DamageRowGroup(dir, c.where);
		auto files_before = DatabaseFiles(dir);
		auto result = RunSql(prelude + MILLION_SUMMARY + MILLION_SUMMARY, {"-keep-going"});
		std::string expected = c.fails ? MILLION_ROW + "\n" : MILLION_ROW + "\n" + MILLION_ROW + "\n";
		EXPECT_EQ(Rows(result.out), expected) << c.where << "\n" << result.err;
		if (c.fails) {
			EXPECT_TRUE(Contains(result.err, "brevora_cached: the result cache could not read the stored result after "
			                                 "rows were returned"))
			    << result.err;
			EXPECT_FALSE(Contains(result.err, "INTERNAL") || Contains(result.err, "FATAL")) << result.err;
		} else {
			EXPECT_EQ(result.exit_code, 0) << result.err;
		}
		EXPECT_EQ(DatabaseFiles(dir), files_before) << "files are never deleted or replaced";
	}
}

TEST(ResultCacheFaults, WhatTheCacheCreatesIsTheOwnersAlone) {
	brevora_fake::FakeServer server;
	auto old_mask = umask(022);
	auto base = MakeTestDir("qcx-modes");
	// "~" stands for the home folder wherever the folder is named, as in the engine's own paths:
	// nothing named "~" may appear in the folder the host runs in.
	auto work = base + "/work";
	mkdir(work.c_str(), 0755);
	std::string old_home = getenv("HOME") ? getenv("HOME") : "";
	struct Case {
		std::string name;
		std::string setting;                // brevora_cache_dir
		std::string xdg;                    // XDG_CACHE_HOME
		std::string home;                   // HOME, when the case sets it
		std::string session;                // SQL before the call
		std::vector<std::string> new_dirs;  // made by the cache: 0700
		std::string cache_dir;
	} cases[] = {
	    {"default folder", "", base + "/xdg", "", "", {base + "/xdg", base + "/xdg/brevora"}, base + "/xdg/brevora"},
	    {"named folder", base + "/named/deeper", "", "", "", {base + "/named", base + "/named/deeper"},
	     base + "/named/deeper"},
	    {"existing named folder", base + "/existing", "", "", "", {}, base + "/existing"},
	    {"named folder under ~", "~/tilde/deeper", "", base + "/home", "",
	     {base + "/home/tilde", base + "/home/tilde/deeper"}, base + "/home/tilde/deeper"},
	    {"XDG_CACHE_HOME under ~", "", "~/xdg", base + "/home", "", {base + "/home/xdg", base + "/home/xdg/brevora"},
	     base + "/home/xdg/brevora"},
	    {"~ with the session's home_directory", "~/hd", "", base + "/home",
	     "SET home_directory = '" + base + "/session-home';\n", {base + "/session-home/hd"},
	     base + "/session-home/hd"},
	};
	mkdir((base + "/existing").c_str(), 0755);
	mkdir((base + "/home").c_str(), 0755);
	mkdir((base + "/session-home").c_str(), 0755);
	for (auto &c : cases) {
		if (!c.xdg.empty()) {
			setenv("XDG_CACHE_HOME", c.xdg.c_str(), 1);
		}
		if (!c.home.empty()) {
			setenv("HOME", c.home.c_str(), 1);
		}
		auto here = getcwd(nullptr, 0);
		ASSERT_EQ(chdir(work.c_str()), 0);
		auto sql = CachePrelude(server, c.setting) + c.session + Cached(NAMES_QUERY);
		auto result = RunSql(sql + Cached(NAMES_QUERY));
		EXPECT_EQ(chdir(here), 0);
		free(here);
		unsetenv("XDG_CACHE_HOME");
		setenv("HOME", old_home.c_str(), 1);
		ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		EXPECT_EQ(Rows(result.out), NAMES_ROWS + NAMES_ROWS) << c.name;
		EXPECT_TRUE(FilesIn(work).empty()) << c.name << ": " << FilesIn(work).front();
		for (auto &dir : c.new_dirs) {
			EXPECT_EQ(ModeOf(dir), 0700u) << c.name << ": " << dir;
		}
		auto files = FilesIn(c.cache_dir);
		ASSERT_FALSE(files.empty()) << c.name;
		for (auto &file : files) {
			EXPECT_EQ(ModeOf(c.cache_dir + "/" + file), 0600u) << c.name << ": " << file;
		}
		EXPECT_EQ(CacheEntryCount(c.cache_dir), "1") << c.name;
	}
	EXPECT_EQ(ModeOf(base + "/existing"), 0755u) << "a folder the user named is left as it is";
	umask(old_mask);
}

} // namespace
