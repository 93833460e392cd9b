#pragma once
// The state objects the shell holds for the commands, one per type, registered once at start-up
// and then handed out by type. A second registration of a type is refused and keeps the first,
// so a state a handler already holds can never be swapped under it.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace brevora::shell {

class StateRegistry {
 public:
  // False when a state of this type is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // None when no state of this type is registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace brevora::shell
