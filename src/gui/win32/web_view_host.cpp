#include "gui/win32/web_view_host.h"

#include "gui/win32/com.h"
#include "platform/win32/wide.h"

namespace dropvane::gui {
namespace fs = std::filesystem;
using namespace webview2;

namespace {

// The oldest runtime that has every interface used here.
constexpr const wchar_t* target_browser_version = L"86.0.616.0";

LPWSTR copy_for_caller(const wchar_t* text) {
    if (!text) return nullptr;
    std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

// The options the runtime asks its host for: nothing beyond the runtime version the
// declarations here were written against.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    EnvironmentOptions() : ComObject(iid_environment_options) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return none(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return none(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = copy_for_caller(target_browser_version);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT none(LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = nullptr;
        return S_OK;
    }
};

// A completion handler that hands its result to a function.
template <typename Interface, typename Result>
class Completion final : public ComObject<Interface> {
public:
    Completion(const GUID& iid, std::function<void(HRESULT, Result)> done)
        : ComObject<Interface>(iid), done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, Result result) override {
        if (done_) done_(error_code, result);
        return S_OK;
    }

private:
    std::function<void(HRESULT, Result)> done_;
};

using EnvironmentCompleted =
    Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment*>;
using ControllerCompleted =
    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller*>;
using ScriptCompleted = Completion<ICoreWebView2ExecuteScriptCompletedHandler, LPCWSTR>;

std::optional<fs::path> registered_runtime_folder(HKEY root) {
    constexpr const wchar_t* key =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    wchar_t folder[MAX_PATH * 2];
    DWORD size = sizeof folder;
    if (RegGetValueW(root, key, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, folder, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    if (!folder[0]) return std::nullopt;
    return fs::path(folder);
}

template <typename Function>
Function library_entry(const fs::path& library, const char* name) {
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    // The module stays loaded for the rest of the run: the runtime keeps calling into it.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<fs::path> installed_runtime_dll() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        auto folder = registered_runtime_folder(root);
        if (!folder) continue;
        fs::path dll = *folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        std::error_code ec;
        if (fs::is_regular_file(dll, ec)) return dll;
    }
    return std::nullopt;
}

std::optional<CreateEnvironment> find_web_view_runtime(const fs::path& profile_dir) {
    std::wstring profile = profile_dir.wstring();
    wchar_t program[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) {
        fs::path loader = fs::path(program).parent_path() / L"WebView2Loader.dll";
        std::error_code ec;
        if (fs::is_regular_file(loader, ec)) {
            if (auto create = library_entry<CreateEnvironmentWithOptions>(loader, "CreateCoreWebView2EnvironmentWithOptions")) {
                return [create, profile](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
                    auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
                    return create(nullptr, profile.c_str(), options.get(), handler);
                };
            }
        }
    }
    if (auto dll = installed_runtime_dll()) {
        if (auto create = library_entry<CreateEnvironmentInternal>(*dll, "CreateWebViewEnvironmentWithOptionsInternal")) {
            return [create, profile](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
                auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
                return create(true, 0, profile.c_str(), options.get(), handler);
            };
        }
    }
    return std::nullopt;
}

struct WebViewHost::State {
    HWND parent;
    std::wstring address;
    std::function<void()> on_failure;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> web_view;
    bool failed = false;
    bool closed = false;

    void fail() {
        if (failed || closed) return;
        failed = true;
        if (on_failure) on_failure();
    }

    void on_controller(HRESULT result, ICoreWebView2Controller* made) {
        auto made_controller = ComPtr<ICoreWebView2Controller>::retain(made);
        if (closed) {
            // The window went away while the runtime was at work.
            if (made_controller) made_controller->Close();
            return;
        }
        if (FAILED(result) || !made_controller) return fail();
        ComPtr<ICoreWebView2> made_web_view;
        if (FAILED(made_controller->get_CoreWebView2(made_web_view.put())) || !made_web_view) {
            made_controller->Close();
            return fail();
        }
        // Drops go to the window's own drop target, never to the page (older runtimes lack
        // the switch and keep taking them).
        if (auto drops = made_controller.query<ICoreWebView2Controller4>(iid_controller4))
            (void)drops->put_AllowExternalDrop(FALSE);
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(made_web_view->get_Settings(settings.put())) && settings)
            (void)settings->put_AreDevToolsEnabled(FALSE);
        RECT bounds{};
        GetClientRect(parent, &bounds);
        (void)made_controller->put_Bounds(bounds);
        (void)made_controller->put_IsVisible(TRUE);
        controller = made_controller;
        web_view = made_web_view;
        if (FAILED(web_view->Navigate(address.c_str()))) fail();
    }
};

WebViewHost::WebViewHost(HWND parent, std::string address, std::function<void()> on_failure)
    : state_(std::make_shared<State>()) {
    state_->parent = parent;
    state_->address = platform::win32::widen(address);
    state_->on_failure = std::move(on_failure);
}

WebViewHost::~WebViewHost() {
    state_->closed = true;
    if (state_->controller) state_->controller->Close();
}

void WebViewHost::start(const CreateEnvironment& create_environment) {
    std::shared_ptr<State> state = state_;
    auto on_environment = [state](HRESULT result, ICoreWebView2Environment* made) {
        auto environment = ComPtr<ICoreWebView2Environment>::retain(made);
        if (state->closed) return;
        if (FAILED(result) || !environment) return state->fail();
        auto handler = ComPtr<ControllerCompleted>::adopt(new ControllerCompleted(
            iid_controller_completed,
            [state](HRESULT result, ICoreWebView2Controller* made) { state->on_controller(result, made); }));
        if (FAILED(environment->CreateCoreWebView2Controller(state->parent, handler.get()))) state->fail();
    };
    auto handler = ComPtr<EnvironmentCompleted>::adopt(new EnvironmentCompleted(iid_environment_completed, on_environment));
    if (!create_environment || FAILED(create_environment(handler.get()))) state->fail();
}

bool WebViewHost::ready() const { return state_->web_view && !state_->failed; }

void WebViewHost::run_script(std::string_view script) {
    if (!ready()) return;
    // The result is not awaited; the handler only keeps runtimes that insist on one content.
    auto handler = ComPtr<ScriptCompleted>::adopt(new ScriptCompleted(iid_execute_script_completed, {}));
    (void)state_->web_view->ExecuteScript(platform::win32::widen(script).c_str(), handler.get());
}

void WebViewHost::resize(RECT bounds) {
    if (state_->controller) (void)state_->controller->put_Bounds(bounds);
}

}  // namespace dropvane::gui
