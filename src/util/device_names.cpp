#include "util/device_names.h"

#include "util/text.h"

namespace dropvane {

bool is_windows_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_ascii_case(base, device)) return true;
    }
    // COM and LPT with a digit or a superscript one, two or three (UTF-8 C2 B9, C2 B2, C2 B3).
    for (std::string_view port : {"COM", "LPT"}) {
        if (base.size() < 4 || !equals_ignoring_ascii_case(base.substr(0, 3), port)) continue;
        std::string_view number = base.substr(3);
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
    }
    return false;
}

}  // namespace dropvane
