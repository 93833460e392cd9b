// Policy, identity and the catalog listing: what ATTACH asks first.
#include "context.hpp"

namespace fake {

void RegisterIdentityRoutes(ServerContext &ctx) {
	ctx.Route("GET", "/federation/policy", [&ctx](const httplib::Request &, httplib::Response &res) {
		auto &settings = ctx.model.settings;
		// Settings can make this endpoint fail: any status other than 200 is sent as the error's
		// own status, and the policy is withheld.
		if (settings.policy_status != 200) {
			SendError(res, settings.policy_status, "POLICY_UNAVAILABLE", "no policy endpoint");
			return;
		}
		SendJson(res, 200, settings.policy);
	});

	ctx.Route("GET", "/auth/me/identity", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto &settings = ctx.model.settings;
		// The configured failure comes before authentication, so it is answered without looking at
		// the caller's principal.
		if (settings.identity_status != 200) {
			SendError(res, settings.identity_status, "IDENTITY_UNAVAILABLE", "no identity endpoint");
			return;
		}
		auto principal = ctx.Authenticate(req);
		Json body = Json::object();
		body["principal_id"] = principal->principal_id;
		body["role_id"] = principal->role_id;
		SendJson(res, 200, body);
	});

	ctx.Route("GET", "/federation/catalogs", [&ctx](const httplib::Request &, httplib::Response &res) {
		// With no catalogs the answer is an empty array, not null.
		Json list = Json::array();
		for (auto &entry : ctx.model.catalogs) {
			auto &catalog = entry.second;
			Json item = Json::object();
			item["id"] = catalog.id;
			item["name"] = catalog.name;
			item["type"] = catalog.type;
			// Catalog 7 at version 3 gets "c7.3", quotes included. The id keeps two catalogs at
			// the same version apart, and each version increase, such as after a table rename,
			// gives a new tag.
			item["catalog_version_etag"] = "\"c" + std::to_string(catalog.id) + "." + std::to_string(catalog.version) + "\"";
			Json storage = Json::object();
			storage["kind"] = catalog.storage_kind;
			storage["presigning"] = catalog.presigning;
			item["storage"] = storage;
			list.push_back(item);
		}
		SendJson(res, 200, list);
	});
}

} // namespace fake
