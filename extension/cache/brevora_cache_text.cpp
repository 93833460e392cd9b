/*
 * Frames fields for hashing, quotes and searches SQL text, and makes column names unique, working
 * from the arguments alone with no shared state. A snapshot token takes two steps:
 * SnapshotTokenItem frames one table's identity, then CombineSnapshotTokenItems orders the items
 * and hashes them through ComputeSha256Hex.
 */
#include "cache/brevora_cache_text.hpp"

#include <openssl/sha.h>

#include "duckdb/common/case_insensitive_map.hpp"

#include <algorithm>

namespace duckdb {

namespace {

// Bytes of 0x80 and above are not word bytes, so a non-ASCII letter counts as a boundary.
bool IsWordByte(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

void AppendLengthPrefixed(string &out, const string &field) {
	out += std::to_string(field.size());
	out += ':';
	out += field;
}

string LengthFramed(const string &field) {
	return std::to_string(field.size()) + "|" + field;
}

string HexLower(const_data_ptr_t bytes, idx_t count) {
	static const char DIGITS[] = "0123456789abcdef";
	string result;
	result.reserve(count * 2);
	for (idx_t i = 0; i < count; i++) {
		result += DIGITS[bytes[i] >> 4];
		result += DIGITS[bytes[i] & 0x0F];
	}
	return result;
}

vector<string> UniqueColumnNames(const vector<string> &names) {
	case_insensitive_set_t used;
	vector<string> unique;
	for (auto &name : names) {
		string candidate = name;
		// The suffix goes on the original name and restarts at 1 for each column, so "a", "a",
		// "a_1" becomes "a", "a_1", "a_1_1".
		for (idx_t index = 1; used.count(candidate); index++) {
			candidate = name + "_" + std::to_string(index);
		}
		used.insert(candidate);
		unique.push_back(candidate);
	}
	return unique;
}

string ComputeSha256Hex(const string &text) {
	unsigned char digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
	return HexLower(digest, SHA256_DIGEST_LENGTH);
}

string SqlStringLiteral(const string &text) {
	string result = "'";
	for (auto c : text) {
		if (c == '\'') {
			result += '\'';
		}
		result += c;
	}
	result += '\'';
	return result;
}

int64_t ViewFingerprint(const string &text) {
	uint64_t hash = 0xcbf29ce484222325ULL;
	for (auto c : text) {
		// Without the cast, a signed char of 0x80 or above would sign-extend and flip the upper
		// hash bits too.
		hash ^= static_cast<uint8_t>(c);
		hash *= 0x100000001b3ULL;
	}
	// Keeping 62 bits leaves low between 0 and 2^62-1, so the negation cannot overflow and the
	// result is at most -2.
	auto low = static_cast<int64_t>(hash & 0x3FFFFFFFFFFFFFFFULL);
	return -low - 2;
}

bool ContainsWord(const string &text, const string &word) {
	if (word.empty()) {
		return false;
	}
	size_t from = 0;
	while (true) {
		auto at = text.find(word, from);
		if (at == string::npos) {
			return false;
		}
		auto end = at + word.size();
		bool free_before = at == 0 || !IsWordByte(text[at - 1]);
		bool free_after = end >= text.size() || !IsWordByte(text[end]);
		if (free_before && free_after) {
			return true;
		}
		// For a word made only of word bytes, a hit starting inside the rejected one has a word
		// byte before it, so skipping past loses nothing.
		from = end;
	}
}

string AsciiLower(const string &text) {
	string result = text;
	for (auto &c : result) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return result;
}

string SnapshotTokenItem(const string &endpoint, int64_t catalog_id, int64_t schema_id, int64_t table_id,
                         int64_t snapshot_id) {
	// Framing every field keeps neighbours apart: ids 1 and 23 give "1|12|23", ids 12 and 3 give
	// "2|121|3".
	string identity = LengthFramed(endpoint) + LengthFramed(std::to_string(catalog_id)) +
	                  LengthFramed(std::to_string(schema_id)) + LengthFramed(std::to_string(table_id)) +
	                  LengthFramed(std::to_string(snapshot_id));
	return LengthFramed(identity);
}

string CombineSnapshotTokenItems(vector<string> items) {
	// std::string compares its bytes as unsigned char, and a prefix sorts first.
	std::sort(items.begin(), items.end());
	// std::unique removes only adjacent repeats, so it depends on the sort above.
	items.erase(std::unique(items.begin(), items.end()), items.end());
	string joined;
	for (auto &item : items) {
		joined += item;
	}
	return ComputeSha256Hex(joined);
}

} // namespace duckdb
