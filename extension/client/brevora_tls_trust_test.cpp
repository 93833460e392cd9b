/*
 * Tests bundle validation on real files and endpoint comparison on text pairs. CaBundleFiles
 * creates a temporary directory, generates a key and a certificate, writes the bundle variants and
 * removes them all when it goes out of scope. ValidationError turns the outcome of a check into a
 * text, so that accepted and rejected paths fit in one table.
 */
#include "client/brevora_tls_trust.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

namespace duckdb {

namespace {

//! A directory of bundle files made for the test: a real self-signed certificate made with
//! OpenSSL, its key alone, an empty file and a file that is not PEM.
class CaBundleFiles {
public:
	CaBundleFiles() {
		// mkdtemp replaces the X characters in place, so the pattern must be a writable array and
		// not a string literal.
		char pattern[] = "/tmp/brevora-ca-XXXXXX";
		dir = mkdtemp(pattern);
		EVP_PKEY *key = EVP_EC_gen("P-256");
		X509 *certificate = X509_new();
		ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
		X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
		// The certificate is valid for one hour from now.
		X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
		X509_set_pubkey(certificate, key);
		X509_NAME *name = X509_get_subject_name(certificate);
		X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("test ca"), -1,
		                           -1, 0);
		// Using the subject as issuer makes the certificate self-signed. The names, dates and key
		// must be set before X509_sign, since the signature covers them.
		X509_set_issuer_name(certificate, name);
		X509_sign(certificate, key, EVP_sha256());

		cert_pem = WritePem([&](FILE *f) { PEM_write_X509(f, certificate); });
		key_pem = WritePem([&](FILE *f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
		// Both PEM texts are already copied out, and the certificate holds its own reference to
		// the key, so each object is freed once.
		X509_free(certificate);
		EVP_PKEY_free(key);
		Write("one.pem", cert_pem);
		Write("two.pem", cert_pem + cert_pem);
		// Covers a read that fails only after one certificate was counted.
		Write("cert-then-junk.pem", cert_pem + "garbage that is not PEM\n");
		Write("key-only.pem", key_pem);
		Write("empty.pem", "");
		Write("text.pem", "hello\n");
	}
	~CaBundleFiles() {
		// rmdir removes only an empty directory, so a file added in the constructor must be listed
		// here too. The scratch file is not, because WritePem deletes it itself.
		for (auto name : {"one.pem", "two.pem", "cert-then-junk.pem", "key-only.pem", "empty.pem", "text.pem"}) {
			unlink(Path(name).c_str());
		}
		rmdir(dir.c_str());
	}
	string Path(const string &name) const {
		return dir + "/" + name;
	}

	string dir;
	string cert_pem;
	string key_pem;

private:
	// The PEM writers used here need a FILE, so the text takes a detour through a scratch file. It
	// must be closed before it is read back, or buffered output could be missing.
	template <class WRITER>
	string WritePem(WRITER writer) {
		auto path = Path("scratch");
		FILE *f = fopen(path.c_str(), "w");
		writer(f);
		fclose(f);
		std::ifstream in(path);
		string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		unlink(path.c_str());
		return text;
	}
	void Write(const string &name, const string &content) {
		// The stream closes when it leaves scope, so the content is in the file when this returns.
		std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
		out << content;
	}
};

// The empty text means the path was accepted. Other exception types are not caught and fail the
// test.
string ValidationError(const string &path) {
	try {
		ValidateCaBundle(path);
		return string();
	} catch (InvalidInputException &e) {
		return ErrorData(e).RawMessage();
	}
}

} // namespace

TEST(ValidateCaBundle, Cases) {
	CaBundleFiles files;
	// Begins with the quote that closes the path in the message, so rows can append it straight
	// after the path.
	const string no_cert = "\" does not contain any PEM-encoded X.509 certificate.";
	// The rows follow the order of the checks: empty path, relative path, failed stat, then
	// content. The directory row passes stat and is turned down only because no certificate can be
	// read from it.
	struct Case {
		string path;
		string error;
	} cases[] = {
	    {"", ""},
	    {files.Path("one.pem"), ""},
	    {files.Path("two.pem"), ""},
	    {files.Path("cert-then-junk.pem"), ""},
	    {"bundle.pem",
	     "ATTACH brevora: CA_BUNDLE: path must be absolute (got \"bundle.pem\"). Use an unambiguous fully-qualified "
	     "path so the trust anchor is unaffected by working-directory changes."},
	    {"./certs/" + string("one.pem"),
	     "ATTACH brevora: CA_BUNDLE: path must be absolute (got \"./certs/one.pem\"). Use an unambiguous "
	     "fully-qualified path so the trust anchor is unaffected by working-directory changes."},
	    {files.Path("missing.pem"),
	     "ATTACH brevora: CA_BUNDLE: cannot stat \"" + files.Path("missing.pem") + "\": No such file or directory."},
	    {files.Path("empty.pem"), "ATTACH brevora: CA_BUNDLE: \"" + files.Path("empty.pem") + no_cert},
	    {files.Path("key-only.pem"), "ATTACH brevora: CA_BUNDLE: \"" + files.Path("key-only.pem") + no_cert},
	    {files.Path("text.pem"), "ATTACH brevora: CA_BUNDLE: \"" + files.Path("text.pem") + no_cert},
	    {files.dir, "ATTACH brevora: CA_BUNDLE: \"" + files.dir + no_cert},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ValidationError(c.path), c.error) << c.path;
	}
}

TEST(EndpointIdentityEquals, Pairs) {
	// The rows fix what is not normalized: default ports, percent escapes and ".." stay as
	// written. The last but one pair holds two UTF-8 letters that differ only in case, which ASCII
	// folding leaves unequal.
	struct Case {
		string a, b;
		bool equal;
	} cases[] = {
	    {"https://srv.example", "https://srv.example", true},
	    {"https://srv.example", "https://srv.example/", true},
	    {"https://srv.example///", "https://srv.example", true},
	    {"https://SRV.Example", "HTTPS://srv.example", true},
	    {"https://srv.example/Api", "https://srv.example/api", false},
	    {"https://srv.example/api/", "https://SRV.example/api", true},
	    {"https://srv.example:443", "https://srv.example", false},
	    {"http://srv.example", "https://srv.example", false},
	    {"https://srv.example/a%20b", "https://srv.example/a b", false},
	    {"https://srv.example/a/../b", "https://srv.example/b", false},
	    {"srv.example/api", "SRV.EXAMPLE/api", true},
	    {"srv.example/api", "srv.example/API", false},
	    {"///", "", true},
	    {"https://", "https://", true},
	    {"https://", "HTTPS://", true},
	    {"https://h\xC3\x89", "https://h\xC3\xA9", false},
	    {"https://a", "https://b", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(EndpointIdentityEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
		// The swapped call checks that the order of the arguments does not matter.
		EXPECT_EQ(EndpointIdentityEquals(c.b, c.a), c.equal) << c.b << " vs " << c.a;
	}
}

} // namespace duckdb
