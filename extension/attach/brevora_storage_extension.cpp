/*
 * Turns an ATTACH of type brevora into a catalog object backed by a server client.
 * AttachBrevoraCatalog first settles on one secret, by name or by endpoint, and checks its type
 * and form; BuildBrevoraClient then makes the client from it. Only after that is the server asked
 * for policy, identity and catalogs, from which ChooseCatalog picks one. Each step throws on
 * failure, so a half-built attachment is never returned.
 */
#include "attach/brevora_storage_extension.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_credentials.hpp"
#include "client/brevora_tls_trust.hpp"
#include "attach/brevora_attach_path.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_transaction_manager.hpp"
#include "write/brevora_client_state.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/main/secret/secret_manager.hpp"
#include "duckdb/transaction/transaction.hpp"

namespace duckdb {

// Fills in the callbacks of the base class, through which the engine reaches the attach function
// and the transaction manager factory below.
BrevoraStorageExtension::BrevoraStorageExtension() {
	attach = AttachBrevoraCatalog;
	create_transaction_manager = CreateBrevoraTransactionManager;
}

BrevoraStorageExtension::~BrevoraStorageExtension() {
}

static const char *const USAGE_TEXT = "ATTACH brevora: no secret specified. Use one of:\n"
                                      "  ATTACH 'brevora:<secret_name>' AS k (TYPE brevora)\n"
                                      "  ATTACH 'brevora://<host>[:<port>]' AS k (TYPE brevora)        -- requires a "
                                      "matching SECRET\n"
                                      "  ATTACH '\xE2\x80\xA6' AS k (TYPE brevora, SECRET '<secret_name>')";

static unique_ptr<SecretEntry> FindSecretByEndpoint(SecretManager &secrets, CatalogTransaction transaction,
                                                    const string &endpoint) {
	vector<SecretEntry> matches;
	for (auto &entry : secrets.AllSecrets(transaction)) {
		if (!entry.secret || !StringUtil::CIEquals(entry.secret->GetType(), "brevora")) {
			continue;
		}
		// Endpoint fields can be read only from a key-value secret; other kinds are skipped here,
		// whereas a secret chosen by name is refused with an error.
		auto key_value = dynamic_cast<const KeyValueSecret *>(entry.secret.get());
		if (!key_value) {
			continue;
		}
		auto secret_endpoint = GetSecretEndpoint(*key_value);
		if (secret_endpoint.empty()) {
			continue;
		}
		if (secret_endpoint.back() == '/') {
			secret_endpoint.pop_back();
		}
		if (StringUtil::CIEquals(secret_endpoint, endpoint)) {
			matches.push_back(entry);
		}
	}
	if (matches.empty()) {
		throw InvalidInputException("ATTACH brevora: no TYPE brevora secret matches endpoint \"%s\". Create one with "
		                            "`CREATE SECRET \xE2\x80\xA6 (TYPE brevora, ENDPOINT '%s', TOKEN '\xE2\x80\xA6')` or "
		                            "pass an explicit `SECRET '<name>'` option.",
		                            endpoint, endpoint);
	}
	if (matches.size() > 1) {
		throw InvalidInputException("ATTACH brevora: %d TYPE brevora secrets match endpoint \"%s\"; specify which one "
		                            "via the SECRET attach option.",
		                            static_cast<int64_t>(matches.size()), endpoint);
	}
	// The entry is copied out because matches ends with this function.
	return make_uniq<SecretEntry>(matches[0]);
}

// The result refers to an element of catalogs, so that vector must outlive every use of it. An
// empty wanted means that no name was given; it is then an error for the list to hold anything but
// one catalog.
const BrevoraCatalogInfo &ChooseCatalog(const vector<BrevoraCatalogInfo> &catalogs, const string &wanted) {
	if (!wanted.empty()) {
		for (auto &catalog : catalogs) {
			if (StringUtil::CIEquals(catalog.name, wanted)) {
				return catalog;
			}
		}
		throw InvalidInputException(
		    "ATTACH brevora: Brevora catalog \"%s\" not found (or not visible to this principal).", wanted);
	}
	if (catalogs.empty()) {
		throw InvalidInputException(
		    "ATTACH brevora: this principal has access to zero Brevora catalogs. Nothing to attach.");
	}
	if (catalogs.size() > 1) {
		throw InvalidInputException("ATTACH brevora: this principal has access to %d Brevora catalogs; specify which "
		                            "one via the CATALOG attach option.",
		                            static_cast<int64_t>(catalogs.size()));
	}
	return catalogs[0];
}

unique_ptr<Catalog> AttachBrevoraCatalog(optional_ptr<StorageExtensionInfo> storage_info, ClientContext &context,
                                         AttachedDatabase &db, const string &name, AttachInfo &info,
                                         AttachOptions &options) {
	// Checked before any secret is looked up, so a session without external access gets this error
	// whatever its path or options say.
	if (!DBConfig::GetConfig(context).options.enable_external_access) {
		throw PermissionException("Attaching a brevora catalog requires external access. SET "
		                          "enable_external_access=true to allow it.");
	}
	auto &secrets = SecretManager::Get(context);
	auto transaction = CatalogTransaction::GetSystemCatalogTransaction(context);

	auto secret_name = GetAttachOption(options.options, "secret");
	// Parsed even when the SECRET option is set, so a malformed URL form is refused in that case
	// as well.
	auto path = ParseAttachPath(info.path);
	// The SECRET option wins over a name in the path: 'brevora:a' with SECRET 'b' uses b.
	if (secret_name.empty() && path.kind == AttachPathKind::SecretName) {
		secret_name = path.value;
	}
	unique_ptr<SecretEntry> entry;
	if (!secret_name.empty()) {
		entry = secrets.GetSecretByName(transaction, secret_name, "");
		if (!entry || !entry->secret) {
			throw InvalidInputException("ATTACH brevora: no secret named \"%s\" was found.", secret_name);
		}
	} else {
		// Reached without any secret name, so only the URL form gives something to search by;
		// "brevora:" and paths without the prefix end in the usage text.
		if (path.kind != AttachPathKind::Endpoint) {
			throw InvalidInputException(USAGE_TEXT);
		}
		entry = FindSecretByEndpoint(secrets, transaction, path.value);
		// Filled in so that the messages below can name the secret that was found by endpoint.
		secret_name = entry->secret->GetName();
	}
	// Matters for secrets found by name, which may be of any type; FindSecretByEndpoint has
	// already filtered on it.
	if (!StringUtil::CIEquals(entry->secret->GetType(), "brevora")) {
		throw InvalidInputException("ATTACH brevora: secret \"%s\" has type \"%s\"; expected TYPE brevora.", secret_name,
		                            entry->secret->GetType());
	}
	auto key_value = dynamic_cast<const KeyValueSecret *>(entry->secret.get());
	if (!key_value) {
		throw InvalidInputException("ATTACH brevora: secret \"%s\" is registered as TYPE brevora but isn't a key-value "
		                            "secret; cannot read endpoint/token fields. Re-create the secret with CREATE SECRET.",
		                            secret_name);
	}
	auto auto_commit = context.transaction.IsAutoCommit();
	auto client = BuildBrevoraClient(DatabaseInstance::GetDatabase(context), *entry, *key_value, auto_commit,
	                                 db.GetName());

	BrevoraApi api(*client);
	client->policy = api.GetPolicy();
	client->SetIdentity(api.ProbeIdentity());
	auto catalogs = api.ListCatalogs();
	// chosen points into catalogs, which therefore has to stay alive until the catalog object has
	// been built below.
	auto &chosen = ChooseCatalog(catalogs, GetAttachOption(options.options, "catalog"));

	EnsureClientState(context);
	return make_uniq<BrevoraCatalog>(db, info.path, options.access_mode, std::move(client), chosen.id, chosen.name,
	                                 chosen.presigning);
}

// Builds a client from one secret's fields without calling the server API itself. The checks on
// the CA bundle and the INSECURE setting come first, so a refused combination never gets as far as
// a credential holder.
unique_ptr<BrevoraClient> BuildBrevoraClient(DatabaseInstance &db, const SecretEntry &secret_entry,
                                             const KeyValueSecret &secret, bool auto_commit,
                                             const string &attach_name) {
	auto credentials = CredentialsFromSecret(secret);
	ValidateCaBundle(credentials.ca_bundle);
	if (credentials.insecure) {
		auto host = EndpointHost(credentials.endpoint);
		if (!IsLoopbackHost(host) && !credentials.insecure_accept_risk) {
			throw InvalidInputException(
			    "ATTACH brevora: INSECURE=true against a non-loopback endpoint (%s) requires also setting "
			    "INSECURE_ACCEPT_RISK=true on the secret. This disables TLS verification and exposes the bearer token "
			    "to network attackers; only enable it for trusted test fixtures.",
			    host);
		}
	}
	auto ca_bundle = credentials.ca_bundle;
	// A bundle named in the secret takes precedence; the default one is probed for only when
	// certificates will be verified.
	if (ca_bundle.empty() && !credentials.insecure) {
		ca_bundle = ProbeDefaultCaBundle();
	}
	// Copied out now because credentials is moved into the holder on the next statement and must
	// not be read after that.
	auto timeout_ms = credentials.timeout_ms;
	auto insecure = credentials.insecure;
	auto holder = make_uniq<BrevoraCredentialHolder>(db, secret.GetName(), secret_entry.storage_mode,
	                                                 std::move(credentials), auto_commit, attach_name);
	return make_uniq<BrevoraClient>(std::move(holder), timeout_ms, ca_bundle, insecure);
}

unique_ptr<TransactionManager> CreateBrevoraTransactionManager(optional_ptr<StorageExtensionInfo> storage_info,
                                                               AttachedDatabase &db, Catalog &catalog) {
	return make_uniq<BrevoraTransactionManager>(db, catalog.Cast<BrevoraCatalog>());
}

vector<reference<BrevoraCatalog>> GetAttachedBrevoraCatalogs(ClientContext &context) {
	vector<reference<BrevoraCatalog>> result;
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		auto &catalog = database->GetCatalog();
		if (catalog.GetCatalogType() != "brevora") {
			continue;
		}
		// Called for its side effect of starting this connection's transaction on the catalog. It
		// comes after the type test so that databases of other types are left alone.
		Transaction::Get(context, catalog);
		result.push_back(catalog.Cast<BrevoraCatalog>());
	}
	return result;
}

} // namespace duckdb
