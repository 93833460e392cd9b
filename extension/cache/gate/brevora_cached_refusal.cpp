#include "cache/gate/brevora_cached_refusal.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/settings.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/statement/drop_statement.hpp"
#include "duckdb/parser/statement/explain_statement.hpp"
#include "duckdb/parser/statement/pragma_statement.hpp"
#include "duckdb/parser/statement/set_statement.hpp"

namespace duckdb {

namespace {

enum class Refusal { NONE, THREADS, SESSION };

// The options whose change restarts the engine's worker threads, by their canonical names, so that
// every alias the engine knows ("worker_threads") resolves to them.
bool ChangesThreads(const string &name) {
	auto option = DBConfig::GetOptionByName(name);
	if (!option) {
		return false;
	}
	string canonical = option->name;
	return canonical == ThreadsSetting::Name || canonical == ExternalThreadsSetting::Name;
}

// Where a SET or RESET lands, resolved as the engine resolves an unqualified one. Unknown to both
// lists, the engine decides (it may load an extension or fail): nothing is refused here.
bool LandsInSession(const SetStatement &statement, const DBConfig &config) {
	auto scope = statement.scope;
	if (scope == SetScope::AUTOMATIC) {
		if (auto option = DBConfig::GetOptionByName(statement.name)) {
			scope = option->set_local    ? SetScope::SESSION
			        : option->set_global ? SetScope::GLOBAL
			                             : option->default_scope;
		} else {
			auto entry = config.extension_parameters.find(statement.name);
			if (entry == config.extension_parameters.end()) {
				return false;
			}
			// An unqualified RESET of an extension's setting always resets the session's value.
			scope = statement.set_type == SetType::RESET ? SetScope::SESSION : entry->second.default_scope;
		}
	}
	return scope != SetScope::GLOBAL;
}

Refusal Classify(SQLStatement &statement, const DBConfig &config) {
	switch (statement.type) {
	case StatementType::SET_STATEMENT: {
		auto &set = statement.Cast<SetStatement>();
		if (ChangesThreads(set.name)) {
			return Refusal::THREADS;
		}
		return LandsInSession(set, config) ? Refusal::SESSION : Refusal::NONE;
	}
	case StatementType::PRAGMA_STATEMENT:
		return ChangesThreads(statement.Cast<PragmaStatement>().info->name) ? Refusal::THREADS : Refusal::NONE;
	case StatementType::TRANSACTION_STATEMENT:
	case StatementType::PREPARE_STATEMENT:
	case StatementType::EXECUTE_STATEMENT:
		return Refusal::SESSION;
	case StatementType::DROP_STATEMENT:
		return statement.Cast<DropStatement>().info->type == CatalogType::PREPARED_STATEMENT ? Refusal::SESSION
		                                                                                     : Refusal::NONE;
	case StatementType::EXPLAIN_STATEMENT:
		return Classify(*statement.Cast<ExplainStatement>().stmt, config);
	default:
		return Refusal::NONE;
	}
}

// The statement's first word as typed (USE, SET, PRAGMA, BEGIN ...), past blanks and comments.
string LeadingKeyword(const string &text) {
	idx_t i = 0;
	while (i < text.size()) {
		if (StringUtil::CharacterIsSpace(text[i])) {
			i++;
		} else if (text.compare(i, 2, "--") == 0) {
			auto end = text.find('\n', i);
			i = end == string::npos ? text.size() : end + 1;
		} else if (text.compare(i, 2, "/*") == 0) {
			auto end = text.find("*/", i + 2);
			i = end == string::npos ? text.size() : end + 2;
		} else {
			break;
		}
	}
	idx_t end = i;
	while (end < text.size() && StringUtil::CharacterIsAlpha(text[end])) {
		end++;
	}
	return StringUtil::Upper(text.substr(i, end - i));
}

// How the message names the statement: its keyword, and for a setting the setting's name.
string Describe(SQLStatement &statement, const string &text) {
	auto inner = &statement;
	while (inner->type == StatementType::EXPLAIN_STATEMENT) {
		inner = inner->Cast<ExplainStatement>().stmt.get();
	}
	auto keyword = LeadingKeyword(text);
	if (keyword.empty()) {
		keyword = StatementTypeToString(inner->type);
	}
	if (keyword == "USE") {
		return keyword;
	}
	if (inner->type == StatementType::SET_STATEMENT) {
		auto &set = inner->Cast<SetStatement>();
		if (keyword != "SET" && keyword != "RESET" && keyword != "PRAGMA") {
			// The parser's position of a later statement in the text is not always its own.
			keyword = set.set_type == SetType::RESET ? "RESET" : "SET";
		}
		switch (set.scope) {
		case SetScope::GLOBAL:
			return keyword + " GLOBAL " + set.name;
		case SetScope::SESSION:
			return keyword + " SESSION " + set.name;
		case SetScope::VARIABLE:
			return keyword + " VARIABLE " + set.name;
		default:
			return keyword + " " + set.name;
		}
	}
	if (inner->type == StatementType::PRAGMA_STATEMENT) {
		return keyword + " " + inner->Cast<PragmaStatement>().info->name;
	}
	return keyword;
}

} // namespace

string RefuseCachedStatement(const string &statement, const ParserOptions &options, const DBConfig &config) {
	Parser parser(options);
	try {
		parser.ParseQuery(statement);
	} catch (...) {
		return string();
	}
	for (auto &parsed : parser.statements) {
		auto refusal = Classify(*parsed, config);
		if (refusal == Refusal::NONE) {
			continue;
		}
		auto text = statement.substr(parsed->stmt_location, parsed->stmt_length);
		auto what = Describe(*parsed, text);
		if (refusal == Refusal::THREADS) {
			return "brevora_cached: " + what +
			       " changes the engine's thread count, which cannot change while a "
			       "statement runs on those "
			       "threads; run it directly, not inside brevora_cached";
		}
		return "brevora_cached: " + what +
		       " would change only the session of brevora_cached's own connection, "
		       "never this session; run it "
		       "directly, not inside brevora_cached";
	}
	return string();
}

} // namespace duckdb
