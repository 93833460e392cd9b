/*
 * Registers the http(s) settings with the engine and reads them back when a file is opened. A read
 * goes through the opener if there is one and through the database otherwise, and an absent or
 * NULL value falls back to a default. ForOpen joins the two: with a client context, an open that
 * finds nothing kept reads the settings by name and stores them in a state object registered on
 * that context, from which later opens of the statement copy them. A mutex guards that object.
 */
#include "httpfs_settings.hpp"

#include "duckdb/common/file_opener.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/client_context_state.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/database.hpp"

namespace duckdb {

namespace {

constexpr const char *CA_CERT_FILE = "ca_cert_file";
constexpr const char *HTTP_RETRIES = "http_retries";
constexpr const char *HTTP_RETRY_WAIT_MS = "http_retry_wait_ms";
constexpr const char *HTTP_RETRY_BACKOFF = "http_retry_backoff";
constexpr const char *HTTP_TIMEOUT = "http_timeout";
constexpr const char *HTTP_KEEP_ALIVE = "http_keep_alive";

// An option that is already registered is left as it is, so a second Register on the same config
// neither replaces nor clashes with the first.
void AddOnce(DBConfig &config, const char *name, const char *description, const LogicalType &type, Value value) {
	if (config.extension_parameters.find(name) == config.extension_parameters.end()) {
		config.AddExtensionOption(name, description, type, std::move(value));
	}
}

constexpr const char *STATEMENT_SETTINGS_KEY = "httpfs_statement_settings";

// The settings one connection's current statement opens its files with. Forgotten when a
// statement begins and ends, so a value read before a SET is never used after it; opens of one
// statement on several threads share it.
class StatementSettings : public ClientContextState {
public:
	// Copies the settings out under the lock, so a caller never sees one half written. On false,
	// out is untouched and the caller has to read them itself.
	bool Get(HttpfsOpenSettings &out) {
		lock_guard<mutex> guard(lock);
		if (held) {
			out = settings;
		}
		return held;
	}
	// Two threads that both find nothing may each read and store. The later one overwrites the
	// earlier, and both have read within the same statement.
	void Keep(const HttpfsOpenSettings &read) {
		lock_guard<mutex> guard(lock);
		settings = read;
		held = true;
	}
	void QueryBegin(ClientContext &context) override {
		Forget();
	}
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override {
		Forget();
	}

private:
	// Clears the flag only. The old values stay in place, but Get does not hand them out until
	// Keep has replaced them.
	void Forget() {
		lock_guard<mutex> guard(lock);
		held = false;
	}

	mutex lock;
	bool held = false;
	HttpfsOpenSettings settings;
};

// NULL counts as not found, so callers can convert the value without a check of their own.
bool ReadSetting(optional_ptr<FileOpener> opener, DatabaseInstance &db, const char *name, Value &value) {
	auto found = opener ? FileOpener::TryGetCurrentSetting(opener, name, value) : db.TryGetCurrentSetting(name, value);
	return found && !value.IsNull();
}

} // namespace

void HttpfsSettings::Register(DBConfig &config) {
	AddOnce(config, CA_CERT_FILE,
	        "Path to a PEM file of certificate authorities trusted for https files, in place "
	        "of the system's trust store. Empty uses the system's trust store.",
	        LogicalType::VARCHAR, Value(""));
	// The registered defaults come from the same default-constructed struct that RetrySettings
	// starts from, so the two cannot drift apart.
	HttpRetrySettings defaults;
	AddOnce(config, HTTP_RETRIES,
	        "How many times a read of an http(s) file is sent again after a transient fault (408, 429, 5xx, a lost "
	        "or stalled connection, a cut body)",
	        LogicalType::UBIGINT, Value::UBIGINT(defaults.retries));
	AddOnce(config, HTTP_RETRY_WAIT_MS, "Milliseconds to wait before the first repetition of an http(s) read",
	        LogicalType::UBIGINT, Value::UBIGINT(defaults.retry_wait_ms));
	AddOnce(config, HTTP_RETRY_BACKOFF, "Factor by which each further wait between http(s) read repetitions grows",
	        LogicalType::FLOAT, Value::FLOAT(static_cast<float>(defaults.retry_backoff)));
	AddOnce(config, HTTP_TIMEOUT,
	        "Seconds an http(s) read may spend connecting or receiving nothing before it is given up; 0 sets no "
	        "bound",
	        LogicalType::UBIGINT, Value::UBIGINT(defaults.timeout_seconds));
	AddOnce(config, HTTP_KEEP_ALIVE, "Keep http(s) connections open for the next request", LogicalType::BOOLEAN,
	        Value::BOOLEAN(defaults.keep_alive));
}

string HttpfsSettings::CaCertFile(optional_ptr<FileOpener> opener, DatabaseInstance &db) {
	Value value;
	if (!ReadSetting(opener, db, CA_CERT_FILE, value)) {
		return string();
	}
	return value.ToString();
}

HttpRetrySettings HttpfsSettings::RetrySettings(optional_ptr<FileOpener> opener, DatabaseInstance &db) {
	HttpRetrySettings settings;
	Value value;
	if (ReadSetting(opener, db, HTTP_RETRIES, value)) {
		settings.retries = value.GetValue<uint64_t>();
	}
	if (ReadSetting(opener, db, HTTP_RETRY_WAIT_MS, value)) {
		settings.retry_wait_ms = value.GetValue<uint64_t>();
	}
	if (ReadSetting(opener, db, HTTP_RETRY_BACKOFF, value)) {
		// The option is registered as FLOAT while the field is a double, so the value is converted
		// here.
		settings.retry_backoff = value.GetValue<double>();
	}
	if (ReadSetting(opener, db, HTTP_TIMEOUT, value)) {
		settings.timeout_seconds = value.GetValue<uint64_t>();
	}
	if (ReadSetting(opener, db, HTTP_KEEP_ALIVE, value)) {
		settings.keep_alive = value.GetValue<bool>();
	}
	return settings;
}

HttpfsOpenSettings HttpfsSettings::ForOpen(optional_ptr<FileOpener> opener, DatabaseInstance &db) {
	HttpfsOpenSettings settings;
	auto context = FileOpener::TryGetClientContext(opener);
	// Without a connection there is no statement to tie kept values to, so each open reads them
	// again.
	if (!context) {
		settings.ca_cert_file = CaCertFile(opener, db);
		settings.retry = RetrySettings(opener, db);
		return settings;
	}
	// A state created here in the middle of a statement has missed its QueryBegin, which does not
	// matter because it starts with nothing held.
	auto statement = context->registered_state->GetOrCreate<StatementSettings>(STATEMENT_SETTINGS_KEY);
	if (statement->Get(settings)) {
		return settings;
	}
	settings.ca_cert_file = CaCertFile(opener, db);
	settings.retry = RetrySettings(opener, db);
	statement->Keep(settings);
	return settings;
}

} // namespace duckdb
