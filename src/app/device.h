#pragma once

#include <string>
#include <string_view>

namespace dropvane {

// What a person calls the device behind a browser, as far as its User-Agent tells.
struct Device {
    enum class Kind { iphone, ipad, android, windows, mac, linux_pc, browser, unknown };

    Kind kind = Kind::unknown;
    // An Android phone's model when its browser names one; for a browser on another
    // system, the browser's name.
    std::string detail;

    // The kind as the desktop page's state names it.
    const char* word() const;
    bool operator==(const Device&) const = default;
};

// `touch_points`: how many touches the page's screen takes (its navigator.maxTouchPoints),
// where the page told. An iPad's browsers ask for desktop sites and then name a Mac, which has
// no touch screen.
Device device_from_user_agent(std::string_view user_agent, int touch_points = 0);

// The device's name in the language the desktop page chose: "iPhone", "Android phone
// (Pixel 8)", "Firefox".
std::string device_label(const Device& device, std::string_view lang);

}  // namespace dropvane
