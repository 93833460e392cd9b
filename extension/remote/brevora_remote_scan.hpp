//===----------------------------------------------------------------------===//
// BuildRemoteScan: the replacement of one brevora table scan that must run on the server. The
// server is asked the scan's one-table SELECT; the filters pushed into the scan are applied
// again to the rows that come back, so a filter the text could not carry costs transfer only.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "remote/brevora_scan_sql.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;
class LogicalGet;

//! What BuildScanSql needs from an optimized scan of a brevora table.
BrevoraScanSource ScanSourceOf(LogicalGet &get, BrevoraTableEntry &entry, BrevoraCatalog &catalog);

//! Raises the routing refusal for `routing_class` when the scan has no text or its text is over
//! the server's limit.
unique_ptr<LogicalOperator> BuildRemoteScan(ClientContext &context, LogicalGet &get, int routing_class,
                                            BrevoraCatalog &catalog, BrevoraTableEntry &entry);

} // namespace duckdb
