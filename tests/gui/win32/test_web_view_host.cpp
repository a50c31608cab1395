// The window's WebView2 glue against a fake runtime that records every call made to it, so a
// missing call or a wrong order fails. The real runtime does not run under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/win32/com.h"
#include "gui/win32/web_view_host.h"

namespace dropvane::gui {
namespace {

using namespace webview2;
using Log = std::vector<std::string>;

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text < 128 ? *text : '?');
    return result;
}

std::string bounds_text(RECT r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

#define NOT_USED_1(name, type) \
    HRESULT STDMETHODCALLTYPE name(type) override { return E_NOTIMPL; }
#define NOT_USED_2(name, type1, type2) \
    HRESULT STDMETHODCALLTYPE name(type1, type2) override { return E_NOTIMPL; }
#define NOT_USED_EVENT(name)                    \
    NOT_USED_2(add_##name, IUnknown*, EventRegistrationToken*) \
    NOT_USED_1(remove_##name, EventRegistrationToken)

// A COM object that answers for the interfaces in `iids` and counts its references.
template <typename Interface>
class Fake : public Interface {
public:
    Fake(Log& log, std::vector<GUID> iids) : log(log), iids_(std::move(iids)) {}
    virtual ~Fake() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        for (const GUID& known : iids_) {
            if (IsEqualGUID(iid, known)) {
                AddRef();
                *object = static_cast<Interface*>(this);
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // owned by the test

    Log& log;
    ULONG references = 1;

private:
    std::vector<GUID> iids_;
};

class FakeSettings final : public Fake<ICoreWebView2Settings> {
public:
    explicit FakeSettings(Log& log) : Fake(log, {IID_IUnknown, iid_settings}) {}
    NOT_USED_1(get_IsScriptEnabled, BOOL*)
    NOT_USED_1(put_IsScriptEnabled, BOOL)
    NOT_USED_1(get_IsWebMessageEnabled, BOOL*)
    NOT_USED_1(put_IsWebMessageEnabled, BOOL)
    NOT_USED_1(get_AreDefaultScriptDialogsEnabled, BOOL*)
    NOT_USED_1(put_AreDefaultScriptDialogsEnabled, BOOL)
    NOT_USED_1(get_IsStatusBarEnabled, BOOL*)
    NOT_USED_1(put_IsStatusBarEnabled, BOOL)
    NOT_USED_1(get_AreDevToolsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        log.push_back("put_AreDevToolsEnabled " + std::to_string(value));
        return S_OK;
    }
};

class FakeWebView final : public Fake<ICoreWebView2> {
public:
    explicit FakeWebView(Log& log) : Fake(log, {IID_IUnknown, iid_web_view}), settings(log) {}
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** result) override {
        log.push_back("get_Settings");
        settings.AddRef();
        *result = &settings;
        return S_OK;
    }
    NOT_USED_1(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log.push_back("Navigate " + narrow(uri));
        return navigate_result;
    }
    NOT_USED_1(NavigateToString, LPCWSTR)
    NOT_USED_EVENT(NavigationStarting)
    NOT_USED_EVENT(ContentLoading)
    NOT_USED_EVENT(SourceChanged)
    NOT_USED_EVENT(HistoryChanged)
    NOT_USED_EVENT(NavigationCompleted)
    NOT_USED_EVENT(FrameNavigationStarting)
    NOT_USED_EVENT(FrameNavigationCompleted)
    NOT_USED_EVENT(ScriptDialogOpening)
    NOT_USED_EVENT(PermissionRequested)
    NOT_USED_EVENT(ProcessFailed)
    NOT_USED_2(AddScriptToExecuteOnDocumentCreated, LPCWSTR, IUnknown*)
    NOT_USED_1(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        log.push_back("ExecuteScript " + narrow(script));
        // The runtime answers later, on the window's thread; the handler must outlive the call.
        if (handler) {
            handler->AddRef();
            handler->Invoke(S_OK, L"null");
            handler->Release();
        }
        return S_OK;
    }

    FakeSettings settings;
    HRESULT navigate_result = S_OK;
};

class FakeController final : public Fake<ICoreWebView2Controller4> {
public:
    FakeController(Log& log, bool has_drop_switch)
        : Fake(log, has_drop_switch ? std::vector<GUID>{IID_IUnknown, iid_controller, iid_controller4}
                                    : std::vector<GUID>{IID_IUnknown, iid_controller}),
          web_view(log) {}
    NOT_USED_1(get_IsVisible, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        log.push_back("put_IsVisible " + std::to_string(value));
        return S_OK;
    }
    NOT_USED_1(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        log.push_back("put_Bounds " + bounds_text(bounds));
        return S_OK;
    }
    NOT_USED_1(get_ZoomFactor, double*)
    NOT_USED_1(put_ZoomFactor, double)
    NOT_USED_EVENT(ZoomFactorChanged)
    NOT_USED_2(SetBoundsAndZoomFactor, RECT, double)
    NOT_USED_1(MoveFocus, int)
    NOT_USED_EVENT(MoveFocusRequested)
    NOT_USED_EVENT(GotFocus)
    NOT_USED_EVENT(LostFocus)
    NOT_USED_EVENT(AcceleratorKeyPressed)
    NOT_USED_1(get_ParentWindow, HWND*)
    NOT_USED_1(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        log.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** result) override {
        log.push_back("get_CoreWebView2");
        web_view.AddRef();
        *result = &web_view;
        return S_OK;
    }
    NOT_USED_1(get_DefaultBackgroundColor, DWORD*)
    NOT_USED_1(put_DefaultBackgroundColor, DWORD)
    NOT_USED_1(get_RasterizationScale, double*)
    NOT_USED_1(put_RasterizationScale, double)
    NOT_USED_1(get_ShouldDetectMonitorScaleChanges, BOOL*)
    NOT_USED_1(put_ShouldDetectMonitorScaleChanges, BOOL)
    NOT_USED_EVENT(RasterizationScaleChanged)
    NOT_USED_1(get_BoundsMode, int*)
    NOT_USED_1(put_BoundsMode, int)
    NOT_USED_1(get_AllowExternalDrop, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
        log.push_back("put_AllowExternalDrop " + std::to_string(value));
        return S_OK;
    }

    FakeWebView web_view;
};

// Answers a controller request later, as the runtime does, once the test says so.
class FakeEnvironment final : public Fake<ICoreWebView2Environment> {
public:
    explicit FakeEnvironment(Log& log) : Fake(log, {IID_IUnknown, iid_environment}) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        log.push_back(std::string("CreateCoreWebView2Controller") + (parent == expected_parent ? "" : " wrong parent"));
        pending = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
        return S_OK;
    }
    void answer(HRESULT result, ICoreWebView2Controller* controller) {
        auto handler = std::move(pending);
        ASSERT_TRUE(handler);
        handler->Invoke(result, controller);
    }

    HWND expected_parent = nullptr;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> pending;
};

constexpr const char* page = "http://127.0.0.1:8686/a/abcdefghijkmnpqrstuvwxyzABCDEFG/";

struct Runtime {
    Log log;
    FakeEnvironment environment{log};
    FakeController controller{log, true};
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> pending_environment;
    HRESULT start_result = S_OK;
    HWND parent = nullptr;
    int failures = 0;

    Runtime() {
        // A window that needs no display (the tests run without one).
        parent = CreateWindowExW(0, L"STATIC", L"parent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        environment.expected_parent = parent;
    }
    ~Runtime() {
        if (parent) DestroyWindow(parent);
    }

    CreateEnvironment create() {
        return [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            log.push_back("create environment");
            pending_environment = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
            return start_result;
        };
    }
    void answer_environment(HRESULT result, ICoreWebView2Environment* made) {
        auto handler = std::move(pending_environment);
        ASSERT_TRUE(handler);
        handler->Invoke(result, made);
    }
};

std::string client_bounds(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return bounds_text(client);
}

TEST(WebViewHost, MakesTheWebViewInTheWindowThenLoadsTheDesktopPageAndRunsScriptsInOrder) {
    Runtime runtime;
    ASSERT_NE(runtime.parent, nullptr);
    WebViewHost host(runtime.parent, page, [&] { ++runtime.failures; });
    host.start(runtime.create());
    host.run_script("refresh()");  // before the page exists: dropped
    runtime.answer_environment(S_OK, &runtime.environment);
    EXPECT_FALSE(host.ready());
    runtime.environment.answer(S_OK, &runtime.controller);
    ASSERT_TRUE(host.ready());

    host.run_script("dragHL(true)");
    host.run_script("dragHL(false);showSend();refresh()");
    host.resize(RECT{0, 0, 1000, 700});

    const Log expected = {
        "create environment",
        "CreateCoreWebView2Controller",
        "get_CoreWebView2",
        "put_AllowExternalDrop 0",
        "get_Settings",
        "put_AreDevToolsEnabled 0",
        "put_Bounds " + client_bounds(runtime.parent),
        "put_IsVisible 1",
        std::string("Navigate ") + page,
        "ExecuteScript dragHL(true)",
        "ExecuteScript dragHL(false);showSend();refresh()",
        "put_Bounds 0 0 1000 700",
    };
    EXPECT_EQ(runtime.log, expected);
    EXPECT_EQ(runtime.failures, 0);
}

TEST(WebViewHost, ARuntimeWithoutTheDropSwitchStillShowsThePage) {
    Runtime runtime;
    FakeController old_controller(runtime.log, false);
    WebViewHost host(runtime.parent, page, [&] { ++runtime.failures; });
    host.start(runtime.create());
    runtime.answer_environment(S_OK, &runtime.environment);
    runtime.environment.answer(S_OK, &old_controller);
    EXPECT_TRUE(host.ready());
    EXPECT_EQ(std::count(runtime.log.begin(), runtime.log.end(), "put_AllowExternalDrop 0"), 0);
    EXPECT_EQ(runtime.log.back(), std::string("Navigate ") + page);
}

TEST(WebViewHost, EveryFailureIsReportedOnceAndNoScriptRunsAfterIt) {
    enum class Step { start, environment, controller, no_controller, navigate };
    for (Step failing : {Step::start, Step::environment, Step::controller, Step::no_controller, Step::navigate}) {
        SCOPED_TRACE(static_cast<int>(failing));
        Runtime runtime;
        if (failing == Step::start) runtime.start_result = E_FAIL;
        if (failing == Step::navigate) runtime.controller.web_view.navigate_result = E_INVALIDARG;
        WebViewHost host(runtime.parent, page, [&] { ++runtime.failures; });
        host.start(runtime.create());
        if (failing != Step::start) {
            runtime.answer_environment(failing == Step::environment ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK,
                                       failing == Step::environment ? nullptr : &runtime.environment);
        }
        if (failing == Step::controller) runtime.environment.answer(E_ABORT, nullptr);
        if (failing == Step::no_controller) runtime.environment.answer(S_OK, nullptr);
        if (failing == Step::navigate) runtime.environment.answer(S_OK, &runtime.controller);
        host.run_script("refresh()");
        EXPECT_EQ(runtime.failures, 1);
        EXPECT_FALSE(host.ready());
        EXPECT_EQ(std::count(runtime.log.begin(), runtime.log.end(), "ExecuteScript refresh()"), 0);
    }
}

TEST(WebViewHost, AWindowClosedBeforeTheRuntimeAnswersClosesTheLateWebView) {
    Runtime runtime;
    {
        WebViewHost host(runtime.parent, page, [&] { ++runtime.failures; });
        host.start(runtime.create());
        runtime.answer_environment(S_OK, &runtime.environment);
    }
    runtime.environment.answer(S_OK, &runtime.controller);
    EXPECT_EQ(runtime.log.back(), "Close");
    EXPECT_EQ(std::count(runtime.log.begin(), runtime.log.end(), std::string("Navigate ") + page), 0);
    EXPECT_EQ(runtime.failures, 0);
}

TEST(WebViewHost, KeepsNoReferenceToTheRuntimeOnceClosed) {
    Runtime runtime;
    {
        WebViewHost host(runtime.parent, page, [&] { ++runtime.failures; });
        host.start(runtime.create());
        runtime.answer_environment(S_OK, &runtime.environment);
        runtime.environment.answer(S_OK, &runtime.controller);
        host.run_script("refresh()");
        EXPECT_GT(runtime.controller.references, 1u);
    }
    EXPECT_EQ(runtime.log.back(), "Close");
    EXPECT_EQ(runtime.environment.references, 1u);
    EXPECT_EQ(runtime.controller.references, 1u);
    EXPECT_EQ(runtime.controller.web_view.references, 1u);
    EXPECT_EQ(runtime.controller.web_view.settings.references, 1u);
}

}  // namespace
}  // namespace dropvane::gui
