#pragma once

#include <oleidl.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/win32/runtime_search.h"
#include "gui/win32/webview2.h"

namespace dropvane::gui {

// Asks a WebView2 runtime for an environment; the runtime reports to the handler later, on
// the window's thread. A failed start is reported by the result.
using CreateEnvironment =
    std::function<HRESULT(webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

struct FoundRuntime {
    CreateEnvironment create;  // empty when there is no usable runtime
    RuntimeSearch search;      // what the search found, for the notice
};

// The WebView2 runtime: through WebView2Loader.dll when one is beside the program, else
// straight through the runtime's own DLL that search_runtime finds.
FoundRuntime find_web_view_runtime(const std::filesystem::path& profile_dir,
                                   const RuntimeSources& sources = system_runtime_sources());

// What the web view tells the window, always on the window's thread and from inside a call of
// the runtime: the window acts on the first two once that call has returned.
struct WebViewEvents {
    // The web view cannot be made or has gone for good; reported once, with the reason's code.
    std::function<void(HRESULT)> failed;
    // The runtime's browser process ended: call restart().
    std::function<void()> browser_exited;
    // Files and folders dropped on the page, in the page's order.
    std::function<void(std::vector<std::filesystem::path>)> dropped;
};

// The web view that fills the window: made in the window once the runtime has answered, then
// pointed at the desktop page. Scripts asked for before it is ready are dropped, as a script
// that fails is: the page polls and catches up on its own.
//
// Drops: a runtime that can hand the page's File objects to the program lets the page take
// drops, which it posts back as a "drop" message (see the desktop page). An older runtime
// takes drops on its own windows inside the window, where the page cannot pass their paths
// on: there `drop_target` (the window's) replaces the runtime's after every navigation.
class WebViewHost {
public:
    WebViewHost(HWND parent, std::string address, WebViewEvents events, IDropTarget* drop_target);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Starts the creation; a failure, now or later, is reported once through `failed`.
    void start(const CreateEnvironment& create_environment);
    // Makes the web view anew after its browser process ended, once per run; the second time,
    // and when making it fails, `failed` is reported.
    void restart();
    bool ready() const;
    void run_script(std::string_view script);
    void resize(RECT bounds);
    // The window moved: the runtime places its popups and accessibility by it.
    void moved();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dropvane::gui
