/*
 * Looks up each row's position in the file among the shared deleted positions and keeps the
 * offsets of the others: start 2048, count 3 and a deleted 2049 give offsets 0 and 2.
 */
#include "scan/brevora_delete_filter.hpp"

namespace duckdb {

BrevoraDeleteFilter::BrevoraDeleteFilter(shared_ptr<BrevoraPositionalDeleteData> data_p) : data(std::move(data_p)) {
}

BrevoraDeleteFilter::~BrevoraDeleteFilter() {
}

idx_t BrevoraDeleteFilter::Filter(row_t start_row_index, idx_t count, SelectionVector &result_sel) {
	if (count == 0) {
		return 0;
	}
	auto &positions = data->positions;
	result_sel.Initialize(STANDARD_VECTOR_SIZE);
	idx_t kept = 0;
	for (idx_t j = 0; j < count; j++) {
		if (positions.find(int64_t(start_row_index) + int64_t(j)) == positions.end()) {
			result_sel.set_index(kept++, j);
		}
	}
	return kept;
}

} // namespace duckdb
