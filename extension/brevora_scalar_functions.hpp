//===----------------------------------------------------------------------===//
// brevora_version(), brevora_openssl_version() and brevora_default_ca_bundle(...).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

class BrevoraScalarFunctions {
public:
	static constexpr const char *VERSION = "0.1.0-dev";

	static ScalarFunction GetVersionFunction();
	static ScalarFunction GetOpensslVersionFunction();
	static ScalarFunction GetDefaultCaBundleFunction();
	//! The OpenSSL headers' version text this file was compiled against.
	static const char *OpensslVersionText();
};

} // namespace duckdb
