#pragma once

#include <string>
#include <system_error>

namespace dropvane::platform {

// An error as a user is shown it: the system's message, then " (os error N)" with the system's
// code ("Permission denied (os error 13)"). On Windows an error the program made itself, or
// one the C++ library gave as a C error number, is shown as the Windows error it stands for.
std::string error_text(const std::error_code& ec);

}  // namespace dropvane::platform
