//===----------------------------------------------------------------------===//
// Chunk-at-a-time delivery of decoded answer rows.
//===----------------------------------------------------------------------===//
#include "remote/brevora_ndjson_row_batcher.hpp"

namespace duckdb {

// Checks the column counts once up front. The chunk's capacity equals ROWS_PER_CHUNK, the row
// count at which AddLine hands it on.
BrevoraNdjsonRowBatcher::BrevoraNdjsonRowBatcher(Allocator &allocator, BrevoraNdjsonRowDecoder decoder_p,
                                                 const vector<LogicalType> &output_types, ChunkSink sink_p)
    : decoder(std::move(decoder_p)), sink(std::move(sink_p)) {
	if (output_types.size() != decoder.Types().size()) {
		throw InvalidInputException("BrevoraNdjsonRowBatcher: %llu output columns for %llu result columns",
		                            static_cast<uint64_t>(output_types.size()),
		                            static_cast<uint64_t>(decoder.Types().size()));
	}
	chunk.Initialize(allocator, output_types, BrevoraNdjsonRowDecoder::ROWS_PER_CHUNK);
}

void BrevoraNdjsonRowBatcher::AddLine(const char *line, idx_t length) {
	decoder.DecodeLine(line, length, chunk, row);
	// Counted only after decoding, so a line that throws leaves both counters unchanged.
	row++;
	rows_decoded++;
	if (row == BrevoraNdjsonRowDecoder::ROWS_PER_CHUNK) {
		HandOn();
	}
}

// Call after the last line, or a partly filled chunk is never delivered. Does nothing for zero
// rows or an exact multiple of the chunk size.
void BrevoraNdjsonRowBatcher::Finish() {
	if (row > 0) {
		HandOn();
	}
}

void BrevoraNdjsonRowBatcher::HandOn() {
	chunk.SetCardinality(row);
	// The same chunk is reset and refilled afterwards, so the sink must finish with its contents
	// before returning.
	sink(chunk);
	chunk.Reset();
	row = 0;
}

} // namespace duckdb
