//===----------------------------------------------------------------------===//
// Prepared plans that must be bound again at each execution, so that the execution's statement
// text and parameter values reach the new plan.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class PhysicalOperator;

//! Implemented by the extension operators that can only run with what a fresh bind gives them:
//! a server-executed write planned while the statement was prepared (it has no text yet), or an
//! insert into a catalog that must execute on the server for this connection.
class BrevoraRebindingOperator {
public:
	virtual ~BrevoraRebindingOperator() = default;
	virtual bool AsksForRebind(ClientContext &context) = 0;
};

//! Depth-first from the root, each operator before its children: true at the first extension
//! operator that asks for a rebind.
bool PlanAsksForRebind(ClientContext &context, PhysicalOperator &root);

} // namespace duckdb
