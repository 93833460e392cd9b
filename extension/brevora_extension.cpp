/*
 * Passes the host's loader straight on to the registration function.
 */
#include "brevora_extension.hpp"

extern "C" {
DUCKDB_EXTENSION_API void brevora_duckdb_cpp_init(duckdb::ExtensionLoader &loader) {
	duckdb::LoadBrevoraExtension(loader);
}
}
