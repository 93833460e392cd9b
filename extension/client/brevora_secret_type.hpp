//===----------------------------------------------------------------------===//
// The `brevora` secret type and its CREATE SECRET function.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/main/secret/secret.hpp"

namespace duckdb {

class ExtensionLoader;

class BrevoraSecretType {
public:
	static constexpr const char *TYPE_NAME = "brevora";
	static constexpr const char *PROVIDER = "config";
	//! Shortest accepted `cache_key`, counted in UTF-8 characters.
	static constexpr idx_t MIN_CACHE_KEY_CHARS = 32;

	static SecretType GetSecretType();
	static CreateSecretFunction GetCreateSecretFunction();
	//! The nine parameter names that CREATE SECRET accepts.
	static const vector<string> &ParameterNames();
	//! Counts every byte that is not a UTF-8 continuation byte.
	static idx_t CountUtf8Characters(const string &text);
};

void RegisterBrevoraSecretType(ExtensionLoader &loader);
unique_ptr<BaseSecret> CreateBrevoraSecret(ClientContext &context, CreateSecretInput &input);

} // namespace duckdb
