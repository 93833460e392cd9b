/*
 * Examines one listed relation for names the engine cannot take and words the error for it; the
 * check returns the first problem as a clause that the refusal puts after "as the server lists
 * it".
 */
#include "catalog/brevora_listed_names.hpp"

#include "duckdb/common/case_insensitive_map.hpp"

namespace duckdb {

string ListedRelationProblem(const string &name, const vector<BrevoraColumnInfo> &columns) {
	if (name.empty()) {
		return "it has an empty name";
	}
	case_insensitive_set_t seen;
	for (auto &column : columns) {
		if (column.name.empty()) {
			return "it has a column with an empty name";
		}
		// The insert reports false when the name is already there ignoring case; for Amount,
		// amount the second spelling is named.
		if (!seen.insert(column.name).second) {
			return StringUtil::Format("it has two columns named \"%s\"", column.name);
		}
	}
	return string();
}

InvalidInputException ListedRelationRefusal(const string &kind, const string &schema, const string &name,
                                            const string &problem) {
	return InvalidInputException("Brevora %s \"%s.%s\" cannot be used: as the server lists it, %s. The other "
	                             "tables and views of the schema are not affected; fix its definition on the server.",
	                             kind, schema, name, problem);
}

} // namespace duckdb
