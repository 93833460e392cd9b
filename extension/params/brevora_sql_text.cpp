#include "params/brevora_sql_text.hpp"

#include "catalog/brevora_catalog.hpp"
#include "params/brevora_statement_walk.hpp"
#include "params/brevora_token_map.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/expression/columnref_expression.hpp"
#include "duckdb/parser/keyword_helper.hpp"
#include "duckdb/parser/statement/create_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"

#include <algorithm>

namespace duckdb {

string QuoteIdentifier(const string &identifier) {
	// Capitals are quoted too: a server that folds unquoted names to lower case would otherwise
	// reach another column or table.
	if (identifier.empty() || KeywordHelper::RequiresQuotes(identifier, false)) {
		return "\"" + StringUtil::Replace(identifier, "\"", "\"\"") + "\"";
	}
	return identifier;
}

void AddCatalogNamePair(vector<CatalogNamePair> &pairs, const string &attached_name, const string &server_name) {
	for (auto &pair : pairs) {
		if (StringUtil::CIEquals(pair.attached_name, attached_name)) {
			return;
		}
	}
	pairs.push_back({attached_name, server_name});
}

void AddCatalogNamePair(vector<CatalogNamePair> &pairs, BrevoraCatalog &catalog) {
	AddCatalogNamePair(pairs, catalog.GetName(), catalog.catalog_name);
}

namespace {

bool IsNameByte(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
	       static_cast<unsigned char>(c) >= 0x80;
}

//! The name written at `pos` (plain, or double-quoted with "" for a quote) when a '.' follows it.
bool ReadQualifierAt(const string &text, idx_t pos, string &name, idx_t &end) {
	name.clear();
	if (pos >= text.size()) {
		return false;
	}
	if (text[pos] == '"') {
		end = pos + 1;
		while (end < text.size()) {
			if (text[end] == '"') {
				if (end + 1 < text.size() && text[end + 1] == '"') {
					name += '"';
					end += 2;
					continue;
				}
				break;
			}
			name += text[end++];
		}
		if (end >= text.size()) {
			return false;
		}
		end++;
	} else {
		end = pos;
		while (end < text.size() && IsNameByte(text[end])) {
			end++;
		}
		name = text.substr(pos, end - pos);
	}
	auto dot = end;
	while (dot < text.size() && StringUtil::CharacterIsSpace(text[dot])) {
		dot++;
	}
	return !name.empty() && dot < text.size() && text[dot] == '.';
}

struct QualifierEdit {
	idx_t start;
	idx_t end;
	string replacement;
};

//! The qualifier of an INSERT or CREATE TABLE target, which the parser hands over without its
//! place in the text; empty when there is none or the target has a place (ON CONFLICT).
string UnplacedTargetQualifier(SQLStatement &statement) {
	if (statement.type == StatementType::INSERT_STATEMENT) {
		auto &insert = statement.Cast<InsertStatement>();
		if (insert.table_ref && insert.table_ref->query_location.IsValid()) {
			return string();
		}
		return insert.catalog.empty() ? insert.schema : insert.catalog;
	}
	if (statement.type == StatementType::CREATE_STATEMENT) {
		auto &info = *statement.Cast<CreateStatement>().info;
		return info.catalog.empty() ? info.schema : info.catalog;
	}
	return string();
}

//! Whether a column reference of three or more parts starts with a catalog: the engine's binder
//! tries "catalog.schema.table.column" and then "catalog.table.column" before any shorter reading,
//! so it is one when a table the statement reads answers to those parts. Only a table bound under
//! its own name carries its catalog: one given an alias, and a common table expression, answer to
//! their bare name alone, so "b.b.c" over "... AS b" reads table b's column b, never catalog b.
bool ColumnStartsWithCatalog(const ColumnRefExpression &column, const vector<reference<BaseTableRef>> &tables,
                             const case_insensitive_set_t &cte_names) {
	auto &names = column.column_names;
	if (names.size() < 3) {
		return false;
	}
	for (auto &entry : tables) {
		auto &table = entry.get();
		if (!table.alias.empty()) {
			continue;
		}
		if (table.catalog_name.empty() && table.schema_name.empty() && cte_names.count(table.table_name)) {
			continue;
		}
		if (!table.catalog_name.empty() && !StringUtil::CIEquals(table.catalog_name, names[0])) {
			continue;
		}
		bool schema_matches = table.schema_name.empty() || StringUtil::CIEquals(table.schema_name, names[1]);
		if (names.size() > 3 && schema_matches && StringUtil::CIEquals(table.table_name, names[2])) {
			return true;
		}
		if (StringUtil::CIEquals(table.table_name, names[1])) {
			return true;
		}
	}
	return false;
}

} // namespace

string RewriteCatalogQualifiers(const string &text, const vector<CatalogNamePair> &pairs) {
	case_insensitive_map_t<string> replacements;
	for (auto &pair : pairs) {
		if (!pair.attached_name.empty() && !StringUtil::CIEquals(pair.attached_name, pair.server_name) &&
		    !replacements.count(pair.attached_name)) {
			replacements[pair.attached_name] = QuoteIdentifier(pair.server_name);
		}
	}
	if (replacements.empty()) {
		return text;
	}
	// Only the qualifiers the parser places first in a table reference are catalogs; a column,
	// an alias or a struct field spelled like an attached name stays as written.
	auto statement = ParseSingleStatement(text);
	if (!statement) {
		return text;
	}
	vector<QualifierEdit> edits;
	auto try_edit = [&](idx_t pos, const string &qualifier) {
		string name;
		idx_t end;
		if (!ReadQualifierAt(text, pos, name, end) || !StringUtil::CIEquals(name, qualifier)) {
			return false;
		}
		auto found = replacements.find(name);
		if (found != replacements.end()) {
			edits.push_back({pos, end, found->second});
		}
		return true;
	};
	vector<reference<BaseTableRef>> tables;
	vector<reference<ColumnRefExpression>> columns;
	case_insensitive_set_t cte_names;
	BrevoraStatementVisitor visitor;
	visitor.on_cte = [&](const string &name) { cte_names.insert(name); };
	visitor.on_table = [&](BaseTableRef &ref) {
		tables.push_back(ref);
		auto &qualifier = ref.catalog_name.empty() ? ref.schema_name : ref.catalog_name;
		if (ref.query_location.IsValid() && !qualifier.empty()) {
			try_edit(ref.query_location.GetIndex(), qualifier);
		}
	};
	visitor.on_expression = [&](ParsedExpression &expression) {
		if (expression.GetExpressionClass() == ExpressionClass::COLUMN_REF) {
			columns.push_back(expression.Cast<ColumnRefExpression>());
		}
	};
	if (!WalkParsedStatement(*statement, visitor)) {
		return text;
	}
	for (auto &entry : columns) {
		auto &column = entry.get();
		if (column.query_location.IsValid() && replacements.count(column.column_names[0]) &&
		    ColumnStartsWithCatalog(column, tables, cte_names)) {
			try_edit(column.query_location.GetIndex(), column.column_names[0]);
		}
	}
	auto target = UnplacedTargetQualifier(*statement);
	if (!target.empty() && replacements.count(target)) {
		// The target's place is found by trying each spelling of its qualifier in turn: the one
		// whose stand-in the parser reports as the target's qualifier is it.
		static const string PROBE = "brevora_qualifier_probe";
		vector<idx_t> starts;
		for (auto &entry : BuildTokenStartMap(text).starts) {
			if (entry.second == SimplifiedTokenType::SIMPLIFIED_TOKEN_IDENTIFIER ||
			    entry.second == SimplifiedTokenType::SIMPLIFIED_TOKEN_KEYWORD) {
				starts.push_back(entry.first);
			}
		}
		std::sort(starts.begin(), starts.end());
		for (auto start : starts) {
			string name;
			idx_t end;
			if (!ReadQualifierAt(text, start, name, end) || !StringUtil::CIEquals(name, target)) {
				continue;
			}
			auto probe = ParseSingleStatement(text.substr(0, start) + PROBE + text.substr(end));
			if (probe && probe->type == statement->type && StringUtil::CIEquals(UnplacedTargetQualifier(*probe), PROBE)) {
				try_edit(start, target);
				break;
			}
		}
	}
	std::sort(edits.begin(), edits.end(),
	          [](const QualifierEdit &a, const QualifierEdit &b) { return a.start < b.start; });
	string result;
	idx_t copied = 0;
	for (auto &edit : edits) {
		if (edit.start < copied) {
			continue;
		}
		result.append(text, copied, edit.start - copied);
		result += edit.replacement;
		copied = edit.end;
	}
	result.append(text, copied, string::npos);
	return result;
}

} // namespace duckdb
