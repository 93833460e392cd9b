#include "params/brevora_session_variables.hpp"

#include "params/brevora_sql_literal.hpp"
#include "params/brevora_statement_walk.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/parser.hpp"

#include <algorithm>

namespace duckdb {

namespace {

struct VariableCall {
	idx_t start;
	idx_t end;
	string literal;
};

//! The position after the ')' that closes the first '(' at or after `start`, by the engine's
//! tokens (so parentheses inside strings and comments do not count); 0 when there is none.
idx_t CallEnd(const vector<SimplifiedToken> &tokens, const string &text, idx_t start) {
	idx_t depth = 0;
	for (auto &token : tokens) {
		if (token.start < start || token.type != SimplifiedTokenType::SIMPLIFIED_TOKEN_OPERATOR) {
			continue;
		}
		char c = text[token.start];
		if (c == '(') {
			depth++;
		} else if (c == ')' && depth > 0) {
			if (--depth == 0) {
				return token.start + 1;
			}
		}
	}
	return 0;
}

bool HoldsCollation(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::VARCHAR:
		return !StringType::GetCollation(type).empty();
	case LogicalTypeId::LIST:
		return HoldsCollation(ListType::GetChildType(type));
	case LogicalTypeId::ARRAY:
		return HoldsCollation(ArrayType::GetChildType(type));
	case LogicalTypeId::MAP:
		return HoldsCollation(MapType::KeyType(type)) || HoldsCollation(MapType::ValueType(type));
	case LogicalTypeId::STRUCT:
	case LogicalTypeId::UNION:
		for (auto &child : StructType::GetChildTypes(type)) {
			if (HoldsCollation(child.second)) {
				return true;
			}
		}
		return false;
	default:
		return false;
	}
}

} // namespace

bool SessionVariableLiteral(const Value &value, string &literal) {
	auto &type = value.type();
	if (type.id() == LogicalTypeId::SQLNULL) {
		literal = "NULL";
		return true;
	}
	if (type.id() == LogicalTypeId::ENUM || type.HasAlias() || !IsInlinableParameter(value)) {
		// An enum or a named type is known only to this database.
		return false;
	}
	// A collation is part of the type but not of its written name, and a value nested in a list or
	// struct cannot carry a COLLATE of its own: such a value has no exact literal.
	if (HoldsCollation(type)) {
		return false;
	}
	// The cast keeps the value's own type: a bare text literal, NULL or number would be typed by
	// the server from its context instead.
	literal = "CAST(" + (value.IsNull() ? string("NULL") : BrevoraSqlLiteral(value)) + " AS " + type.ToString() + ")";
	return true;
}

bool InlineSessionVariables(ClientContext &context, const string &text, string &out, string &reason) {
	out = text;
	if (!StringUtil::Contains(StringUtil::Lower(text), "getvariable")) {
		return true;
	}
	auto statement = ParseSingleStatement(text);
	if (!statement) {
		reason = "it reads a session variable (getvariable), and its text could not be parsed back into a single "
		         "statement here to write the value in";
		return false;
	}
	vector<VariableCall> calls;
	string refusal;
	BrevoraStatementVisitor visitor;
	visitor.on_expression = [&](ParsedExpression &expression) {
		if (!refusal.empty() || expression.GetExpressionClass() != ExpressionClass::FUNCTION) {
			return;
		}
		auto &function = expression.Cast<FunctionExpression>();
		if (!StringUtil::CIEquals(function.function_name, "getvariable")) {
			return;
		}
		if (function.children.size() != 1 || function.children[0]->GetExpressionClass() != ExpressionClass::CONSTANT ||
		    !function.query_location.IsValid()) {
			refusal = "it reads a session variable (getvariable) whose name is not written as a constant text";
			return;
		}
		auto &name = function.children[0]->Cast<ConstantExpression>().value;
		Value value;
		if (!name.IsNull()) {
			ClientConfig::GetConfig(context).GetUserVariable(name.ToString(), value);
		}
		string literal;
		if (!SessionVariableLiteral(value, literal)) {
			refusal = StringUtil::Format("it reads the session variable \"%s\", whose %s value cannot be written "
			                             "into its text exactly",
			                             name.ToString(), value.type().ToString());
			return;
		}
		calls.push_back({function.query_location.GetIndex(), 0, std::move(literal)});
	};
	if (!WalkParsedStatement(*statement, visitor)) {
		reason = "it reads a session variable (getvariable) in a statement whose parts could not be walked here";
		return false;
	}
	if (!refusal.empty()) {
		reason = refusal;
		return false;
	}
	vector<SimplifiedToken> tokens;
	try {
		tokens = Parser::Tokenize(text);
	} catch (std::exception &) {
		tokens.clear();
	}
	std::sort(calls.begin(), calls.end(), [](const VariableCall &a, const VariableCall &b) { return a.start < b.start; });
	string result;
	idx_t copied = 0;
	for (auto &call : calls) {
		call.end = CallEnd(tokens, text, call.start);
		if (call.end == 0 || call.start < copied) {
			reason = "it reads a session variable (getvariable) whose call could not be located in its text";
			return false;
		}
		result.append(text, copied, call.start - copied);
		result += call.literal;
		copied = call.end;
	}
	result.append(text, copied, string::npos);
	out = std::move(result);
	return true;
}

} // namespace duckdb
