#pragma once
// Where events for the window go. The window implements it; tests record.
#include <nlohmann/json.hpp>
#include <string>

namespace brevora {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace brevora
