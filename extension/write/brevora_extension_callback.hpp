//===----------------------------------------------------------------------===//
// BrevoraExtensionCallback: gives every connection opened after loading its BrevoraClientState.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/planner/extension_callback.hpp"

namespace duckdb {

class BrevoraExtensionCallback : public ExtensionCallback {
public:
	~BrevoraExtensionCallback() override = default;
	void OnConnectionOpened(ClientContext &context) override;
};

} // namespace duckdb
