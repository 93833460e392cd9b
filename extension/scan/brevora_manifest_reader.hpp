//===----------------------------------------------------------------------===//
// Reading a "json-zst" manifest: one zstd frame that declares its decompressed size, holding a
// JSON document of the snapshot's data and delete files. Every URL in an error is redacted.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_json.hpp"
#include "duckdb.hpp"
#include "scan/brevora_decoded_manifest.hpp"

namespace duckdb {

class BrevoraClient;

//! The largest decompressed manifest we accept; the declared size is checked before decoding.
static constexpr uint64_t BREVORA_MANIFEST_SIZE_CAP = 268435456ULL;

//! The decompressed bytes of the single zstd frame in `compressed`; `url` is only for messages.
string DecodeZstdManifest(const string &compressed, const string &url);

//! Appends the file entries of `root[key]` when it is an array.
void ParseManifestFileEntries(const BrevoraJson &root, const string &key, const string &url,
                              vector<BrevoraFileEntry> &entries);

//! Decompresses and parses downloaded manifest bytes.
shared_ptr<BrevoraDecodedManifest> DecodeManifest(const string &compressed, const string &url);

//! Downloads the manifest through the client's presigned transfer, then decodes it.
shared_ptr<BrevoraDecodedManifest> FetchAndDecodeManifest(BrevoraClient &client, const string &url);

} // namespace duckdb
