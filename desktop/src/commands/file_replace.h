#pragma once
// Putting a file in the place a person chose without ever leaving that place half-written: the new
// content is written whole into a visibly named temporary file beside it (".{name}.part"), flushed
// to disk, and only then renamed over the destination. A failure on the way removes the temporary
// file and leaves whatever was there before untouched; a program killed on the way leaves at most
// that ".part" file, never a torn file under the chosen name.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "outcome.h"

namespace brevora {

// The system calls a replacement makes that can fail half way; a test puts failing ones in their
// place to see what a full disk or a lost file system leaves behind.
struct FileSteps {
  int (*rename)(const char* from, const char* to) = &::rename;
  ssize_t (*write)(int fd, const void* bytes, size_t size) = &::write;
};

// Writes `bytes` as the file at `destination`, replacing a file there only once all is written.
// The failure text is "{destination}: {cause}", and says when the old file was kept.
Done replace_file_with_bytes(std::string_view bytes, const std::filesystem::path& destination,
                             const FileSteps& steps = {});

// Moves `source` to `destination`: a rename where one file system holds both, else a copy put in
// place the same safe way (the source stays for the caller to remove).
Done move_file_over(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const FileSteps& steps = {});

// The temporary name used first for `destination`: ".{name}.part" in its folder.
std::filesystem::path part_file_for(const std::filesystem::path& destination);

}  // namespace brevora
