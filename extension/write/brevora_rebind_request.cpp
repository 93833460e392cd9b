/*
 * Searches a physical plan for operators that need a fresh bind.
 */
#include "write/brevora_rebind_request.hpp"

#include "duckdb/execution/physical_operator.hpp"

namespace duckdb {

bool PlanAsksForRebind(ClientContext &context, PhysicalOperator &root) {
	if (root.type == PhysicalOperatorType::EXTENSION) {
		// Other extension operators give null here, and the walk goes on into their children.
		auto rebinding = dynamic_cast<BrevoraRebindingOperator *>(&root);
		if (rebinding && rebinding->AsksForRebind(context)) {
			return true;
		}
	}
	for (auto &child : root.children) {
		if (PlanAsksForRebind(context, child.get())) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
