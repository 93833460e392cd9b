#include "catalog/brevora_catalog.hpp"

#include "brevora_settings.hpp"
#include "catalog/brevora_local_write_check.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "catalog/brevora_transaction.hpp"
#include "insert/brevora_insert_operator.hpp"
#include "insert/brevora_write_road.hpp"
#include "remote/physical_brevora_fallback.hpp"
#include "routing/brevora_forwarding.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/parser/parsed_data/create_schema_info.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/execution/operator/projection/physical_projection.hpp"
#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/planner/operator/logical_create_table.hpp"
#include "duckdb/planner/operator/logical_delete.hpp"
#include "duckdb/planner/operator/logical_insert.hpp"
#include "duckdb/planner/operator/logical_merge_into.hpp"
#include "duckdb/planner/operator/logical_update.hpp"
#include "duckdb/storage/database_size.hpp"
#include "duckdb/transaction/transaction.hpp"

namespace duckdb {

BrevoraCatalog::BrevoraCatalog(AttachedDatabase &db, string path_p, AccessMode access_mode_p,
                               unique_ptr<BrevoraClient> client_p, int64_t catalog_id_p, string catalog_name_p,
                               bool storage_presigns_p)
    : Catalog(db), path(std::move(path_p)), access_mode(access_mode_p), client(std::move(client_p)),
      catalog_id(catalog_id_p), catalog_name(std::move(catalog_name_p)), storage_presigns(storage_presigns_p) {
	api = make_uniq<BrevoraApi>(*client);
	schemas = make_uniq<BrevoraSchemaSet>(*this);
}

BrevoraCatalog::~BrevoraCatalog() {
	// The schema entries reach the api while they go; release them first.
	schemas.reset();
	api.reset();
	client.reset();
}

void BrevoraCatalog::Initialize(bool load_builtin) {
}

BrevoraApi &BrevoraCatalog::GetApi() {
	if (!api) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return *api;
}

BrevoraClient &BrevoraCatalog::GetClient() {
	if (!client) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return *client;
}

BrevoraClient &BrevoraCatalog::GetClient(Catalog &catalog) {
	return catalog.Cast<BrevoraCatalog>().GetClient();
}

bool BrevoraCatalog::LocalExecutionDisabled(ClientContext &context) {
	if (!GetClient().policy.local_execution || !storage_presigns) {
		return true;
	}
	return BrevoraSettings::DisableLocalExecution(context);
}

void BrevoraCatalog::PinEntry(CatalogTransaction transaction, shared_ptr<CatalogEntry> entry) {
	if (transaction.transaction) {
		transaction.transaction->Cast<BrevoraTransaction>().Pin(std::move(entry));
	} else if (transaction.context) {
		PinEntry(*transaction.context, std::move(entry));
	}
}

void BrevoraCatalog::PinEntry(ClientContext &context, shared_ptr<CatalogEntry> entry) {
	Transaction::Get(context, *this).Cast<BrevoraTransaction>().Pin(std::move(entry));
}

optional_ptr<CatalogEntry> BrevoraCatalog::CreateSchema(CatalogTransaction transaction, CreateSchemaInfo &info) {
	if (!transaction.context) {
		throw InternalException("BrevoraCatalog::CreateSchema called without a ClientContext");
	}
	auto &context = *transaction.context;
	BeginQueryHistory(context, *this);
	auto existing = schemas->GetLoadedEntry(context, info.schema);
	if (existing) {
		switch (info.on_conflict) {
		case OnCreateConflict::IGNORE_ON_CONFLICT:
			PinEntry(transaction, existing);
			return existing.get();
		case OnCreateConflict::REPLACE_ON_CONFLICT: {
			auto &schema = existing->Cast<BrevoraSchemaEntry>();
			GetApi().DropSchema(catalog_id, schema.schema_id);
			PinEntry(transaction, existing);
			schemas->DropEntry(info.schema);
			break;
		}
		case OnCreateConflict::ALTER_ON_CONFLICT:
			throw NotImplementedException("CREATE SCHEMA with on-conflict ALTER is not supported on brevora.");
		default:
			throw CatalogException("Schema with name \"%s\" already exists in brevora catalog \"%s\"", info.schema,
			                       catalog_name);
		}
	}
	auto created = GetApi().CreateSchema(catalog_id, info.schema);
	CreateSchemaInfo schema_info;
	schema_info.catalog = GetName();
	schema_info.schema = created.name;
	auto entry = make_shared_ptr<BrevoraSchemaEntry>(*this, schema_info, created.id);
	PinEntry(transaction, entry);
	return &schemas->CreateEntry(created.name, std::move(entry));
}

optional_ptr<SchemaCatalogEntry> BrevoraCatalog::LookupSchema(CatalogTransaction transaction,
                                                              const EntryLookupInfo &schema_lookup,
                                                              OnEntryNotFound if_not_found) {
	if (!transaction.context) {
		return nullptr;
	}
	auto &name = schema_lookup.GetEntryName();
	auto entry = schemas->GetEntry(*transaction.context, name);
	if (!entry) {
		if (if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
			throw BinderException("Schema with name \"%s\" not found in brevora catalog \"%s\"", name, catalog_name);
		}
		return nullptr;
	}
	auto &schema = entry->Cast<SchemaCatalogEntry>();
	PinEntry(transaction, std::move(entry));
	return &schema;
}

void BrevoraCatalog::ScanSchemas(ClientContext &context, std::function<void(SchemaCatalogEntry &)> callback) {
	// The engine keeps the scanned entries by reference past this call: pin them.
	for (auto &entry : schemas->Entries(context)) {
		auto &schema = entry->Cast<SchemaCatalogEntry>();
		PinEntry(context, std::move(entry));
		callback(schema);
	}
}

void BrevoraCatalog::DropSchema(ClientContext &context, DropInfo &info) {
	BeginQueryHistory(context, *this);
	auto entry = schemas->GetEntry(context, info.name);
	if (!entry) {
		if (info.if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
			throw CatalogException("Schema \"%s\" not found in brevora catalog \"%s\"", info.name, catalog_name);
		}
		return;
	}
	PinEntry(context, entry);
	auto &schema = entry->Cast<BrevoraSchemaEntry>();
	if (!info.cascade) {
		bool has_entries = false;
		schema.Scan(context, CatalogType::TABLE_ENTRY, [&](CatalogEntry &) { has_entries = true; });
		if (has_entries) {
			throw CatalogException("Cannot drop schema \"%s\" because it is not empty. Use DROP SCHEMA \"%s\" CASCADE "
			                       "to drop the schema and all its tables.",
			                       info.name, info.name);
		}
	}
	if (!GetApi().DropSchema(catalog_id, schema.schema_id) && info.if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
		throw CatalogException("Schema \"%s\" not found on the brevora server", info.name);
	}
	schemas->DropEntry(info.name);
}

PhysicalOperator &BrevoraCatalog::PlanCreateTableAs(ClientContext &context, PhysicalPlanGenerator &planner,
                                                    LogicalCreateTable &op, PhysicalOperator &plan) {
	CheckLocalWritePath(context, *this);
	BeginQueryHistory(context, *this);
	// The server table is created when the statement executes, not here: a plain EXPLAIN plans
	// the statement too, and must create nothing.
	vector<LogicalType> types;
	vector<string> names;
	for (auto &column : op.info->Base().columns.Logical()) {
		names.push_back(column.Name());
		types.push_back(column.Type());
	}
	CheckServerCanHoldColumns(op.info->Base().table, names, types);
	auto &insert = planner.Make<PhysicalBrevoraInsert>(*this, op.schema.name, std::move(op.info), std::move(types),
	                                                   std::move(names), op.estimated_cardinality);
	insert.children.push_back(plan);
	return insert;
}

PhysicalOperator &BrevoraCatalog::PlanInsert(ClientContext &context, PhysicalPlanGenerator &planner,
                                             LogicalInsert &op, optional_ptr<PhysicalOperator> plan) {
	auto &table = op.table.Cast<BrevoraTableEntry>();
	table.RequireWritable();
	CheckLocalWritePath(context, *this);
	BeginQueryHistory(context, *this);
	if (op.on_conflict_info.action_type != OnConflictAction::THROW) {
		throw NotImplementedException("INSERT with ON CONFLICT or OR REPLACE is not supported on brevora tables.");
	}
	vector<LogicalType> types;
	vector<string> names;
	for (auto &column : table.GetColumns().Logical()) {
		names.push_back(column.Name());
		types.push_back(column.Type());
	}
	// With a column list the rows arrive in the list's order; the file must hold every column in
	// the table's order, the unnamed ones with their defaults.
	if (plan && !op.column_index_map.empty()) {
		vector<unique_ptr<Expression>> select_list;
		for (idx_t i = 0; i < types.size(); i++) {
			auto source = op.column_index_map[PhysicalIndex(i)];
			if (source == DConstants::INVALID_INDEX) {
				select_list.push_back(op.bound_defaults[i]->Copy());
			} else {
				select_list.push_back(make_uniq<BoundReferenceExpression>(types[i], source));
			}
		}
		auto &projection =
		    planner.Make<PhysicalProjection>(types, std::move(select_list), op.estimated_cardinality);
		projection.children.push_back(*plan);
		plan = &projection;
	}
	auto &insert = planner.Make<PhysicalBrevoraInsert>(*this, table, std::move(types), std::move(names),
	                                                   op.estimated_cardinality, op.return_chunk);
	if (plan) {
		insert.children.push_back(*plan);
	}
	return insert;
}

// UPDATE, DELETE and MERGE INTO never run here: the engine's plan for them (the child) is left
// unused and the server executes the statement's text.
static PhysicalOperator &PlanForwardedWrite(ClientContext &context, PhysicalPlanGenerator &planner,
                                            BrevoraCatalog &catalog, TableCatalogEntry &table, bool return_chunk,
                                            idx_t estimated_cardinality) {
	table.Cast<BrevoraTableEntry>().RequireWritable();
	PhysicalBrevoraFallback::RefuseExplainAnalyze(context);
	auto info = ValidateForwardedStatement(context, catalog, return_chunk);
	SuppressQueryHistory(context);
	return catalog.PlanBrevoraFallback(planner, std::move(info), estimated_cardinality);
}

PhysicalOperator &BrevoraCatalog::PlanBrevoraFallback(PhysicalPlanGenerator &planner, BrevoraForwardingInfo info,
                                                      idx_t estimated_cardinality) {
	return planner.Make<PhysicalBrevoraFallback>(*this, std::move(info), estimated_cardinality);
}

PhysicalOperator &BrevoraCatalog::PlanDelete(ClientContext &context, PhysicalPlanGenerator &planner,
                                             LogicalDelete &op, PhysicalOperator &plan) {
	return PlanForwardedWrite(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

PhysicalOperator &BrevoraCatalog::PlanUpdate(ClientContext &context, PhysicalPlanGenerator &planner,
                                             LogicalUpdate &op, PhysicalOperator &plan) {
	return PlanForwardedWrite(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

PhysicalOperator &BrevoraCatalog::PlanMergeInto(ClientContext &context, PhysicalPlanGenerator &planner,
                                                LogicalMergeInto &op, PhysicalOperator &plan) {
	return PlanForwardedWrite(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

// The engine's index binder takes any scan under CREATE INDEX for its own table scan and writes
// into it; a brevora table is read by the parquet scan, so both index statements stop here.
unique_ptr<LogicalOperator> BrevoraCatalog::BindCreateIndex(Binder &binder, CreateStatement &stmt,
                                                            TableCatalogEntry &table, unique_ptr<LogicalOperator> plan) {
	throw BrevoraSchemaEntry::CreateIndexRefusal();
}

unique_ptr<LogicalOperator> BrevoraCatalog::BindAlterAddIndex(Binder &binder, TableCatalogEntry &table_entry,
                                                              unique_ptr<LogicalOperator> plan,
                                                              unique_ptr<CreateIndexInfo> create_info,
                                                              unique_ptr<AlterTableInfo> alter_info) {
	throw BrevoraSchemaEntry::AlterTableRefusal();
}

DatabaseSize BrevoraCatalog::GetDatabaseSize(ClientContext &context) {
	return DatabaseSize();
}

} // namespace duckdb
