/*
 * Pins down how attach paths, attach options and endpoint hosts are read, mostly through tables of
 * input and expected result. Accepted paths are compared by kind and value, refused ones by the
 * wording of their message. The host cases run from whole endpoint URLs to bare hosts, with near
 * misses beside the accepted loopback forms.
 */
#include "attach/brevora_attach_path.hpp"

#include "duckdb/common/exception.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// One attach path with the kind and value it must parse to; for None the value stays empty.
struct PathCase {
	const char *path;
	AttachPathKind kind;
	const char *value;
};

// Secret names keep their case and may hold "/" or "?", since the host checks apply only after
// "//". Endpoints are lower-cased and keep their port.
TEST(AttachPath, ReadsSecretNamesAndEndpoints) {
	const PathCase cases[] = {
	    {"brevora:prod", AttachPathKind::SecretName, "prod"},
	    {"BREVORA:Prod", AttachPathKind::SecretName, "Prod"},
	    {"brevora:a/b?c", AttachPathKind::SecretName, "a/b?c"},
	    {"brevora:", AttachPathKind::None, ""},
	    {"prod", AttachPathKind::None, ""},
	    {"/tmp/x.db", AttachPathKind::None, ""},
	    {"brevora://LOCALHOST:8443/", AttachPathKind::Endpoint, "https://localhost:8443"},
	    {"brevora://h", AttachPathKind::Endpoint, "https://h"},
	    {"brevora://h:443", AttachPathKind::Endpoint, "https://h:443"},
	    {"Brevora://[::1]:9000", AttachPathKind::Endpoint, "https://[::1]:9000"},
	};
	for (auto &c : cases) {
		auto parsed = ParseAttachPath(c.path);
		EXPECT_EQ(parsed.kind, c.kind) << c.path;
		EXPECT_EQ(parsed.value, c.value) << c.path;
	}
}

TEST(AttachPath, RefusesUrlFormsWithoutHostOrWithMore) {
	for (auto path : {"brevora://", "brevora:///"}) {
		try {
			ParseAttachPath(path);
			FAIL() << path;
		} catch (InvalidInputException &e) {
			// what() gives the exception as JSON, so the quotes around the path appear with a
			// backslash before them.
			EXPECT_NE(string(e.what()).find("URL form requires a host (got \\\"" + string(path) + "\\\")"),
			          string::npos)
			    << e.what();
		}
	}
	for (auto path : {"brevora://h/x", "brevora://h?x", "brevora://h#x", "brevora://h//"}) {
		try {
			ParseAttachPath(path);
			FAIL() << path;
		} catch (InvalidInputException &e) {
			EXPECT_NE(string(e.what()).find("URL form accepts only `brevora://host[:port]` (got \\\"" + string(path)),
			          string::npos)
			    << e.what();
			EXPECT_NE(string(e.what()).find("SECRET \xE2\x80\x94 never in the URL."), string::npos);
		}
	}
}

TEST(AttachPath, OptionsReadAsTextWithEmptyMeaningAbsent) {
	unordered_map<string, Value> options;
	options["secret"] = Value("a");
	// A Value built from a type alone is a typed NULL, which must read like a missing option.
	options["catalog"] = Value(LogicalType::VARCHAR);
	options["count"] = Value::INTEGER(3);
	options["blank"] = Value("");
	EXPECT_EQ(GetAttachOption(options, "SECRET"), "a");
	EXPECT_EQ(GetAttachOption(options, "catalog"), "");
	EXPECT_EQ(GetAttachOption(options, "count"), "3");
	EXPECT_EQ(GetAttachOption(options, "blank"), "");
	EXPECT_EQ(GetAttachOption(options, "missing"), "");
}

// EndpointHost must stop at a port, path, query or fragment, and must also accept an endpoint
// without a scheme.
TEST(AttachPath, EndpointHostAndLoopback) {
	EXPECT_EQ(EndpointHost("https://LocalHost:8443/x"), "localhost");
	EXPECT_EQ(EndpointHost("https://[::1]:9000"), "[::1]");
	EXPECT_EQ(EndpointHost("http://10.0.0.1?x"), "10.0.0.1");
	EXPECT_EQ(EndpointHost("example.com:1/p"), "example.com");
	EXPECT_EQ(EndpointHost("https://h#frag"), "h");

	struct LoopbackCase {
		const char *host;
		bool loopback;
	};
	// The false rows cover names that merely begin like a loopback host, too few parts, an empty
	// part, 256 as an octet and a four-digit part.
	const LoopbackCase cases[] = {
	    {"localhost", true},        {"LOCALHOST", true},         {"::1", true},
	    {"[::1]", true},            {"127.0.0.1", true},         {"127.0.0.2", true},
	    {"127.255.255.255", true},  {"127.example.com", false},  {"127.0.0.1.evil.net", false},
	    {"127.0.0", false},         {"127.0.0.256", false},      {"127..0.1", false},
	    {"10.0.0.1", false},        {"128.0.0.1", false},        {"localhost.evil.net", false},
	    {"[::2]", false},           {"", false},                 {"0127.0.0.1", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
	}
}

} // namespace
} // namespace duckdb
