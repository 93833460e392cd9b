/*
 * Runs SQL in the host program with the extension loaded, and helps tests read what it prints. The
 * paths are fixed at build time; RunSql puts them into the argument list, and Rows filters the
 * output line by line.
 */
#include "support/host_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace brevora_test {

std::string HostPath() {
	return BREVORA_HOST_PATH;
}

std::string ExtensionPath() {
	return BREVORA_EXTENSION_PATH;
}

std::string ExtensionDir() {
	return BREVORA_EXTENSION_DIR;
}

// The process id keeps parallel runs apart, and leftovers under the same name are removed first,
// so the directory starts empty.
std::string MakeTestDir(const std::string &name) {
	std::string root = BREVORA_TEST_TMP;
	mkdir(root.c_str(), 0755);
	auto dir = root + "/" + name + "-" + std::to_string(getpid());
	std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
	if (std::system(command.c_str()) != 0) {
		throw std::runtime_error("cannot create " + dir);
	}
	return dir;
}

ProcessResult RunSql(const std::string &sql, const std::vector<std::string> &extra) {
	std::vector<std::string> argv {HostPath(), "-mode", "list", "-extension-dir", ExtensionDir(), "-load",
	                               ExtensionPath()};
	argv.insert(argv.end(), extra.begin(), extra.end());
	return RunProcess(argv, sql);
}

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::stringstream stream(text);
	std::string line;
	// A final newline adds no empty line at the end, but blank lines in between are kept.
	while (std::getline(stream, line)) {
		lines.push_back(line);
	}
	return lines;
}

bool Contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

// Drops lines that are exactly "true", so a row printing just that value cannot be checked through
// it.
std::string Rows(const std::string &out) {
	std::string rows;
	for (auto &line : Lines(out)) {
		if (line != "true") {
			rows += line + "\n";
		}
	}
	return rows;
}

} // namespace brevora_test
