//===----------------------------------------------------------------------===//
// The pure pieces of ATTACH: reading the attach path, reading an attach option as text, and
// deciding whether an endpoint's host is this machine.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"

namespace duckdb {

enum class AttachPathKind : uint8_t { None = 0, SecretName = 1, Endpoint = 2 };

struct BrevoraAttachPath {
	AttachPathKind kind = AttachPathKind::None;
	//! SecretName: the name as written; Endpoint: "https://" + lower-cased host[:port].
	string value;
};

//! Raises InvalidInputException for a "brevora://" path without a host or with more than host:port.
BrevoraAttachPath ParseAttachPath(const string &path);

//! The option's value as text; empty when absent or NULL (so '' is the same as no option).
string GetAttachOption(const unordered_map<string, Value> &options, const string &name);

//! The lower-cased host of an endpoint URL, brackets of an IPv6 literal kept.
string EndpointHost(const string &endpoint);

//! "localhost", "::1" / "[::1]", or a dotted-quad IPv4 literal in 127.0.0.0/8. A host name that
//! merely starts with "127." (such as "127.example.com") is not this machine.
bool IsLoopbackHost(const string &host);

} // namespace duckdb
