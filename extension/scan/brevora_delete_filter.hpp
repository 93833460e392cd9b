//===----------------------------------------------------------------------===//
// Removes a data file's deleted rows from the vectors its Parquet reader produces.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/multi_file/multi_file_data.hpp"
#include "scan/brevora_positional_delete_data.hpp"

namespace duckdb {

class BrevoraDeleteFilter : public DeleteFilter {
public:
	explicit BrevoraDeleteFilter(shared_ptr<BrevoraPositionalDeleteData> data);
	~BrevoraDeleteFilter() override;

	//! Fills `result_sel` with the indexes of rows start_row .. start_row + count - 1 that are kept.
	idx_t Filter(row_t start_row_index, idx_t count, SelectionVector &result_sel) override;

private:
	shared_ptr<BrevoraPositionalDeleteData> data;
};

} // namespace duckdb
