#pragma once
// The updater's HTTPS client: one GET over libcurl, https only, with a byte limit so that a
// feed or download cannot fill memory, and failure messages that never carry the request URL
// (it may hold a signed query or a private host name).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brevora {

struct HttpsGetOptions {
  std::string ca_file;          // empty: the system's trust store
  std::uint64_t max_bytes = 0;  // the body may not be longer
  // The whole request, connection to last byte, ends by then; zero: no limit but the low-speed one.
  std::chrono::milliseconds deadline{0};
  // Called for every received chunk with its length and the announced length, if any.
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_chunk;
};

enum class HttpsFailure { none, status, too_large, network };

struct HttpsGetResult {
  HttpsFailure failure = HttpsFailure::none;
  std::string message;  // for a failure; for `status`: "Download request failed with status: 503 Service Unavailable"
  std::string body;
  long status = 0;  // the HTTP status of the answer, when one came
};

HttpsGetResult https_get(const std::string& url, const HttpsGetOptions& options);

// A deadline in whole seconds, rounded up, for messages ("60s").
std::string deadline_text(std::chrono::milliseconds deadline);

}  // namespace brevora
