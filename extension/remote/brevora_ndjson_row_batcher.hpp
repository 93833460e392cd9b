//===----------------------------------------------------------------------===//
// Gathers decoded answer rows into chunks of the engine's vector size and hands each full chunk
// on, so a streamed /queries/run answer never holds more than one chunk of undelivered rows.
// The output column types may differ from the decoder's wire types: a column that crossed as
// text is cast back to its result type as it is written.
//===----------------------------------------------------------------------===//
#pragma once

#include "remote/brevora_ndjson_row_decoder.hpp"

#include <functional>

namespace duckdb {

class BrevoraNdjsonRowBatcher {
public:
	using ChunkSink = std::function<void(DataChunk &chunk)>;

	BrevoraNdjsonRowBatcher(Allocator &allocator, BrevoraNdjsonRowDecoder decoder,
	                        const vector<LogicalType> &output_types, ChunkSink sink);

	//! Decodes one line; hands the chunk on when it is full.
	void AddLine(const char *line, idx_t length);
	//! Hands on the rows of a partly filled chunk.
	void Finish();

	idx_t RowsDecoded() const {
		return rows_decoded;
	}

private:
	void HandOn();

	BrevoraNdjsonRowDecoder decoder;
	DataChunk chunk;
	ChunkSink sink;
	idx_t row = 0;
	idx_t rows_decoded = 0;
};

} // namespace duckdb
