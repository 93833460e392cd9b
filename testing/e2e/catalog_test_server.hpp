// A scripted HTTPS catalog server for the ATTACH tests: an in-memory model of catalogs, schemas,
// tables and views that schema changes update, with a journal of every request it answered.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevora_test {

struct ServedColumn {
	std::string name;
	std::string type;
	std::string description;
	//! The structured type a client sent, echoed back as it came; empty for `type`.
	std::string data_type;
};

struct ServedTable {
	long long id = 0;
	std::string name;
	std::vector<ServedColumn> columns;
	std::string description;
};

struct ServedView {
	long long id = 0;
	std::string name;
	std::string sql;
	std::vector<ServedColumn> columns;
	int revision = 1;
};

struct ServedSchema {
	long long id = 0;
	std::string name;
	std::vector<ServedTable> tables;
	std::vector<ServedView> views;
};

struct JournalEntry {
	std::string method;
	std::string path;
	std::string body;
	std::string authorization;
	std::string if_none_match;
};

class CatalogTestServer {
public:
	CatalogTestServer();
	~CatalogTestServer();

	int Port() const {
		return port;
	}
	//! "https://127.0.0.1:<port>"
	std::string Endpoint() const;
	//! The certificate the secret's CA_BUNDLE names.
	const std::string &CertPath() const {
		return cert;
	}

	//! Catalog names the server lists, in order (ids 1, 2, ...). Default: one catalog "main".
	void SetCatalogs(std::vector<std::string> names);
	long long AddSchema(const std::string &name);
	long long AddTable(const std::string &schema, const std::string &name, std::vector<ServedColumn> columns,
	                   const std::string &description = "");
	long long AddView(const std::string &schema, const std::string &name, const std::string &sql,
	                  std::vector<ServedColumn> columns);
	//! Tokens accepted; empty means every token.
	void SetAcceptedToken(const std::string &token);

	//! Called for every request before it is answered, without the server's lock held.
	void SetRequestHook(std::function<void(const JournalEntry &)> hook);

	std::vector<JournalEntry> Journal();
	void ClearJournal();
	//! Requests in the journal whose method is `method` and whose path is `path` exactly.
	int Count(const std::string &method, const std::string &path);

private:
	void Install();
	ServedSchema *FindSchema(long long id);

	std::string dir;
	std::string cert;
	std::string key;
	std::unique_ptr<httplib::SSLServer> server;
	std::thread thread;
	int port = 0;

	std::mutex lock;
	std::vector<std::string> catalogs {"main"};
	std::vector<ServedSchema> schemas;
	std::vector<JournalEntry> journal;
	std::string accepted_token;
	std::function<void(const JournalEntry &)> request_hook;
	long long next_id = 100;
};

} // namespace brevora_test
