//===----------------------------------------------------------------------===//
// Resolving a table's current snapshot into the file list of one bound scan: the conditional
// snapshot request (one per bind, answered 304 while the cached listing is current), tables
// the server serves only through SQL, schema drift, and files listed inline or in a manifest.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "scan/brevora_scan_info.hpp"
#include "scan/brevora_scan_state.hpp"

namespace duckdb {

class BrevoraMultiFileList;

//! Makes a fresh scan state in `scan_state` and returns the scan's list.
shared_ptr<BrevoraMultiFileList> CreateBrevoraFileList(ClientContext &context, shared_ptr<BrevoraScanInfo> scan_info,
                                                      shared_ptr<BrevoraScanState> &scan_state);

//! True when the ETag says the server no longer lets clients read the table's storage:
//! "-s0" followed by the end, "-" or a double quote.
bool ETagWithdrawsStorageAccess(const string &etag);

} // namespace duckdb
