// Runs a program as a child process with a given standard input and collects its exit code,
// standard output and standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brevora_test {

struct ProcessResult {
	int exit_code = -1;
	std::string out;
	std::string err;
};

//! Runs argv[0] with the arguments, feeding `input` on standard input. `env` entries are added
//! to (or replace) the inherited environment.
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input = "",
                         const std::map<std::string, std::string> &env = {});

} // namespace brevora_test
