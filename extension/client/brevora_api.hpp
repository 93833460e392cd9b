//===----------------------------------------------------------------------===//
// BrevoraApi: one method per endpoint of the server's federation interface, over a client it
// does not own. Each method builds its request, sends it through the pipeline and reads the
// answer into typed records; statuses it does not handle become the server errors.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_policy_records.hpp"
#include "client/brevora_query_run.hpp"
#include "client/brevora_records.hpp"
#include "client/brevora_request.hpp"
#include "duckdb.hpp"

#include <optional>

namespace duckdb {

class BrevoraClient;
class ClientContext;

class BrevoraApi {
public:
	explicit BrevoraApi(BrevoraClient &client) : client(&client) {
	}

	static constexpr int64_t DEFAULT_SIGN_BATCH = 900;
	static constexpr int64_t MAX_SIGN_PATHS = 1000000;
	static constexpr size_t HISTORY_TEXT_LIMIT = 100000;
	static constexpr size_t HISTORY_MESSAGE_LIMIT = 10000;

	// Policy, identity and catalog listing
	BrevoraPolicy GetPolicy();
	BrevoraIdentity GetIdentity();
	BrevoraIdentity ProbeIdentity();
	vector<BrevoraCatalogInfo> ListCatalogs();

	// Presigned object-storage transfers
	string DownloadPresignedUrl(const string &url);
	void UploadPresignedUrl(const string &url, const string &content);

	// Statement execution
	RunStatementResult RunStatement(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
	                                const vector<BrevoraQueryParameter> &parameters,
	                                const string &accepted_error_code);
	//! `changes_data`: the statement writes, so an answer lost after sending says it may have run.
	int64_t StreamQuery(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
	                    const BrevoraRowCallback &row_callback, const vector<BrevoraQueryParameter> &parameters,
	                    bool changes_data = false);

	// Catalog structure
	vector<BrevoraSchemaInfo> ListSchemas(int64_t catalog_id);
	BrevoraSchemaInfo CreateSchema(int64_t catalog_id, const string &name);
	bool DropSchema(int64_t catalog_id, int64_t schema_id);
	vector<BrevoraTableInfo> ListTables(int64_t catalog_id, int64_t schema_id);
	BrevoraTableChange CreateTable(int64_t catalog_id, int64_t schema_id, const string &name,
	                               const vector<BrevoraColumnInfo> &columns);
	bool DropTable(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	BrevoraTableChange AlterTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                              const vector<BrevoraColumnInfo> &add_columns, const vector<string> &drop_columns,
	                              const string &rename_from, const string &rename_to);
	BrevoraTableChange SetTableComment(int64_t catalog_id, int64_t schema_id, int64_t table_id, bool on_column,
	                                   const string &column_name, bool comment_is_null, const string &comment);
	vector<BrevoraViewSummary> ListViews(int64_t catalog_id, int64_t schema_id);
	BrevoraViewResponse GetView(int64_t catalog_id, int64_t schema_id, int64_t view_id, const string &validator);
	int64_t CreateView(int64_t catalog_id, int64_t schema_id, const string &name,
	                   const vector<BrevoraColumnInfo> &columns, const string &sql);
	int64_t ReplaceView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
	                    const vector<BrevoraColumnInfo> &columns, const string &sql);
	bool DropView(int64_t catalog_id, int64_t schema_id, int64_t view_id);

	// Snapshot and file signing
	BrevoraSnapshotResponse GetTableSnapshot(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                         const string &validator);
	vector<BrevoraSignedUrl> SignFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	                                   const vector<string> &paths, int64_t batch_limit,
	                                   optional_ptr<ClientContext> context);

	// Staging and commit
	BrevoraStagingResponse CreateStagingFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                          const string &intent, int64_t count);
	BrevoraCommitResult CommitTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                const string &staging_id, int64_t base_snapshot_id, const string &intent,
	                                const vector<BrevoraCommitFile> &files);

	// Query history
	int64_t StartQuery(int64_t catalog_id, const string &text);
	void FinishQuery(int64_t catalog_id, int64_t query_id, bool success, int64_t duration_ms, const string &message);

	BrevoraClient &GetClient() const {
		return *client;
	}

private:
	//! The affected-row count of a statement's NDJSON answer; raises for a cut or garbled answer.
	static RunStatementResult ReadAffectedRows(const BrevoraHttpResponse &response);

	BrevoraClient *client;
};

//! Helpers shared by the endpoint families.
string BrevoraCatalogPath(int64_t catalog_id);
string BrevoraSchemaPath(int64_t catalog_id, int64_t schema_id);
string BrevoraTablePath(int64_t catalog_id, int64_t schema_id, int64_t table_id);
//! Compact JSON with raw UTF-8. Invalid UTF-8 raises the JSON library's type error, or with
//! `replace_invalid` is written as U+FFFD.
string SerializeRequestBody(const BrevoraJson &body, bool replace_invalid = false);
//! A GET with "If-None-Match" set to the validator when it is not empty.
BrevoraRequest MakeConditionalGet(const string &path, const string &validator);

} // namespace duckdb
