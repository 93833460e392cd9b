#pragma once
// A loopback HTTPS update feed for tests: serves chosen answers per path with a certificate from
// the test CA, and counts the requests it got.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_ca.hpp"
#include "updates/updater.h"

namespace brevora::testing {

struct FeedAnswer {
  int status = 200;
  std::string body;
  // Sent a byte at a time, a tenth of a second apart: fast enough for any low-speed limit, and
  // never done within a test's deadline.
  bool trickle = false;
};

class LoopbackFeed {
 public:
  explicit LoopbackFeed(const std::string& tls_dir);
  ~LoopbackFeed();

  //! Answers `path` with what `answer` gives for its request number (counted from 1).
  void serve(const std::string& path, std::function<FeedAnswer(int)> answer);
  void serve(const std::string& path, FeedAnswer answer);
  std::string url(const std::string& path) const;
  const std::string& ca_file() const { return tls_.ca_cert; }
  int requests(const std::string& path) const;
  //! An updater of version 0.7.1 on linux-x86_64 that reads this feed's release description and
  //! trusts the key.
  UpdaterSettings updater_settings(const std::string& public_key) const;

 private:
  brevora_fake::TestTls tls_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::function<FeedAnswer(int)>> answers_;
  std::map<std::string, int> counts_;
  std::atomic<bool> stopping_{false};
};

}  // namespace brevora::testing
