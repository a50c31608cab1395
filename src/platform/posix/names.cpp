/*
 * Says no for every name, whatever text it is given.
 */
#include "platform/names.h"

namespace dropvane::platform {

bool is_shell_acted_name(std::string_view) { return false; }

}  // namespace dropvane::platform
