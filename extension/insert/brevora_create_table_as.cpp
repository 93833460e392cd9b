#include "insert/brevora_create_table_as.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "client/brevora_api.hpp"
#include "params/brevora_sql_text.hpp"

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
	auto entry = schema.CreateTable(transaction, bound);
	if (!entry) {
		// An I/O error: an internal error during execution would invalidate the database.
		throw IOException("CREATE TABLE AS: brevora catalog returned no table entry");
	}
	return entry->Cast<BrevoraTableEntry>();
}

//! Drops a table this statement created; what the error should add about it.
string RemoveCreatedTable(BrevoraCatalog &catalog, BrevoraSchemaEntry &schema, BrevoraTableEntry &table) {
	auto name = Qualified(catalog, schema, table.name);
	try {
		catalog.GetApi().DropTable(table.catalog_id, table.schema_id, table.table_id);
	} catch (std::exception &error) {
		schema.tables->Reset();
		return " The table " + name + " that this statement created could not be dropped again (" +
		       ErrorData(error).RawMessage() + "); drop it by hand.";
	}
	schema.tables->DropEntry(table.name);
	return " The table " + name + " that this statement created was dropped again.";
}

[[noreturn]] void Rethrow(std::exception &error, const string &note) {
	ErrorData data(error);
	throw Exception(data.Type(), data.RawMessage() + note);
}

} // namespace

string ReplacementTableName(const string &name) {
	std::random_device device;
	static const char *digits = "0123456789abcdef";
	string suffix;
	for (int i = 0; i < 8; i++) {
		suffix += digits[device() % 16];
	}
	return name + "__brevora_replacing_" + suffix;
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
	shared_ptr<CatalogEntry> old_entry;
	if (base.on_conflict == OnCreateConflict::REPLACE_ON_CONFLICT) {
		old_entry = schema.tables->GetLoadedEntry(context, name);
	}
	if (!old_entry) {
		auto &created = CreateNamed(transaction, schema, info, name, base.on_conflict);
		try {
			write_rows(created);
		} catch (std::exception &error) {
			Rethrow(error, RemoveCreatedTable(catalog, schema, created));
		}
		return true;
	}
	catalog.PinEntry(transaction, old_entry);
	auto &old = old_entry->Cast<BrevoraTableEntry>();
	auto target = Qualified(catalog, schema, name);
	auto fresh_name = ReplacementTableName(name);
	auto &fresh = CreateNamed(transaction, schema, info, fresh_name, OnCreateConflict::ERROR_ON_CONFLICT);
	try {
		write_rows(fresh);
	} catch (std::exception &error) {
		Rethrow(error, " The table " + target + " was left as it was." + RemoveCreatedTable(catalog, schema, fresh));
	}
	auto &api = catalog.GetApi();
	try {
		api.DropTable(old.catalog_id, old.schema_id, old.table_id);
	} catch (std::exception &error) {
		throw IOException("CREATE OR REPLACE TABLE %s: the new rows were written, but dropping the old table failed "
		                  "(%s), so it was left as it was.%s",
		                  target, ErrorData(error).RawMessage(), RemoveCreatedTable(catalog, schema, fresh));
	}
	schema.tables->DropEntry(name);
	try {
		api.AlterTable(fresh.catalog_id, fresh.schema_id, fresh.table_id, {}, {}, fresh_name, name);
	} catch (std::exception &error) {
		schema.tables->Reset();
		throw IOException("CREATE OR REPLACE TABLE %s: the old table was dropped and the new rows are in the table "
		                  "%s, but renaming it to %s failed (%s); ALTER TABLE %s RENAME TO %s finishes the "
		                  "replacement.",
		                  target, Qualified(catalog, schema, fresh_name), QuoteIdentifier(name),
		                  ErrorData(error).RawMessage(), Qualified(catalog, schema, fresh_name),
		                  QuoteIdentifier(name));
	}
	// The set lists the renamed table under its name at the next lookup.
	schema.tables->Reset();
	return true;
}

} // namespace duckdb
