/*
 * Builds the handle by moving in its request options and transfer control; size, ETag and position
 * keep their defaults.
 */
#include "curl_http_file_handle.hpp"

namespace duckdb {

CurlHttpFileHandle::CurlHttpFileHandle(FileSystem &file_system, const string &url, FileOpenFlags flags,
                                       CurlRequestOptions options_p, CurlTransferControl control_p)
    : FileHandle(file_system, url, flags), options(std::move(options_p)), control(std::move(control_p)) {
}

} // namespace duckdb
