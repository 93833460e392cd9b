// Small helpers shared by the fake server's own tests.
#pragma once

#include "support/fake_server.hpp"

#include <gtest/gtest.h>

namespace brevora_fake {

inline std::map<std::string, std::string> Bearer(const FakeServer &server) {
	return {{"Authorization", "Bearer " + server.Token()}};
}

// Sends the server's own token and no other header; tests that need Range or If-None-Match use
// HttpRequest directly.
inline HttpAnswer Call(FakeServer &server, const std::string &method, const std::string &path,
                       const std::string &body = "") {
	return HttpRequest(server, method, path, body, Bearer(server));
}

// A wrong status is reported without ending the test. An empty body, as a 204 has, gives a null
// Json, where parsing it would throw.
inline Json CallJson(FakeServer &server, const std::string &method, const std::string &path, int expected,
                     const std::string &body = "") {
	auto answer = Call(server, method, path, body);
	EXPECT_EQ(answer.status, expected) << method << " " << path << ": " << answer.body;
	return answer.body.empty() ? Json() : Json::parse(answer.body);
}

// Looks the ids up in the sample catalog on each call, so the path fits the server it is given.
inline std::string TablePath(FakeServer &server, const std::string &schema, const std::string &table) {
	return "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
	       std::to_string(server.SchemaId("sample", schema)) + "/tables/" +
	       std::to_string(server.TableId("sample", schema, table));
}

} // namespace brevora_fake
