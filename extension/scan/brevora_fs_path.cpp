/*
 * Turns five ids and an object path into one text identity and back. The ids are written in
 * decimal, each followed by a bar, then comes the path, and the whole is hex-encoded behind the
 * prefix. Decoding undoes these steps in reverse and gives up at the first one that fails.
 */
#include "scan/brevora_fs_path.hpp"

namespace duckdb {

namespace {

// Upper-case digits give -1 too, which is what makes HexDecodeLower refuse them.
int HexValue(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	return -1;
}

//! Digits only, no sign, at most the largest signed 64-bit value.
bool ParseId(const string &payload, idx_t begin, idx_t end, int64_t &result) {
	if (begin == end) {
		return false;
	}
	uint64_t value = 0;
	const uint64_t limit = uint64_t(NumericLimits<int64_t>::Maximum());
	for (idx_t i = begin; i < end; i++) {
		char c = payload[i];
		if (c < '0' || c > '9') {
			return false;
		}
		uint64_t digit = uint64_t(c - '0');
		// Tested before multiplying, so the value cannot pass the limit or wrap. After
		// 922337203685477580 a digit 7 still fits, while 8 is refused.
		if (value > (limit - digit) / 10) {
			return false;
		}
		value = value * 10 + digit;
	}
	result = int64_t(value);
	return true;
}

} // namespace

string HexEncodeLower(const string &bytes) {
	static const char digits[] = "0123456789abcdef";
	string result;
	result.reserve(bytes.size() * 2);
	// Unsigned, so that 0xff shifts to index 15 and not to a negative one where char is signed.
	for (unsigned char byte : bytes) {
		result.push_back(digits[byte >> 4]);
		result.push_back(digits[byte & 0x0f]);
	}
	return result;
}

string HexDecodeLower(const string &text) {
	if (text.size() % 2 != 0) {
		return string();
	}
	string result;
	result.reserve(text.size() / 2);
	for (idx_t i = 0; i < text.size(); i += 2) {
		int high = HexValue(text[i]);
		int low = HexValue(text[i + 1]);
		if (high < 0 || low < 0) {
			return string();
		}
		result.push_back(char((high << 4) | low));
	}
	return result;
}

// The ids are not checked here: a negative one is written with its sign, which ParseId later
// refuses.
string EncodeBrevoraFsPath(const BrevoraFsPath &path) {
	string payload = std::to_string(path.client_id) + "|" + std::to_string(path.catalog_id) + "|" +
	                 std::to_string(path.schema_id) + "|" + std::to_string(path.table_id) + "|" +
	                 std::to_string(path.snapshot_id) + "|" + path.path;
	return string(BREVORA_FS_PREFIX) + HexEncodeLower(payload);
}

bool DecodeBrevoraFsPath(const string &text, BrevoraFsPath &result) {
	const string prefix = BREVORA_FS_PREFIX;
	if (text.compare(0, prefix.size(), prefix) != 0) {
		return false;
	}
	auto payload = HexDecodeLower(text.substr(prefix.size()));
	// Catches a bare prefix and bad hex alike, since a failed decode is also empty.
	if (payload.empty()) {
		return false;
	}
	// Must keep the order in which EncodeBrevoraFsPath writes the ids.
	int64_t *fields[] = {&result.client_id, &result.catalog_id, &result.schema_id, &result.table_id,
	                     &result.snapshot_id};
	idx_t position = 0;
	for (auto field : fields) {
		auto bar = payload.find('|', position);
		if (bar == string::npos || !ParseId(payload, position, bar, *field)) {
			return false;
		}
		position = bar + 1;
	}
	// Only the first five bars separate fields, so later ones stay in the path, and nothing after
	// the fifth gives an empty path.
	result.path = payload.substr(position);
	return true;
}

} // namespace duckdb
