#include "params/brevora_session_meaning.hpp"

#include "params/brevora_statement_walk.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/macro_catalog_entry.hpp"
#include "duckdb/catalog/entry_lookup_info.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/function/scalar_macro_function.hpp"
#include "duckdb/parser/expression/cast_expression.hpp"
#include "duckdb/parser/expression/collate_expression.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/expression/window_expression.hpp"

namespace duckdb {

bool ReadsSessionState(const string &function_name) {
	// The engine's functions whose answer comes from the calling session rather than from their
	// arguments: its settings, its database, schema and search path, its query, connection and
	// transaction, and its sequences. A macro built on one of them is found through its body.
	static const case_insensitive_set_t names {
	    "current_setting",  "current_database",       "current_schema",         "current_schemas",
	    "current_query",    "in_search_path",         "txid_current",           "current_transaction_id",
	    "current_query_id", "current_connection_id",  "nextval",                "currval",
	    "getvariable",      "write_log",
	};
	return names.count(function_name) > 0;
}

namespace {

//! Macros of the engine are read through their bodies; a body that calls itself again this deep
//! is not followed further.
constexpr idx_t MAX_MACRO_DEPTH = 8;

string Qualified(const string &catalog, const string &schema, const string &name) {
	string result;
	for (auto *part : {&catalog, &schema}) {
		if (!part->empty()) {
			result += *part + ".";
		}
	}
	return result + name;
}

class MeaningCheck {
public:
	explicit MeaningCheck(ClientContext &context) : context(context) {
	}

	//! Checks one statement or macro body; false once a reason is known.
	bool Expression(ParsedExpression &expression, idx_t depth) {
		BrevoraStatementVisitor visitor;
		Visit(visitor, depth);
		if (depth > 0) {
			// Inside a built-in macro, a relation is one of this session's catalog views.
			visitor.on_table = [&](BaseTableRef &ref) {
				Refuse(StringUtil::Format("reads \"%s\", which describes this session's own catalog",
				                          Qualified(ref.catalog_name, ref.schema_name, ref.table_name)));
			};
			visitor.on_table_function = [&](TableRef &) {
				Refuse("reads a table function that describes this session's own catalog");
			};
		}
		if (!WalkParsedExpression(expression, visitor)) {
			Refuse("has parts that could not be walked here");
		}
		return reason.empty();
	}

	bool Statement(SQLStatement &statement) {
		BrevoraStatementVisitor visitor;
		Visit(visitor, 0);
		if (!WalkParsedStatement(statement, visitor)) {
			Refuse("is a statement whose parts could not be walked here");
		}
		return reason.empty();
	}

	string reason;

private:
	void Visit(BrevoraStatementVisitor &visitor, idx_t depth) {
		visitor.on_expression = [this, depth](ParsedExpression &expression) {
			if (reason.empty()) {
				Check(expression, depth);
			}
		};
	}

	void Refuse(const string &why) {
		if (reason.empty()) {
			reason = why;
		}
	}

	void Check(ParsedExpression &expression, idx_t depth) {
		switch (expression.GetExpressionClass()) {
		case ExpressionClass::FUNCTION: {
			auto &function = expression.Cast<FunctionExpression>();
			Function(function.catalog, function.schema, function.function_name, depth);
			break;
		}
		case ExpressionClass::WINDOW: {
			auto &window = expression.Cast<WindowExpression>();
			if (window.GetExpressionType() == ExpressionType::WINDOW_AGGREGATE) {
				Function(window.catalog, window.schema, window.function_name, depth);
			}
			break;
		}
		case ExpressionClass::CAST:
			Type(expression.Cast<CastExpression>().cast_type);
			break;
		case ExpressionClass::COLLATE:
			Collation(expression.Cast<CollateExpression>().collation);
			break;
		default:
			break;
		}
	}

	optional_ptr<CatalogEntry> Lookup(CatalogType type, const string &catalog, const string &schema,
	                                  const string &name) {
		try {
			return Catalog::GetEntry(context, catalog, schema, EntryLookupInfo(type, name),
			                         OnEntryNotFound::RETURN_NULL);
		} catch (std::exception &) {
			Refuse(StringUtil::Format("names \"%s\", which could not be looked up here",
			                          Qualified(catalog, schema, name)));
			return nullptr;
		}
	}

	static bool IsBuiltIn(CatalogEntry &entry) {
		return entry.internal && entry.ParentCatalog().IsSystemCatalog();
	}

	static string Owner(CatalogEntry &entry) {
		return entry.ParentCatalog().GetName() + "." + entry.ParentSchema().name;
	}

	void Function(const string &catalog, const string &schema, const string &name, idx_t depth) {
		if (depth == 0 && catalog.empty() && schema.empty() && StringUtil::CIEquals(name, "getvariable")) {
			// The statement's own variables are written in as literals before it is sent.
			return;
		}
		auto entry = Lookup(CatalogType::SCALAR_FUNCTION_ENTRY, catalog, schema, name);
		if (!entry) {
			// Nothing of that name here: the binder's own forms (unnest, ...) mean the same there.
			return;
		}
		if (!IsBuiltIn(*entry)) {
			Refuse(StringUtil::Format("calls %s(), which in this session is its own %s in \"%s\", so the server "
			                          "would run its own function of that name or none",
			                          name, entry->type == CatalogType::MACRO_ENTRY ? "macro" : "function",
			                          Owner(*entry)));
			return;
		}
		if (ReadsSessionState(entry->name)) {
			Refuse(StringUtil::Format("calls %s(), which reads this session's own state (its settings, names, "
			                          "variables or sequences), and the server would answer with its own",
			                          name));
			return;
		}
		if (entry->type != CatalogType::MACRO_ENTRY) {
			return;
		}
		if (depth >= MAX_MACRO_DEPTH) {
			Refuse(StringUtil::Format("calls %s(), whose definition nests too deep to be checked here", name));
			return;
		}
		for (auto &macro : entry->Cast<MacroCatalogEntry>().macros) {
			if (macro->type != MacroType::SCALAR_MACRO) {
				continue;
			}
			auto &body = macro->Cast<ScalarMacroFunction>();
			if (body.expression && !Expression(*body.expression, depth + 1)) {
				reason = StringUtil::Format("calls %s(), which %s", name, reason);
				return;
			}
		}
	}

	void Type(const LogicalType &type) {
		switch (type.id()) {
		case LogicalTypeId::USER: {
			auto &name = UserType::GetTypeName(type);
			auto entry = Lookup(CatalogType::TYPE_ENTRY, UserType::GetCatalog(type), UserType::GetSchema(type), name);
			if (entry && !IsBuiltIn(*entry)) {
				Refuse(StringUtil::Format("names the type %s, which is defined in this session (in \"%s\")", name,
				                          Owner(*entry)));
			}
			break;
		}
		case LogicalTypeId::VARCHAR: {
			auto collation = StringType::GetCollation(type);
			if (!collation.empty()) {
				Collation(collation);
			}
			break;
		}
		case LogicalTypeId::LIST:
			Type(ListType::GetChildType(type));
			break;
		case LogicalTypeId::ARRAY:
			Type(ArrayType::GetChildType(type));
			break;
		case LogicalTypeId::MAP:
			Type(MapType::KeyType(type));
			Type(MapType::ValueType(type));
			break;
		case LogicalTypeId::STRUCT:
		case LogicalTypeId::UNION:
			for (auto &child : StructType::GetChildTypes(type)) {
				Type(child.second);
			}
			break;
		default:
			break;
		}
	}

	void Collation(const string &collation) {
		// A combined collation ("nocase.noaccent") is each of its parts in turn.
		for (auto &part : StringUtil::Split(collation, '.')) {
			auto entry = Lookup(CatalogType::COLLATION_ENTRY, string(), string(), StringUtil::Lower(part));
			if (entry && !IsBuiltIn(*entry)) {
				Refuse(StringUtil::Format("compares under the collation %s, which is defined in this session", part));
			}
		}
	}

	ClientContext &context;
};

} // namespace

bool CheckSessionMeaning(ClientContext &context, const string &text, string &reason) {
	auto statement = ParseSingleStatement(text);
	if (!statement) {
		reason = "its text could not be parsed back into a single statement here to check what it names";
		return false;
	}
	MeaningCheck check(context);
	if (!check.Statement(*statement)) {
		reason = "it " + check.reason;
		return false;
	}
	return true;
}

} // namespace duckdb
