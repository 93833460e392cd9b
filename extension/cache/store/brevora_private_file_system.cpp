#include "cache/store/brevora_private_file_system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duckdb {

unique_ptr<FileHandle> BrevoraPrivateFileSystem::OpenFile(const string &path, FileOpenFlags flags,
                                                          optional_ptr<FileOpener> opener) {
	if (flags.CreateFileIfNotExists() || flags.OverwriteExistingFile()) {
		// Made empty with the owner's mode first, at the path the engine opens next ("~"
		// expanded as it expands it); the engine then opens the file it finds. An existing file
		// is neither touched nor re-moded.
		auto expanded = FileSystem::ExpandPath(path, opener);
		int fd = ::open(expanded.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd >= 0) {
			::close(fd);
		}
	}
	return LocalFileSystem::OpenFile(path, flags, opener);
}

bool CreatePrivateDirectories(const string &path) {
	if (path.empty()) {
		return false;
	}
	struct stat info;
	if (::stat(path.c_str(), &info) == 0) {
		return S_ISDIR(info.st_mode);
	}
	auto slash = path.find_last_of('/');
	if (slash != string::npos && slash > 0 && !CreatePrivateDirectories(path.substr(0, slash))) {
		return false;
	}
	// A umask only takes bits away, so the new folder is owner-only whatever it is.
	if (::mkdir(path.c_str(), 0700) == 0) {
		return true;
	}
	return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace duckdb
