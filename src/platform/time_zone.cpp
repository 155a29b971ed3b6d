#include "platform/time_zone.h"

#include <ctime>
#include <mutex>

namespace quorvel {

int64_t localOffset(int64_t utcSeconds) {
  // localtime_r need not read TZ itself; tzset once makes it.
  static std::once_flag zoneRead;
  std::call_once(zoneRead, [] { tzset(); });
  const time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  if (static_cast<int64_t>(t) != utcSeconds || localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace quorvel
