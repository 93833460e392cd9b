//===----------------------------------------------------------------------===//
// OpenSslEncryptionUtil: the engine's database-encryption utility on OpenSSL's AES (GCM and
// CTR). The engine's built-in crypto can only decrypt; with this registered the engine writes
// encrypted database files too. A GCM tag that does not match raises instead of returning
// unchecked bytes, so a wrong key never reads as data.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/encryption_state.hpp"

namespace duckdb {

class OpenSslEncryptionUtil : public EncryptionUtil {
public:
	shared_ptr<EncryptionState> CreateEncryptionState(EncryptionTypes::CipherType cipher,
	                                                  idx_t key_len = 0) const override;
	bool SupportsEncryption() override {
		return true;
	}
};

} // namespace duckdb
