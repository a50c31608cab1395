/*
 * Finds and starts a WebView2 runtime, puts its web view into a parent window and reacts when its
 * processes fail. Starting is a chain of callbacks: the environment arrives first, it is asked for
 * a controller, and the controller yields the web view that loads the page. The State shared by
 * the host and the pending callbacks carries the chain, so it outlives a host destroyed midway.
 * Errors that stop the chain end in State::fail, which reports only the first. State has no lock,
 * so all calls belong on the window's thread.
 */
#include "gui/win32/web_view_host.h"

#include <optional>
#include <utility>

#include "gui/win32/com.h"
#include "gui/win32/drop_target.h"
#include "platform/win32/wide.h"

namespace dropvane::gui {
namespace fs = std::filesystem;
using namespace webview2;

namespace {

// The copy comes from the COM allocator because the receiver frees it with CoTaskMemFree. The
// terminator is counted in: 10 characters take (10 + 1) * 2 = 22 bytes. Null comes back for null
// input and when memory runs out.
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
        *value = copy_for_caller(oldest_usable_runtime.text().c_str());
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
    // Success with a null text tells the runtime that the option is not set, so its own default
    // applies.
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
    // The result is only lent for the length of the call; a receiver that keeps an interface must
    // add a reference, as on_environment and on_controller do. An empty function is allowed, and
    // run_script uses that.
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

// Null means either that the library did not load or that it has no such entry; callers treat both
// alike. The caller also has to name a Function type that matches the entry, since nothing checks
// the cast.
template <typename Function>
Function library_entry(const fs::path& library, const char* name) {
    // The flags limit the search for the library's own dependencies to its folder and System32,
    // leaving out the current directory and PATH. The first of them needs a full path in
    // `library`.
    HMODULE module =
        LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    // The module stays loaded for the rest of the run: the runtime keeps calling into it.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// An event handler of the web view that hands the event's arguments to a function.
template <typename Interface, typename Args>
class EventHandler final : public ComObject<Interface> {
public:
    EventHandler(const GUID& iid, std::function<void(Args*)> handle)
        : ComObject<Interface>(iid), handle_(std::move(handle)) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, Args* args) override {
        if (args) handle_(args);
        return S_OK;
    }

private:
    std::function<void(Args*)> handle_;
};

using MessageReceived =
    EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>;
using NavigationCompleted =
    EventHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>;
using ProcessFailed = EventHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>;

// A text the runtime handed out, which the caller frees.
struct RuntimeText {
    // Filled through its address by a get_ call, so one object takes one text; a second call into
    // it would leak the first. A view from it is valid only while the object lives.
    LPWSTR text = nullptr;
    ~RuntimeText() { CoTaskMemFree(text); }
    std::wstring_view view() const { return text ? std::wstring_view(text) : std::wstring_view(); }
};

// The local paths of the File objects that came with a message, in their order; the page
// sends only Files, anything else is skipped.
std::vector<fs::path> message_files(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<fs::path> paths;
    // The arguments are borrowed from the event, hence retain and not adopt. A runtime without the
    // second interface gives an empty pointer, and the message then counts as carrying no files.
    auto with_objects =
        ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::retain(args).query<ICoreWebView2WebMessageReceivedEventArgs2>(
            iid_web_message_args2);
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    if (!with_objects || FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects) return paths;
    UINT32 count = 0;
    if (FAILED(objects->get_Count(&count))) return paths;
    for (UINT32 i = 0; i < count; ++i) {
        // Declared inside the loop so that each reference is released before the next item; an
        // item that fails is skipped and the others still count.
        ComPtr<IUnknown> object;
        if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
        auto file = object.query<ICoreWebView2File>(iid_file);
        RuntimeText path;
        if (file && SUCCEEDED(file->get_Path(&path.text)) && !path.view().empty()) paths.emplace_back(path.view());
    }
    return paths;
}

}  // namespace

// A loader DLL beside the program is tried first, then the search made here. The result can start
// a runtime only when `create` is set; `search` tells why not, for instance when only runtimes
// that are too old were found.
FoundRuntime find_web_view_runtime(const fs::path& profile_dir, const RuntimeSources& sources) {
    std::wstring profile = profile_dir.wstring();
    wchar_t program[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    // A path that does not fit is cut and reported as the full buffer size, 520, so that length
    // counts as failure and the loader is passed over.
    if (length > 0 && length < MAX_PATH * 2) {
        fs::path loader = fs::path(program).parent_path() / L"WebView2Loader.dll";
        std::error_code ec;
        // The overload with an error code makes a missing or unreadable file answer false instead
        // of throwing.
        if (fs::is_regular_file(loader, ec)) {
            if (auto create = library_entry<CreateEnvironmentWithOptions>(loader, "CreateCoreWebView2EnvironmentWithOptions")) {
                // The official loader searches itself and refuses a runtime older than the
                // options' version.
                return {[create, profile](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
                            // A new COM object starts with one reference, which adopt takes over
                            // without adding another; retain here would leave a count that nobody
                            // releases. The null folder below leaves the search to the loader, so
                            // `search` stays empty although `create` is set.
                            auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
                            return create(nullptr, profile.c_str(), options.get(), handler);
                        },
                        {}};
            }
        }
    }
    FoundRuntime found{{}, search_runtime(sources)};
    if (!found.search.dll || found.search.too_old) return found;
    if (auto create = library_entry<CreateEnvironmentInternal>(*found.search.dll,
                                                               "CreateWebViewEnvironmentWithOptionsInternal")) {
        int kind = static_cast<int>(found.search.kind);
        // The function is kept for a later restart, so it holds its own copy of the profile path.
        found.create = [create, kind, profile](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
            return create(true, kind, profile.c_str(), options.get(), handler);
        };
    } else {
        // A DLL that cannot be loaded is no runtime.
        found.search.dll.reset();
    }
    return found;
}

// Owned by the host and by each completion handler still waiting for an answer. The handlers of
// lasting events hold it weakly, see on_controller.
struct WebViewHost::State {
    HWND parent;
    std::wstring address;
    WebViewEvents events;
    IDropTarget* drop_target;
    CreateEnvironment create_environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> web_view;
    std::optional<RuntimeVersion> runtime_version;
    std::vector<HWND> drop_windows;  // the runtime's windows that the window's drop target took
    // Set by the first restart and not cleared, so a second browser exit ends in failure.
    bool restarted = false;
    bool failed = false;
    bool closed = false;

    // Failure is final and is reported once, even when a call both returns an error and runs its
    // handler with one. After closing nothing is reported, as the host is gone.
    void fail(HRESULT code) {
        if (failed || closed) return;
        failed = true;
        if (events.failed) events.failed(code);
    }

    // Drop targets come off while the runtime's windows still exist, since Close destroys them.
    // The controller member is emptied before Close, so a call that arrives meanwhile finds none.
    // With nothing created yet this does nothing.
    void close_web_view() {
        release_drops(drop_windows);
        drop_windows.clear();
        web_view = {};
        if (auto old = std::exchange(controller, {})) old->Close();
    }

    // Versions compare part by part from the left: 112.0.1722.0 is below 113.0.1774.30, while
    // 113.0.1774.30 itself passes. An unknown version counts as too old for this.
    bool page_takes_drops(const ComPtr<ICoreWebView2Controller4>& drop_switch) const {
        return drop_switch && runtime_version && *runtime_version >= first_runtime_with_file_messages;
    }

    void on_environment(HRESULT result, ICoreWebView2Environment* made, const std::shared_ptr<State>& self) {
        auto environment = ComPtr<ICoreWebView2Environment>::retain(made);
        // Closing is checked before the result, so an answer that comes too late is not reported
        // as an error.
        if (closed) return;
        if (FAILED(result)) return fail(result);
        if (!environment) return fail(E_POINTER);
        RuntimeText version;
        if (SUCCEEDED(environment->get_BrowserVersionString(&version.text)))
            runtime_version = RuntimeVersion::parse(version.view());
        auto handler = ComPtr<ControllerCompleted>::adopt(new ControllerCompleted(
            iid_controller_completed,
            [self](HRESULT result, ICoreWebView2Controller* made) { self->on_controller(result, made, self); }));
        // An error here means the request was not accepted; one that occurs later comes through
        // the handler.
        HRESULT asked = environment->CreateCoreWebView2Controller(parent, handler.get());
        if (FAILED(asked)) fail(asked);
    }

    void on_controller(HRESULT result, ICoreWebView2Controller* made, const std::shared_ptr<State>& self) {
        auto made_controller = ComPtr<ICoreWebView2Controller>::retain(made);
        if (closed) {
            // The window went away while the runtime was at work.
            if (made_controller) made_controller->Close();
            return;
        }
        if (FAILED(result)) return fail(result);
        if (!made_controller) return fail(E_POINTER);
        ComPtr<ICoreWebView2> made_web_view;
        HRESULT got = made_controller->get_CoreWebView2(made_web_view.put());
        if (FAILED(got) || !made_web_view) {
            // State does not hold this controller yet, so close_web_view could not reach it; it
            // has to be closed here.
            made_controller->Close();
            return fail(FAILED(got) ? got : E_POINTER);
        }
        // From here ready() answers true, before the page has loaded.
        controller = made_controller;
        web_view = made_web_view;

        // A strong reference would close a circle: State holds the web view, the web view holds
        // its handlers, and the handlers would hold State, so none would be freed.
        std::weak_ptr<State> weak = self;
        auto drop_switch = made_controller.query<ICoreWebView2Controller4>(iid_controller4);
        // Each registration below overwrites the token and nothing reads it: the handlers are not
        // removed singly but go with the web view.
        EventRegistrationToken token{};
        // Just one way for drops is set up: either the page receives the files and sends them as a
        // message, or the window's own drop target is laid over the runtime's windows.
        if (page_takes_drops(drop_switch)) {
            (void)drop_switch->put_AllowExternalDrop(TRUE);
            auto on_message = ComPtr<MessageReceived>::adopt(
                new MessageReceived(iid_web_message_received, [weak](ICoreWebView2WebMessageReceivedEventArgs* args) {
                    if (auto state = weak.lock()) state->on_message(args);
                }));
            (void)web_view->add_WebMessageReceived(on_message.get(), &token);
        } else {
            // Repeated after each navigation, to cover the windows that the runtime has by then.
            auto on_navigated = ComPtr<NavigationCompleted>::adopt(
                new NavigationCompleted(iid_navigation_completed, [weak](ICoreWebView2NavigationCompletedEventArgs*) {
                    if (auto state = weak.lock()) state->take_drops();
                }));
            (void)web_view->add_NavigationCompleted(on_navigated.get(), &token);
        }
        auto on_process_failed = ComPtr<ProcessFailed>::adopt(
            new ProcessFailed(iid_process_failed, [weak](ICoreWebView2ProcessFailedEventArgs* args) {
                if (auto state = weak.lock()) state->on_process_failed(args);
            }));
        (void)web_view->add_ProcessFailed(on_process_failed.get(), &token);

        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(web_view->get_Settings(settings.put())) && settings)
            (void)settings->put_AreDevToolsEnabled(FALSE);
        // The size is read now because resize has no effect until the controller exists, so
        // changes during the start would otherwise be missed.
        RECT bounds{};
        GetClientRect(parent, &bounds);
        (void)controller->put_Bounds(bounds);
        (void)controller->put_IsVisible(TRUE);
        // The result tells only whether the navigation could begin, not whether the page loaded.
        HRESULT navigated = web_view->Navigate(address.c_str());
        if (FAILED(navigated)) fail(navigated);
    }

    void take_drops() {
        if (closed || failed) return;
        // The earlier windows are released first, so a window found again is not taken twice and
        // the list holds only the current ones.
        release_drops(drop_windows);
        drop_windows = take_drops_inside(parent, drop_target);
    }

    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Only the desktop page may share files, and only by this message.
        RuntimeText source, text;
        if (FAILED(args->get_Source(&source.text)) || !source.view().starts_with(address)) return;
        // A message that is not a string makes the call fail and is ignored like any other text.
        if (FAILED(args->TryGetWebMessageAsString(&text.text)) || text.view() != L"drop") return;
        auto paths = message_files(args);
        // The handler also runs with an empty list, when no item yielded a path.
        if (events.dropped) events.dropped(std::move(paths));
    }

    // A failed page process can be cured by loading the page again. When the browser process
    // itself exits, the web view is lost with it, so the owner is told and can call restart. Other
    // kinds are left alone.
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
        int kind = -1;
        if (FAILED(args->get_ProcessFailedKind(&kind))) return;
        if (kind == render_process_exited || kind == render_process_unresponsive) {
            // The page is made anew from the server; everything it shows lives there.
            if (web_view) (void)web_view->Reload();
        } else if (kind == browser_process_exited) {
            if (events.browser_exited) events.browser_exited();
        }
    }
};

WebViewHost::WebViewHost(HWND parent, std::string address, WebViewEvents events, IDropTarget* drop_target)
    : state_(std::make_shared<State>()) {
    state_->parent = parent;
    state_->address = platform::win32::widen(address);
    state_->events = std::move(events);
    state_->drop_target = drop_target;
}

WebViewHost::~WebViewHost() {
    // Set before anything is torn down, so callbacks that arrive during or after it see it and
    // stop; a controller that still arrives is closed at once by on_controller.
    state_->closed = true;
    state_->close_web_view();
}

void WebViewHost::start(const CreateEnvironment& create_environment) {
    std::shared_ptr<State> state = state_;
    // Kept for restart, which passes this same member back in; std::function allows assignment to
    // itself.
    state->create_environment = create_environment;
    auto handler = ComPtr<EnvironmentCompleted>::adopt(new EnvironmentCompleted(
        iid_environment_completed,
        [state](HRESULT result, ICoreWebView2Environment* made) { state->on_environment(result, made, state); }));
    // An empty function means that no runtime was found to start, and it is reported through the
    // same path as other failures.
    if (!create_environment) return state->fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    HRESULT started = create_environment(handler.get());
    if (FAILED(started)) state->fail(started);
}

// One new start is allowed per host: the first call closes the old web view and runs the whole
// chain again, the second reports failure, so a browser that keeps exiting does not cause an
// endless loop.
void WebViewHost::restart() {
    State& state = *state_;
    if (state.closed || state.failed) return;
    if (state.restarted) return state.fail(HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
    state.restarted = true;
    state.close_web_view();
    start(state.create_environment);
}

bool WebViewHost::ready() const { return state_->web_view && !state_->failed; }

void WebViewHost::run_script(std::string_view script) {
    // A script that comes before the web view exists, or between closing and a new start, is
    // dropped and not queued.
    if (!ready()) return;
    // The result is not awaited; the handler only keeps runtimes that insist on one content.
    auto handler = ComPtr<ScriptCompleted>::adopt(new ScriptCompleted(iid_execute_script_completed, {}));
    (void)state_->web_view->ExecuteScript(platform::win32::widen(script).c_str(), handler.get());
}

void WebViewHost::resize(RECT bounds) {
    if (state_->controller) (void)state_->controller->put_Bounds(bounds);
}

// The runtime does not notice by itself that the parent has moved, and it needs the new position
// for what it places on the screen, such as popups.
void WebViewHost::moved() {
    if (state_->controller) (void)state_->controller->NotifyParentWindowPositionChanged();
}

}  // namespace dropvane::gui
