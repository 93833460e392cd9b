#include "client/brevora_secret_buffer.hpp"

#include <cstring>

namespace duckdb {

void SecretBuffer::Wipe(void *ptr, idx_t len) {
	// Writes through a volatile pointer are observable behaviour, so they survive even when the
	// memory is freed right after; the barrier keeps the compiler from reordering around them.
	volatile unsigned char *bytes = static_cast<volatile unsigned char *>(ptr);
	for (idx_t i = 0; i < len; i++) {
		bytes[i] = 0;
	}
	__asm__ __volatile__("" : : "r"(ptr) : "memory");
}

void SecretBuffer::WipeString(string &text) {
	if (!text.empty()) {
		Wipe(&text[0], text.size());
	}
	text.clear();
}

SecretBuffer::SecretBuffer() : data(nullptr), size(0) {
}

SecretBuffer::SecretBuffer(const char *source, idx_t len) : data(nullptr), size(0) {
	if (len > 0) {
		data = new char[len];
		memcpy(data, source, len);
		size = len;
	}
}

SecretBuffer::SecretBuffer(string &&text) : SecretBuffer(text.data(), text.size()) {
	WipeString(text);
}

SecretBuffer::SecretBuffer(const Value &value) : data(nullptr), size(0) {
	string text = value.ToString();
	*this = SecretBuffer(std::move(text));
}

SecretBuffer::~SecretBuffer() {
	Clear();
}

SecretBuffer::SecretBuffer(SecretBuffer &&other) noexcept : data(other.data), size(other.size) {
	other.data = nullptr;
	other.size = 0;
}

SecretBuffer &SecretBuffer::operator=(SecretBuffer &&other) noexcept {
	if (this != &other) {
		Clear();
		data = other.data;
		size = other.size;
		other.data = nullptr;
		other.size = 0;
	}
	return *this;
}

SecretBuffer SecretBuffer::Copy() const {
	return SecretBuffer(data, size);
}

string SecretBuffer::ToString() const {
	return size == 0 ? string() : string(data, size);
}

void SecretBuffer::Clear() {
	if (data) {
		Wipe(data, size);
		delete[] data;
		data = nullptr;
	}
	size = 0;
}

bool SecretBuffer::Equals(const char *other_data, idx_t other_size) const {
	if (other_size != size) {
		return false;
	}
	// No early exit: the time taken does not tell how many leading bytes matched.
	unsigned char difference = 0;
	for (idx_t i = 0; i < size; i++) {
		difference |= static_cast<unsigned char>(data[i] ^ other_data[i]);
	}
	return difference == 0;
}

bool SecretBuffer::Equals(const SecretBuffer &other) const {
	return Equals(other.data, other.size);
}

} // namespace duckdb
