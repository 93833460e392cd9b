#include "params/brevora_name_resolution.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/entry_lookup_info.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/expression_binder.hpp"

namespace duckdb {

namespace {

string Qualified(const string &catalog, const string &schema, const string &name) {
	string result;
	for (auto *part : {&catalog, &schema}) {
		if (!part->empty()) {
			result += *part + ".";
		}
	}
	return result + name;
}

BrevoraResolvedName Lookup(ClientContext &context, CatalogType type, string catalog, string schema,
                           const string &name) {
	BrevoraResolvedName result;
	result.label = Qualified(catalog, schema, name);
	try {
		// A first part that names an attached database and no schema is that database, as in the binder.
		Binder::BindSchemaOrCatalog(context, catalog, schema);
		result.entry = Catalog::GetEntry(context, catalog, schema, EntryLookupInfo(type, name),
		                                 OnEntryNotFound::RETURN_NULL);
	} catch (std::exception &) {
		result.failed = true;
	}
	return result;
}

//! The engine's own reading of bare names and of its binder-only functions, which it keeps to
//! its expression binders.
class BinderReadings : public ExpressionBinder {
public:
	BinderReadings(Binder &binder, ClientContext &context) : ExpressionBinder(binder, context) {
	}

	unique_ptr<ParsedExpression> BareName(const string &name) {
		return ExpressionBinder::GetSQLValueFunction(name);
	}

	static bool IsFunctionForm(const string &name) {
		return ExpressionBinder::IsUnnestFunction(name);
	}
};

} // namespace

BrevoraResolvedName ResolveFunctionCall(ClientContext &context, const string &catalog, const string &schema,
                                        const string &name) {
	auto result = Lookup(context, CatalogType::SCALAR_FUNCTION_ENTRY, catalog, schema, name);
	if (result.entry || result.failed || (catalog.empty() && schema.empty())) {
		return result;
	}
	// x.f() where x.f names no function: the binder calls f(x), f found along the search path.
	auto method = Lookup(context, CatalogType::SCALAR_FUNCTION_ENTRY, string(), string(), name);
	method.label = name;
	return method;
}

BrevoraResolvedName ResolveTableFunction(ClientContext &context, const FunctionExpression &function) {
	// One lookup finds a table function or a table macro: they share one set of names per schema.
	return Lookup(context, CatalogType::TABLE_FUNCTION_ENTRY, function.catalog, function.schema,
	              function.function_name);
}

BrevoraResolvedName ResolveRelation(ClientContext &context, const BaseTableRef &ref) {
	return Lookup(context, CatalogType::TABLE_ENTRY, ref.catalog_name, ref.schema_name, ref.table_name);
}

string BareNameFunction(ClientContext &context, const string &name) {
	try {
		auto binder = Binder::CreateBinder(context);
		BinderReadings readings(*binder, context);
		auto call = readings.BareName(name);
		if (call && call->GetExpressionClass() == ExpressionClass::FUNCTION) {
			return call->Cast<FunctionExpression>().function_name;
		}
	} catch (std::exception &) {
		// No binder here: the name is read as the call it may be, which the caller then resolves.
		return name;
	}
	return string();
}

bool IsBinderFunctionForm(const string &name) {
	return BinderReadings::IsFunctionForm(name);
}

bool IsSystemEntry(CatalogEntry &entry) {
	return entry.internal && entry.ParentCatalog().IsSystemCatalog();
}

string EntryOwner(CatalogEntry &entry) {
	return entry.ParentCatalog().GetName() + "." + entry.ParentSchema().name;
}

} // namespace duckdb
