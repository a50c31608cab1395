/*
 * Builds a WebKitGTK web view whose storage sits in one profile directory, passes scripts to its
 * page and turns Ctrl key presses into zoom steps. Nothing is remembered here between calls: the
 * zoom level is read from the view and written back to it.
 */
#include "gui/gtk/web_view.h"

#include <algorithm>

#include "gui/gtk/gobject_ptr.h"
#include "platform/files.h"

namespace dropvane::gui {

WebKitWebView* create_web_view(const std::filesystem::path& profile_dir) {
    std::filesystem::path data_dir = profile_dir / "data", cache_dir = profile_dir / "cache";
    // The page's storage stays readable by this user only; WebKit makes what is still missing.
    (void)platform::create_private_dirs(data_dir);
    (void)platform::create_private_dirs(cache_dir);
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
}

void run_script(WebKitWebView* web_view, std::string_view script) {
    // The length goes along because a string_view need not end in a null character.
    webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool zoom_from_key(WebKitWebView* web_view, const GdkEventKey& key) {
    constexpr double step = 1.1;
    constexpr double smallest = 0.5;
    constexpr double largest = 3.0;
    if ((key.state & GDK_CONTROL_MASK) == 0) return false;
    double zoom = webkit_web_view_get_zoom_level(web_view);
    switch (key.keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:  // the plus sign's key without Shift
        case GDK_KEY_KP_Add:
            // Steps multiply, so one in and one out cancel: 1.0 becomes 1.1 and then 1.0 again.
            // Near the limit the result is cut: 2.9 * 1.1 = 3.19 gives 3.0.
            zoom = std::min(largest, zoom * step);
            break;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            zoom = std::max(smallest, zoom / step);
            break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoom = 1.0;
            break;
        default:
            // Other Ctrl combinations are left unhandled, so the window passes them on to the
            // page.
            return false;
    }
    webkit_web_view_set_zoom_level(web_view, zoom);
    return true;
}

}  // namespace dropvane::gui
