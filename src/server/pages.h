#pragma once

#include <string_view>

namespace dropvane {

// A page carried in the program, by its file name ("desktop.html", "phone.html");
// empty when there is none of that name.
std::string_view embedded_page(std::string_view name);

}  // namespace dropvane
