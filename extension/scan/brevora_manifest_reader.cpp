/*
 * Turns a manifest URL into a decoded manifest: the bytes are downloaded, decompressed as one zstd
 * frame, parsed as JSON and copied into counts and file lists. A step that refuses its input
 * throws, so the caller gets no partly filled manifest. The URL travels through the steps only to
 * name the manifest in errors.
 */
#include "scan/brevora_manifest_reader.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_redaction.hpp"

#include "zstd.h"

namespace duckdb {

namespace {

//! Absent gives 0; another JSON type is the JSON library's type error.
int64_t ReadCount(const BrevoraJson &root, const char *key) {
	auto entry = root.find(key);
	if (entry == root.end()) {
		return 0;
	}
	if (!entry->is_number()) {
		throw BrevoraJson::type_error::create(302, string("type must be number, but is ") + entry->type_name(),
		                                      &*entry);
	}
	if (entry->is_number_integer()) {
		// Clamped before the cast, as an unsigned value above the int64_t maximum would otherwise
		// turn negative.
		return entry->is_number_unsigned() ? int64_t(MinValue<uint64_t>(entry->get<uint64_t>(),
		                                                                   NumericLimits<int64_t>::Maximum()))
		                                   : entry->get<int64_t>();
	}
	// A fraction is cut toward zero, so 12.9 gives 12. Doubles outside the int64_t range are
	// clamped first because casting them is undefined, and the negated comparison also catches
	// NaN.
	double number = entry->get<double>();
	if (!(number > -9223372036854775808.0)) {
		return NumericLimits<int64_t>::Minimum();
	}
	if (!(number < 9223372036854775808.0)) {
		return NumericLimits<int64_t>::Maximum();
	}
	return int64_t(number);
}

} // namespace

string DecodeZstdManifest(const string &compressed, const string &url) {
	auto shown = RedactSecrets(url);
	if (compressed.empty()) {
		throw IOException("Brevora manifest %s is empty", shown);
	}
	// Reads only the frame header, so the size is known before anything is allocated or decoded.
	auto declared = duckdb_zstd::ZSTD_getFrameContentSize(compressed.data(), compressed.size());
	if (declared == ZSTD_CONTENTSIZE_ERROR) {
		throw IOException("Brevora manifest %s is not a valid zstd frame", shown);
	}
	// Without a declared size there is nothing to hold against the cap and no length for the
	// buffer.
	if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
		throw IOException("Brevora manifest %s zstd frame is missing content size; refusing to stream", shown);
	}
	// Has to come before the buffer is allocated, or a few downloaded bytes could demand any
	// amount of memory. A size equal to the cap, 256 MiB, passes.
	if (declared > BREVORA_MANIFEST_SIZE_CAP) {
		throw IOException("Brevora manifest %s decompressed size %llu exceeds %llu byte cap", shown,
		                  (unsigned long long)declared, (unsigned long long)BREVORA_MANIFEST_SIZE_CAP);
	}
	// A declared size of 0 gives an empty string, which DecodeManifest then rejects as invalid
	// JSON.
	string result(declared, '\0');
	// The capacity is exactly the declared size, so a frame that yields more ends in a zstd error
	// and not in a write past the buffer.
	auto decoded = duckdb_zstd::ZSTD_decompress(declared ? &result[0] : nullptr, declared, compressed.data(),
	                                            compressed.size());
	if (duckdb_zstd::ZSTD_isError(decoded)) {
		throw IOException("Brevora manifest %s zstd decode failed: %s", shown,
		                  string(duckdb_zstd::ZSTD_getErrorName(decoded)));
	}
	if (decoded < declared) {
		throw IOException("Brevora manifest %s zstd frame truncated: decoded %llu of %llu declared bytes", shown,
		                  (unsigned long long)decoded, (unsigned long long)declared);
	}
	return result;
}

void ParseManifestFileEntries(const BrevoraJson &root, const string &key, const string &url,
                              vector<BrevoraFileEntry> &entries) {
	// The entry reader redacts the URL it names in its own message.
	ParseFileEntries(root, key, url, entries);
}

shared_ptr<BrevoraDecodedManifest> DecodeManifest(const string &compressed, const string &url) {
	auto text = DecodeZstdManifest(compressed, url);
	// With exceptions turned off, bad text gives a discarded value, and the error raised below can
	// name the redacted URL.
	auto root = BrevoraJson::parse(text, nullptr, false);
	if (root.is_discarded()) {
		throw IOException("Brevora manifest %s is not valid JSON after decompression", RedactSecrets(url));
	}
	// Stops a document such as [1, 2] before the lookups by key, which need an object.
	if (!root.is_object()) {
		throw IOException("Brevora manifest %s root is not a JSON object", RedactSecrets(url));
	}
	auto result = make_shared_ptr<BrevoraDecodedManifest>();
	result->snapshot_id = ReadCount(root, "snapshot_id");
	result->table_id = ReadCount(root, "table_id");
	result->row_count_estimate = ReadCount(root, "row_count_estimate");
	ParseManifestFileEntries(root, "data_files", url, result->data_files);
	ParseManifestFileEntries(root, "delete_files", url, result->delete_files);
	return result;
}

shared_ptr<BrevoraDecodedManifest> FetchAndDecodeManifest(BrevoraClient &client, const string &url) {
	// An empty URL is a mistake of the caller and not a failed transfer, hence an internal error
	// where the other checks raise IOException.
	if (url.empty()) {
		throw InternalException("FetchAndDecodeManifest called with an empty manifest URL");
	}
	BrevoraApi api(client);
	auto bytes = api.DownloadPresignedUrl(url);
	return DecodeManifest(bytes, url);
}

} // namespace duckdb
