#pragma once

#include <ctime>

namespace dropvane::platform {

// The calendar time of `time` in UTC; safe to call from any thread.
std::tm utc_time(std::time_t time);
// The calendar time of `time` in the computer's time zone; safe to call from any thread.
std::tm local_time(std::time_t time);

}  // namespace dropvane::platform
