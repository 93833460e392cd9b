// The loopback feed's server thread.
#include "updates/tests/loopback_feed.h"

namespace brevora::testing {

LoopbackFeed::LoopbackFeed(const std::string& tls_dir)
    : tls_(brevora_fake::EnsureTestTls(tls_dir)), server_(tls_.server_cert.c_str(), tls_.server_key.c_str()) {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<FeedAnswer(int)> answer;
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the lookup, so requests for paths nobody serves count too.
      n = ++counts_[req.path];
      auto it = answers_.find(req.path);
      if (it != answers_.end()) answer = it->second;
    }
    // Called after the lock is released, so an answer may itself use the feed without deadlock.
    FeedAnswer a = answer ? answer(n) : FeedAnswer{404, "not here"};
    res.status = a.status;
    if (!a.trickle) return res.set_content(a.body, "application/octet-stream");
    // Shared with the provider, which still needs the body after this handler has returned.
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return !stopping_ && sink.write(body->data() + offset, 1);
                             });
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

LoopbackFeed::~LoopbackFeed() {
  // Set before the stop, so a trickling answer gives up at its next byte and the join does not
  // wait for the whole body.
  stopping_ = true;
  server_.stop();
  thread_.join();
}

void LoopbackFeed::serve(const std::string& path, std::function<FeedAnswer(int)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = std::move(answer);
}

void LoopbackFeed::serve(const std::string& path, FeedAnswer answer) {
  serve(path, [answer](int) { return answer; });
}

std::string LoopbackFeed::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackFeed::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

UpdaterSettings LoopbackFeed::updater_settings(const std::string& public_key) const {
  UpdaterSettings s;
  s.endpoints = {url("/desktop/latest/update.json")};
  s.public_key = public_key;
  s.ca_file = ca_file();
  s.running_version = "0.7.1";
  s.platform_key = "linux-x86_64";
  return s;
}

}  // namespace brevora::testing
