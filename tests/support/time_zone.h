#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorvel::testing {

// Sets TZ for the life of the object, and the previous value (or none) back
// afterwards. Tests that use it run on one thread.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(zone);
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* zone) {
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> old_;
};

}  // namespace quorvel::testing
