#include "params/brevora_session_meaning.hpp"

#include "params/brevora_name_resolution.hpp"
#include "params/brevora_statement_walk.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/macro_catalog_entry.hpp"
#include "duckdb/catalog/entry_lookup_info.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/function/scalar_macro_function.hpp"
#include "duckdb/function/table_macro_function.hpp"
#include "duckdb/parser/expression/columnref_expression.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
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

bool IsServerRelation(CatalogEntry &entry) {
	return entry.ParentCatalog().GetCatalogType() == "brevora";
}

const char *KindName(CatalogEntry &entry) {
	switch (entry.type) {
	case CatalogType::MACRO_ENTRY:
		return "macro";
	case CatalogType::TABLE_MACRO_ENTRY:
		return "table macro";
	case CatalogType::VIEW_ENTRY:
		return "view";
	case CatalogType::TABLE_ENTRY:
		return "table";
	default:
		return "function";
	}
}

class MeaningCheck {
public:
	explicit MeaningCheck(ClientContext &context) : context(context) {
	}

	bool Statement(SQLStatement &statement) {
		auto walk = [&](const BrevoraStatementVisitor &visitor) { return WalkParsedStatement(statement, visitor); };
		if (!Walk(walk, 0)) {
			Refuse("is a statement whose parts could not be walked here");
		}
		return reason.empty();
	}

	string reason;

private:
	//! Walks one unit (the statement or a built-in macro's body) twice: first to learn which calls
	//! are FROM clauses and which names are common table expressions, then to check every name.
	bool Walk(const std::function<bool(const BrevoraStatementVisitor &)> &walk, idx_t depth) {
		BrevoraStatementVisitor gather;
		gather.on_table_function = [&](TableRef &ref) {
			table_function_calls.insert(ref.Cast<TableFunctionRef>().function.get());
		};
		gather.on_cte = [&](const string &name) { cte_names.insert(name); };
		if (!walk(gather)) {
			return false;
		}
		BrevoraStatementVisitor check;
		check.on_expression = [this, depth](ParsedExpression &expression) {
			if (reason.empty()) {
				Check(expression, depth);
			}
		};
		check.on_table = [this, depth](BaseTableRef &ref) {
			if (reason.empty()) {
				Relation(ref, depth);
			}
		};
		check.on_table_function = [this, depth](TableRef &ref) {
			if (reason.empty()) {
				TableFunction(ref.Cast<TableFunctionRef>(), depth);
			}
		};
		return walk(check);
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
			if (table_function_calls.count(&expression) == 0) {
				Call(function.catalog, function.schema, function.function_name, depth);
			}
			break;
		}
		case ExpressionClass::WINDOW: {
			auto &window = expression.Cast<WindowExpression>();
			if (window.GetExpressionType() == ExpressionType::WINDOW_AGGREGATE) {
				Call(window.catalog, window.schema, window.function_name, depth);
			}
			break;
		}
		case ExpressionClass::COLUMN_REF: {
			// A bare name no column answers to is a call for the binder (current_schema, user, ...).
			// Whether a column answers is not known here, so the name is read as that call: at worst
			// a statement reading such a column is kept here.
			auto &column = expression.Cast<ColumnRefExpression>();
			if (!column.IsQualified()) {
				auto function = BareNameFunction(context, column.GetColumnName());
				if (!function.empty()) {
					Call(string(), string(), function, depth);
				}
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

	void Call(const string &catalog, const string &schema, const string &name, idx_t depth) {
		if (IsBinderFunctionForm(name)) {
			return;
		}
		auto resolved = ResolveFunctionCall(context, catalog, schema, name);
		if (depth == 0 && catalog.empty() && schema.empty() && StringUtil::CIEquals(name, "getvariable") &&
		    resolved.entry && IsSystemEntry(*resolved.entry)) {
			// The statement's own variables are written in as literals before it is sent.
			return;
		}
		Resolved(resolved, name, depth);
	}

	void TableFunction(TableFunctionRef &ref, idx_t depth) {
		if (depth > 0) {
			// Inside a built-in macro, a relation computed here describes this session's catalog.
			Refuse("reads a table function that describes this session's own catalog");
			return;
		}
		auto &function = ref.function->Cast<FunctionExpression>();
		Resolved(ResolveTableFunction(context, function), function.function_name, depth);
	}

	void Resolved(BrevoraResolvedName resolved, const string &name, idx_t depth) {
		if (resolved.failed) {
			Refuse(StringUtil::Format("names \"%s\", which could not be looked up here", resolved.label));
			return;
		}
		if (!resolved.entry) {
			Refuse(StringUtil::Format("calls %s(), which is none of the engine's own functions here", resolved.label));
			return;
		}
		auto &entry = *resolved.entry;
		if (!IsSystemEntry(entry)) {
			Refuse(StringUtil::Format("calls %s(), which in this session is its own %s in \"%s\", so the server "
			                          "would run its own function of that name or none",
			                          name, KindName(entry), EntryOwner(entry)));
			return;
		}
		if (StringUtil::StartsWith(StringUtil::Lower(entry.name), "brevora_")) {
			Refuse("calls a brevora_* function that only exists in this plugin, not on the server");
			return;
		}
		if (ReadsSessionState(entry.name)) {
			Refuse(StringUtil::Format("calls %s(), which reads this session's own state (its settings, names, "
			                          "variables or sequences), and the server would answer with its own",
			                          name));
			return;
		}
		if (entry.type == CatalogType::MACRO_ENTRY || entry.type == CatalogType::TABLE_MACRO_ENTRY) {
			MacroBodies(entry, name, depth);
		}
	}

	//! A built-in macro means what its body means, and its body's names resolve in this session.
	void MacroBodies(CatalogEntry &entry, const string &name, idx_t depth) {
		if (depth >= MAX_MACRO_DEPTH) {
			Refuse(StringUtil::Format("calls %s(), whose definition nests too deep to be checked here", name));
			return;
		}
		for (auto &macro : entry.Cast<MacroCatalogEntry>().macros) {
			bool walked = true;
			if (macro->type == MacroType::SCALAR_MACRO) {
				auto &body = macro->Cast<ScalarMacroFunction>();
				if (body.expression) {
					auto &expression = *body.expression;
					walked = Walk([&](const BrevoraStatementVisitor &v) { return WalkParsedExpression(expression, v); },
					              depth + 1);
				}
			} else if (macro->type == MacroType::TABLE_MACRO) {
				auto &body = macro->Cast<TableMacroFunction>();
				if (body.query_node) {
					auto &node = *body.query_node;
					walked = Walk([&](const BrevoraStatementVisitor &v) { return WalkParsedQueryNode(node, v); },
					              depth + 1);
				}
			}
			if (!walked) {
				Refuse("has parts that could not be walked here");
			}
			if (!reason.empty()) {
				reason = StringUtil::Format("calls %s(), which %s", name, reason);
				return;
			}
		}
	}

	void Relation(BaseTableRef &ref, idx_t depth) {
		auto resolved = ResolveRelation(context, ref);
		if (depth > 0) {
			// Inside a built-in macro, a relation is one of this session's catalog views.
			Refuse(StringUtil::Format("reads \"%s\", which describes this session's own catalog", resolved.label));
			return;
		}
		if (resolved.failed) {
			Refuse(StringUtil::Format("names \"%s\", which could not be looked up here", resolved.label));
			return;
		}
		bool names_cte = ref.catalog_name.empty() && (ref.schema_name.empty() || ref.schema_name == "recurring") &&
		                 cte_names.count(ref.table_name) > 0;
		if (!resolved.entry) {
			if (!names_cte) {
				Refuse(StringUtil::Format("reads \"%s\", which is no table or view of the server's catalog here",
				                          resolved.label));
			}
			return;
		}
		// A name that is also a common table expression's is kept here too when this session has a
		// relation of that name: the expression may be out of reach where the name stands.
		auto &entry = *resolved.entry;
		if (IsServerRelation(entry)) {
			return;
		}
		if (IsSystemEntry(entry)) {
			Refuse(StringUtil::Format("reads \"%s\", which describes this session's own catalog", resolved.label));
			return;
		}
		Refuse(StringUtil::Format("reads \"%s\", which in this session is its own %s in \"%s\", so the server "
		                          "would read its own table of that name or none",
		                          resolved.label, KindName(entry), EntryOwner(entry)));
	}

	void Type(const LogicalType &type) {
		switch (type.id()) {
		case LogicalTypeId::USER: {
			auto &name = UserType::GetTypeName(type);
			BrevoraResolvedName resolved;
			try {
				resolved.entry = Catalog::GetEntry(context, UserType::GetCatalog(type), UserType::GetSchema(type),
				                                   EntryLookupInfo(CatalogType::TYPE_ENTRY, name),
				                                   OnEntryNotFound::RETURN_NULL);
			} catch (std::exception &) {
				Refuse(StringUtil::Format("names the type %s, which could not be looked up here", name));
				break;
			}
			if (resolved.entry && !IsSystemEntry(*resolved.entry)) {
				Refuse(StringUtil::Format("names the type %s, which is defined in this session (in \"%s\")", name,
				                          EntryOwner(*resolved.entry)));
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
			optional_ptr<CatalogEntry> entry;
			try {
				entry = Catalog::GetEntry(context, string(), string(),
				                          EntryLookupInfo(CatalogType::COLLATION_ENTRY, StringUtil::Lower(part)),
				                          OnEntryNotFound::RETURN_NULL);
			} catch (std::exception &) {
				Refuse(StringUtil::Format("compares under the collation %s, which could not be looked up here", part));
				return;
			}
			if (entry && !IsSystemEntry(*entry)) {
				Refuse(StringUtil::Format("compares under the collation %s, which is defined in this session", part));
			}
		}
	}

	ClientContext &context;
	//! The function expressions that a FROM clause calls, resolved as table functions.
	std::unordered_set<const ParsedExpression *> table_function_calls;
	case_insensitive_set_t cte_names;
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
