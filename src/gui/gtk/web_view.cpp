/*
 * Builds a WebKit view whose data manager is bound to two folders under the profile, and runs
 * scripts in it.
 */
#include "gui/gtk/web_view.h"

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
    // The view holds the context and the context holds the data manager, so both local owners may
    // let go on return.
    return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
}

void run_script(WebKitWebView* web_view, std::string_view script) {
    // The length is passed because a string_view need not end in a null byte.
    webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace dropvane::gui
