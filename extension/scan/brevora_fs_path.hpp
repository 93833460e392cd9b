//===----------------------------------------------------------------------===//
// The "brevorafs:" identity of one object of one table snapshot as seen through one attachment.
// It stays the same when the object's signed URL is renewed, so the engine's cross-query file
// caching, keyed by path, keeps working across statements.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

struct BrevoraFsPath {
	int64_t client_id = 0;
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
	int64_t snapshot_id = 0;
	//! The object path as the server listed it, byte for byte; it may contain "|".
	string path;
};

static constexpr const char *BREVORA_FS_PREFIX = "brevorafs:";

//! Two lower-case hex digits per byte, high nibble first.
string HexEncodeLower(const string &bytes);
//! The bytes of lower-case hex text; empty for an odd length or any other character.
string HexDecodeLower(const string &text);

string EncodeBrevoraFsPath(const BrevoraFsPath &path);
//! False for anything that is not a well-formed identity; `result` is then unspecified.
bool DecodeBrevoraFsPath(const string &text, BrevoraFsPath &result);

} // namespace duckdb
