// The SQL host with the built extension file, as the end-to-end tests start it.
#pragma once

#include "support/process_runner.hpp"

#include <string>
#include <vector>

namespace brevora_test {

std::string HostPath();
std::string ExtensionPath();
//! The build's extension directory, where platform extensions such as httpfs are installed.
std::string ExtensionDir();
//! A fresh directory under the build tree for one test's files.
std::string MakeTestDir(const std::string &name);

//! Runs `sql` in the host with the extension loaded, rows printed as '|'-joined values.
//! `extra` arguments go before the SQL (e.g. "-extra-info").
ProcessResult RunSql(const std::string &sql, const std::vector<std::string> &extra = {});

//! Splits output into lines without their line ends.
std::vector<std::string> Lines(const std::string &text);

bool Contains(const std::string &text, const std::string &part);

//! The host's output without the "true" lines that CREATE and DROP SECRET print.
std::string Rows(const std::string &out);

} // namespace brevora_test
