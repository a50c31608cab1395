/*
 * Tells from the name alone, ignoring ASCII case, whether a file is desktop.ini or ends in a
 * listed extension.
 */
#include "platform/names.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace dropvane::platform {

bool is_shell_acted_name(std::string_view name) {
    if (equals_ignoring_ascii_case(name, "desktop.ini")) return true;
    static constexpr std::array<std::string_view, 5> acted = {".url", ".lnk", ".scf", ".library-ms",
                                                              ".searchConnector-ms"};
    return std::any_of(acted.begin(), acted.end(), [&](std::string_view extension) {
        // Strictly longer, so a bare ".lnk" does not match, and the subtraction below cannot wrap
        // around.
        return name.size() > extension.size() &&
               equals_ignoring_ascii_case(name.substr(name.size() - extension.size()), extension);
    });
}

}  // namespace dropvane::platform
