// The result cache's database file: encrypted (no row in the clear, no opening without the
// derived key), the key's session variable gone after every path, a damaged file left alone,
// spill copies while another process holds the file, older-format files removed, one engine
// instance per file however its folder is spelled.
#include "result_cache_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_cache_test;

namespace {

const std::string VARIABLE_QUERY = "SELECT getvariable('__brevora_qc_encryption_key') IS NULL;\n";

std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

std::vector<std::string> CacheFiles(const std::string &dir) {
	std::vector<std::string> names;
	for (auto &name : FilesIn(dir)) {
		if (name.rfind("brevora-qc2-", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == ".db") {
			names.push_back(name);
		}
	}
	return names;
}

TEST(ResultCacheFile, HoldsNoPlaintextAndOpensOnlyWithTheDerivedKey) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qcf-encrypted");
	auto stored = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY) + VARIABLE_QUERY);
	ASSERT_EQ(stored.exit_code, 0) << stored.err;
	EXPECT_EQ(Rows(stored.out), NAMES_ROWS) << "the variable check prints true, which Rows() drops";
	EXPECT_TRUE(Contains(stored.out, "true"));
	auto files = CacheFiles(dir);
	ASSERT_EQ(files.size(), 1u);
	for (auto &name : FilesIn(dir)) {
		auto bytes = ReadFile(dir + "/" + name);
		for (auto row : {"Edsger", "Niklaus", "Barbara"}) {
			EXPECT_EQ(bytes.find(row), std::string::npos) << name << " holds " << row;
		}
		EXPECT_EQ(bytes.find(CACHE_KEY), std::string::npos) << name;
	}
	auto path = dir + "/" + files[0];
	for (auto attach : {"ATTACH '" + path + "' AS x;\n",
	                    "ATTACH '" + path + "' AS x (ENCRYPTION_KEY '" + CACHE_KEY + "');\n"}) {
		auto opened = RunSql(attach + "SELECT count(*) FROM x.__qc_meta;\n");
		EXPECT_NE(opened.exit_code, 0) << attach;
		EXPECT_FALSE(Contains(opened.out, "Edsger"));
	}
}

TEST(ResultCacheFile, DamagedFileIsLeftAloneAndTheStatementRunsUncached) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qcf-damaged");
	ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY)).exit_code, 0);
	auto files = CacheFiles(dir);
	ASSERT_EQ(files.size(), 1u);
	auto path = dir + "/" + files[0];
	std::remove((path + ".wal").c_str());
	const std::string garbage(8192, 'z');
	std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;

	auto result = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY) + VARIABLE_QUERY + ALIAS_QUERY);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), NAMES_ROWS);
	EXPECT_TRUE(Contains(result.out, "true"));
	EXPECT_EQ(ReadFile(path), garbage);
	EXPECT_EQ(CacheFiles(dir), files);
}

TEST(ResultCacheFile, SecondProcessGetsASpillCopyWhileTheFirstHoldsTheFile) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string name;
		std::string holder_tail; // run by the holder after its store, before it stalls
		std::string second_file;
	} cases[] = {
	    {"held", "", "-s1.db"},
	    {"let go when the setting is turned off", "SET brevora_enable_query_cache = false;\n" + Cached(NAMES_QUERY),
	     ".db"},
	};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qcf-spill");
		auto holder_out = dir + "/holder.out";
		auto ready = dir + "/holder.ready";
		// The holder stores, signals with a file, then waits on a snapshot request the server
		// stalls, its cache store still open (or let go), until the test ends it.
		server.AddFault({.method = "GET", .path = TablePath(server, "sample", "main", "inventory") + "/snapshot",
		                 .status = 0, .delay_ms = 120000});
		std::ofstream(dir + "/holder.sql") << CachePrelude(server, dir) + Cached(NAMES_QUERY) + c.holder_tail +
		                                          "COPY (SELECT 1) TO '" + ready +
		                                          "';\nSELECT brevora_snapshot_id('b.main.inventory');\n";
		pid_t holder = fork();
		ASSERT_GE(holder, 0);
		if (holder == 0) {
			int out = open(holder_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			dup2(out, 1);
			dup2(out, 2);
			auto script = dir + "/holder.sql";
			auto host = HostPath();
			auto extension_dir = ExtensionDir();
			auto extension = ExtensionPath();
			execl(host.c_str(), host.c_str(), "-mode", "list", "-extension-dir", extension_dir.c_str(), "-load",
			      extension.c_str(), "-f", script.c_str(), (char *)nullptr);
			_exit(127);
		}
		auto release = [&]() {
			kill(holder, SIGKILL);
			waitpid(holder, nullptr, 0);
			server.ClearFaults();
		};
		for (int i = 0; i < 60000 && access(ready.c_str(), F_OK) != 0; i++) {
			usleep(1000);
		}
		if (access(ready.c_str(), F_OK) != 0) {
			release();
			FAIL() << c.name << "\n" << ReadFile(holder_out);
		}

		auto second = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY) + Cached(NAMES_QUERY));
		auto before_release = CacheFiles(dir);
		release();
		ASSERT_EQ(second.exit_code, 0) << c.name << "\n" << second.err;
		EXPECT_EQ(Rows(second.out), NAMES_ROWS + NAMES_ROWS) << c.name;
		bool spilled = before_release.size() == 2u && before_release[0].find("-s1.db") != std::string::npos;
		EXPECT_EQ(spilled, c.second_file == "-s1.db") << c.name;
	}
}

// A statement of many rows whose answer names k: an entry answered with another's rows shows.
std::string Rows400k(int k) {
	auto k_text = std::to_string(k);
	return "SELECT count(*), min(a), max(a) FROM brevora_cached('SELECT o1.id + " + k_text +
	       " AS a, o2.id AS b, o3.amount FROM b.main.orders o1, b.main.orders o2, b.main.orders o3 "
	       "WHERE o1.id <= 40');\n";
}

std::string Answer400k(int k) {
	return "400000|" + std::to_string(k + 1) + "|" + std::to_string(k + 40) + "\n";
}

// The path of `dir` relative to this process's folder (the host's too), through "..".
std::string RelativeToHere(const std::string &dir) {
	char here[PATH_MAX];
	if (!getcwd(here, sizeof(here))) {
		return dir;
	}
	std::string up;
	for (auto c : std::string(here)) {
		if (c == '/') {
			up += "../";
		}
	}
	return up + dir.substr(1);
}

// Session 1 switches between two spellings of one folder while it stores and reads entries; a
// new process then reads every entry back. Two engine instances on one file would answer one
// statement with another's rows, or crash.
TEST(ResultCacheFile, OneFolderSpelledAnyWayIsOneFile) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string name;
		std::string spelling; // "<abs>" stands for the test's folder
	} cases[] = {
	    {"trailing slash", "<abs>/cache/"},
	    {"dot and dot-dot", "<abs>/./cache/../cache/."},
	    {"relative", "<rel>/cache"},
	    {"symbolic link", "<abs>/link"},
	    {"home folder", "~/cache"},
	    {"hard link to the file", "<abs>/other"},
	};
	for (auto &c : cases) {
		auto abs = MakeTestDir("qcf-spelling");
		auto cache = abs + "/cache";
		ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
		ASSERT_EQ(symlink(cache.c_str(), (abs + "/link").c_str()), 0);
		auto spelling = c.spelling;
		for (auto mark : {std::string("<abs>"), std::string("<rel>")}) {
			auto at = spelling.find(mark);
			if (at != std::string::npos) {
				spelling.replace(at, mark.size(), mark == "<abs>" ? abs : RelativeToHere(abs));
			}
		}
		auto prelude = CachePrelude(server, cache) + "SET home_directory = '" + abs + "';\n";
		auto set_dir = [](const std::string &dir) { return "SET brevora_cache_dir = '" + dir + "';\n"; };
		if (c.name == "hard link to the file") {
			// The file exists before the session, under a second name in another folder.
			ASSERT_EQ(RunSql(prelude + Rows400k(1000)).exit_code, 0);
			ASSERT_EQ(mkdir(spelling.c_str(), 0700), 0);
			auto file = MainCacheFile(cache);
			ASSERT_FALSE(file.empty());
			ASSERT_EQ(link(file.c_str(), (spelling + file.substr(file.rfind('/'))).c_str()), 0);
		}
		auto first = RunSql(prelude + Rows400k(1000) + set_dir(spelling) + Rows400k(2000) + set_dir(cache) +
		                    Rows400k(3000) + Rows400k(2000) + set_dir(spelling) + Rows400k(3000));
		ASSERT_EQ(first.exit_code, 0) << c.name << "\n" << first.err;
		EXPECT_EQ(Rows(first.out),
		          Answer400k(1000) + Answer400k(2000) + Answer400k(3000) + Answer400k(2000) + Answer400k(3000))
		    << c.name;
		auto second = RunSql(prelude + Rows400k(1000) + Rows400k(2000) + Rows400k(3000));
		ASSERT_EQ(second.exit_code, 0) << c.name << "\n" << second.err;
		EXPECT_EQ(Rows(second.out), Answer400k(1000) + Answer400k(2000) + Answer400k(3000)) << c.name;
		EXPECT_EQ(CacheFiles(cache).size(), 1u) << c.name << ": no spill copy beside the one instance";
		EXPECT_EQ(CacheEntryCount(cache), "3") << c.name;
	}
}

TEST(ResultCacheFile, NewFileRemovesOlderFormatFilesOnly) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qcf-older");
	for (auto name : {"brevora-qc-old.db", "brevora-qc-old.db.wal", "brevora-qc-keep.txt", "other.db"}) {
		std::ofstream(dir + "/" + name) << "x";
	}
	auto result = RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY));
	ASSERT_EQ(result.exit_code, 0) << result.err;
	auto names = FilesIn(dir);
	EXPECT_EQ(std::count(names.begin(), names.end(), "brevora-qc-old.db"), 0);
	EXPECT_EQ(std::count(names.begin(), names.end(), "brevora-qc-old.db.wal"), 0);
	EXPECT_EQ(std::count(names.begin(), names.end(), "brevora-qc-keep.txt"), 1);
	EXPECT_EQ(std::count(names.begin(), names.end(), "other.db"), 1);
	EXPECT_EQ(CacheFiles(dir).size(), 1u);
}

} // namespace
