// The local server exchange over libcurl.
#include "commands/local_http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace brevora {
namespace {

// What the callbacks share during one exchange, handed to them as their user pointer. It lives on
// the stack of exchange_local, as does the answer it points to.
struct Transfer {
  CURL* handle = nullptr;
  LocalAnswer* answer = nullptr;
  size_t limit = 0;
  bool head_complete = false;
  const std::atomic<bool>* abandon = nullptr;
};

// libcurl calls this repeatedly during the transfer, so setting the flag ends it at the next call.
// A null flag means it cannot be abandoned.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  return transfer.abandon && transfer.abandon->load() ? 1 : 0;  // non-zero aborts the transfer
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // The piece that would pass the limit is dropped whole: with a limit of 10 and 8 bytes held, 2
  // more fit and 3 more end the transfer.
  if (transfer.answer->body.size() + bytes > transfer.limit) return 0;  // aborts the transfer
  transfer.answer->body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (bytes == 2 && data[0] == '\r' && data[1] == '\n') {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer.head_complete = true;  // an interim 1xx head is not the answer's
  }
  return bytes;
}

// The volatile pointer keeps the compiler from dropping writes to memory that is about to be
// freed.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* item = list; item; item = item->next) {
      volatile char* p = item->data;
      for (size_t i = 0; item->data[i]; ++i) p[i] = 0;
    }
    curl_slist_free_all(list);
  }
};

}  // namespace

LocalAnswer exchange_local(const LocalExchange& exchange) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  LocalAnswer answer;
  const std::string sending_failed = "error sending request for url (" + exchange.url + ")";
  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) {
    answer.error = sending_failed;
    return answer;
  }
  CURL* h = easy.get();
  Transfer transfer{h, &answer, exchange.answer_limit, false, exchange.abandon};
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // A redirect comes back as the answer itself and is not followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run and `abandon`
  // would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](std::string line) {
    // Appending to a list that has items returns the same head, so the pointer is released first;
    // reset alone would free the list it is about to hold.
    if (curl_slist* next = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(next);
    }
    wipe(line);
  };
  add_header("Authorization: Bearer " + exchange.bearer_token);
  if (exchange.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    const std::string& body = exchange.json_body ? *exchange.json_body : std::string();
    // The size has to come before the copy, which takes that many bytes at once.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // A name with nothing after the colon makes libcurl leave out the header it would add itself.
    add_header("Expect:");
    if (!exchange.json_body) add_header("Content-Type:");
  }
  if (exchange.json_body) add_header("Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode result = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // An error status such as 500 also ends in CURLE_OK, so `reached` says only that an answer came.
  if (result == CURLE_OK) {
    answer.reached = true;
  } else if (transfer.head_complete) {
    answer.reached = true;
    answer.body_unreadable = true;
  } else {
    answer.error = sending_failed;
  }
  return answer;
}

}  // namespace brevora
