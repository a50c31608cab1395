#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/win32/webview2.h"

namespace dropvane::gui {

// Asks a WebView2 runtime for an environment; the runtime reports to the handler later, on
// the window's thread. A failed start is reported by the result.
using CreateEnvironment =
    std::function<HRESULT(webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// The WebView2 runtime: through WebView2Loader.dll when one is beside the program, else
// straight through the installed runtime's own DLL; nothing when neither is there.
std::optional<CreateEnvironment> find_web_view_runtime(const std::filesystem::path& profile_dir);

// The folder of the installed runtime's DLL, from what the runtime's installer registered.
std::optional<std::filesystem::path> installed_runtime_dll();

// The web view that fills the window: made in the window once the runtime has answered, then
// pointed at the desktop page. Scripts asked for before it is ready are dropped, as a script
// that fails is: the page polls and catches up on its own.
class WebViewHost {
public:
    WebViewHost(HWND parent, std::string address, std::function<void()> on_failure);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Starts the creation; a failure, now or later, is reported once through on_failure.
    void start(const CreateEnvironment& create_environment);
    bool ready() const;
    void run_script(std::string_view script);
    void resize(RECT bounds);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dropvane::gui
