#pragma once

#include <string_view>
#include <system_error>

namespace dropvane::platform {

// Whether the user's session starts this program as the user logs in (hidden: it opens in
// the notification area), and switching it. On Linux an XDG autostart entry, on Windows the
// user's Run key; the uninstaller removes the latter.
bool starts_with_session();
// The argument the session starts the program with.
inline constexpr std::string_view start_hidden_argument = "--hidden";
[[nodiscard]] std::error_code set_start_with_session(bool on);

}  // namespace dropvane::platform
