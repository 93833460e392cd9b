#include "write/brevora_client_state.hpp"

#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/main/client_context.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

class ClientStateTest : public ::testing::Test {
protected:
	DuckDB db {nullptr};
	Connection con {db};
	ClientContext &context = *con.context;

	bool HasState() {
		return context.registered_state->Get<BrevoraClientState>(BrevoraClientState::STATE_KEY) != nullptr;
	}
};

TEST_F(ClientStateTest, ReadersNeverCreateTheState) {
	EXPECT_EQ(GetStatementText(context), "");
	EXPECT_TRUE(GetViewsRead(context).empty());
	EXPECT_FALSE(ReadsProtectedRelation(context));
	EXPECT_TRUE(GetStatementParameters(context).empty());
	CatalogEntry cached(CatalogType::VIEW_ENTRY, "v", 0);
	EXPECT_EQ(GetStatementView(context, Catalog::GetSystemCatalog(context), cached), nullptr);
	EXPECT_FALSE(HasState());
}

TEST_F(ClientStateTest, StateMadeMidStatementIsMarkedLateButEnsuredStateIsNot) {
	MarkProtectedRelationRead(context);
	auto state = GetClientState(context);
	EXPECT_TRUE(state->TakeCreatedLate());
	EXPECT_FALSE(state->TakeCreatedLate()) << "taking clears it";
	EXPECT_TRUE(ReadsProtectedRelation(context));

	context.registered_state->Remove(BrevoraClientState::STATE_KEY);
	EnsureClientState(context);
	EXPECT_FALSE(GetClientState(context)->TakeCreatedLate());
}

TEST_F(ClientStateTest, StatementRoadKeepsWhatOutlivesTheStatement) {
	EnsureClientState(context);
	auto state = GetClientState(context);
	auto &catalog = Catalog::GetSystemCatalog(context);
	CatalogEntry cached(CatalogType::VIEW_ENTRY, "v", 0);
	CatalogEntry chosen(CatalogType::VIEW_ENTRY, "v2", 0);

	RecordViewRead(context, {1, 2, 3, "SELECT 1"});
	RecordViewRead(context, {1, 2, 3, "SELECT 2"});
	RecordViewRead(context, {1, 2, 4, "SELECT 3"});
	PutStatementView(context, catalog, cached, chosen);
	EXPECT_EQ(GetStatementView(context, catalog, cached).get(), &chosen);
	MarkProtectedRelationRead(context);
	state->QueryEnd(context, nullptr);

	auto views = GetViewsRead(context);
	ASSERT_EQ(views.size(), 2u) << "one entry per view, the first read kept";
	EXPECT_EQ(views[0].sql, "SELECT 1");
	EXPECT_EQ(views[1].view_id, 4);
	EXPECT_TRUE(ReadsProtectedRelation(context)) << "read after the statement ended";
	EXPECT_EQ(GetStatementView(context, catalog, cached), nullptr) << "the binding pass is over";

	// The next statement's begin starts afresh.
	ASSERT_FALSE(con.Query("SELECT 1")->HasError());
	EXPECT_TRUE(GetViewsRead(context).empty());
	EXPECT_FALSE(ReadsProtectedRelation(context));
	EXPECT_EQ(GetStatementText(context), "") << "emptied when the statement ended";
}

} // namespace
} // namespace duckdb
