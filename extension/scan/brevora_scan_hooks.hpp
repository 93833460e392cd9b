//===----------------------------------------------------------------------===//
// The hooks the brevora scan installs on its copy of parquet_scan: the reader factory, column
// and partition statistics from the snapshot's per-file statistics, virtual columns and the
// bind information that names the table.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/function/partition_stats.hpp"
#include "duckdb/function/table_function.hpp"

namespace duckdb {

unique_ptr<MultiFileReader> BrevoraGetMultiFileReader(const TableFunction &function);
unique_ptr<BaseStatistics> BrevoraScanStatistics(ClientContext &context, const FunctionData *bind_data,
                                                 column_t column_index);
vector<PartitionStatistics> BrevoraGetPartitionStats(ClientContext &context, GetPartitionStatsInput &input);
virtual_column_map_t BrevoraGetVirtualColumns(ClientContext &context, optional_ptr<FunctionData> bind_data);
BindInfo BrevoraGetBindInfo(const optional_ptr<FunctionData> bind_data);

} // namespace duckdb
