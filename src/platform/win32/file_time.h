#pragma once

#include <windows.h>

#include <cstdint>

namespace dropvane::platform::win32 {

// A FILETIME (100 ns steps since 1601) as nanoseconds since 1970-01-01 UTC.
inline std::int64_t unix_time_ns(const FILETIME& time) {
    constexpr std::int64_t steps_1601_to_1970 = 116444736000000000;
    auto steps = static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
    return (steps - steps_1601_to_1970) * 100;
}

// Milliseconds since 1970-01-01 UTC as a FILETIME.
inline FILETIME file_time_from_unix_ms(std::int64_t unix_ms) {
    constexpr std::int64_t steps_1601_to_1970 = 116444736000000000;
    auto steps = static_cast<std::uint64_t>(unix_ms * 10'000 + steps_1601_to_1970);
    return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

}  // namespace dropvane::platform::win32
