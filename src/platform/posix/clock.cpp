/*
 * Splits a time into calendar parts with the reentrant C calls, sharing no static buffer.
 */
#include "platform/clock.h"

namespace dropvane::platform {

std::tm utc_time(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    return parts;
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

}  // namespace dropvane::platform
