/*
 * Stops a statement with an error when its plan would read a brevora table that must be read
 * through the server, and has brevora tables it writes checked by RequireWritable.
 * RefuseScansExecutedOnServer starts a walk over the logical plan in which a scan's routing class
 * decides: 0 lets it pass, anything else raises. For classes other than 2,
 * ChooseLocalExecutionBlock finds the cause that the message names. The walk ends at the first
 * refusal, since it throws.
 */
#include "write/brevora_scan_refusal.hpp"

#include "brevora_settings.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_scan_info.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/planner/operator/logical_explain.hpp"
#include "duckdb/planner/operator/logical_delete.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/operator/logical_insert.hpp"
#include "duckdb/planner/operator/logical_merge_into.hpp"
#include "duckdb/planner/operator/logical_update.hpp"

namespace duckdb {

// The first cause that holds wins, and the session's own setting comes last: with the policy
// forbidding local execution and the setting on, the answer is SERVER_POLICY, so the user isn't
// told to change a setting that wouldn't help.
BrevoraLocalExecutionBlock ChooseLocalExecutionBlock(bool policy_allows_local, bool storage_presigns,
                                                     bool setting_disables_local) {
	if (!policy_allows_local) {
		return BrevoraLocalExecutionBlock::SERVER_POLICY;
	}
	if (!storage_presigns) {
		return BrevoraLocalExecutionBlock::STORAGE_CANNOT_PRESIGN;
	}
	if (setting_disables_local) {
		return BrevoraLocalExecutionBlock::SESSION_SETTING;
	}
	return BrevoraLocalExecutionBlock::NONE;
}

string ServerScanRefusalMessage(const string &relation, bool is_view, int routing_class,
                                BrevoraLocalExecutionBlock block) {
	const string cannot = ", which this build of the brevora extension cannot do yet.";
	auto subject = StringUtil::Format("Brevora %s \"%s\"", is_view ? "view" : "table", relation);
	// Class 2 is settled before block is looked at, as RaiseServerScanRefusal passes NONE with it.
	if (routing_class == 2) {
		if (is_view) {
			return subject + " can only be read through the Brevora server" + cannot;
		}
		return subject + " is protected by a row-level policy for your active role, so it must be read through the " +
		       "Brevora server" + cannot;
	}
	switch (block) {
	case BrevoraLocalExecutionBlock::SERVER_POLICY:
		return subject + " must be read through the Brevora server because the server's policy does not allow local "
		                 "execution" +
		       cannot;
	case BrevoraLocalExecutionBlock::STORAGE_CANNOT_PRESIGN:
		return subject + " must be read through the Brevora server because its catalog's storage cannot presign URLs" +
		       cannot;
	case BrevoraLocalExecutionBlock::SESSION_SETTING:
		return subject + " must be read through the Brevora server because brevora_disable_local_execution is on" +
		       cannot + " SET brevora_disable_local_execution = false to read it locally.";
	// Reached for NONE: the routing class refused the scan although none of the three checks
	// explains it, so the message gives no reason.
	default:
		return subject + " must be read through the Brevora server" + cannot;
	}
}

namespace {

[[noreturn]] void RaiseServerScanRefusal(ClientContext &context, BrevoraCatalog &catalog, BrevoraTableEntry &entry,
                                         int routing_class) {
	auto block = BrevoraLocalExecutionBlock::NONE;
	if (routing_class != 2) {
		block = ChooseLocalExecutionBlock(catalog.GetClient().policy.local_execution, catalog.storage_presigns,
		                                  BrevoraSettings::DisableLocalExecution(context));
	}
	throw NotImplementedException(ServerScanRefusalMessage(entry.name, entry.is_view, routing_class, block));
}

// The table has to be read through each operator's own class; null means the operator isn't one of
// these four writes.
optional_ptr<TableCatalogEntry> WrittenTable(LogicalOperator &op) {
	switch (op.type) {
	case LogicalOperatorType::LOGICAL_INSERT:
		return op.Cast<LogicalInsert>().table;
	case LogicalOperatorType::LOGICAL_DELETE:
		return op.Cast<LogicalDelete>().table;
	case LogicalOperatorType::LOGICAL_UPDATE:
		return op.Cast<LogicalUpdate>().table;
	case LogicalOperatorType::LOGICAL_MERGE_INTO:
		return op.Cast<LogicalMergeInto>().table;
	default:
		return nullptr;
	}
}

void RefuseInOperator(ClientContext &context, LogicalOperator &op) {
	// A write is visited before the scans beneath it: writing to a withheld view is refused as a
	// write to a view, not as a read the server must serve.
	auto written = WrittenTable(op);
	// The catalog type is compared before the cast, since one plan can also write or read tables
	// of other attached catalogs.
	if (written && written->catalog.GetCatalogType() == "brevora") {
		written->Cast<BrevoraTableEntry>().RequireWritable();
	}
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = op.Cast<LogicalGet>();
		auto table = get.GetTable();
		// A scan without a catalog table behind it, such as a call to range, has a null table and
		// is passed over.
		if (table && table->catalog.GetCatalogType() == "brevora") {
			auto &catalog = table->catalog.Cast<BrevoraCatalog>();
			auto &entry = table->Cast<BrevoraTableEntry>();
			auto scan_info = GetBrevoraScanInfo(get.bind_data.get());
			// A brevora table read by something other than its own scan cannot be classified by
			// the scan; the catalog's mode alone then decides.
			int routing_class = 0;
			if (scan_info) {
				routing_class = ClassifyScanRouting(context, *scan_info);
			} else if (catalog.LocalExecutionDisabled(context)) {
				// Being neither 0 nor 2, this class makes the refusal look up whether policy,
				// storage or setting is the cause.
				routing_class = 1;
			}
			if (routing_class != 0) {
				RaiseServerScanRefusal(context, catalog, entry, routing_class);
			}
		}
	}
	for (auto &child : op.children) {
		if (child) {
			RefuseInOperator(context, *child);
		}
	}
}

} // namespace

void RefuseScansExecutedOnServer(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	if (!plan) {
		return;
	}
	// A plain EXPLAIN shows the plan without running it, so it reads nothing; EXPLAIN ANALYZE
	// runs the plan and is refused like the statement itself.
	if (plan->type == LogicalOperatorType::LOGICAL_EXPLAIN &&
	    plan->Cast<LogicalExplain>().explain_type == ExplainType::EXPLAIN_STANDARD) {
		return;
	}
	// Only the root is tested for a plain EXPLAIN; under an EXPLAIN ANALYZE root the walk goes
	// down into the explained statement.
	RefuseInOperator(input.context, *plan);
}

} // namespace duckdb
