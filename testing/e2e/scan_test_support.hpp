// What the scan end-to-end tests share: the SQL that makes the fake server's catalog readable
// (secret, ATTACH, and the CA that signs the storage URLs for the https file system), and the
// federation paths of a table.
#pragma once

#include "support/fake_server.hpp"

#include <string>

namespace brevora_scan_test {

//! Secret "s", the catalog attached as `alias`, and ca_cert_file for the data files.
inline std::string ScanPrelude(brevora_fake::FakeServer &server, const std::string &alias = "b",
                               const std::string &catalog = "") {
	return server.CreateSecretSql("s") + server.AttachSql("s", alias, catalog) + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\n";
}

inline std::string TablePath(brevora_fake::FakeServer &server, const std::string &catalog, const std::string &schema,
                             const std::string &table) {
	return "/federation/catalogs/" + std::to_string(server.CatalogId(catalog)) + "/schemas/" +
	       std::to_string(server.SchemaId(catalog, schema)) + "/tables/" +
	       std::to_string(server.TableId(catalog, schema, table));
}

//! Object paths of a table's current data files.
inline std::vector<std::string> DataFiles(brevora_fake::FakeServer &server, const std::string &catalog,
                                          const std::string &schema, const std::string &table) {
	std::vector<std::string> paths;
	auto state = server.Table(catalog, schema, table);
	for (auto &path : state["data_files"]) {
		paths.push_back(path.get<std::string>());
	}
	return paths;
}

inline int64_t TotalGets(brevora_fake::FakeServer &server, const std::vector<std::string> &paths) {
	int64_t total = 0;
	for (auto &path : paths) {
		total += server.ObjectGets(path);
	}
	return total;
}

} // namespace brevora_scan_test
