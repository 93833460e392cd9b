/*
 * Checks which catalog ChooseCatalog returns and the exact text of its refusals, using lists built
 * in memory, so no server is needed. Listed makes the input, and RefusalOf turns a throw into text
 * that can be compared.
 */
#include "attach/brevora_storage_extension.hpp"

#include "client/brevora_policy_records.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

vector<BrevoraCatalogInfo> Listed(const vector<string> &names) {
	vector<BrevoraCatalogInfo> catalogs;
	for (auto &name : names) {
		BrevoraCatalogInfo info;
		// Ids count from 1 in list order, so an id tells which of two equal names was picked.
		info.id = int64_t(catalogs.size()) + 1;
		info.name = name;
		catalogs.push_back(info);
	}
	return catalogs;
}

string RefusalOf(const vector<BrevoraCatalogInfo> &catalogs, const string &wanted) {
	try {
		ChooseCatalog(catalogs, wanted);
	} catch (std::exception &ex) {
		// ErrorData unpacks the exception, leaving the bare message without its JSON wrapping.
		return ErrorData(ex).RawMessage();
	}
	return "no refusal";
}

TEST(ChooseCatalog, NamedByTheOptionIgnoringCaseOrTheOnlyOne) {
	auto listed = Listed({"main", "Other", "other"});
	// "Other" and "other" both match; id 2 shows that the earlier one wins.
	EXPECT_EQ(ChooseCatalog(listed, "OTHER").id, 2) << "the first listed of that name";
	EXPECT_EQ(ChooseCatalog(Listed({"solo"}), "").id, 1);
	EXPECT_EQ(RefusalOf(listed, "nope"),
	          "ATTACH brevora: Brevora catalog \"nope\" not found (or not visible to this principal).");
	EXPECT_EQ(RefusalOf(Listed({}), ""),
	          "ATTACH brevora: this principal has access to zero Brevora catalogs. Nothing to attach.");
	EXPECT_EQ(RefusalOf(Listed({"a", "b"}), ""), "ATTACH brevora: this principal has access to 2 Brevora catalogs; "
	                                             "specify which one via the CATALOG attach option.");
}

} // namespace
} // namespace duckdb
