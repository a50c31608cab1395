/*
 * Formats an error like "Permission denied (os error 13)".
 */
#include "platform/error_text.h"

namespace dropvane::platform {

std::string error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace dropvane::platform
