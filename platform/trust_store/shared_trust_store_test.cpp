// The shared trust store: parsed once per CA file however many threads ask at once, parsed again
// when the file changes, and an unusable file refused for https without being remembered.
#include "shared_trust_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace duckdb;

namespace {

//! A self-signed CA certificate in PEM form.
std::string MakeCaPem(const std::string &name) {
	EVP_PKEY *key = EVP_EC_gen("P-256");
	X509 *cert = X509_new();
	X509_set_version(cert, 2);
	ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
	X509_gmtime_adj(X509_getm_notBefore(cert), 0);
	X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
	X509_set_pubkey(cert, key);
	X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
	                           reinterpret_cast<const unsigned char *>(name.c_str()), -1, -1, 0);
	X509_set_issuer_name(cert, X509_get_subject_name(cert));
	X509_sign(cert, key, EVP_sha256());
	BIO *out = BIO_new(BIO_s_mem());
	PEM_write_bio_X509(out, cert);
	char *data = nullptr;
	long size = BIO_get_mem_data(out, &data);
	std::string pem(data, static_cast<size_t>(size));
	BIO_free(out);
	X509_free(cert);
	EVP_PKEY_free(key);
	return pem;
}

//! Number of certificates a store holds.
int CertificateCount(const TrustStoreRef &store) {
	int count = 0;
	auto objects = X509_STORE_get0_objects(store.get());
	for (int i = 0; i < sk_X509_OBJECT_num(objects); i++) {
		if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) {
			count++;
		}
	}
	return count;
}

class SharedTrustStoreTest : public ::testing::Test {
protected:
	void SetUp() override {
		char pattern[] = "/tmp/trust-store-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir = pattern;
	}
	void TearDown() override {
		for (auto &file : written) {
			unlink(file.c_str());
		}
		rmdir(dir.c_str());
	}
	std::string Write(const std::string &name, const std::string &text) {
		auto path = dir + "/" + name;
		std::ofstream(path, std::ios::trunc) << text;
		written.push_back(path);
		return path;
	}

	std::string dir;
	std::vector<std::string> written;
};

} // namespace

TEST_F(SharedTrustStoreTest, ManyThreadsShareOneParse) {
	auto path = Write("ca.pem", MakeCaPem("one") + MakeCaPem("two"));
	auto parses = SharedTrustStore::ParseCount();
	std::vector<TrustStoreRef> seen(16);
	std::vector<std::thread> threads;
	for (size_t i = 0; i < seen.size(); i++) {
		threads.emplace_back([&, i]() {
			std::string error;
			for (int round = 0; round < 50; round++) {
				seen[i] = SharedTrustStore::Get(path, error);
			}
		});
	}
	for (auto &thread : threads) {
		thread.join();
	}
	EXPECT_EQ(SharedTrustStore::ParseCount(), parses + 1);
	ASSERT_TRUE(seen[0]);
	for (auto &store : seen) {
		EXPECT_EQ(store.get(), seen[0].get());
	}
	EXPECT_EQ(CertificateCount(seen[0]), 2);
}

TEST_F(SharedTrustStoreTest, ChangedFileIsParsedAgain) {
	std::string error;
	auto path = Write("ca.pem", MakeCaPem("first"));
	auto before = SharedTrustStore::Get(path, error);
	ASSERT_TRUE(before) << error;
	// Same length and, within the clock's resolution, maybe the same time: the content changes all
	// the same through a replacement, as a package update or a configuration tool does it.
	auto replacement = Write("ca.pem.new", MakeCaPem("second") + MakeCaPem("third"));
	ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
	auto after = SharedTrustStore::Get(path, error);
	ASSERT_TRUE(after) << error;
	EXPECT_NE(after.get(), before.get());
	EXPECT_EQ(CertificateCount(after), 2);
	// A connection still holding the old store keeps a usable one.
	EXPECT_EQ(CertificateCount(before), 1);
}

TEST_F(SharedTrustStoreTest, UnusableFilesAreRefusedForHttpsAndNotRemembered) {
	struct Case {
		const char *name;
		std::string path;
		std::string expected;
	} cases[] = {
	    {"missing", dir + "/absent.pem", "No such file or directory"},
	    {"no certificate", Write("empty.pem", "not a certificate\n"), "no PEM certificate"},
	    {"a directory", dir, "no PEM certificate"},
	};
	for (auto &c : cases) {
		auto https = SharedTrustStore::ForRequest("https://127.0.0.1:1/x", c.path);
		EXPECT_FALSE(https.store) << c.name;
		EXPECT_NE(https.error.find(c.path), std::string::npos) << c.name << ": " << https.error;
		EXPECT_NE(https.error.find(c.expected), std::string::npos) << c.name << ": " << https.error;
		// Plain http verifies nothing itself; libcurl is left the file for a redirect to https.
		auto http = SharedTrustStore::ForRequest("http://127.0.0.1:1/x", c.path);
		EXPECT_TRUE(http.error.empty()) << c.name;
		EXPECT_EQ(http.ca_file, c.path) << c.name;
	}
	auto mended = Write("empty.pem", MakeCaPem("mended"));
	std::string error;
	auto store = SharedTrustStore::Get(mended, error);
	ASSERT_TRUE(store) << error;
	EXPECT_EQ(CertificateCount(store), 1);
}

TEST_F(SharedTrustStoreTest, DefaultTrustIsParsedOnce) {
	std::string error;
	auto first = SharedTrustStore::Get("", error);
	ASSERT_TRUE(first) << error;
	auto parses = SharedTrustStore::ParseCount();
	auto second = SharedTrustStore::Get("", error);
	EXPECT_EQ(second.get(), first.get());
	EXPECT_EQ(SharedTrustStore::ParseCount(), parses);
}
