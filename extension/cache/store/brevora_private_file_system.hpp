//===----------------------------------------------------------------------===//
// BrevoraPrivateFileSystem: the local file system of the result cache's own engine instance,
// which creates every new file readable and writable by its owner only (the database file and
// the write-ahead log the engine makes and removes beside it). The contents are encrypted, but
// names, sizes and times of a shared machine's files would otherwise be readable by all.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/local_file_system.hpp"

namespace duckdb {

class BrevoraPrivateFileSystem : public LocalFileSystem {
public:
	unique_ptr<FileHandle> OpenFile(const string &path, FileOpenFlags flags,
	                                optional_ptr<FileOpener> opener = nullptr) override;
	string GetName() const override {
		return "BrevoraPrivateFileSystem";
	}
};

//! Creates the directory and its missing parents, each new one readable by its owner only;
//! existing folders are left as they are. False when it cannot be made.
bool CreatePrivateDirectories(const string &path);

} // namespace duckdb
