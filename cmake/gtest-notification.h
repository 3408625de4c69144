// GoogleTest 1.12 builds its Notification on std::mutex, which MinGW's win32 thread model (GCC
// before 13) lacks. This one takes its place; GoogleTest uses it only to start its own threads.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
