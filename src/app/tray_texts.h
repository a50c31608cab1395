#pragma once

#include <string>

#include "app/state.h"

namespace dropvane {

// The lines of the menu of the program's icon in the notification area, in the page's
// language: opening the window, the two links' states, quitting; and the icon's tooltip.
struct TrayTexts {
    std::string open, same_network, anywhere, quit, tooltip;
    bool operator==(const TrayTexts&) const = default;
};

TrayTexts tray_texts(const AppState& s);

}  // namespace dropvane
