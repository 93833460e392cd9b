// libcurl behind the updater's narrow GET.
#include "updates/update_http.h"

#include <curl/curl.h>

#include <memory>

namespace brevora {

namespace {

struct Transfer {
  const HttpsGetOptions* options = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::string reason;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 503 Service Unavailable": keep what follows the code; a later status line
    // (after a redirect or a 100) replaces it.
    auto first = line.find(' ');
    auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    t->reason = second == std::string::npos ? std::string() : line.substr(second + 1);
    while (!t->reason.empty() && (t->reason.back() == '\r' || t->reason.back() == '\n')) t->reason.pop_back();
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return n;  // an error page is neither kept nor reported
  if (t->body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->options->on_chunk) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    t->options->on_chunk(n, total);
  }
  return n;
}

}  // namespace

HttpsGetResult https_get(const std::string& url, const HttpsGetOptions& options) {
  HttpsGetResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {HttpsFailure::network, "the HTTP client could not start", {}};
  Transfer t;
  t.options = &options;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of holding the update forever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // A server that trickles a few bytes now and then passes the low-speed limit: only a deadline
  // for the whole request ends it.
  if (options.deadline.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large) {
    return {HttpsFailure::too_large, "the download is larger than its release announces", {}};
  }
  if (code == CURLE_OPERATION_TIMEDOUT && options.deadline.count() > 0) {
    return {HttpsFailure::network, "the update server did not finish answering within " + deadline_text(options.deadline), {},
            status};
  }
  if (code != CURLE_OK) {
    // curl_easy_strerror names the kind of failure only; the error buffer would name the host.
    return {HttpsFailure::network, std::string("the update server could not be reached: ") + curl_easy_strerror(code), {}};
  }
  if (status < 200 || status > 299) {
    std::string message = "Download request failed with status: " + std::to_string(status);
    if (!t.reason.empty()) message += " " + t.reason;
    return {HttpsFailure::status, message, {}, status};
  }
  result.body = std::move(t.body);
  result.status = status;
  return result;
}

std::string deadline_text(std::chrono::milliseconds deadline) {
  return std::to_string((deadline.count() + 999) / 1000) + "s";
}

}  // namespace brevora
