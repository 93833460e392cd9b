/*
 * Handles a statement's placeholders in two ways: by replacing each bare '?' with a literal, or by
 * keeping placeholders and listing typed values beside the text. The second way compares two views
 * of the same text, the engine's parse and a scan of its tokens, and goes on only where they
 * agree. Bare '?' are then renumbered by their place in the text, so that the listed values line
 * up with them. Problems on that path travel as a thrown Refusal, which PrepareServerParameters
 * turns into a reason and a false answer. The functions keep no state between calls.
 */
#include "params/brevora_query_parameters.hpp"

#include "client/brevora_federation_types.hpp"
#include "params/brevora_sql_literal.hpp"
#include "params/brevora_token_map.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/sql_statement.hpp"

#include <algorithm>

namespace duckdb {

namespace {

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// Empty text does not count as digits, so callers may read the first character once this has
// answered true.
bool IsAllDigits(const string &text) {
	return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Counts from the given position, which may be the end of the text: for "?12" and position 1 the
// answer is 2, for a final '?' it is 0.
idx_t DigitsAfter(const string &text, idx_t position) {
	idx_t end = position;
	while (end < text.size() && IsDigit(text[end])) {
		end++;
	}
	return end - position;
}

// One placeholder on its way to the parameter list: the name and index come from the parsed
// statement, and number is its place in the text, which stays 0 unless NumberByTextOrder fills it
// in.
struct KeptParameter {
	string name;
	idx_t index = 0;
	idx_t number = 0;
};

//! Steps that end a PrepareServerParameters attempt with a reason.
struct Refusal {
	// The struct does not derive from std::exception, so the handlers for engine errors in this
	// code do not catch it.
	string reason;
};

//! The order of bare '?' as the engine numbered them, established by comparing the statement
//! parsed from the text with the one parsed from its "$1, $2, ..." form.
void NumberByTextOrder(ClientContext &context, const string &text, SQLStatement &statement, idx_t bare_count,
                       vector<KeptParameter> &kept, string &out_text) {
	const string unordered = "the order of its '?' parameter placeholders could not be established from its text";
	vector<string> names;
	// The names are plain numbers in text order, so "SELECT ? + ?" becomes "SELECT $1 + $2".
	for (idx_t i = 1; i <= bare_count; i++) {
		names.push_back(std::to_string(i));
	}
	string numbered;
	try {
		numbered = NumberBareQuestionMarks(text, names);
	} catch (InvalidInputException &error) {
		throw Refusal {ErrorData(error).RawMessage()};
	}
	unique_ptr<SQLStatement> renumbered;
	// The answer can be ignored: the pointer stays null when the new text does not parse to
	// exactly one statement with parameters.
	StatementHasParameters(context, numbered, &renumbered);
	if (!renumbered) {
		throw Refusal {unordered};
	}
	string original_sql, numbered_sql;
	try {
		original_sql = statement.ToString();
		numbered_sql = renumbered->ToString();
	} catch (std::exception &) {
		throw Refusal {unordered};
	}
	// Both statements are printed by the same engine code, so the placeholder at a given position
	// in one print is the one at that position in the other. The first print shows the engine's
	// name for it, the second its number in the text. That pairing holds only if the text around
	// the placeholders is identical and the counts agree.
	auto original = ExtractDollarPlaceholders(original_sql);
	auto renamed = ExtractDollarPlaceholders(numbered_sql);
	if (original.second != renamed.second || original.first.size() != renamed.first.size() ||
	    original.first.size() != kept.size()) {
		throw Refusal {unordered};
	}
	case_insensitive_map_t<idx_t> number_of;
	for (idx_t i = 0; i < original.first.size(); i++) {
		auto &written = renamed.first[i];
		// Nine digits at most keep the conversion below within the range of an unsigned long on
		// any platform.
		if (!IsAllDigits(written) || written.size() > 9) {
			throw Refusal {unordered};
		}
		// If the prints pair "$2" with "$1", the parameter the engine calls 2 is the first one in
		// the text.
		number_of[original.first[i]] = std::stoul(written);
	}
	for (auto &entry : kept) {
		// This also catches a name printed twice: the counts were equal, so a repeat means that
		// some other kept name is absent.
		auto found = number_of.find(entry.name);
		if (found == number_of.end()) {
			throw Refusal {unordered};
		}
		entry.number = found->second;
	}
	// Values are later listed in this order, and the receiver matches unnamed ones by position.
	std::sort(kept.begin(), kept.end(),
	          [](const KeptParameter &a, const KeptParameter &b) { return a.number < b.number; });
	for (idx_t j = 0; j < kept.size(); j++) {
		// After sorting, a gap or a repeat shows at once: numbers 1, 1 fail at the second entry,
		// where 2 is due.
		if (kept[j].number != j + 1) {
			throw Refusal {"its '?' parameter placeholders could not be numbered 1.." + std::to_string(kept.size())};
		}
	}
	out_text = numbered;
}

} // namespace

// Expects a '$' at the position and reads one of three forms after it: a quoted name, a run of
// digits, or a letter or underscore followed by letters, digits and underscores. The result is the
// index just past the placeholder, so "$ab_1+" gives 5 and the name "ab_1".
idx_t ParseDollarPlaceholder(const string &text, idx_t position, string &name) {
	name.clear();
	idx_t next = position + 1;
	if (next >= text.size()) {
		return position;
	}
	char c = text[next];
	if (c == '"') {
		idx_t i = next + 1;
		string quoted;
		while (i < text.size()) {
			if (text[i] == '"') {
				// A doubled quote stands for one quote inside the name and does not end it:
				// $"a""b" is named a"b.
				if (i + 1 < text.size() && text[i + 1] == '"') {
					quoted += '"';
					i += 2;
					continue;
				}
				name = quoted;
				return i + 1;
			}
			quoted += text[i++];
		}
		// The closing quote is missing. The name is still empty here, because it is set only when
		// the quote is found.
		return position;
	}
	auto is_letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; };
	idx_t end = next;
	if (IsDigit(c)) {
		// A number ends at the first character that is not a digit, so "$1a" yields the name "1".
		while (end < text.size() && IsDigit(text[end])) {
			end++;
		}
	} else if (is_letter(c)) {
		while (end < text.size() && (is_letter(text[end]) || IsDigit(text[end]))) {
			end++;
		}
	} else {
		return position;
	}
	name = text.substr(next, end - next);
	return end;
}

PlaceholderScan ScanParameterPlaceholders(const string &text) {
	PlaceholderScan scan;
	auto tokens = BuildTokenStartMap(text);
	for (idx_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if ((c != '?' && c != '$') || !tokens.StartsOperator(i)) {
			continue;
		}
		if (c == '$') {
			string name;
			if (ParseDollarPlaceholder(text, i, name) == i) {
				continue;
			}
			// Occurrences are counted, not distinct names: "$a + $a" adds two.
			scan.dollar_count++;
			// The digit test runs first and guarantees a first character to look at. A lone "0" is
			// caught as well as "01", and so is a number of ten digits.
			if (IsAllDigits(name) && scan.first_bad_number.empty() && (name[0] == '0' || name.size() > 9)) {
				scan.first_bad_number = name;
			}
			continue;
		}
		auto digits = DigitsAfter(text, i + 1);
		if (digits == 0) {
			scan.bare_count++;
		} else if (scan.first_numbered.empty()) {
			// The extra one takes in the '?' itself: "?7" has one digit and gives two characters.
			scan.first_numbered = text.substr(i, digits + 1);
		}
	}
	return scan;
}

string InlineQueryParameters(const string &text, const vector<Value> &values) {
	// Without values the text goes back before any check, with its placeholders still in it.
	if (values.empty()) {
		return text;
	}
	auto scan = ScanParameterPlaceholders(text);
	if (!scan.first_numbered.empty()) {
		throw InvalidInputException("the statement uses the numbered parameter placeholder '" + scan.first_numbered +
		                            "'; only the bare '?' form is substituted here, so write one '?' per value, in "
		                            "order");
	}
	// The values are checked before anything is built, and the message counts them from 1.
	for (idx_t i = 0; i < values.size(); i++) {
		if (!IsInlinableParameter(values[i])) {
			throw InvalidInputException("parameter " + std::to_string(i + 1) +
			                            " cannot be safely inlined as a SQL literal (unsupported parameter type " +
			                            LogicalTypeIdToString(values[i].type().id()) +
			                            "); use a scalar, or a list/struct of scalars");
		}
	}
	auto tokens = BuildTokenStartMap(text);
	string result;
	result.reserve(text.size() + 8 * values.size());
	idx_t placeholders = 0;
	// The loop reads the original text and appends to a separate string, so a '?' inside an
	// inserted literal is not taken for a placeholder.
	for (idx_t i = 0; i < text.size(); i++) {
		if (text[i] != '?' || !tokens.StartsOperator(i)) {
			result += text[i];
			continue;
		}
		placeholders++;
		// Surplus placeholders are still counted, so that the error can give their full number;
		// the incomplete result is dropped when it is raised.
		if (placeholders > values.size()) {
			continue;
		}
		auto literal = BrevoraSqlLiteral(values[placeholders - 1]);
		// "1-?" with -5 would otherwise read "1--5": a line comment.
		if (!literal.empty() && literal[0] == '-' && !result.empty() && result.back() == '-') {
			result += ' ';
		}
		result += literal;
	}
	if (placeholders != values.size()) {
		throw InvalidInputException("the statement has " + std::to_string(placeholders) +
		                            " '?' parameter placeholder(s) but " + std::to_string(values.size()) +
		                            " parameter value(s) were provided (only the bare '?' form is substituted; '?1', "
		                            "'$1' and '$name' are not)");
	}
	return result;
}

bool StatementHasParameters(ClientContext &context, const string &text, unique_ptr<SQLStatement> *parsed) {
	// Parameters need one of these two characters, so text without them is spared a parse.
	if (text.find('?') == string::npos && text.find('$') == string::npos) {
		return false;
	}
	vector<unique_ptr<SQLStatement>> statements;
	try {
		Parser parser(context.GetParserOptions());
		parser.ParseQuery(text);
		statements = std::move(parser.statements);
	} catch (std::exception &) {
		// Unparsable text counts as having parameters, and the caller's pointer stays unset.
		// PrepareServerParameters relies on that combination to refuse it.
		return true;
	}
	bool has_parameters = false;
	for (auto &statement : statements) {
		if (!statement->named_param_map.empty()) {
			has_parameters = true;
		}
	}
	// With "SELECT ?; SELECT ?" the answer is true but no statement is handed over, because a
	// single one could not stand for the whole text.
	if (has_parameters && parsed && statements.size() == 1) {
		*parsed = std::move(statements[0]);
	}
	return has_parameters;
}

string NumberBareQuestionMarks(const string &text, const vector<string> &names) {
	auto tokens = BuildTokenStartMap(text);
	string result;
	result.reserve(text.size() + 4 * names.size());
	idx_t used = 0;
	for (idx_t i = 0; i < text.size(); i++) {
		if (text[i] != '?' || !tokens.StartsOperator(i)) {
			result += text[i];
			continue;
		}
		auto digits = DigitsAfter(text, i + 1);
		if (digits > 0) {
			// Replacing only the '?' of "?1" by "$1" would leave "$11", a different parameter.
			throw InvalidInputException("the statement uses the numbered parameter placeholder '" +
			                            text.substr(i, digits + 1) + "', which cannot be named");
		}
		// Checked before the next name is read, which would otherwise lie past the end of the
		// list.
		if (used == names.size()) {
			throw InvalidInputException("the statement has more '?' placeholders than names to give them");
		}
		// Names go in as given, without quotes, so they must be readable directly after a '$'.
		result += "$" + names[used++];
	}
	if (used < names.size()) {
		throw InvalidInputException("the statement has " + std::to_string(used) + " '?' placeholder(s) but " +
		                            std::to_string(names.size()) + " name(s) were given");
	}
	return result;
}

std::pair<vector<string>, string> ExtractDollarPlaceholders(const string &text) {
	auto tokens = BuildTokenStartMap(text);
	std::pair<vector<string>, string> result;
	auto &skeleton = result.second;
	skeleton.reserve(text.size());
	for (idx_t i = 0; i < text.size(); i++) {
		if (text[i] == '$' && tokens.StartsOperator(i)) {
			string name;
			auto end = ParseDollarPlaceholder(text, i, name);
			if (end != i) {
				result.first.push_back(name);
				skeleton += '$';
				// The loop adds one itself, so this continues at the first character after the
				// placeholder.
				i = end - 1;
				continue;
			}
		}
		skeleton += text[i];
	}
	return result;
}

bool PrepareServerParameters(ClientContext &context, const string &text, const case_insensitive_map_t<Value> &bound,
                             string &out_text, vector<BrevoraQueryParameter> &out_parameters, string &reason) {
	// The outputs start as the unchanged text with no parameters, which is already the right
	// answer for a statement without placeholders, even if values were bound.
	out_parameters.clear();
	out_text = text;
	try {
		unique_ptr<SQLStatement> statement;
		if (!StatementHasParameters(context, text, &statement)) {
			return true;
		}
		if (!statement) {
			throw Refusal {"its text carries parameter placeholders but could not be parsed back into a single "
			               "statement here"};
		}
		auto scan = ScanParameterPlaceholders(text);
		if (!scan.first_numbered.empty()) {
			throw Refusal {"it uses the numbered parameter placeholder '" + scan.first_numbered +
			               "', which the Brevora server does not accept; write one bare '?' per value, in order"};
		}
		// The map has one entry per distinct name, so a name used twice needs one value.
		auto k = statement->named_param_map.size();
		if (k != bound.size()) {
			throw Refusal {StringUtil::Format("its text has %llu parameter placeholder(s) but %llu value(s) were "
			                                  "bound for it",
			                                  static_cast<unsigned long long>(k),
			                                  static_cast<unsigned long long>(bound.size()))};
		}
		if (!scan.first_bad_number.empty()) {
			throw Refusal {"it writes the parameter placeholder '$" + scan.first_bad_number +
			               "', which the Brevora server's parser does not accept; a number must be 1-based, without "
			               "a leading zero, and at most nine digits"};
		}
		// Each bare '?' is a parameter of its own, so the two counts must be equal. With "$"
		// placeholders alone the bare count is zero and this does not apply.
		if (scan.bare_count != 0 && scan.bare_count != k) {
			throw Refusal {"the '?' it writes and the parameter placeholders DuckDB found in it do not match (a "
			               "statement may not mix '?' with '$' placeholders)"};
		}
		vector<KeptParameter> kept;
		bool all_digits = true;
		for (auto &parameter : statement->named_param_map) {
			// Together with the equal counts above, finding each name here means that no bound
			// value is left over, and that the later lookup by name cannot miss.
			if (bound.find(parameter.first) == bound.end()) {
				throw Refusal {"no value was bound for its '" + parameter.first + "' parameter placeholder"};
			}
			kept.push_back({parameter.first, parameter.second, 0});
			all_digits = all_digits && IsAllDigits(parameter.first);
		}
		// The map gives no useful order, so the engine's index supplies one. Named placeholders
		// keep this order to the end.
		std::sort(kept.begin(), kept.end(),
		          [](const KeptParameter &a, const KeptParameter &b) { return a.index < b.index; });
		string send_text = text;
		if (all_digits && scan.bare_count == 0) {
			for (idx_t j = 0; j < kept.size(); j++) {
				// For "$1, $3" the second entry has index 3 where 2 is due. Values without names
				// are matched by position, so a gap would shift them.
				if (kept[j].index != j + 1) {
					throw Refusal {"its positional parameter placeholders are not numbered 1.." + std::to_string(k) +
					               " without gaps"};
				}
			}
		} else if (scan.bare_count != 0) {
			NumberByTextOrder(context, text, *statement, scan.bare_count, kept, send_text);
		}
		vector<BrevoraQueryParameter> parameters;
		for (auto &entry : kept) {
			auto &value = bound.find(entry.name)->second;
			BrevoraQueryParameter parameter;
			if (!TryFederationTypeToString(value.type(), parameter.data_type)) {
				throw Refusal {"one of its parameter values is a " + value.type().ToString() +
				               ", which the federation type vocabulary cannot state"};
			}
			// The engine names bare '?' by number too, so these also go without a name. Otherwise
			// the statement's spelling is used: "$Name" stays "Name" even when the value was bound
			// as "name".
			parameter.name = all_digits ? string() : entry.name;
			// A NULL is told by the flag and still carries its type; its text stays empty.
			parameter.is_null = value.IsNull();
			if (!parameter.is_null) {
				parameter.value = value.ToString();
			}
			parameters.push_back(std::move(parameter));
		}
		// The caller's outputs are replaced only once each value has been described, so a refusal
		// halfway leaves no partial list.
		out_text = send_text;
		out_parameters = std::move(parameters);
		return true;
	} catch (Refusal &refusal) {
		out_text = text;
		out_parameters.clear();
		reason = refusal.reason;
		return false;
	}
}

} // namespace duckdb
