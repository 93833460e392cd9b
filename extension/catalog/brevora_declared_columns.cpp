/*
 * Decides what a declared column or constraint may carry to the server. CheckDeclaredColumn throws
 * on the first thing in a column that would be lost; constraints are not refused but collected by
 * kind and joined into one warning text, which the caller shows. No request is sent from here, so
 * the checks can run ahead of the first one.
 */
#include "catalog/brevora_declared_columns.hpp"

#include "client/brevora_federation_types.hpp"
#include "insert/brevora_write_road.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/constraints/unique_constraint.hpp"
#include "duckdb/parser/expression/cast_expression.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"

#include <algorithm>

namespace duckdb {

namespace {

// A written NULL may arrive wrapped in casts, so these are peeled off: CAST(NULL AS INTEGER)
// counts as NULL. Other expressions do not, even if they would yield NULL when run, since nothing
// is evaluated here.
bool IsNullDefault(const ParsedExpression &expression) {
	switch (expression.GetExpressionClass()) {
	case ExpressionClass::CONSTANT:
		return expression.Cast<ConstantExpression>().value.IsNull();
	case ExpressionClass::CAST:
		return IsNullDefault(*expression.Cast<CastExpression>().child);
	default:
		return false;
	}
}

string KindOf(const Constraint &constraint) {
	switch (constraint.type) {
	case ConstraintType::NOT_NULL:
		return "NOT NULL";
	case ConstraintType::CHECK:
		return "CHECK";
	case ConstraintType::UNIQUE:
		// The engine uses one constraint type for both, and only this flag tells them apart.
		return constraint.Cast<UniqueConstraint>().IsPrimaryKey() ? "PRIMARY KEY" : "UNIQUE";
	case ConstraintType::FOREIGN_KEY:
		return "FOREIGN KEY";
	default:
		return "constraint";
	}
}

} // namespace

void CheckDeclaredColumn(const string &table, const ColumnDefinition &column) {
	auto &type = column.Type();
	// The type is checked first, so a column with both problems is reported for its type.
	if (!IsFederationRepresentable(type)) {
		throw InvalidInputException("Brevora table \"%s\": column \"%s\" has the type %s, which a brevora table "
		                            "cannot hold (the server would store it as another type); declare it as %s instead",
		                            table, column.Name(), type.ToString(), SuggestedWriteType(type, false).ToString());
	}
	if (column.HasDefaultValue() && !IsNullDefault(column.DefaultValue())) {
		throw InvalidInputException("Brevora table \"%s\": column \"%s\" has the default %s, which a brevora table "
		                            "cannot keep (the server stores no default, so a row written without the column would hold "
		                            "NULL); leave the default out and give the value in each INSERT",
		                            table, column.Name(), column.DefaultValue().ToString());
	}
}

vector<string> ConstraintsNotKept(const vector<unique_ptr<Constraint>> &constraints) {
	vector<string> kinds;
	for (auto &constraint : constraints) {
		auto kind = KindOf(*constraint);
		// The constraints CHECK, UNIQUE, CHECK give the kinds CHECK, UNIQUE.
		if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
			kinds.push_back(kind);
		}
	}
	return kinds;
}

string ConstraintsNotKeptWarning(const string &table, const vector<string> &kinds) {
	if (kinds.empty()) {
		return string();
	}
	// One kind reads "CHECK is not sent", two read "CHECK, UNIQUE are not sent".
	return StringUtil::Format("Brevora table \"%s\": %s %s not sent to the server and not checked there (its "
	                          "columns are created nullable)",
	                          table, StringUtil::Join(kinds, ", "), kinds.size() == 1 ? "is" : "are");
}

} // namespace duckdb
