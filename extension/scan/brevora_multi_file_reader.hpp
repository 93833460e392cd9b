//===----------------------------------------------------------------------===//
// BrevoraMultiFileReader: the multi-file reader parquet_scan gets for a brevora table.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/multi_file/multi_file_reader.hpp"

namespace duckdb {

struct BrevoraMultiFileReader : public MultiFileReader {
	explicit BrevoraMultiFileReader(shared_ptr<TableFunctionInfo> function_info);
	~BrevoraMultiFileReader() override;

	unique_ptr<MultiFileReader> Copy() const override;

	//! The scan's BrevoraScanInfo. The engine's reader has no slot for it, so it lives here.
	shared_ptr<TableFunctionInfo> function_info;
};

} // namespace duckdb
