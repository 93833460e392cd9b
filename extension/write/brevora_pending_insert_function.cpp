#include "write/brevora_pending_insert_function.hpp"

#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

void RegisterPendingInsertFunction(ExtensionLoader &loader) {
	// Inserts into server tables are not part of this build, so there is never a pending batch
	// to read; the internal table function is registered together with the insert operator.
}

} // namespace duckdb
