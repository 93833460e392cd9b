/*
 * Builds a test certificate set by running openssl as a child process: first the authority, then a
 * server request, then the signature that joins them. EnsureTestTls does all of this in a work
 * directory named after the process and renames it into place as the last step, so the target
 * appears with its files complete. The openssl calls go through RunQuietly, which turns a child's
 * end into one number, and a nonzero number becomes an exception.
 */
#include "support/test_ca.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char **environ;

namespace brevora_fake {

namespace {

// An empty file does not count, so a zero-length certificate makes the set incomplete.
bool IsFile(const std::string &path) {
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Creates each level in turn: "/a//b" gives "/a/" and then "/a/b/". The result of mkdir is ignored
// because a level may already exist.
void MakeDirs(const std::string &path) {
	std::string partial;
	std::stringstream parts(path);
	std::string part;
	if (!path.empty() && path[0] == '/') {
		partial = "/";
	}
	while (std::getline(parts, part, '/')) {
		if (part.empty()) {
			continue;
		}
		partial += part + "/";
		mkdir(partial.c_str(), 0755);
	}
}

// Removes only the names listed here, and rmdir works only on an empty directory, so a new kind of
// work file must be added to the list.
void RemoveTree(const std::string &dir) {
	for (auto name : {"ca.pem", "ca.key", "ca.srl", "server.pem", "server.key", "server.csr", "server.ext"}) {
		unlink((dir + "/" + name).c_str());
	}
	rmdir(dir.c_str());
}

// RunQuietly splits the text at newlines, so an argument may hold spaces, as the authority's
// subject does, but no newline.
void Openssl(const std::vector<std::string> &args) {
	std::string joined;
	for (auto &arg : args) {
		joined += arg + "\n";
	}
	int status = RunQuietly("openssl", joined);
	if (status != 0) {
		throw std::runtime_error("openssl " + args[0] + " failed with status " + std::to_string(status));
	}
}

} // namespace

int RunQuietly(const std::string &program, const std::string &args_joined_by_newline) {
	std::vector<std::string> args{program};
	std::stringstream lines(args_joined_by_newline);
	std::string line;
	while (std::getline(lines, line)) {
		args.push_back(line);
	}
	// These pointers refer into the strings of args, so args must not change from here until the
	// spawn.
	std::vector<char *> argv;
	for (auto &arg : args) {
		argv.push_back(const_cast<char *>(arg.c_str()));
	}
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid;
	int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	if (rc != 0) {
		// The status a shell gives for a command it cannot find.
		return 127;
	}
	int status = 0;
	// A signal can interrupt the wait; without the retry, status would still be 0 and read as
	// success.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TestTls EnsureTestTls(const std::string &dir) {
	TestTls tls{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
	if (IsFile(tls.ca_cert) && IsFile(tls.server_cert) && IsFile(tls.server_key)) {
		return tls;
	}
	auto slash = dir.find_last_of('/');
	if (slash != std::string::npos) {
		MakeDirs(dir.substr(0, slash));
	}
	// A sibling of the target, so that the rename stays within one file system.
	auto work = dir + ".tmp." + std::to_string(getpid());
	RemoveTree(work);
	MakeDirs(work);
	// EC keys: generating them takes milliseconds, so every test process can afford its own.
	Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
	         work + "/ca.key", "-out", work + "/ca.pem", "-days", "30", "-subj", "/CN=Brevora fake server test CA",
	         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
	Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
	         work + "/server.key", "-out", work + "/server.csr", "-subj", "/CN=127.0.0.1"});
	{
		// The block closes the stream, and so flushes the file, before openssl reads it.
		std::ofstream ext(work + "/server.ext");
		ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
		    << "basicConstraints=CA:FALSE\n"
		    << "keyUsage=critical,digitalSignature,keyAgreement\n"
		    << "extendedKeyUsage=serverAuth\n";
	}
	Openssl({"x509", "-req", "-in", work + "/server.csr", "-CA", work + "/ca.pem", "-CAkey", work + "/ca.key",
	         "-CAcreateserial", "-out", work + "/server.pem", "-days", "30", "-extfile", work + "/server.ext"});
	// The authority's key is not needed once the server certificate is signed.
	for (auto name : {"ca.key", "ca.srl", "server.csr", "server.ext"}) {
		unlink((work + "/" + name).c_str());
	}
	// A rename onto a directory that has files in it fails. The process that comes second drops
	// its own set and uses the one in place, if that is complete.
	if (rename(work.c_str(), dir.c_str()) != 0) {
		RemoveTree(work);
		if (!(IsFile(tls.ca_cert) && IsFile(tls.server_cert) && IsFile(tls.server_key))) {
			throw std::runtime_error("could not place the test certificates in " + dir);
		}
	}
	return tls;
}

} // namespace brevora_fake
