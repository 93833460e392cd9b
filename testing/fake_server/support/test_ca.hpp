// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the openssl command-line tool. Clients trust ca.pem; the fake server presents
// server.pem with server.key.
#pragma once

#include <string>

namespace brevora_fake {

struct TestTls {
	std::string dir;
	std::string ca_cert;     // dir + "/ca.pem"
	std::string server_cert; // dir + "/server.pem"
	std::string server_key;  // dir + "/server.key"
};

//! Makes the authority and certificate in `dir` unless a complete set is already there. Safe
//! when several processes race for the same directory: each builds in a private directory and
//! the first rename wins. Throws std::runtime_error when openssl fails.
TestTls EnsureTestTls(const std::string &dir);

//! Runs a program (looked up on PATH) with its output discarded; returns its exit status.
int RunQuietly(const std::string &program, const std::string &args_joined_by_newline);

} // namespace brevora_fake
