/*
 * Works out a device from a browser's User-Agent and names it for display. The parenthesised
 * system part is tried first, in a fixed order; browser tokens in the whole text decide only when
 * no system matched. The resulting kind and detail then serve two readers: word() gives a fixed
 * key that ignores the language, while device_label() gives a name to show, translated where the
 * name is not a brand.
 */
#include "app/device.h"

#include <array>
#include <utility>

#include "util/messages.h"

namespace dropvane {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first parenthesised part, where browsers put the system: "Linux; Android 14; Pixel 8".
std::string_view system_part(std::string_view user_agent) {
    std::size_t open = user_agent.find('(');
    if (open == std::string_view::npos) return {};
    std::size_t close = user_agent.find(')', open);
    // Without a closing bracket, the rest of the text counts as the system part.
    if (close == std::string_view::npos) close = user_agent.size();
    return user_agent.substr(open + 1, close - open - 1);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The field after "Android <version>" in the system part, without a " Build/..." tail.
// Browsers that keep the model to themselves send "K" or nothing, or "Mobile" and "Tablet".
std::string android_model(std::string_view system) {
    std::size_t android = system.find("Android");
    if (android == std::string_view::npos) return {};
    std::size_t start = system.find(';', android);
    if (start == std::string_view::npos) return {};
    std::string_view rest = system.substr(start + 1);
    // For "Linux; Android 14; Pixel 8 Build/X" the search for ';' began at "Android", so it
    // skipped the version, and the field that follows gives "Pixel 8" once the tail is cut below.
    std::string_view model = trim(rest.substr(0, rest.find(';')));
    if (std::size_t build = model.find(" Build/"); build != std::string_view::npos)
        model = trim(model.substr(0, build));
    if (model.empty() || model == "K" || model == "Mobile" || model == "Tablet" || model.starts_with("rv:") ||
        model.starts_with("wv")) {
        return {};
    }
    if (model.size() > 40) return {};  // not a model's name
    for (char c : model) {
        // One byte outside printable ASCII drops the whole model, and the label then shows the
        // plain phone name.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return {};
    }
    return std::string(model);
}

// Checked in order: each browser's own token before the ones it copies from others
// (Edge and Samsung Internet name Chrome too, Chrome names Safari).
std::string browser_name(std::string_view user_agent) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> browsers = {{
        {"SamsungBrowser/", "Samsung Internet"},
        {"Edg/", "Edge"},
        {"EdgA/", "Edge"},
        {"OPR/", "Opera"},
        {"Firefox/", "Firefox"},
        {"FxiOS/", "Firefox"},
        {"CriOS/", "Chrome"},
        {"Chrome/", "Chrome"},
        {"Safari/", "Safari"},
        {"curl/", "curl"},
    }};
    for (const auto& [token, name] : browsers) {
        if (contains(user_agent, token)) return std::string(name);
    }
    return {};
}

}  // namespace

const char* Device::word() const {
    switch (kind) {
    case Kind::iphone: return "iphone";
    case Kind::ipad: return "ipad";
    case Kind::android: return "android";
    case Kind::windows: return "windows";
    case Kind::mac: return "mac";
    case Kind::linux_pc: return "linux";
    case Kind::browser: return "browser";
    case Kind::unknown: return "unknown";
    }
    // Reached only when kind holds a value outside the enumerators.
    return "unknown";
}

Device device_from_user_agent(std::string_view user_agent, int touch_points) {
    using Kind = Device::Kind;
    std::string_view system = system_part(user_agent);
    if (contains(system, "iPhone") || contains(system, "iPod")) return {Kind::iphone, {}};
    if (contains(system, "iPad")) return {Kind::ipad, {}};
    // Android has to be tested before Linux, since its system part often names both: "Linux;
    // Android 14" would otherwise become a Linux PC.
    if (contains(system, "Android")) return {Kind::android, android_model(system)};
    if (contains(system, "Windows")) return {Kind::windows, {}};
    // More than one touch point turns a Mac into an iPad: 5 gives ipad, while 0 (the default) and
    // 1 give mac.
    if (contains(system, "Macintosh")) return {touch_points > 1 ? Kind::ipad : Kind::mac, {}};
    if (contains(system, "Linux") || contains(system, "X11")) return {Kind::linux_pc, {}};
    // Tokens such as "Firefox/" stand outside the brackets, so this searches the whole text and
    // not just the system part.
    std::string browser = browser_name(user_agent);
    if (!browser.empty()) return {Kind::browser, std::move(browser)};
    return {};
}

std::string device_label(const Device& device, std::string_view lang) {
    using Kind = Device::Kind;
    switch (device.kind) {
    case Kind::iphone: return "iPhone";
    case Kind::ipad: return "iPad";
    case Kind::android: {
        std::string label(messages::android_phone.in(lang));
        // An empty detail means android_model found no usable model, so no empty brackets are
        // shown.
        return device.detail.empty() ? label : label + " (" + device.detail + ")";
    }
    case Kind::windows: return std::string(messages::windows_pc.in(lang));
    case Kind::mac: return "Mac";
    case Kind::linux_pc: return std::string(messages::linux_pc.in(lang));
    case Kind::browser: return device.detail;
    case Kind::unknown: break;
    }
    return std::string(messages::unknown_device.in(lang));
}

}  // namespace dropvane
