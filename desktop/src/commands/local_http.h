#pragma once
// One plain-HTTP exchange with the local server on 127.0.0.1, over libcurl, on the calling thread.
// It differs from the extension's TLS session on purpose: no proxy ever sees the bearer token, no
// redirect is followed, no time limit applies (the local server may take its time, only the
// program's end cuts it short), and the answer body is bounded so that a misbehaving server cannot
// exhaust the program's memory.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace brevora {

inline constexpr size_t kLocalAnswerLimitBytes = 64ull * 1024 * 1024;

struct LocalExchange {
  std::string method;  // GET, POST or PUT
  std::string url;
  std::string bearer_token;
  std::optional<std::string> json_body;  // sent with Content-Type application/json
  size_t answer_limit = kLocalAnswerLimitBytes;
  // When set and raised, the exchange gives up (looked at about once a second): the program is ending.
  const std::atomic<bool>* abandon = nullptr;
};

struct LocalAnswer {
  // False when no answer head arrived (not sent, refused, closed early); `error` then says why.
  bool reached = false;
  long status = 0;
  std::string body;
  // The head arrived but the body could not be read whole, or was larger than the limit.
  bool body_unreadable = false;
  std::string error;
};

LocalAnswer exchange_local(const LocalExchange& exchange);

}  // namespace brevora
