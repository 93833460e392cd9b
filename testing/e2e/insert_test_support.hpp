// What the insert end-to-end tests share: a catalog "lake" with empty tables to write into
// (t: plain columns, p: two columns for the protected-table cases, v: a value of every kind that
// must arrive intact, m: names that need quoting and a MAP column), attached as "b".
#pragma once

#include "scan_test_support.hpp"

#include <string>

namespace brevora_insert_test {

inline const char *const FIXTURE = R"json({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
  "schemas":[{"name":"main","tables":[
    {"name":"t","columns":[{"name":"id","type":"BIGINT"},{"name":"name","type":"VARCHAR"},{"name":"x","type":"DOUBLE"}],
     "rows":[]},
    {"name":"p","columns":[{"name":"a","type":"INTEGER"},{"name":"b","type":"VARCHAR"}],"rows":[]},
    {"name":"v","columns":[{"name":"id","type":"INTEGER"},{"name":"t","type":"VARCHAR"},{"name":"bl","type":"BLOB"},
      {"name":"l","type":"DOUBLE[]"},{"name":"s","type":"STRUCT(x DOUBLE, \"y z\" VARCHAR)"},
      {"name":"d","type":"DOUBLE"},{"name":"f","type":"FLOAT"}],"rows":[]},
    {"name":"m","columns":[{"name":"select","type":"INTEGER"},{"name":"Mp","type":"MAP(VARCHAR, INTEGER)"}],
     "rows":[]}]}]}]})json";

inline brevora_fake::ServerOptions LakeOptions() {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	return options;
}

//! The policy as the server announces it, with or without statement parameters.
inline void UsePolicy(brevora_fake::FakeServer &server, bool query_parameters) {
	brevora_fake::Json policy = {
	    {"local_execution", "allowed"}, {"local_result_cache", "allowed"}, {"policy_version", "fake-1"}};
	policy["capabilities"] = query_parameters ? brevora_fake::Json::array({"QUERY_PARAMETERS"})
	                                          : brevora_fake::Json::array();
	server.Settings({{"policy", policy}});
}

inline std::string Prelude(brevora_fake::FakeServer &server) {
	return brevora_scan_test::ScanPrelude(server, "b", "lake");
}

} // namespace brevora_insert_test
