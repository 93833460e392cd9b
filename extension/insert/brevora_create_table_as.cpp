#include "insert/brevora_create_table_as.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "catalog/brevora_table_look.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_api.hpp"
#include "client/brevora_redaction.hpp"
#include "params/brevora_sql_text.hpp"
#include "write/brevora_client_state.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"

#include <random>

namespace duckdb {

namespace {

string Qualified(BrevoraCatalog &catalog, BrevoraSchemaEntry &schema, const string &table) {
	return QuoteIdentifier(catalog.GetName()) + "." + QuoteIdentifier(schema.name) + "." + QuoteIdentifier(table);
}

BrevoraTableEntry &CreateNamed(CatalogTransaction transaction, BrevoraSchemaEntry &schema,
                               const BoundCreateTableInfo &info, const string &name, OnCreateConflict on_conflict) {
	// Each execution of a prepared statement creates from its own copy of the definition.
	auto base = info.base->Copy();
	auto &create = base->Cast<CreateTableInfo>();
	create.table = name;
	create.on_conflict = on_conflict;
	BoundCreateTableInfo bound(info.schema, std::move(base));
	auto entry = schema.CreateServerTable(transaction, bound);
	if (!entry) {
		// An I/O error: an internal error during execution would invalidate the database.
		throw IOException("CREATE TABLE AS: brevora catalog returned no table entry");
	}
	return entry->Cast<BrevoraTableEntry>();
}

struct BrevoraRemoval {
	//! What the error should add about the table.
	string note;
	//! The table is gone.
	bool removed = false;
	//! The server no longer knew the table, so another statement dropped it.
	bool already_gone = false;
};

//! Drops a table this statement created.
BrevoraRemoval RemoveCreatedTable(BrevoraCatalog &catalog, BrevoraSchemaEntry &schema, BrevoraTableEntry &table) {
	BrevoraRemoval removal;
	auto name = Qualified(catalog, schema, table.name);
	try {
		auto dropped = DropServerTable(catalog.GetApi(), table.catalog_id, table.schema_id, table.table_id);
		removal.already_gone = dropped.outcome == BrevoraDropOutcome::NOT_FOUND;
		if (dropped.outcome == BrevoraDropOutcome::UNSURE) {
			schema.tables->Reset();
			removal.note = " The table " + name + " that this statement created may still exist (dropping it again "
			               "got no answer: " + dropped.error + "); DROP TABLE IF EXISTS " + name + " removes it.";
			return removal;
		}
	} catch (std::exception &error) {
		schema.tables->Reset();
		removal.note = " The table " + name + " that this statement created could not be dropped again (" +
		               ErrorText(error) + "); drop it by hand.";
		return removal;
	}
	schema.tables->DropEntry(table.name);
	removal.removed = true;
	removal.note = " The table " + name + " that this statement created was dropped again.";
	return removal;
}

[[noreturn]] void Rethrow(std::exception &error, const string &note) {
	ErrorData data(error);
	auto message = RedactSecrets(data.RawMessage());
	// The note is sentences of its own.
	if (!message.empty() && message.back() != '.' && message.back() != '!') {
		message += ".";
	}
	throw Exception(data.Type(), message + note);
}

bool IsInterrupt(const std::exception &error) {
	return ErrorData(error).Type() == ExceptionType::INTERRUPT;
}

//! Ends an interrupted statement once its own table is removed: with the engine's interrupt
//! error when nothing it did is left, else saying what is.
[[noreturn]] void StopAfterRemoval(const BrevoraRemoval &removal) {
	if (removal.removed) {
		throw InterruptException();
	}
	InterruptException interrupt;
	Rethrow(interrupt, removal.note);
}

[[noreturn]] void ThrowReplacedFirst(const string &target, const string &removal) {
	throw IOException("CREATE OR REPLACE TABLE %s: another statement replaced the table first, so this statement's "
	                  "rows were not kept; run it again to replace the table anew.%s",
	                  target, removal);
}

[[noreturn]] void ThrowTableChanged(const string &target, BrevoraTableFate fate, const string &removal) {
	if (fate == BrevoraTableFate::REPLACED) {
		ThrowReplacedFirst(target, removal);
	}
	throw IOException("CREATE OR REPLACE TABLE %s: another statement %s %s while it was being replaced; nothing was "
	                  "replaced.%s",
	                  target, TableFateVerb(fate), target, removal);
}

} // namespace

string ReplacementTableName(const string &name) {
	std::random_device device;
	static const char *digits = "0123456789abcdef";
	string suffix;
	for (int i = 0; i < 8; i++) {
		suffix += digits[device() % 16];
	}
	return name + BREVORA_REPLACING_MARKER + suffix;
}

bool RunCreateTableAs(ClientContext &context, BrevoraCatalog &catalog, const string &schema_name,
                      BoundCreateTableInfo &info, const std::function<void(BrevoraTableEntry &)> &write_rows) {
	CatalogTransaction transaction(catalog, context);
	auto &schema = catalog
	                   .LookupSchema(transaction, EntryLookupInfo(CatalogType::SCHEMA_ENTRY, schema_name),
	                                 OnEntryNotFound::THROW_EXCEPTION)
	                   ->Cast<BrevoraSchemaEntry>();
	auto &base = info.Base();
	auto &name = base.table;
	if (base.on_conflict == OnCreateConflict::IGNORE_ON_CONFLICT &&
	    schema.LookupEntry(transaction, EntryLookupInfo(CatalogType::TABLE_ENTRY, name))) {
		// Appeared since the statement was bound: IF NOT EXISTS leaves it as it is.
		return false;
	}
	auto &api = catalog.GetApi();
	auto target = Qualified(catalog, schema, name);
	shared_ptr<CatalogEntry> old_entry;
	if (base.on_conflict == OnCreateConflict::REPLACE_ON_CONFLICT) {
		old_entry = schema.tables->GetLoadedEntry(context, name);
	}
	if (!old_entry) {
		BrevoraTableEntry *created;
		try {
			created = &CreateNamed(transaction, schema, info, name, base.on_conflict);
		} catch (std::exception &error) {
			if (base.on_conflict != OnCreateConflict::REPLACE_ON_CONFLICT || MayHaveApplied(error) ||
			    IsInterrupt(error)) {
				throw;
			}
			auto listed = LookAtTables(api, catalog.catalog_id, schema.schema_id);
			if (!listed || !FindTableNamed(*listed, name)) {
				throw;
			}
			schema.tables->Reset();
			ThrowReplacedFirst(target, " (" + ErrorText(error) + ")");
		}
		try {
			write_rows(*created);
		} catch (std::exception &error) {
			if (MayHaveApplied(error)) {
				// Dropping the table could lose rows the server committed after all.
				schema.tables->Reset();
				Rethrow(error, " The table " + target + " was kept, since it may hold the rows: SELECT count(*) FROM " +
				                   target + " shows them, and DROP TABLE " + target + " removes it.");
			}
			auto removal = RemoveCreatedTable(catalog, schema, *created);
			if (removal.already_gone && base.on_conflict == OnCreateConflict::REPLACE_ON_CONFLICT) {
				// Another replacement took this table for the old one and dropped it while the rows were written.
				schema.tables->Reset();
				ThrowReplacedFirst(target, " (" + ErrorText(error) + ")");
			}
			if (IsInterrupt(error)) {
				StopAfterRemoval(removal);
			}
			Rethrow(error, removal.note);
		}
		WriteLanded(context, "CREATE TABLE " + target +
		                                " AS: interrupted after the server created the table and wrote its rows; it "
		                                "exists");
		return true;
	}
	catalog.PinEntry(transaction, old_entry);
	auto &old = old_entry->Cast<BrevoraTableEntry>();
	StopIfInterrupted(context);
	// What the replacement goes by: the table under its id as listed now, at the snapshot this
	// statement's own scan of it read, if it read it.
	BrevoraTableRead read;
	read.id = old.table_id;
	read.name = old.name;
	BrevoraTableFate fate;
	try {
		auto listed = api.ListTables(old.catalog_id, old.schema_id);
		fate = JudgeTableAgain(listed, read, -1);
		if (fate == BrevoraTableFate::UNCHANGED) {
			read.snapshot_id = FindTableWithId(listed, old.table_id)->current_snapshot_id;
			read.snapshot_known = true;
			auto scanned = GetSnapshotRead(context, old.catalog_id, old.table_id);
			if (scanned && *scanned != read.snapshot_id) {
				fate = BrevoraTableFate::CHANGED;
			}
		}
	} catch (std::exception &error) {
		Rethrow(error, " The table " + target + " was left as it was.");
	}
	if (fate != BrevoraTableFate::UNCHANGED) {
		schema.tables->Reset();
		ThrowTableChanged(target, fate, "");
	}
	auto fresh_name = ReplacementTableName(name);
	auto fresh_target = Qualified(catalog, schema, fresh_name);
	auto finish_by_hand = "ALTER TABLE " + fresh_target + " RENAME TO " + QuoteIdentifier(name);
	BrevoraTableEntry *fresh_entry;
	try {
		fresh_entry = &CreateNamed(transaction, schema, info, fresh_name, OnCreateConflict::ERROR_ON_CONFLICT);
	} catch (std::exception &error) {
		if (IsInterrupt(error)) {
			throw;
		}
		Rethrow(error, " The table " + target + " was left as it was.");
	}
	auto &fresh = *fresh_entry;
	try {
		write_rows(fresh);
	} catch (std::exception &error) {
		// The old table still holds the old rows, so the new one may go even if its rows went in.
		auto removal = RemoveCreatedTable(catalog, schema, fresh);
		if (IsInterrupt(error)) {
			StopAfterRemoval(removal);
		}
		Rethrow(error, " The table " + target + " was left as it was." + removal.note);
	}
	// Until the old table is dropped nothing is lost by stopping: the new rows go with their table.
	auto stop_if_interrupted = [&]() {
		if (context.interrupted) {
			StopAfterRemoval(RemoveCreatedTable(catalog, schema, fresh));
		}
	};
	stop_if_interrupted();
	// The last look, as close to the DELETE as one request: a change that lands between the two
	// is not seen, since the server's DELETE takes no precondition.
	vector<BrevoraTableInfo> again;
	try {
		again = api.ListTables(old.catalog_id, old.schema_id);
	} catch (std::exception &error) {
		throw IOException("CREATE OR REPLACE TABLE %s: looking at the table again before dropping it failed (%s), so "
		                  "it was left as it was.%s",
		                  target, ErrorText(error), RemoveCreatedTable(catalog, schema, fresh).note);
	}
	fate = JudgeTableAgain(again, read, fresh.table_id);
	if (fate != BrevoraTableFate::UNCHANGED) {
		schema.tables->Reset();
		ThrowTableChanged(target, fate, RemoveCreatedTable(catalog, schema, fresh).note);
	}
	stop_if_interrupted();
	BrevoraDropResult dropped;
	try {
		dropped = DropServerTable(api, old.catalog_id, old.schema_id, old.table_id);
	} catch (std::exception &error) {
		throw IOException("CREATE OR REPLACE TABLE %s: the new rows were written, but dropping the old table failed "
		                  "(%s), so it was left as it was.%s",
		                  target, ErrorText(error), RemoveCreatedTable(catalog, schema, fresh).note);
	}
	switch (dropped.outcome) {
	case BrevoraDropOutcome::NOT_FOUND: {
		// Gone in the moment after the last look: another statement dropped it, and may have put
		// its own table in its place.
		schema.tables->Reset();
		auto listed = LookAtTables(api, old.catalog_id, old.schema_id);
		fate = listed ? JudgeTableAgain(*listed, read, fresh.table_id) : BrevoraTableFate::DROPPED;
		ThrowTableChanged(target, fate == BrevoraTableFate::REPLACED ? fate : BrevoraTableFate::DROPPED,
		                  RemoveCreatedTable(catalog, schema, fresh).note);
	}
	case BrevoraDropOutcome::UNSURE:
		// Whether the old rows are still there is not known, so the new ones stay where they are.
		schema.tables->Reset();
		ThrowUnsureStep("CREATE OR REPLACE TABLE " + target + ": the new rows are in the table " + fresh_target +
		                    ", but dropping the old table got no answer (" + dropped.error + ")",
		                "once SHOW TABLES no longer lists " + target + ", " + finish_by_hand +
		                    " finishes the replacement; while it does, DROP TABLE " + fresh_target +
		                    " keeps the old table");
	default:
		break;
	}
	schema.tables->DropEntry(name);
	if (context.interrupted) {
		schema.tables->Reset();
	}
	WriteLanded(context, "CREATE OR REPLACE TABLE " + target +
	                         ": interrupted after the old table was dropped; the new rows are in the table " +
	                         fresh_target + ", and " + finish_by_hand + " finishes the replacement");
	try {
		api.AlterTable(fresh.catalog_id, fresh.schema_id, fresh.table_id, {}, {}, fresh_name, name);
	} catch (std::exception &error) {
		schema.tables->Reset();
		auto listed = LookAtTables(api, fresh.catalog_id, fresh.schema_id);
		auto renamed = listed ? FindTableWithId(*listed, fresh.table_id) : nullptr;
		if (!renamed || renamed->name != name) {
			if (listed && FindTableNamed(*listed, name)) {
				// After the old table went, another statement put its own table under the name.
				ThrowReplacedFirst(target, RemoveCreatedTable(catalog, schema, fresh).note);
			}
			if (MayHaveApplied(error)) {
				ThrowUnsureStep("CREATE OR REPLACE TABLE " + target +
				                    ": the old table was dropped and the new rows are in the table " + fresh_target +
				                    ", but renaming it got no answer (" + ErrorText(error) + ")",
				                "the server may still rename it; if SHOW TABLES still lists " + fresh_target + ", " +
				                    finish_by_hand + " finishes the replacement");
			}
			throw IOException("CREATE OR REPLACE TABLE %s: the old table was dropped and the new rows are in the table "
			                  "%s, but renaming it to %s failed (%s); %s finishes the replacement.",
			                  target, fresh_target, QuoteIdentifier(name), ErrorText(error), finish_by_hand);
		}
		// The server renamed it; only the answer was lost.
	}
	// The set lists the renamed table under its name at the next lookup.
	schema.tables->Reset();
	WriteLanded(context, "CREATE OR REPLACE TABLE " + target + ": interrupted after the replacement completed: " +
	                                target + " holds the new rows");
	return true;
}

} // namespace duckdb
