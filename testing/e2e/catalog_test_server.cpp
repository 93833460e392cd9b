/*
 * Runs an HTTPS server on the loopback address from a background thread and answers catalog
 * requests out of plain in-memory vectors. The test thread seeds that state through the setters
 * while request handlers read and change it, so both sides take one mutex. A request first meets
 * the pre-routing handler, which runs the test's hook and checks the token, then a route handler,
 * then the post-routing handler, which records it. Construction makes the certificate, registers
 * routes, binds the port and starts listening, in that order.
 */
#include "catalog_test_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace brevora_test {

using json = nlohmann::json;

// A non-empty `data_type` wins over `type`, and an entry carries just one of them. `data_type`
// holds serialized JSON, so it is parsed to go out as a nested value and not as a quoted string.
static json ColumnsJson(const std::vector<ServedColumn> &columns) {
	json list = json::array();
	for (auto &column : columns) {
		json entry = {{"name", column.name}};
		if (column.data_type.empty()) {
			entry["type"] = column.type;
		} else {
			entry["data_type"] = json::parse(column.data_type);
		}
		if (!column.description.empty()) {
			entry["description"] = column.description;
		}
		list.push_back(entry);
	}
	return list;
}

// Reads just the name and the structured type; `type` and `description` keep their empty defaults.
// Anything but an array, including the null of an absent key, gives no columns.
static std::vector<ServedColumn> ColumnsFromJson(const json &list) {
	std::vector<ServedColumn> columns;
	if (!list.is_array()) {
		return columns;
	}
	for (auto &entry : list) {
		ServedColumn column;
		column.name = entry.value("name", "");
		// `entry` is const, and operator[] on a const JSON object must not be given an absent key,
		// so the key is tested first.
		if (entry.contains("data_type")) {
			column.data_type = entry["data_type"].dump();
		}
		columns.push_back(column);
	}
	return columns;
}

// View 101 at revision 1 gives "v101-1", and "v101-2" after one PUT. The quotes are part of the
// value, so a client has to send them back to match.
static std::string ViewEtag(const ServedView &view) {
	return "\"v" + std::to_string(view.id) + "-" + std::to_string(view.revision) + "\"";
}

CatalogTestServer::CatalogTestServer() {
	// mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
	// not a pointer to a literal.
	char pattern[] = "/tmp/brevora-attach-test-XXXXXX";
	dir = mkdtemp(pattern);
	cert = dir + "/cert.pem";
	key = dir + "/key.pem";
	std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
	                      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
	                      " > /dev/null 2>&1";
	if (std::system(command.c_str()) != 0) {
		throw std::runtime_error("openssl could not make a test certificate");
	}
	server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
	// Handlers are registered before the listening thread starts, so no request meets a
	// half-filled route table. Binding is a separate step on this thread because Endpoint() needs
	// `port`.
	Install();
	port = server->bind_to_any_port("127.0.0.1");
	thread = std::thread([this] { server->listen_after_bind(); });
	// Waiting here lets a test connect right after construction.
	while (!server->is_running()) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

CatalogTestServer::~CatalogTestServer() {
	// stop() makes listen_after_bind() return, which ends the thread; joining first would wait
	// forever. The thread has to end before the members its handlers use are destroyed.
	server->stop();
	thread.join();
	std::system(("rm -rf " + dir).c_str());
}

std::string CatalogTestServer::Endpoint() const {
	return "https://127.0.0.1:" + std::to_string(port);
}

void CatalogTestServer::SetCatalogs(std::vector<std::string> names) {
	std::lock_guard<std::mutex> guard(lock);
	catalogs = std::move(names);
}

// Schemas, tables and views draw ids from one counter: starting at 100, a schema and then a table
// get 100 and 101. A name already in use is not refused.
long long CatalogTestServer::AddSchema(const std::string &name) {
	std::lock_guard<std::mutex> guard(lock);
	ServedSchema schema;
	schema.id = next_id++;
	schema.name = name;
	schemas.push_back(schema);
	return schema.id;
}

// The reference points into the vector and is valid while the caller holds the lock and adds or
// removes no schema. The first match wins; an unknown name throws, so a schema must be added
// before its tables and views.
static ServedSchema &SchemaNamed(std::vector<ServedSchema> &schemas, const std::string &name) {
	for (auto &schema : schemas) {
		if (schema.name == name) {
			return schema;
		}
	}
	throw std::runtime_error("no served schema " + name);
}

long long CatalogTestServer::AddTable(const std::string &schema, const std::string &name,
                                      std::vector<ServedColumn> columns, const std::string &description) {
	std::lock_guard<std::mutex> guard(lock);
	ServedTable table;
	table.id = next_id++;
	table.name = name;
	table.columns = std::move(columns);
	table.description = description;
	SchemaNamed(schemas, schema).tables.push_back(table);
	return table.id;
}

long long CatalogTestServer::AddView(const std::string &schema, const std::string &name, const std::string &sql,
                                     std::vector<ServedColumn> columns) {
	std::lock_guard<std::mutex> guard(lock);
	ServedView view;
	view.id = next_id++;
	view.name = name;
	view.sql = sql;
	view.columns = std::move(columns);
	SchemaNamed(schemas, schema).views.push_back(view);
	return view.id;
}

void CatalogTestServer::SetAcceptedToken(const std::string &token) {
	std::lock_guard<std::mutex> guard(lock);
	accepted_token = token;
}

void CatalogTestServer::SetRequestHook(std::function<void(const JournalEntry &)> hook) {
	std::lock_guard<std::mutex> guard(lock);
	request_hook = std::move(hook);
}

std::vector<JournalEntry> CatalogTestServer::Journal() {
	std::lock_guard<std::mutex> guard(lock);
	return journal;
}

void CatalogTestServer::ClearJournal() {
	std::lock_guard<std::mutex> guard(lock);
	journal.clear();
}

int CatalogTestServer::Count(const std::string &method, const std::string &path) {
	std::lock_guard<std::mutex> guard(lock);
	int count = 0;
	for (auto &entry : journal) {
		if (entry.method == method && entry.path == path) {
			count++;
		}
	}
	return count;
}

// Takes no lock: the mutex is not recursive and the handlers that call this already hold it. The
// pointer is good only until the lock is released or `schemas` changes.
ServedSchema *CatalogTestServer::FindSchema(long long id) {
	for (auto &schema : schemas) {
		if (schema.id == id) {
			return &schema;
		}
	}
	return nullptr;
}

static void Reply(httplib::Response &response, int status, const json &body) {
	response.status = status;
	response.set_content(body.dump(), "application/json");
}

void CatalogTestServer::Install() {
	server->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
		JournalEntry entry {request.method, request.path, request.body, request.get_header_value("Authorization"),
		                    request.get_header_value("If-None-Match")};
		// The hook is copied under the lock and called after its release, so it may call AddTable
		// or other locking methods without deadlock. Its changes are in place for the token check
		// and the route handler. The body has not been read at this stage, so `entry.body` is
		// empty.
		std::function<void(const JournalEntry &)> hook;
		{
			std::lock_guard<std::mutex> guard(lock);
			hook = request_hook;
		}
		if (hook) {
			hook(entry);
		}
		std::lock_guard<std::mutex> guard(lock);
		// The whole header is compared: with the token abc, only `Bearer abc` passes. Handled ends
		// the request with this 401, so no route handler runs.
		if (!accepted_token.empty() && request.get_header_value("Authorization") != "Bearer " + accepted_token) {
			Reply(response, 401, {{"code", "UNAUTHENTICATED"}, {"message", "token rejected"}});
			return httplib::Server::HandlerResponse::Handled;
		}
		return httplib::Server::HandlerResponse::Unhandled;
	});
	// The journal is written after routing, when the body has been read, and before the answer is
	// sent, so a client that has its answer finds its request in the journal.
	server->set_post_routing_handler([this](const httplib::Request &request, httplib::Response &) {
		std::lock_guard<std::mutex> guard(lock);
		journal.push_back({request.method, request.path, request.body, request.get_header_value("Authorization"),
		                   request.get_header_value("If-None-Match")});
	});
	server->Get("/federation/policy", [](const httplib::Request &, httplib::Response &response) {
		Reply(response, 200, {{"local_execution", "allowed"}, {"local_result_cache", "allowed"}});
	});
	server->Get("/auth/me/identity", [](const httplib::Request &, httplib::Response &response) {
		Reply(response, 404, {{"message", "no identity endpoint"}});
	});
	server->Get("/federation/catalogs", [this](const httplib::Request &, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		json list = json::array();
		for (size_t i = 0; i < catalogs.size(); i++) {
			list.push_back({{"id", i + 1}, {"name", catalogs[i]}, {"type", "managed"}});
		}
		Reply(response, 200, list);
	});
	// matches[1] is the catalog id, matches[2] the schema id and, in longer paths built on this
	// one, matches[3] the table or view id. No handler reads matches[1], so each catalog id shows
	// the same schemas.
	const std::string schemas_path = R"(/federation/catalogs/(\d+)/schemas)";
	server->Get(schemas_path, [this](const httplib::Request &, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		json list = json::array();
		for (auto &schema : schemas) {
			list.push_back({{"id", schema.id}, {"name", schema.name}});
		}
		Reply(response, 200, list);
	});
	server->Post(schemas_path, [this](const httplib::Request &request, httplib::Response &response) {
		// Parsed before the lock is taken, so a malformed body throws without touching the model
		// or holding up other threads.
		auto body = json::parse(request.body);
		std::lock_guard<std::mutex> guard(lock);
		ServedSchema schema;
		schema.id = next_id++;
		schema.name = body.value("name", "");
		schemas.push_back(schema);
		Reply(response, 201, {{"id", schema.id}, {"name", schema.name}});
	});
	server->Delete(schemas_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto id = std::stoll(request.matches[2]);
		for (auto it = schemas.begin(); it != schemas.end(); ++it) {
			if (it->id == id) {
				// Tables and views are stored inside the schema and go with it. erase()
				// invalidates `it`, hence the immediate return.
				schemas.erase(it);
				response.status = 204;
				return;
			}
		}
		Reply(response, 404, {{"message", "no such schema"}});
	});
	const std::string tables_path = schemas_path + R"(/(\d+)/tables)";
	server->Get(tables_path, [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		if (!schema) {
			return Reply(response, 404, {{"message", "no such schema"}});
		}
		json list = json::array();
		for (auto &table : schema->tables) {
			json entry = {{"id", table.id}, {"name", table.name}, {"columns", ColumnsJson(table.columns)}};
			if (!table.description.empty()) {
				entry["description"] = table.description;
			}
			list.push_back(entry);
		}
		Reply(response, 200, list);
	});
	server->Post(tables_path, [this](const httplib::Request &request, httplib::Response &response) {
		auto body = json::parse(request.body);
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		if (!schema) {
			return Reply(response, 404, {{"message", "no such schema"}});
		}
		ServedTable table;
		table.id = next_id++;
		table.name = body.value("name", "");
		// operator[] on this non-const object yields null for an absent key, which ColumnsFromJson
		// turns into an empty list.
		table.columns = ColumnsFromJson(body["columns"]);
		schema->tables.push_back(table);
		Reply(response, 201, {{"id", table.id}, {"current_snapshot_id", 0}});
	});
	server->Delete(tables_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		auto id = std::stoll(request.matches[3]);
		if (schema) {
			for (auto it = schema->tables.begin(); it != schema->tables.end(); ++it) {
				if (it->id == id) {
					schema->tables.erase(it);
					response.status = 204;
					return;
				}
			}
		}
		Reply(response, 404, {{"message", "no such table"}});
	});
	// Applies the parts of the body in a fixed order: rename, added columns, dropped columns,
	// table comment, column comments. One request can thus add a column and comment on it. An
	// absent key skips its part.
	server->Patch(tables_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		auto body = json::parse(request.body);
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		auto id = std::stoll(request.matches[3]);
		ServedTable *table = nullptr;
		// A named empty vector stands in for a missing schema. Both branches of the conditional
		// are then lvalues of one type, so the loop walks the stored tables themselves; a
		// temporary here would make it walk a copy and leave `table` dangling.
		std::vector<ServedTable> none;
		for (auto &candidate : schema ? schema->tables : none) {
			if (candidate.id == id) {
				table = &candidate;
			}
		}
		if (!table) {
			return Reply(response, 404, {{"message", "no such table"}});
		}
		if (body.contains("rename")) {
			table->name = body["rename"].value("to", table->name);
		}
		for (auto &column : ColumnsFromJson(body.value("add_columns", json::array()))) {
			table->columns.push_back(column);
		}
		for (auto &name : body.value("drop_columns", json::array())) {
			// Removes the first column of that name and stops, since erase() invalidates `it`. A
			// name the table does not have is passed over.
			for (auto it = table->columns.begin(); it != table->columns.end(); ++it) {
				if (it->name == name.get<std::string>()) {
					table->columns.erase(it);
					break;
				}
			}
		}
		if (body.contains("set_comment")) {
			// A value that is null, absent or otherwise not a string clears the description, and
			// the listing then omits it.
			auto &value = body["set_comment"]["value"];
			table->description = value.is_string() ? value.get<std::string>() : "";
		}
		if (body.contains("set_column_comments")) {
			for (auto &comment : body["set_column_comments"].items()) {
				for (auto &column : table->columns) {
					if (column.name == comment.key()) {
						auto &value = comment.value();
						column.description = value.is_string() ? value.get<std::string>() : "";
					}
				}
			}
		}
		Reply(response, 200, {{"id", table->id}});
	});
	const std::string views_path = schemas_path + R"(/(\d+)/views)";
	server->Get(views_path, [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		if (!schema) {
			return Reply(response, 404, {{"message", "no such schema"}});
		}
		json list = json::array();
		// The listing leaves out `sql`; a client gets it, with the ETag, from the single-view
		// route below.
		for (auto &view : schema->views) {
			list.push_back({{"id", view.id}, {"name", view.name}, {"columns", ColumnsJson(view.columns)}});
		}
		Reply(response, 200, list);
	});
	server->Get(views_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		auto id = std::stoll(request.matches[3]);
		std::vector<ServedView> none;
		for (auto &view : schema ? schema->views : none) {
			if (view.id != id) {
				continue;
			}
			auto etag = ViewEtag(view);
			// Set before the comparison so that the 304 carries the tag too.
			response.set_header("ETag", etag);
			if (request.get_header_value("If-None-Match") == etag) {
				response.status = 304;
				return;
			}
			Reply(response, 200,
			      {{"id", view.id}, {"name", view.name}, {"sql", view.sql}, {"columns", ColumnsJson(view.columns)}});
			return;
		}
		Reply(response, 404, {{"message", "no such view"}});
	});
	server->Post(views_path, [this](const httplib::Request &request, httplib::Response &response) {
		auto body = json::parse(request.body);
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		if (!schema) {
			return Reply(response, 404, {{"message", "no such schema"}});
		}
		ServedView view;
		view.id = next_id++;
		view.name = body.value("name", "");
		view.sql = body.value("sql", "");
		view.columns = ColumnsFromJson(body["columns"]);
		schema->views.push_back(view);
		Reply(response, 201, {{"id", view.id}});
	});
	server->Put(views_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		auto body = json::parse(request.body);
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		auto id = std::stoll(request.matches[3]);
		std::vector<ServedView> none;
		for (auto &view : schema ? schema->views : none) {
			if (view.id == id) {
				// Both fields are replaced outright: a body without `sql` stores an empty string,
				// one without `columns` an empty list. The name stays as it was.
				view.sql = body.value("sql", "");
				view.columns = ColumnsFromJson(body["columns"]);
				// Changes the ETag, so a client holding the old tag gets a full 200 on its next
				// GET, even if the content is the same.
				view.revision++;
				return Reply(response, 200, {{"id", view.id}});
			}
		}
		Reply(response, 404, {{"message", "no such view"}});
	});
	server->Delete(views_path + R"(/(\d+))", [this](const httplib::Request &request, httplib::Response &response) {
		std::lock_guard<std::mutex> guard(lock);
		auto schema = FindSchema(std::stoll(request.matches[2]));
		auto id = std::stoll(request.matches[3]);
		if (schema) {
			// With an unknown schema this loop is skipped and the 404 is the same as for an
			// unknown view.
			for (auto it = schema->views.begin(); it != schema->views.end(); ++it) {
				if (it->id == id) {
					schema->views.erase(it);
					response.status = 204;
					return;
				}
			}
		}
		Reply(response, 404, {{"message", "no such view"}});
	});
}

} // namespace brevora_test
