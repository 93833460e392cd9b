//===----------------------------------------------------------------------===//
// SecretBuffer: heap bytes of a token or cache key that are zeroed before they are released.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class SecretBuffer {
public:
	//! Empty: no block, length 0.
	SecretBuffer();
	//! Copies the value's text into a new block; the temporary text is zeroed before it is freed.
	explicit SecretBuffer(const Value &value);
	//! Takes over the text: its bytes are copied, then the source is zeroed and emptied.
	explicit SecretBuffer(string &&text);
	//! A new buffer holding a copy of the bytes (the source is left alone).
	SecretBuffer(const char *data, idx_t size);
	~SecretBuffer();

	SecretBuffer(const SecretBuffer &) = delete;
	SecretBuffer &operator=(const SecretBuffer &) = delete;
	SecretBuffer(SecretBuffer &&other) noexcept;
	SecretBuffer &operator=(SecretBuffer &&other) noexcept;

	const char *Data() const {
		return data;
	}
	idx_t Size() const {
		return size;
	}
	bool Empty() const {
		return size == 0;
	}
	//! A new buffer with the same bytes.
	SecretBuffer Copy() const;
	//! The bytes as a new text; the caller owns (and should wipe) the copy.
	string ToString() const;
	//! Zeroes and frees the block.
	void Clear();
	//! Equal lengths and equal bytes; every byte is compared, without stopping at a difference.
	bool Equals(const SecretBuffer &other) const;
	bool Equals(const char *other_data, idx_t other_size) const;

	//! Overwrites every byte with zero in a way the optimizer cannot drop.
	static void Wipe(void *ptr, idx_t len);
	//! Zeroes the text's bytes and sets its length to 0.
	static void WipeString(string &text);

private:
	char *data;
	idx_t size;
};

} // namespace duckdb
