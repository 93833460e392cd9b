/*
 * Answers the engine's lookups, scans and schema changes for one schema by way of two lazily
 * listed sets, tables and views. A change goes to the server first, and only once it is accepted,
 * or found applied by looking again, is the local set updated or reset. Where a table request may
 * or may not have taken effect, the set is reset and the error says what to check. Entries in use
 * are pinned to the transaction, because the set may let go of its own reference to them later.
 */
#include "catalog/brevora_schema_entry.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_declared_columns.hpp"
#include "catalog/brevora_listed_names.hpp"
#include "catalog/brevora_table_look.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_redaction.hpp"
#include "params/brevora_sql_text.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "views/brevora_view_entry.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/parsed_data/alter_table_info.hpp"
#include "duckdb/parser/parsed_data/comment_on_column_info.hpp"
#include "duckdb/parser/parsed_data/create_schema_info.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_data/create_view_info.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"

namespace duckdb {

// The sets are made in the body, after the base class is set up, because both are given this
// entry. Neither lists anything yet: a set loads at its first use.
BrevoraSchemaEntry::BrevoraSchemaEntry(BrevoraCatalog &catalog, CreateSchemaInfo &info, int64_t schema_id)
    : SchemaCatalogEntry(catalog, info), schema_id(schema_id) {
	tables = make_uniq<BrevoraTableSet>(catalog, *this);
	views = make_uniq<BrevoraViewSet>(catalog, *this);
}

BrevoraSchemaEntry::~BrevoraSchemaEntry() {
	views.reset();
	tables.reset();
}

BrevoraCatalog &BrevoraSchemaEntry::GetBrevoraCatalog() {
	return ParentCatalog().Cast<BrevoraCatalog>();
}

// Keeps the current entries in place and makes the next use list the tables again, unlike Reset,
// which retires them at once.
void BrevoraSchemaEntry::InvalidateTables(BrevoraSchemaEntry &schema) {
	schema.tables->MarkUnloaded();
}

// Describes a column as the create and alter requests take it: the type is given both as the
// engine type and as its text, and the column is nullable even where the declaration said NOT
// NULL, which CreateTable warns about.
BrevoraColumnInfo MakeSentColumn(const string &name, const LogicalType &type) {
	BrevoraColumnInfo column;
	column.name = name;
	column.type = type;
	column.from_data_type = true;
	column.type_text = type.ToString();
	column.nullable = true;
	return column;
}

// Without a client context the sets cannot be loaded, so this form visits nothing.
void BrevoraSchemaEntry::Scan(CatalogType type, const std::function<void(CatalogEntry &)> &callback) {
}

void BrevoraSchemaEntry::Scan(ClientContext &context, CatalogType type,
                              const std::function<void(CatalogEntry &)> &callback) {
	auto &catalog = GetBrevoraCatalog();
	auto visit = [&](BrevoraCatalogSet &set) {
		for (auto &entry : set.Entries(context)) {
			// The reference is taken before the move empties the pointer, and the pin comes before
			// the callback so that the entry stays alive even if the callback resets the set.
			auto &scanned = *entry;
			catalog.PinEntry(context, std::move(entry));
			callback(scanned);
		}
	};
	// The engine keeps tables and views in one name space, so a scan for tables includes the
	// views, as in its own schemas. Types other than these two visit nothing.
	if (type == CatalogType::TABLE_ENTRY) {
		visit(*tables);
		visit(*views);
	} else if (type == CatalogType::VIEW_ENTRY) {
		visit(*views);
	}
}

NotImplementedException BrevoraSchemaEntry::CreateIndexRefusal() {
	return NotImplementedException("CREATE INDEX on a brevora catalog is not supported.");
}

NotImplementedException BrevoraSchemaEntry::AlterTableRefusal() {
	return NotImplementedException("This ALTER TABLE operation is not supported on a brevora catalog (only RENAME TO, "
	                               "ADD COLUMN, and DROP COLUMN are wired through the federation API).");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateIndex(CatalogTransaction transaction, CreateIndexInfo &info,
                                                           TableCatalogEntry &table) {
	throw CreateIndexRefusal();
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateFunction(CatalogTransaction transaction,
                                                              CreateFunctionInfo &info) {
	throw NotImplementedException("CREATE FUNCTION on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateSequence(CatalogTransaction transaction,
                                                              CreateSequenceInfo &info) {
	throw NotImplementedException("CREATE SEQUENCE on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateTableFunction(CatalogTransaction transaction,
                                                                   CreateTableFunctionInfo &info) {
	throw NotImplementedException("CREATE FUNCTION (table) on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateCopyFunction(CatalogTransaction transaction,
                                                                  CreateCopyFunctionInfo &info) {
	throw NotImplementedException("Custom COPY FUNCTION on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreatePragmaFunction(CatalogTransaction transaction,
                                                                    CreatePragmaFunctionInfo &info) {
	throw NotImplementedException("CREATE PRAGMA on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateCollation(CatalogTransaction transaction,
                                                               CreateCollationInfo &info) {
	throw NotImplementedException("CREATE COLLATION on a brevora catalog is not supported.");
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateType(CatalogTransaction transaction, CreateTypeInfo &info) {
	throw NotImplementedException("CREATE TYPE on a brevora catalog is not supported.");
}

string BrevoraSchemaEntry::QualifiedName(const string &entry_name) {
	return QuoteIdentifier(GetBrevoraCatalog().GetName()) + "." + QuoteIdentifier(name) + "." +
	       QuoteIdentifier(entry_name);
}

// Wraps CreateServerTable with what concerns the declaration: column refusals come before the
// create is sent, the warning comes only after CreateServerTable has returned, and an interrupt
// noticed at the end is reported with the table in place.
optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateTable(CatalogTransaction transaction,
                                                           BoundCreateTableInfo &bound_info) {
	if (!transaction.context) {
		throw InternalException("BrevoraSchemaEntry::CreateTable called without a ClientContext");
	}
	auto &info = bound_info.Base();
	for (auto &column : info.columns.Logical()) {
		CheckDeclaredColumn(info.table, column);
	}
	auto warning = ConstraintsNotKeptWarning(info.table, ConstraintsNotKept(info.constraints));
	// Asked before CreateServerTable, which puts the new entry into the set: afterwards the name
	// would be found even when there was no old table to replace.
	bool replacing = info.on_conflict == OnCreateConflict::REPLACE_ON_CONFLICT &&
	                 tables->GetLoadedEntry(*transaction.context, info.table);
	auto entry = CreateServerTable(transaction, bound_info);
	if (!warning.empty()) {
		BrevoraWarn(warning);
	}
	auto qualified = QualifiedName(info.table);
	WriteLanded(*transaction.context,
	                   replacing ? "CREATE OR REPLACE TABLE " + qualified +
	                                   ": interrupted after the old table was dropped with its rows and the new "
	                                   "one was created; it exists"
	                             : "CREATE TABLE " + qualified + ": interrupted after the server created the table; it "
	                                                             "exists");
	return entry;
}

// Settles a name conflict, sends the create and puts the new entry into the set. REPLACE takes two
// steps, drop and then create, and dropped_old records that the first one is done, so that later
// errors and interrupts say the old table is gone.
optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateServerTable(CatalogTransaction transaction,
                                                                 BoundCreateTableInfo &bound_info) {
	if (!transaction.context) {
		throw InternalException("BrevoraSchemaEntry::CreateTable called without a ClientContext");
	}
	auto &context = *transaction.context;
	auto &catalog = GetBrevoraCatalog();
	auto &api = catalog.GetApi();
	BeginQueryHistory(context, catalog);
	auto &info = bound_info.Base();
	auto qualified = QualifiedName(info.table);
	// A new name is expected to miss, and a miss in GetLoadedEntry costs no second listing.
	auto existing = tables->GetLoadedEntry(context, info.table);
	bool dropped_old = false;
	if (existing) {
		switch (info.on_conflict) {
		case OnCreateConflict::IGNORE_ON_CONFLICT:
			// CREATE TABLE IF NOT EXISTS hands back the table as it is, even if its columns differ
			// from the declaration.
			catalog.PinEntry(transaction, existing);
			return existing.get();
		case OnCreateConflict::REPLACE_ON_CONFLICT: {
			auto &table = existing->Cast<BrevoraTableEntry>();
			StopIfInterrupted(context);
			// The listing may be older than this statement: the id is dropped only while it still
			// carries the name.
			BrevoraTableRead read;
			read.id = table.table_id;
			read.name = table.name;
			// A result other than UNCHANGED ends the statement before the drop is sent, and the
			// reset makes the next use see the tables the server has now.
			auto fate = JudgeTableAgain(api.ListTables(catalog.catalog_id, schema_id), read, -1);
			if (fate != BrevoraTableFate::UNCHANGED) {
				tables->Reset();
				throw IOException("CREATE OR REPLACE TABLE %s: another statement %s %s while it was being replaced; "
				                  "nothing was replaced.",
				                  qualified, TableFateVerb(fate), qualified);
			}
			StopIfInterrupted(context);
			// An outcome other than UNSURE goes on to the create, including the one where the
			// server had no such table left, since the name is free either way.
			auto dropped = DropServerTable(api, table.catalog_id, table.schema_id, table.table_id);
			if (dropped.outcome == BrevoraDropOutcome::UNSURE) {
				tables->Reset();
				ThrowUnsureStep("CREATE OR REPLACE TABLE " + qualified + ": dropping the old table failed (" +
				                    dropped.error + "), and nothing new was created",
				                "SHOW TABLES shows whether " + qualified + " is gone");
			}
			catalog.PinEntry(transaction, existing);
			tables->DropEntry(info.table);
			dropped_old = true;
			break;
		}
		case OnCreateConflict::ALTER_ON_CONFLICT:
			throw NotImplementedException("CREATE TABLE with on-conflict ALTER is not supported on brevora.");
		default:
			throw CatalogException("Table with name \"%s\" already exists in schema \"%s\"", info.table, name);
		}
	}
	vector<BrevoraColumnInfo> columns;
	for (auto &column : info.columns.Logical()) {
		columns.push_back(MakeSentColumn(column.Name(), column.Type()));
	}
	// After a drop, an interrupt must say that the old rows are gone, so WriteLanded with that
	// text comes before the plain StopIfInterrupted.
	if (dropped_old) {
		WriteLanded(context, "CREATE OR REPLACE TABLE " + qualified +
		                                ": interrupted after the old table was dropped with its rows; the new table "
		                                "was not created");
	}
	StopIfInterrupted(context);
	BrevoraTableChange created;
	try {
		created = api.CreateTable(catalog.catalog_id, schema_id, info.table, columns);
	} catch (std::exception &error) {
		auto dropped_note = dropped_old ? " (the old table was dropped)" : "";
		// A request that did not apply leaves nothing to look up: the error goes on as it is or,
		// after a drop, is wrapped so that it keeps its type and also tells that the old table is
		// gone.
		if (!MayHaveApplied(error)) {
			if (!dropped_old) {
				throw;
			}
			throw Exception(ErrorData(error).Type(), "CREATE OR REPLACE TABLE " + qualified +
			                                             ": the old table was dropped, but creating the new one "
			                                             "failed (" +
			                                             ErrorText(error) + ")");
		}
		// The create may have landed although the call failed, so a listing decides. If the name
		// is there, its id is used and the statement succeeds; with no listing or no such name the
		// result stays unknown and the user is told how to find out.
		auto listed = LookAtTables(api, catalog.catalog_id, schema_id);
		auto found = listed ? FindTableNamed(*listed, info.table) : nullptr;
		if (!found) {
			tables->Reset();
			ThrowUnsureStep(ErrorText(error) + dropped_note, "the table " + qualified +
			                                      " may still appear on the server; SHOW TABLES shows it, and DROP "
			                                      "TABLE IF EXISTS " +
			                                      qualified + " removes it");
		}
		// The table the server lists under the name is the one this request created.
		created.id = found->id;
	}

	CreateTableInfo local_info;
	local_info.catalog = catalog.GetName();
	local_info.schema = name;
	local_info.table = info.table;
	for (auto &column : info.columns.Logical()) {
		local_info.columns.AddColumn(ColumnDefinition(column.Name(), column.Type()));
	}
	auto entry = make_shared_ptr<BrevoraTableEntry>(catalog, *this, local_info, catalog.catalog_id, schema_id,
	                                                created.id, true, false, false);
	catalog.PinEntry(transaction, entry);
	return &tables->CreateEntry(info.table, std::move(entry));
}

// Pairs names with types up to the end of the shorter list: 3 names and 2 types give 2 columns.
static vector<BrevoraColumnInfo> ViewColumnsFromInfo(CreateViewInfo &info) {
	vector<BrevoraColumnInfo> columns;
	auto count = MinValue(info.types.size(), info.names.size());
	for (idx_t i = 0; i < count; i++) {
		columns.push_back(MakeSentColumn(info.names[i], info.types[i]));
	}
	return columns;
}

// Creates or replaces a view on the server and then stores an entry built from the same SQL text
// and columns. Unlike a table, a view is replaced in one API call, so there is no step between
// drop and create to report.
optional_ptr<CatalogEntry> BrevoraSchemaEntry::CreateView(CatalogTransaction transaction, CreateViewInfo &info) {
	if (!transaction.context) {
		throw InternalException("BrevoraSchemaEntry::CreateView called without a ClientContext");
	}
	auto &context = *transaction.context;
	auto &catalog = GetBrevoraCatalog();
	BeginQueryHistory(context, catalog);
	auto existing = views->GetLoadedEntry(context, info.view_name);
	if (!info.query) {
		throw InternalException("BrevoraSchemaEntry::CreateView: CreateViewInfo.query is null");
	}
	auto sql = info.query->ToString();
	auto columns = ViewColumnsFromInfo(info);
	int64_t view_id;
	if (existing) {
		switch (info.on_conflict) {
		case OnCreateConflict::IGNORE_ON_CONFLICT:
			catalog.PinEntry(transaction, existing);
			return existing.get();
		case OnCreateConflict::REPLACE_ON_CONFLICT:
			catalog.PinEntry(transaction, existing);
			view_id = catalog.GetApi().ReplaceView(catalog.catalog_id, schema_id,
			                                       existing->Cast<BrevoraViewEntry>().view_id, columns, sql);
			break;
		case OnCreateConflict::ALTER_ON_CONFLICT:
			throw NotImplementedException("CREATE VIEW with on-conflict ALTER is not supported.");
		default:
			throw CatalogException("View with name \"%s\" already exists in schema \"%s\"", info.view_name, name);
		}
	} else {
		view_id = catalog.GetApi().CreateView(catalog.catalog_id, schema_id, info.view_name, columns, sql);
	}
	auto local_info = MakeViewInfoFromSql(context, catalog.GetName(), name, info.view_name, sql, columns);
	auto entry = make_shared_ptr<BrevoraViewEntry>(catalog, *this, *local_info, catalog.catalog_id, schema_id,
	                                               view_id, string(), false, true);
	catalog.PinEntry(transaction, entry);
	return &views->CreateEntry(info.view_name, std::move(entry));
}

// Meant for use after a lookup has missed: it tells a name the server does not list from one it
// lists with an unusable definition, and throws for the latter. It reads what the last listing
// left and makes no listing itself.
void BrevoraSchemaEntry::ThrowIfRefused(BrevoraCatalogSet &set, const string &kind, const string &entry_name) {
	auto problem = set.RefusalOf(entry_name);
	if (!problem.empty()) {
		throw ListedRelationRefusal(kind, name, entry_name, problem);
	}
}

optional_ptr<CatalogEntry> BrevoraSchemaEntry::LookupEntry(CatalogTransaction transaction,
                                                           const EntryLookupInfo &lookup_info) {
	// No listing can be made without a client context, so the name counts as absent.
	if (!transaction.context) {
		return nullptr;
	}
	auto &context = *transaction.context;
	auto &catalog = GetBrevoraCatalog();
	auto &entry_name = lookup_info.GetEntryName();
	auto pinned = [&](shared_ptr<CatalogEntry> entry) -> optional_ptr<CatalogEntry> {
		auto &result = *entry;
		catalog.PinEntry(transaction, std::move(entry));
		return &result;
	};
	auto resolved = [&](shared_ptr<CatalogEntry> entry) -> optional_ptr<CatalogEntry> {
		catalog.PinEntry(transaction, entry);
		return &views->ResolveView(context, entry->Cast<BrevoraViewEntry>());
	};
	switch (lookup_info.GetCatalogType()) {
	case CatalogType::TABLE_ENTRY: {
		// Tables go before views, and both loaded sets are searched before either lists again.
		// Otherwise each use of a view would first miss among the tables and could cost a listing
		// of them. Only when both miss may the sets list again, under their limit for repeated
		// misses.
		if (auto table = tables->GetLoadedEntry(context, entry_name)) {
			return pinned(std::move(table));
		}
		if (auto view = views->GetLoadedEntry(context, entry_name)) {
			return resolved(std::move(view));
		}
		if (auto table = tables->GetEntry(context, entry_name)) {
			return pinned(std::move(table));
		}
		if (auto view = views->GetEntry(context, entry_name)) {
			return resolved(std::move(view));
		}
		// Reached when neither set has the name. A refusal is raised before the engine can report
		// the relation as missing, so the user learns why it cannot be used.
		ThrowIfRefused(*tables, "table", entry_name);
		ThrowIfRefused(*views, "view", entry_name);
		return nullptr;
	}
	// Hands out the view as the set holds it, without the ResolveView step of a table lookup that
	// ends at a view.
	case CatalogType::VIEW_ENTRY: {
		auto view = views->GetEntry(context, entry_name);
		if (!view) {
			ThrowIfRefused(*views, "view", entry_name);
		}
		return view ? pinned(std::move(view)) : nullptr;
	}
	default:
		return nullptr;
	}
}

// Sends the drop by the ids in the entry, not by name, and then takes the name out of the set. IF
// EXISTS matters twice: when the set lacks the name, and when the server turns out not to have the
// object any more.
void BrevoraSchemaEntry::DropTableOrView(ClientContext &context, DropInfo &info, bool is_view) {
	auto &catalog = GetBrevoraCatalog();
	auto &set = is_view ? static_cast<BrevoraCatalogSet &>(*views) : static_cast<BrevoraCatalogSet &>(*tables);
	const char *kind = is_view ? "View" : "Table";
	auto entry = set.GetEntry(context, info.name);
	if (!entry) {
		if (info.if_not_found != OnEntryNotFound::THROW_EXCEPTION) {
			return;
		}
		throw CatalogException("%s \"%s\" not found in schema \"%s\"", kind, info.name, name);
	}
	catalog.PinEntry(context, entry);
	StopIfInterrupted(context);
	bool found;
	if (is_view) {
		auto &view = entry->Cast<BrevoraViewEntry>();
		found = catalog.GetApi().DropView(view.catalog_id, view.schema_id, view.view_id);
	} else {
		auto &table = entry->Cast<BrevoraTableEntry>();
		auto dropped = DropServerTable(catalog.GetApi(), table.catalog_id, table.schema_id, table.table_id);
		// While it is unknown whether the drop landed, the entry can be neither kept nor removed
		// with certainty, so the whole set is retired and listed anew at its next use.
		if (dropped.outcome == BrevoraDropOutcome::UNSURE) {
			set.Reset();
			ThrowUnsureStep(dropped.error, "SHOW TABLES shows whether " + QualifiedName(info.name) + " is gone");
		}
		found = dropped.outcome == BrevoraDropOutcome::DROPPED;
	}
	// An object already gone from the server is an error for a plain DROP but not for IF EXISTS.
	// In the second case the stale entry is still removed below, and no landed change is reported.
	if (!found && info.if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
		throw CatalogException("%s \"%s\" not found on the brevora server", kind, info.name);
	}
	set.DropEntry(info.name);
	if (found) {
		WriteLanded(context, "DROP " + StringUtil::Upper(kind) + " " + QualifiedName(info.name) +
		                                ": interrupted after the server dropped it");
	}
}

void BrevoraSchemaEntry::DropEntry(ClientContext &context, DropInfo &info) {
	BeginQueryHistory(context, GetBrevoraCatalog());
	switch (info.type) {
	case CatalogType::TABLE_ENTRY:
		DropTableOrView(context, info, false);
		return;
	case CatalogType::VIEW_ENTRY:
		DropTableOrView(context, info, true);
		return;
	default:
		throw NotImplementedException("DROP %s on a brevora catalog is not supported.",
		                              CatalogTypeToString(info.type));
	}
}

void BrevoraSchemaEntry::Alter(CatalogTransaction transaction, AlterInfo &info) {
	if (!transaction.context) {
		throw InternalException("BrevoraSchemaEntry::Alter called without a ClientContext");
	}
	BeginQueryHistory(*transaction.context, GetBrevoraCatalog());
	switch (info.type) {
	case AlterType::ALTER_TABLE:
		AlterTable(*transaction.context, info.Cast<AlterTableInfo>());
		return;
	// COMMENT ON reaches the catalog as an alteration too, so it is passed on from here.
	case AlterType::SET_COMMENT:
	case AlterType::SET_COLUMN_COMMENT:
		SetComment(*transaction.context, info);
		return;
	default:
		throw NotImplementedException("Only ALTER TABLE is supported on a brevora catalog.");
	}
}

//! Whether the table as listed now shows the change of an ALTER TABLE applied.
static bool ChangeShown(const BrevoraTableInfo &now, const vector<BrevoraColumnInfo> &add_columns,
                        const vector<string> &drop_columns, const string &rename_to) {
	auto has_column = [&](const string &column) {
		for (auto &listed : now.columns) {
			if (listed.name == column) {
				return true;
			}
		}
		return false;
	};
	// Each part of the request must show: the new name, the added columns present and the dropped
	// ones absent. For ADD COLUMN x, rename_to and drop_columns are empty and the presence of x
	// alone decides.
	if (!rename_to.empty() && now.name != rename_to) {
		return false;
	}
	for (auto &column : add_columns) {
		if (!has_column(column.name)) {
			return false;
		}
	}
	for (auto &column : drop_columns) {
		if (has_column(column)) {
			return false;
		}
	}
	return true;
}

// Turns one ALTER TABLE into one API call. The switch fills just one of add_columns, drop_columns
// and the rename pair, or leaves the method, and the code after it relies on that.
void BrevoraSchemaEntry::AlterTable(ClientContext &context, AlterTableInfo &info) {
	auto &catalog = GetBrevoraCatalog();
	if (info.alter_table_type == AlterTableType::RENAME_COLUMN) {
		throw NotImplementedException("ALTER TABLE RENAME COLUMN is not supported by the brevora federation API. "
		                              "Drop and re-add the column instead.");
	}
	auto entry = tables->GetEntry(context, info.name);
	if (!entry) {
		if (info.if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
			throw CatalogException("Table \"%s\" not found in schema \"%s\"", info.name, name);
		}
		return;
	}
	catalog.PinEntry(context, entry);
	auto &table = entry->Cast<BrevoraTableEntry>();
	vector<BrevoraColumnInfo> add_columns;
	vector<string> drop_columns;
	string rename_from, rename_to;
	switch (info.alter_table_type) {
	case AlterTableType::RENAME_TABLE:
		rename_from = info.name;
		rename_to = info.Cast<RenameTableInfo>().new_table_name;
		break;
	case AlterTableType::ADD_COLUMN: {
		auto &add = info.Cast<AddColumnInfo>();
		if (add.if_column_not_exists && table.ColumnExists(add.new_column.Name())) {
			return;
		}
		CheckDeclaredColumn(info.name, add.new_column);
		add_columns.push_back(MakeSentColumn(add.new_column.Name(), add.new_column.Type()));
		break;
	}
	case AlterTableType::REMOVE_COLUMN: {
		auto &remove = info.Cast<RemoveColumnInfo>();
		if (remove.if_column_exists && !table.ColumnExists(remove.removed_column)) {
			return;
		}
		drop_columns.push_back(remove.removed_column);
		break;
	}
	default:
		throw AlterTableRefusal();
	}
	auto qualified = QualifiedName(info.name);
	// change completes the message for an interrupt after success, and what_to_check the error for
	// an unknown result: adding x to a table gives "added the column" with the name, and a hint to
	// DESCRIBE the table.
	string change, what_to_check;
	if (!rename_to.empty()) {
		change = "renamed it to " + QuoteIdentifier(rename_to);
		what_to_check = "SHOW TABLES shows whether " + qualified + " is now named " + QuoteIdentifier(rename_to);
	} else {
		// With no rename and no added column the switch must have filled drop_columns, so index 0
		// exists.
		auto column = add_columns.empty() ? drop_columns[0] : add_columns[0].name;
		change = (add_columns.empty() ? "dropped the column " : "added the column ") + QuoteIdentifier(column);
		what_to_check = "DESCRIBE " + qualified + " shows whether the column " + QuoteIdentifier(column) + " is there";
	}
	auto &api = catalog.GetApi();
	StopIfInterrupted(context);
	try {
		api.AlterTable(table.catalog_id, table.schema_id, table.table_id, add_columns, drop_columns, rename_from,
		               rename_to);
	} catch (std::exception &error) {
		if (!MayHaveApplied(error)) {
			throw;
		}
		tables->Reset();
		auto listed = LookAtTables(api, table.catalog_id, table.schema_id);
		// The search goes by table id, since a rename that landed has changed the name. If the
		// listing shows the change, the error is dropped and the statement goes on as a success.
		auto now = listed ? FindTableWithId(*listed, table.table_id) : nullptr;
		if (!now || !ChangeShown(*now, add_columns, drop_columns, rename_to)) {
			ThrowUnsureStep(ErrorText(error), what_to_check);
		}
	}
	// The set is emptied rather than patched, so the next use builds the table from what the
	// server then lists.
	tables->Reset();
	WriteLanded(context, "ALTER TABLE " + qualified + ": interrupted after the server " + change);
}

// Sets or clears the comment of a table or of one of its columns. Both go through the same API
// call, told apart by on_column, with column_name left empty for a table.
void BrevoraSchemaEntry::SetComment(ClientContext &context, AlterInfo &info) {
	auto &catalog = GetBrevoraCatalog();
	bool on_column = info.type == AlterType::SET_COLUMN_COMMENT;
	Value comment;
	string column_name;
	CatalogType entry_type;
	if (on_column) {
		auto &column_info = info.Cast<SetColumnCommentInfo>();
		comment = column_info.comment_value;
		column_name = column_info.column_name;
		entry_type = column_info.catalog_entry_type;
	} else {
		auto &comment_info = info.Cast<SetCommentInfo>();
		comment = comment_info.comment_value;
		entry_type = comment_info.entry_catalog_type;
	}
	// For a column comment this is the type of the object that holds the column, so a comment on a
	// view's column is refused as well.
	if (entry_type != CatalogType::TABLE_ENTRY) {
		throw NotImplementedException("COMMENT ON for this object is not supported on a brevora catalog: only tables "
		                              "and table columns are wired through the federation API (views have no patch "
		                              "endpoint).");
	}
	auto entry = tables->GetEntry(context, info.name);
	if (!entry) {
		if (info.if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
			throw CatalogException("Table \"%s\" not found in schema \"%s\"", info.name, name);
		}
		return;
	}
	catalog.PinEntry(context, entry);
	auto &table = entry->Cast<BrevoraTableEntry>();
	// The flag travels beside the text so that NULL and an empty comment, both sent with an empty
	// string, stay distinct.
	auto is_null = comment.IsNull();
	catalog.GetApi().SetTableComment(table.catalog_id, table.schema_id, table.table_id, on_column, column_name,
	                                 is_null, is_null ? string() : comment.ToString());
	tables->Reset();
}

} // namespace duckdb
