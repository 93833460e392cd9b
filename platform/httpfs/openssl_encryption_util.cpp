// The OpenSSL cipher state behind OpenSslEncryptionUtil: one EVP context per state, set up for
// one direction at a time as the engine asks.
#include "openssl_encryption_util.hpp"

#include "duckdb/common/exception.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace duckdb {

namespace {

// The key length in bytes selects the AES variant: 16 gives AES-128, 24 gives AES-192 and 32 gives
// AES-256.
const EVP_CIPHER *CipherFor(EncryptionTypes::CipherType cipher, idx_t key_len) {
	if (cipher == EncryptionTypes::GCM) {
		switch (key_len) {
		case 16:
			return EVP_aes_128_gcm();
		case 24:
			return EVP_aes_192_gcm();
		case 32:
			return EVP_aes_256_gcm();
		}
	} else if (cipher == EncryptionTypes::CTR) {
		switch (key_len) {
		case 16:
			return EVP_aes_128_ctr();
		case 24:
			return EVP_aes_192_ctr();
		case 32:
			return EVP_aes_256_ctr();
		}
	}
	// Neither switch has a default, so an unsupported key length ends up here along with an
	// unknown cipher.
	throw InvalidInputException("Unsupported database encryption: cipher %s with a %llu-byte key",
	                            EncryptionTypes::CipherToString(cipher), key_len);
}

// Each message needs one Initialize call, then Process, then Finalize. The mode set by the first
// decides which direction the other two take.
class OpenSslAesState : public EncryptionState {
public:
	OpenSslAesState(EncryptionTypes::CipherType cipher_p, idx_t key_len_p)
	    : EncryptionState(cipher_p, key_len_p), context(EVP_CIPHER_CTX_new()) {
		// The destructor does not run when a constructor throws, but there is no context to free
		// in this case.
		if (!context) {
			throw IOException("Database encryption: OpenSSL could not allocate a cipher context");
		}
	}
	~OpenSslAesState() override {
		EVP_CIPHER_CTX_free(context);
	}

	void InitializeEncryption(const_data_ptr_t iv, idx_t iv_len, const_data_ptr_t key, idx_t key_len_p,
	                          const_data_ptr_t aad, idx_t aad_len) override {
		Initialize(EncryptionTypes::ENCRYPT, iv, iv_len, key, key_len_p, aad, aad_len);
	}
	void InitializeDecryption(const_data_ptr_t iv, idx_t iv_len, const_data_ptr_t key, idx_t key_len_p,
	                          const_data_ptr_t aad, idx_t aad_len) override {
		Initialize(EncryptionTypes::DECRYPT, iv, iv_len, key, key_len_p, aad, aad_len);
	}

	// GCM and CTR pad nothing, so the output is as long as the input and a buffer of in_len bytes
	// is enough.
	size_t Process(const_data_ptr_t in, idx_t in_len, data_ptr_t out, idx_t out_len) override {
		if (out_len < in_len) {
			throw InvalidInputException("Database encryption: output buffer smaller than its input");
		}
		// OpenSSL takes lengths as int. NumericCast raises on an in_len that does not fit instead
		// of truncating it.
		int written = 0;
		bool ok = mode == EncryptionTypes::ENCRYPT
		              ? EVP_EncryptUpdate(context, out, &written, in, NumericCast<int>(in_len)) == 1
		              : EVP_DecryptUpdate(context, out, &written, in, NumericCast<int>(in_len)) == 1;
		if (!ok) {
			throw IOException("Database encryption: OpenSSL failed to process a block");
		}
		return NumericCast<size_t>(written);
	}

	size_t Finalize(data_ptr_t out, idx_t out_len, data_ptr_t tag, idx_t tag_len) override {
		int written = 0;
		if (mode == EncryptionTypes::ENCRYPT) {
			if (EVP_EncryptFinal_ex(context, out, &written) != 1) {
				throw IOException("Database encryption: OpenSSL failed to finish a block");
			}
			// The tag covers the whole message, so it can be fetched only after the final call
			// above. With CTR the tag buffer is left alone.
			if (cipher == EncryptionTypes::GCM &&
			    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, NumericCast<int>(tag_len), tag) != 1) {
				throw IOException("Database encryption: OpenSSL could not produce the GCM tag");
			}
			return NumericCast<size_t>(written);
		}
		// When decrypting, the order is reversed: the expected tag must be in the context before
		// the final call, which compares against it.
		if (cipher == EncryptionTypes::GCM &&
		    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, NumericCast<int>(tag_len), tag) != 1) {
			throw IOException("Database encryption: OpenSSL could not take the GCM tag");
		}
		// For GCM this is where the tag is checked. What Process returned before is unconfirmed
		// until this succeeds, so a caller must discard it on an exception.
		if (EVP_DecryptFinal_ex(context, out, &written) != 1) {
			throw InvalidInputException("Computed AES tag differs from read AES tag, are you using the right key?");
		}
		return NumericCast<size_t>(written);
	}

	void GenerateRandomData(data_ptr_t data, idx_t len) override {
		if (RAND_bytes(data, NumericCast<int>(len)) != 1) {
			throw IOException("Database encryption: OpenSSL could not generate random bytes");
		}
	}

private:
	void Initialize(EncryptionTypes::Mode mode_p, const_data_ptr_t iv, idx_t iv_len, const_data_ptr_t key,
	                idx_t key_len_p, const_data_ptr_t aad, idx_t aad_len) {
		// OpenSSL is given no key length and reads as many bytes as the cipher needs, so a shorter
		// key would be read past its end.
		if (key_len_p != key_len) {
			throw InvalidInputException("Database encryption: expected a %llu-byte key, got %llu", key_len,
			                            key_len_p);
		}
		mode = mode_p;
		auto evp = CipherFor(cipher, key_len);
		bool encrypt = mode == EncryptionTypes::ENCRYPT;
		auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
		// Only the cipher is chosen here, with key and nonce left null. The nonce length has to be
		// set before the nonce is read, and it can be set only once the cipher is known.
		if (init(context, evp, nullptr, nullptr, nullptr) != 1) {
			throw IOException("Database encryption: OpenSSL could not set up the cipher");
		}
		// The engine's nonce is longer than GCM's default of 12 bytes.
		if (cipher == EncryptionTypes::GCM &&
		    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, NumericCast<int>(iv_len), nullptr) != 1) {
			throw IOException("Database encryption: OpenSSL refused a %llu-byte nonce", iv_len);
		}
		// The null cipher keeps the one chosen above; this call adds just the key and nonce.
		if (init(context, nullptr, nullptr, key, iv) != 1) {
			throw IOException("Database encryption: OpenSSL refused the key or nonce");
		}
		// For GCM, a null output marks the input as additional data, which the tag covers but
		// which is not encrypted. It must go in before the first Process call.
		if (aad_len > 0) {
			int ignored = 0;
			auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
			if (update(context, nullptr, &ignored, aad, NumericCast<int>(aad_len)) != 1) {
				throw IOException("Database encryption: OpenSSL refused the additional data");
			}
		}
	}

	// Owned by this object: allocated in the constructor and freed in the destructor.
	EVP_CIPHER_CTX *context;
	EncryptionTypes::Mode mode = EncryptionTypes::ENCRYPT;
};

} // namespace

shared_ptr<EncryptionState> OpenSslEncryptionUtil::CreateEncryptionState(EncryptionTypes::CipherType cipher,
                                                                         idx_t key_len) const {
	// The key length is not checked here. An unsupported one raises when the state is first
	// initialized, in CipherFor.
	return make_shared_ptr<OpenSslAesState>(cipher, key_len);
}

} // namespace duckdb
