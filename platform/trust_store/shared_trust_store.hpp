// Trusted certificate authorities parsed once per CA source and shared by every TLS connection
// of the process. libcurl builds a new OpenSSL context for each connection and would otherwise
// read and parse the whole CA bundle each time: with a system-sized bundle that is tens of
// milliseconds of CPU per connection, more than the transfer of a data file. A source's store
// is parsed again only when its file changes, and a connection keeps the store it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef void CURL;
struct x509_store_st;

namespace duckdb {

//! One parsed store; connections hold their own reference, so a replaced store lives on until
//! the last connection verified against it is gone.
using TrustStoreRef = std::shared_ptr<x509_store_st>;

//! The trust one request verifies its peer against.
struct TrustSetup {
	//! Referenced until the transfer ends: libcurl hands it to each connection it opens.
	TrustStoreRef store;
	//! The CA file libcurl reads itself where the store cannot be handed over: a plain-http
	//! request redirected to https, or a libcurl without an OpenSSL context to hand it to.
	std::string ca_file;
	//! Why an https request cannot be verified; empty when it can.
	std::string error;
};

class SharedTrustStore {
public:
	//! The store of a PEM bundle file, or of libcurl's default trust (the CA bundle and directory
	//! it was built with) when `ca_file` is empty. Null, with `error` set, when the file cannot be
	//! read or holds no certificate; a failure is not remembered, so a mended file is used next time.
	static TrustStoreRef Get(const std::string &ca_file, std::string &error);
	//! The shared store of `ca_file` for a request to `url`. When the store cannot be had, an https
	//! request is not to be sent (`error` says why); a plain-http one is.
	static TrustSetup ForRequest(const std::string &url, const std::string &ca_file);
	//! Makes a handle verify its peer against the setup's store instead of reading CA files itself.
	static void Apply(CURL *curl, const TrustSetup &setup);
	//! Makes a handle that verifies nothing read no CA file either.
	static void ApplyUnverified(CURL *curl);
	//! How many stores this process has parsed so far.
	static uint64_t ParseCount();
};

} // namespace duckdb
