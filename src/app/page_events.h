#pragma once

#include <string_view>

namespace dropvane {

// What the program tells the desktop page, and the only scripts it runs there. They call the
// functions that pages/desktop/controls.js makes global for the program ("Called by the
// program"): a name changed on one side must change on the other.
enum class PageEvent {
    drag_enter,  // a drag came over the window: the drop zone lights up
    drag_leave,  // it left again without a drop
    dropped,     // the dropped paths are shared: the send view shows them
    picked,      // a picker closed, whatever was chosen: the page polls at once
    offer_background,  // the window was closed for the first time after phones came: the page
                       // asks whether to keep receiving in the notification area
};

constexpr std::string_view page_script(PageEvent event) {
    switch (event) {
        case PageEvent::drag_enter: return "dragHL(true)";
        case PageEvent::drag_leave: return "dragHL(false)";
        case PageEvent::dropped: return "dragHL(false);showSend();refresh()";
        case PageEvent::picked: return "refresh()";
        case PageEvent::offer_background: return "offerBackground()";
    }
    return {};
}

}  // namespace dropvane
