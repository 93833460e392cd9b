/*
 * Checks the connection's statement state on an in-memory database, partly by calling its hooks
 * and accessors directly and partly by running real statements, whose begin and end reach the
 * state through the engine. The recurring question is what each edge drops: the end of a statement
 * empties the text, parameters, summaries and view map, while the views read and the protected
 * mark stay until the next one begins.
 */
#include "write/brevora_client_state.hpp"
#include "write/brevora_rebind_request.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/execution/physical_operator.hpp"
#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/prepared_statement_data.hpp"
#include "duckdb/parser/parsed_data/create_scalar_function_info.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// Members are built in this order: the connection needs the database, and context borrows from the
// connection. The state is absent when a test starts, so each test chooses how it comes to exist.
class ClientStateTest : public ::testing::Test {
protected:
	DuckDB db {nullptr};
	Connection con {db};
	ClientContext &context = *con.context;

	// Looks in the registry directly, because GetClientState would create the missing state and
	// hide the answer.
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
	EXPECT_TRUE(state->TakeStatementSummary().created_late);
	EXPECT_FALSE(state->TakeStatementSummary().created_late) << "taking clears it";
	EXPECT_TRUE(ReadsProtectedRelation(context));

	// Removing the state puts the connection back to having none. EnsureClientState then makes it
	// first, so GetClientState finds an unmarked one instead of creating a marked one.
	context.registered_state->Remove(BrevoraClientState::STATE_KEY);
	EnsureClientState(context);
	EXPECT_FALSE(GetClientState(context)->TakeStatementSummary().created_late);

	context.registered_state->Remove(BrevoraClientState::STATE_KEY);
	case_insensitive_map_t<BoundParameterData> values;
	values["1"] = BoundParameterData(Value::INTEGER(5));
	CaptureStatementParameters(context, &values);
	EXPECT_TRUE(GetClientState(context)->TakeStatementSummary().created_late) << "made by the parameter capture";

	ASSERT_FALSE(con.Query("SELECT 1")->HasError());
	auto late = GetClientState(context);
	// Set between two statements: the second query's begin and end both run before the flag is
	// read, so neither may clear it.
	late->MarkCreatedLate();
	ASSERT_FALSE(con.Query("SELECT 1")->HasError());
	EXPECT_TRUE(late->TakeStatementSummary().created_late) << "survives the begin and end of statements";
}

TEST_F(ClientStateTest, SummarySlotsAreTakenOnceAndEmptiedAtStatementEdges) {
	EnsureClientState(context);
	auto state = GetClientState(context);
	auto &catalog = Catalog::GetSystemCatalog(context);
	CatalogEntry cached(CatalogType::VIEW_ENTRY, "v", 0);

	// Filled first, so that the null found below shows StorePlanningSummary clearing the map.
	PutStatementView(context, catalog, cached, cached);
	BrevoraStatementSummary summary;
	summary.inspected = true;
	summary.reads_foreign_relation = true;
	state->StorePlanningSummary(summary);
	EXPECT_EQ(GetStatementView(context, catalog, cached), nullptr) << "the binding pass ended with planning";
	// Changed after the first store, so has_parameters tells the slots apart: false in the
	// planning copy, true in the write copy.
	summary.has_parameters = true;
	state->StoreWriteStatementSummary(summary);

	auto taken = state->TakeStatementSummary();
	EXPECT_TRUE(taken.summary.inspected);
	EXPECT_TRUE(taken.summary.reads_foreign_relation);
	EXPECT_FALSE(taken.summary.has_parameters);
	EXPECT_FALSE(state->TakeStatementSummary().summary.inspected) << "moved out";
	EXPECT_TRUE(state->GetWriteStatementSummary().has_parameters);
	EXPECT_TRUE(state->GetWriteStatementSummary().inspected) << "reading leaves it";

	state->StorePlanningSummary(summary);
	state->StoreWriteStatementSummary(summary);
	// Calling the hook directly tests the end of a statement alone; the query further down runs
	// begin and end together.
	state->QueryEnd(context, nullptr);
	EXPECT_FALSE(state->TakeStatementSummary().summary.inspected);
	EXPECT_FALSE(state->GetWriteStatementSummary().inspected);

	// A summary left by an earlier statement never reaches the next one.
	state->StorePlanningSummary(summary);
	state->StoreWriteStatementSummary(summary);
	ASSERT_FALSE(con.Query("SELECT 1")->HasError());
	EXPECT_FALSE(state->TakeStatementSummary().summary.inspected);
	EXPECT_FALSE(state->GetWriteStatementSummary().inspected);
}

TEST_F(ClientStateTest, StatementRoadKeepsWhatOutlivesTheStatement) {
	EnsureClientState(context);
	auto state = GetClientState(context);
	auto &catalog = Catalog::GetSystemCatalog(context);
	CatalogEntry cached(CatalogType::VIEW_ENTRY, "v", 0);
	CatalogEntry chosen(CatalogType::VIEW_ENTRY, "v2", 0);

	// The first two share all three ids, so the second is dropped with its SQL; the third differs
	// in view id, which leaves two entries.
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

// A stand-in for the extension operators that need a fresh bind at each execution.
class AskingOperator : public PhysicalOperator, public BrevoraRebindingOperator {
public:
	// The EXTENSION type matters: PlanAsksForRebind tests it before casting to the rebinding
	// interface, so with another type AsksForRebind would not be called.
	AskingOperator(PhysicalPlan &plan, bool asks)
	    : PhysicalOperator(plan, PhysicalOperatorType::EXTENSION, {LogicalType::INTEGER}, 1), asks(asks) {
	}
	bool AsksForRebind(ClientContext &) override {
		return asks;
	}
	bool asks;
};

class PlainOperator : public PhysicalOperator {
public:
	// Lacks the rebinding interface, so it only gives the plan depth: the walk must pass through
	// it to its children.
	PlainOperator(PhysicalPlan &plan, PhysicalOperatorType type)
	    : PhysicalOperator(plan, type, {LogicalType::INTEGER}, 1) {
	}
};

TEST_F(ClientStateTest, PreparedPlansAskForARebindWhenAnOperatorAnywhereAsks) {
	EnsureClientState(context);
	auto state = GetClientState(context);
	// The tree is a projection over a quiet extension operator and a filter, with the operator
	// under test beneath the filter. With deep_asks true the walk gets false from the left child
	// and must go on to the right to find it.
	auto build = [](bool deep_asks) {
		auto prepared = make_shared_ptr<PreparedStatementData>(StatementType::INSERT_STATEMENT);
		prepared->physical_plan = make_uniq<PhysicalPlan>(Allocator::DefaultAllocator());
		auto &plan = *prepared->physical_plan;
		auto &root = plan.Make<PlainOperator>(PhysicalOperatorType::PROJECTION);
		auto &left = plan.Make<AskingOperator>(false);
		auto &right = plan.Make<PlainOperator>(PhysicalOperatorType::FILTER);
		right.children.push_back(plan.Make<AskingOperator>(deep_asks));
		root.children.push_back(left);
		root.children.push_back(right);
		plan.SetRoot(root);
		return prepared;
	};
	case_insensitive_map_t<BoundParameterData> values;
	values["Name"] = BoundParameterData(Value("x"));
	PendingQueryParameters parameters;
	// Only the address is stored, so values must stay alive as long as parameters is used.
	parameters.parameters = &values;

	auto asking = build(true);
	PreparedStatementCallbackInfo info(*asking, parameters);
	EXPECT_EQ(state->OnExecutePrepared(context, info, RebindQueryInfo::DO_NOT_REBIND),
	          RebindQueryInfo::ATTEMPT_TO_REBIND);
	auto captured = GetStatementParameters(context);
	ASSERT_EQ(captured.size(), 1u);
	EXPECT_EQ(captured["NAME"].ToString(), "x") << "names compare without case";

	// A whole statement in between releases the captured values, so the empty map below comes from
	// the quiet call.
	ASSERT_FALSE(con.Query("SELECT 1")->HasError());
	auto quiet = build(false);
	PreparedStatementCallbackInfo quiet_info(*quiet, parameters);
	EXPECT_EQ(state->OnExecutePrepared(context, quiet_info, RebindQueryInfo::DO_NOT_REBIND),
	          RebindQueryInfo::DO_NOT_REBIND);
	EXPECT_TRUE(GetStatementParameters(context).empty()) << "no new bind follows, so nothing is taken";
	EXPECT_EQ(state->OnExecutePrepared(context, quiet_info, RebindQueryInfo::ATTEMPT_TO_REBIND),
	          RebindQueryInfo::DO_NOT_REBIND)
	    << "the engine's own decision is not echoed";
	EXPECT_EQ(GetStatementParameters(context).size(), 1u) << "but the bind it asked for gets the values";

	// EXECUTE run as SQL reaches the state through the engine's other rebind hook.
	BindPreparedStatementCallbackInfo sql_execute {*asking, &values};
	EXPECT_EQ(state->OnRebindPreparedStatement(context, sql_execute, RebindQueryInfo::DO_NOT_REBIND),
	          RebindQueryInfo::ATTEMPT_TO_REBIND);
	BindPreparedStatementCallbackInfo quiet_sql_execute {*quiet, &values};
	EXPECT_EQ(state->OnRebindPreparedStatement(context, quiet_sql_execute, RebindQueryInfo::DO_NOT_REBIND),
	          RebindQueryInfo::DO_NOT_REBIND);

	// Has no physical plan to walk, and the hook must answer without one.
	auto planless = make_shared_ptr<PreparedStatementData>(StatementType::SELECT_STATEMENT);
	PreparedStatementCallbackInfo planless_info(*planless, parameters);
	EXPECT_EQ(state->OnExecutePrepared(context, planless_info, RebindQueryInfo::DO_NOT_REBIND),
	          RebindQueryInfo::DO_NOT_REBIND);
}

// Reads the connection's statement parameters while the statement executes.
static void ProbeParameters(DataChunk &args, ExpressionState &state, Vector &result) {
	// Copied into an ordered map because the source is unordered; parameters b=2 and a=1 give
	// a=1,b=2.
	std::map<string, string> sorted;
	for (auto &entry : GetStatementParameters(state.GetContext())) {
		sorted[entry.first] = entry.second.ToString();
	}
	string text;
	for (auto &entry : sorted) {
		text += (text.empty() ? "" : ",") + entry.first + "=" + entry.second;
	}
	// One constant value serves every row of the chunk; AddString copies the text into the vector,
	// since the local string is gone after return.
	result.SetVectorType(VectorType::CONSTANT_VECTOR);
	ConstantVector::GetData<string_t>(result)[0] = StringVector::AddString(result, text);
}

// The marker for no rows differs from an empty string, which is the expected value when no
// parameters were captured.
static string FirstValue(QueryResult &result) {
	auto chunk = result.Fetch();
	return chunk && chunk->size() > 0 ? chunk->GetValue(0, 0).ToString() : string("<no rows>");
}

TEST_F(ClientStateTest, ExecutionValuesReachTheStateWhenTheStatementIsBoundAgain) {
	EnsureClientState(context);
	ScalarFunction probe("params_probe", {}, LogicalType::VARCHAR, ProbeParameters);
	// A volatile function is not folded to a constant while planning, so the probe runs during
	// execution, when the parameters should be there.
	probe.stability = FunctionStability::VOLATILE;
	CreateScalarFunctionInfo info(probe);
	// Changing the catalog needs an active transaction, and the commit makes the function visible
	// to the statements below.
	con.BeginTransaction();
	Catalog::GetSystemCatalog(context).CreateFunction(context, info);
	con.Commit();

	// An untyped parameter makes the engine bind the statement again with the values.
	auto untyped = con.Prepare("SELECT params_probe(), $1");
	ASSERT_FALSE(untyped->HasError()) << untyped->GetError();
	auto result = untyped->Execute(Value::INTEGER(7));
	ASSERT_FALSE(result->HasError()) << result->GetError();
	EXPECT_EQ(FirstValue(*result), "1=7");

	// The cast fixes the parameter's type at prepare time, so the plan is reused as it is and the
	// probe finds an empty map.
	auto typed = con.Prepare("SELECT params_probe(), $1::INTEGER");
	result = typed->Execute(Value::INTEGER(7));
	ASSERT_FALSE(result->HasError()) << result->GetError();
	EXPECT_EQ(FirstValue(*result), "") << "no new bind, no values";

	ASSERT_FALSE(con.Query("PREPARE p AS SELECT params_probe(), $name")->HasError());
	result = con.Query("EXECUTE p(name := 'z')");
	ASSERT_FALSE(result->HasError()) << result->GetError();
	EXPECT_EQ(FirstValue(*result), "name=z");
	EXPECT_TRUE(GetStatementParameters(context).empty()) << "released when the statement ended";
}

} // namespace
} // namespace duckdb
