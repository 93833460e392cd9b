/*
 * Checks how a refused scan is explained, in two steps tested apart: three flags are reduced to
 * one blocking reason, and a reason, together with the relation and its routing class, becomes the
 * text a user reads. Each test walks a table of literal cases, so neither opens a database or
 * contacts a server.
 */
#include "write/brevora_scan_refusal.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(ScanRefusal, ReportsTheFirstReasonInTheCatalogsOwnOrder) {
	struct Case {
		// The polarities differ: false blocks local execution in the first two flags, true blocks
		// it in the third. With true, false, true both storage and setting block, and storage is
		// reported.
		bool policy_allows, presigns, setting_on;
		BrevoraLocalExecutionBlock expected;
	} cases[] = {
	    {true, true, false, BrevoraLocalExecutionBlock::NONE},
	    {true, true, true, BrevoraLocalExecutionBlock::SESSION_SETTING},
	    {true, false, true, BrevoraLocalExecutionBlock::STORAGE_CANNOT_PRESIGN},
	    {false, false, true, BrevoraLocalExecutionBlock::SERVER_POLICY},
	    {false, true, false, BrevoraLocalExecutionBlock::SERVER_POLICY},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ChooseLocalExecutionBlock(c.policy_allows, c.presigns, c.setting_on), c.expected)
		    << c.policy_allows << c.presigns << c.setting_on;
	}
}

// Class 2 rows carry NONE because the row-level policy is itself the reason; the SET hint belongs
// to SESSION_SETTING alone.
TEST(ScanRefusal, NamesTheRelationAndOffersTheSettingOnlyWhereItHelps) {
	struct Case {
		bool is_view;
		int routing_class;
		BrevoraLocalExecutionBlock block;
		const char *expected;
	} cases[] = {
	    {false, 2, BrevoraLocalExecutionBlock::NONE,
	     "Brevora table \"orders\" is protected by a row-level policy for your active role, so it must be read "
	     "through the Brevora server, which this build of the brevora extension cannot do yet."},
	    {true, 2, BrevoraLocalExecutionBlock::NONE,
	     "Brevora view \"orders\" can only be read through the Brevora server, which this build of the brevora "
	     "extension cannot do yet."},
	    {false, 1, BrevoraLocalExecutionBlock::SESSION_SETTING,
	     "Brevora table \"orders\" must be read through the Brevora server because brevora_disable_local_execution "
	     "is on, which this build of the brevora extension cannot do yet. SET brevora_disable_local_execution = "
	     "false to read it locally."},
	    {false, 1, BrevoraLocalExecutionBlock::SERVER_POLICY,
	     "Brevora table \"orders\" must be read through the Brevora server because the server's policy does not "
	     "allow local execution, which this build of the brevora extension cannot do yet."},
	    {false, 1, BrevoraLocalExecutionBlock::STORAGE_CANNOT_PRESIGN,
	     "Brevora table \"orders\" must be read through the Brevora server because its catalog's storage cannot "
	     "presign URLs, which this build of the brevora extension cannot do yet."},
	};
	for (auto &c : cases) {
		// The whole text is compared, so any rewording must be repeated in the table.
		EXPECT_EQ(ServerScanRefusalMessage("orders", c.is_view, c.routing_class, c.block), c.expected);
	}
}

} // namespace
} // namespace duckdb
