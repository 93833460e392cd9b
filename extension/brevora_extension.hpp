//===----------------------------------------------------------------------===//
// The extension's entry: everything it offers to SQL is registered here, in a fixed order.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

void LoadBrevoraExtension(ExtensionLoader &loader);

} // namespace duckdb

extern "C" {
// 1.4.4's entry macro does not give the symbol C linkage; the loader looks it up by this exact name.
DUCKDB_EXTENSION_API void brevora_duckdb_cpp_init(duckdb::ExtensionLoader &loader);
}
