// The window's WebView2 glue against a fake runtime that records every call made to it, so a
// missing call or a wrong order fails. The real runtime does not run under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/win32/com.h"
#include "gui/win32/web_view_host.h"
#include "platform/win32/wide.h"
#include "tests/unit/fake_com.h"

namespace dropvane::gui {
namespace {

namespace fs = std::filesystem;
using namespace webview2;
using Log = std::vector<std::string>;

// Makes wide text fit for the log. Null gives an empty string, and a unit outside ASCII becomes
// '?', so only ASCII text can be compared exactly through it.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text < 128 ? *text : '?');
    return result;
}

// Left, top, right and bottom with single spaces: a rectangle of 1000 by 700 at the origin reads
// "0 0 1000 700".
std::string bounds_text(RECT r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

// A COM interface is abstract until each of its methods is overridden. These macros fill in the
// ones the tests do not need, one macro for each number of parameters, and answer E_NOTIMPL so
// that a caller sees a failure and not a false success.
#define NOT_USED_1(name, type) \
    HRESULT STDMETHODCALLTYPE name(type) override { return E_NOTIMPL; }
#define NOT_USED_2(name, type1, type2) \
    HRESULT STDMETHODCALLTYPE name(type1, type2) override { return E_NOTIMPL; }
#define NOT_USED_3(name, type1, type2, type3) \
    HRESULT STDMETHODCALLTYPE name(type1, type2, type3) override { return E_NOTIMPL; }
// An event is a pair of methods, add_ and remove_. Events that a fake has to keep a handler for
// are written out by hand instead.
#define NOT_USED_EVENT(name)                    \
    NOT_USED_2(add_##name, IUnknown*, EventRegistrationToken*) \
    NOT_USED_1(remove_##name, EventRegistrationToken)

// A fake runtime object that writes what is done with it into the test's log.
template <typename Interface>
class Fake : public testing::FakeUnknown<Interface> {
public:
    // The interface ids go to the base class. A fake for an object without a newer interface is
    // made by leaving that id out of the list.
    Fake(Log& log, std::vector<GUID> iids) : testing::FakeUnknown<Interface>(std::move(iids)), log(log) {}

    // A reference to the test's log, shared by the fakes, which is what puts calls on different
    // objects into one order. The log must outlive them.
    Log& log;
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
        // The value is part of the entry, so switching the tools on instead of off would not match
        // the expected log.
        log.push_back("put_AreDevToolsEnabled " + std::to_string(value));
        return S_OK;
    }
};

class FakeWebView final : public Fake<ICoreWebView2> {
public:
    explicit FakeWebView(Log& log) : Fake(log, {IID_IUnknown, iid_web_view}), settings(log) {}
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** result) override {
        log.push_back("get_Settings");
        // An interface handed out through a pointer carries a reference that the receiver must
        // release. Leaving this out would make the count fall too low and hide or fake a leak in
        // the reference checks.
        settings.AddRef();
        *result = &settings;
        return S_OK;
    }
    NOT_USED_1(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log.push_back("Navigate " + narrow(uri));
        // The call is logged even when it is set to fail, so a failing navigation still leaves its
        // entry.
        return navigate_result;
    }
    NOT_USED_1(NavigateToString, LPCWSTR)
    NOT_USED_EVENT(NavigationStarting)
    NOT_USED_EVENT(ContentLoading)
    NOT_USED_EVENT(SourceChanged)
    NOT_USED_EVENT(HistoryChanged)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventRegistrationToken*) override {
        log.push_back("add_NavigationCompleted");
        // The handler arrives as a plain IUnknown and is cast without a query, so the host must
        // pass an object whose IUnknown is that of this very interface. Retaining it keeps it
        // callable after the host has dropped its own reference.
        navigation_completed = ComPtr<ICoreWebView2NavigationCompletedEventHandler>::retain(
            static_cast<ICoreWebView2NavigationCompletedEventHandler*>(handler));
        return S_OK;
    }
    NOT_USED_1(remove_NavigationCompleted, EventRegistrationToken)
    NOT_USED_EVENT(FrameNavigationStarting)
    NOT_USED_EVENT(FrameNavigationCompleted)
    NOT_USED_EVENT(ScriptDialogOpening)
    NOT_USED_EVENT(PermissionRequested)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, EventRegistrationToken*) override {
        log.push_back("add_ProcessFailed");
        // Kept for the test to call later with a kind of failure; the same cast rule holds as for
        // the navigation handler.
        process_failed = ComPtr<ICoreWebView2ProcessFailedEventHandler>::retain(
            static_cast<ICoreWebView2ProcessFailedEventHandler*>(handler));
        return S_OK;
    }
    NOT_USED_1(remove_ProcessFailed, EventRegistrationToken)
    NOT_USED_2(AddScriptToExecuteOnDocumentCreated, LPCWSTR, IUnknown*)
    NOT_USED_1(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        log.push_back("ExecuteScript " + narrow(script));
        // The runtime answers later, on the window's thread; the handler must outlive the call.
        if (handler) {
            // The fake answers inside the call itself. The extra reference keeps the handler alive
            // during Invoke even if the handler's other references go meanwhile.
            handler->AddRef();
            handler->Invoke(S_OK, L"null");
            handler->Release();
        }
        return S_OK;
    }
    NOT_USED_3(CapturePreview, int, IStream*, IUnknown*)
    HRESULT STDMETHODCALLTYPE Reload() override {
        log.push_back("Reload");
        return S_OK;
    }
    NOT_USED_1(PostWebMessageAsJson, LPCWSTR)
    NOT_USED_1(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken*) override {
        log.push_back("add_WebMessageReceived");
        // No cast here, because this method's parameter already has the handler's type.
        message_received = ComPtr<ICoreWebView2WebMessageReceivedEventHandler>::retain(handler);
        return S_OK;
    }
    NOT_USED_1(remove_WebMessageReceived, EventRegistrationToken)

    FakeSettings settings;
    // A test that wants the navigation to fail sets this before the controller is answered, since
    // the host navigates during that answer.
    HRESULT navigate_result = S_OK;
    // The handlers the host gave, which the runtime calls; the host must not rely on their going.
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    // Stays empty unless the host asks for the event, which the older-runtime test relies on to
    // see that it did.
    ComPtr<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
    ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
};

class FakeController final : public Fake<ICoreWebView2Controller4> {
public:
    // Without the switch the list of ids lacks iid_controller4, the interface that the fake's
    // put_AllowExternalDrop belongs to.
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
        // Both the first placement and later resizes end up here, told apart in the log by their
        // numbers.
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
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        log.push_back("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing only leaves an entry. The tests look at its place in the log: first when a web
        // view is replaced, last when the host goes.
        log.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** result) override {
        log.push_back("get_CoreWebView2");
        // The web view is a member of the controller, so its count does not decide how long it
        // lives. It is there for the tests to check that what was taken came back.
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
        // A wrong parent window changes the entry, so comparing the log catches it without a
        // separate check.
        log.push_back(std::string("CreateCoreWebView2Controller") + (parent == expected_parent ? "" : " wrong parent"));
        // The request is only stored. Between it and answer() a test can do what a user might do
        // while the runtime starts, such as closing the window.
        pending = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, IUnknown**) override {
        return E_NOTIMPL;
    }
    // The string is allocated with CoTaskMemAlloc because the receiver frees it with
    // CoTaskMemFree. The size includes the terminator: "120.0.2210.91" has 13 characters, so 14 *
    // 2 = 28 bytes on Windows.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = static_cast<LPWSTR>(CoTaskMemAlloc((browser_version.size() + 1) * sizeof(wchar_t)));
        wcscpy(*version, browser_version.c_str());
        return S_OK;
    }
    void answer(HRESULT result, ICoreWebView2Controller* controller) {
        // The handler is taken out before it is called, so one request gets one answer, and a new
        // request made during Invoke is stored without being wiped afterwards. Answering with no
        // request pending fails the test.
        auto handler = std::move(pending);
        ASSERT_TRUE(handler);
        handler->Invoke(result, controller);
    }

    HWND expected_parent = nullptr;
    // New enough for the page to hand files to the program. The older-runtime test replaces it
    // before start to get the other way of taking drops.
    std::wstring browser_version = L"120.0.2210.91";
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> pending;
};

constexpr const char* page = "http://127.0.0.1:8686/a/abcdefghijkmnpqrstuvwxyzABCDEFG/";

// All that a host needs from outside, with what it reported back. A test declares this before its
// host, so that the host is destroyed first and its callbacks and window are still there while it
// closes.
struct Runtime {
    // Must stay the first member: the environment and the controller below bind a reference to it
    // while they are constructed.
    Log log;
    FakeEnvironment environment{log};
    FakeController controller{log, true};
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> pending_environment;
    // What the create call itself returns, as opposed to the result that comes later through the
    // handler.
    HRESULT start_result = S_OK;
    HWND parent = nullptr;
    std::vector<HRESULT> failures;
    int browser_exits = 0;
    std::vector<std::vector<fs::path>> drops;

    Runtime() {
        // A window that needs no display (the tests run without one).
        parent = CreateWindowExW(0, L"STATIC", L"parent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Set here because the window exists only once the constructor runs; the environment
        // compares each controller request with it.
        environment.expected_parent = parent;
    }
    ~Runtime() {
        if (parent) DestroyWindow(parent);
    }

    // The callbacks hold this object's address, so it must neither move nor end before the host
    // that was given them.
    WebViewEvents events() {
        return {[this](HRESULT code) { failures.push_back(code); }, [this] { ++browser_exits; },
                [this](std::vector<fs::path> paths) { drops.push_back(std::move(paths)); }};
    }
    // The returned function can be called again, as a restart does. Each call logs an entry and
    // replaces the pending handler, and it reads start_result at that moment.
    CreateEnvironment create() {
        return [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            log.push_back("create environment");
            // The handler is kept even when start_result is a failure; in that case the tests
            // never answer it.
            pending_environment = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
            return start_result;
        };
    }
    void answer_environment(HRESULT result, ICoreWebView2Environment* made) {
        // Taken out first for the same reason as in the environment's answer: a handler may lead
        // to another request while it runs.
        auto handler = std::move(pending_environment);
        ASSERT_TRUE(handler);
        handler->Invoke(result, made);
    }
    // Both answers of a runtime that works, with `made` as the controller.
    void answer(ICoreWebView2Controller* made) {
        // The order matters. The host asks for the controller while it handles the environment's
        // answer, and only then does the environment have a handler to answer.
        answer_environment(S_OK, &environment);
        environment.answer(S_OK, made);
    }
    // Counts entries equal to the whole text, arguments included: "put_AllowExternalDrop 1" does
    // not count an entry that ends in 0.
    std::size_t count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }
};

// Asks the window for its size instead of assuming one, since the expected bounds must match what
// the system really gave it.
std::string client_bounds(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return bounds_text(client);
}

TEST(WebViewHost, MakesTheWebViewInTheWindowThenLoadsTheDesktopPageAndRunsScriptsInOrder) {
    Runtime runtime;
    ASSERT_NE(runtime.parent, nullptr);
    // The last argument is the window's own drop target. It is null here because on this runtime
    // version the page takes the drops.
    WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
    host.start(runtime.create());
    host.run_script("refresh()");  // before the page exists: dropped
    runtime.answer_environment(S_OK, &runtime.environment);
    // The environment alone is not enough: until the controller has arrived there is no page to
    // run a script in.
    EXPECT_FALSE(host.ready());
    runtime.environment.answer(S_OK, &runtime.controller);
    ASSERT_TRUE(host.ready());

    host.run_script("dragHL(true)");
    host.run_script("dragHL(false);showSend();refresh()");
    host.resize(RECT{0, 0, 1000, 700});

    // The whole log is compared, so an extra call fails as well as a missing one. The early
    // refresh() has no entry, which shows it was dropped and not queued until the page came.
    const Log expected = {
        "create environment",
        "CreateCoreWebView2Controller",
        "get_CoreWebView2",
        // The page takes drops and hands their files over (see DropsReachTheProgram...).
        "put_AllowExternalDrop 1",
        "add_WebMessageReceived",
        "add_ProcessFailed",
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
    EXPECT_TRUE(runtime.failures.empty());
}

// What the runtime hands over with a page's message: the sender's address, the message, and
// the File objects that came with it (null where the page passed something else).
class FakeFile final : public Fake<ICoreWebView2File> {
public:
    FakeFile(Log& log, std::wstring path) : Fake(log, {IID_IUnknown, iid_file}), path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override { return copy_out(path_, path); }

    // Copies a text the way the runtime returns one, terminator included, in memory the receiver
    // frees. The message fake below uses it too.
    static HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        wcscpy(*out, text.c_str());
        return S_OK;
    }

private:
    std::wstring path_;
};

// Does not own its objects: the test keeps them alive and fills the list with raw pointers, null
// among them.
class FakeObjects final : public Fake<ICoreWebView2ObjectCollectionView> {
public:
    explicit FakeObjects(Log& log) : Fake(log, {IID_IUnknown, iid_object_collection_view}) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(objects.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
        // The last valid index is the count less one; with five objects, asking for index 5 gets
        // E_INVALIDARG and leaves the output untouched.
        if (index >= objects.size()) return E_INVALIDARG;
        *value = objects[index];
        // A null entry is handed out as a success with a null value, so the receiver has to check
        // the pointer as well as the result.
        if (*value) (*value)->AddRef();
        return S_OK;
    }
    std::vector<IUnknown*> objects;
};

class FakeMessage final : public Fake<ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    // Without has_objects the second interface id is left out, and with it the one that offers the
    // objects sent along with the message.
    FakeMessage(Log& log, bool has_objects, std::wstring source, std::wstring text)
        : Fake(log, has_objects ? std::vector<GUID>{IID_IUnknown, iid_web_message_args, iid_web_message_args2}
                                : std::vector<GUID>{IID_IUnknown, iid_web_message_args}),
          objects(log),
          source_(std::move(source)),
          text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return FakeFile::copy_out(source_, source); }
    NOT_USED_1(get_WebMessageAsJson, LPWSTR*)
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return FakeFile::copy_out(text_, text);
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) override {
        objects.AddRef();
        *value = &objects;
        return S_OK;
    }
    FakeObjects objects;

private:
    std::wstring source_, text_;
};

TEST(WebViewHost, DropsReachTheProgramAsTheFilesThePageHandsOver) {
    Runtime runtime;
    WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
    host.start(runtime.create());
    runtime.answer(&runtime.controller);
    // A reference to the fake's slot, not a copy, so the test adds no reference of its own to the
    // handler.
    auto& on_message = runtime.controller.web_view.message_received;
    ASSERT_TRUE(on_message);

    // Names outside ASCII, one with a character that takes two UTF-16 units, and one without an
    // extension: the paths must arrive as they were, not through a narrow code page.
    const std::vector<std::wstring> paths = {L"C:\\Users\\An\\Tiếng Việt.txt", L"C:\\Users\\An\\ảnh 🌄.jpg",
                                             L"D:\\Thư mục"};
    std::vector<std::unique_ptr<FakeFile>> files;
    for (const auto& path : paths) files.push_back(std::make_unique<FakeFile>(runtime.log, path));
    FakeSettings not_a_file(runtime.log);
    const std::wstring from_page = platform::win32::widen(page);

    FakeMessage drop(runtime.log, true, from_page, L"drop");
    // A null and an object that is no file stand between the real ones. Both must be passed over
    // without ending the walk, or the later files would be lost.
    drop.objects.objects = {files[0].get(), nullptr, files[1].get(), &not_a_file, files[2].get()};
    on_message->Invoke(&runtime.controller.web_view, &drop);
    ASSERT_EQ(runtime.drops.size(), 1u);
    // Exactly the three files, in the order the page listed them, and in one call for the whole
    // drop.
    EXPECT_EQ(runtime.drops[0], std::vector<fs::path>(paths.begin(), paths.end()));

    // Not a drop, or not from the desktop page: nothing is shared.
    FakeMessage other_message(runtime.log, true, from_page, L"hello");
    // The same host and port as the desktop page but another path, so comparing only the origin
    // would let this message through.
    FakeMessage other_page(runtime.log, true, L"http://127.0.0.1:8686/a/another/", L"drop");
    for (FakeMessage* ignored : {&other_message, &other_page}) {
        // Both messages carry a real file, so it can only be the text or the sender that keeps
        // them from being taken.
        ignored->objects.objects = {files[0].get()};
        on_message->Invoke(&runtime.controller.web_view, ignored);
    }
    EXPECT_EQ(runtime.drops.size(), 1u);

    // Every reference handed out came back.
    for (const auto& file : files) EXPECT_EQ(file->references, 1u);
    // Rejected objects count too: this one was fetched from the list, and its reference must be
    // given back although it was no file.
    EXPECT_EQ(not_a_file.references, 1u);
    EXPECT_EQ(drop.objects.references, 1u);
    EXPECT_EQ(drop.references, 1u);
}

// A recording drop target, as the runtime's own and as the window's.
class FakeDropTarget final : public Fake<IDropTarget> {
public:
    // The test compares which target a window has by address and performs no drop, so the methods
    // only need to succeed.
    explicit FakeDropTarget(Log& log) : Fake(log, {IID_IUnknown, IID_IDropTarget}) {}
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

// Whose drop target a window has: the system keeps it in this property of the window.
IDropTarget* registered_target(HWND window) {
    // A window without the property gives null, which the test reads as having no drop target.
    return static_cast<IDropTarget*>(GetPropW(window, L"OleDropTargetInterface"));
}

TEST(WebViewHost, OnAnOlderRuntimeTheWindowTakesTheDropsOfTheRuntimesWindowsAfterEveryNavigation) {
    // RegisterDragDrop needs OLE initialized on the thread. The block below ends before
    // OleUninitialize, so the host and its windows are finished with OLE by then.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    {
        Runtime runtime;
        runtime.environment.browser_version = L"100.0.1185.36";  // before files could pass to the program
        FakeDropTarget window_target(runtime.log), runtime_target(runtime.log);
        struct Navigated final : Fake<ICoreWebView2NavigationCompletedEventArgs> {
            explicit Navigated(Log& log) : Fake(log, {IID_IUnknown, iid_navigation_completed_args}) {}
        } navigation(runtime.log);
        // The runtime's windows inside the window, each with the runtime's drop target.
        auto runtime_window = [&](HWND parent) {
            HWND made = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
            // Registering puts the runtime's target in place first, so the host has to replace one
            // that exists and not merely fill an empty window.
            EXPECT_EQ(RegisterDragDrop(made, &runtime_target), S_OK);
            return made;
        };
        HWND outer = runtime_window(runtime.parent);
        // Nested in the first window and not beside it, so looking only at the direct children of
        // the parent would miss it.
        HWND inner = runtime_window(outer);
        // Checks the ground the test stands on: if the property did not hold the target, the
        // comparisons below would say nothing about the host.
        ASSERT_EQ(registered_target(inner), &runtime_target) << "the system keeps drop targets elsewhere";

        WebViewHost host(runtime.parent, page, runtime.events(), &window_target);
        host.start(runtime.create());
        runtime.answer(&runtime.controller);
        // Neither part of the newer way may be used here, or drops would go to a page that cannot
        // pass the files on.
        EXPECT_EQ(runtime.count("put_AllowExternalDrop 1"), 0u);
        EXPECT_EQ(runtime.count("add_WebMessageReceived"), 0u);
        auto& navigated = runtime.controller.web_view.navigation_completed;
        ASSERT_TRUE(navigated);
        EXPECT_EQ(registered_target(outer), &runtime_target) << "taken before the page was there";

        // The runtime's windows are taken at this event. Before it, the outer one still had the
        // runtime's own target.
        navigated->Invoke(&runtime.controller.web_view, &navigation);
        for (HWND window : {outer, inner}) EXPECT_EQ(registered_target(window), &window_target);

        // A navigation brings a new window of the runtime: it is taken too, the others stay taken.
        HWND later = runtime_window(outer);
        // The second pass meets two windows that are already taken and one that is not; it must
        // leave the first two as they are and still reach the third.
        navigated->Invoke(&runtime.controller.web_view, &navigation);
        for (HWND window : {outer, inner, later}) EXPECT_EQ(registered_target(window), &window_target);

        // Closing the web view gives the windows back empty.
        host.restart();
        for (HWND window : {outer, inner, later}) {
            EXPECT_EQ(registered_target(window), nullptr);
            // OLE itself confirms what the property shows: there is nothing left to revoke on the
            // window.
            EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
        }
        // Destroying the outer window destroys its children as well, so inner and later need no
        // call of their own.
        DestroyWindow(outer);
    }
    OleUninitialize();
}

TEST(WebViewHost, ARenderProcessThatDiesReloadsThePageAndABrowserThatDiesIsMadeAnewOnce) {
    Runtime runtime;
    FakeController second(runtime.log, true);  // the web view made anew; it outlives the host
    WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
    host.start(runtime.create());
    runtime.answer(&runtime.controller);

    struct FailedArgs final : Fake<ICoreWebView2ProcessFailedEventArgs> {
        // Carries just the kind of failure, which the handler reads through get_ProcessFailedKind
        // to choose between reloading, reporting and doing nothing.
        FailedArgs(Log& log, int kind) : Fake(log, {IID_IUnknown, iid_process_failed_args}), kind(kind) {}
        HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* value) override {
            *value = kind;
            return S_OK;
        }
        int kind;
    };
    auto process_failed = [&](int kind) {
        // The arguments live on the stack and end with this call, so the handler may use them only
        // while Invoke runs.
        FailedArgs args(runtime.log, kind);
        ASSERT_TRUE(runtime.controller.web_view.process_failed);
        runtime.controller.web_view.process_failed->Invoke(&runtime.controller.web_view, &args);
    };

    for (int kind : {render_process_exited, render_process_unresponsive}) process_failed(kind);
    process_failed(6);  // a GPU process: the runtime makes another itself
    // One reload for each of the two render process kinds and none for kind 6, which makes 2.
    EXPECT_EQ(runtime.count("Reload"), 2u);
    EXPECT_EQ(runtime.browser_exits, 0);

    // The browser ends: the window is told, and asks for the web view anew off the runtime's call.
    process_failed(browser_process_exited);
    EXPECT_EQ(runtime.browser_exits, 1);
    // Emptied so that front() below is the first thing the restart does and the counts leave out
    // the first start.
    runtime.log.clear();
    host.restart();
    EXPECT_FALSE(host.ready());
    // The restart used the same create function again, so both answers are pending once more; this
    // time another controller is given.
    runtime.answer(&second);
    EXPECT_TRUE(host.ready());
    EXPECT_EQ(runtime.log.front(), "Close") << "the dead web view was not closed first";
    EXPECT_EQ(runtime.count("create environment"), 1u);
    EXPECT_EQ(runtime.log.back(), std::string("Navigate ") + page);
    EXPECT_TRUE(runtime.failures.empty());

    // The second time the notice shows instead.
    host.restart();
    // The second restart makes no request. It reports ERROR_PROCESS_ABORTED at once, which keeps a
    // browser that dies again and again from being restarted without end.
    EXPECT_EQ(runtime.failures, std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED)});
    EXPECT_FALSE(host.ready());
    // Still 1 since the log was cleared: that is the first restart's request, and the second added
    // none.
    EXPECT_EQ(runtime.count("create environment"), 1u);
}

TEST(WebViewHost, EveryFailureIsReportedOnceWithItsCodeAndNoScriptRunsAfterIt) {
    // The points where making the web view can fail, in the order they are reached: the create
    // call itself, its answer, the controller's answer, a success without a controller, the
    // navigation, and the environment's answer after a restart.
    enum class Step { start, environment, controller, no_controller, navigate, restart };
    struct Case {
        Step failing;
        HRESULT code;
    };
    const Case cases[] = {
        {Step::start, E_FAIL},
        {Step::environment, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {Step::controller, E_ABORT},
        {Step::no_controller, E_POINTER},
        {Step::navigate, E_INVALIDARG},
        {Step::restart, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},  // the web view cannot be made anew
    };
    // Each case gets a new runtime and host, because a failure is final for the host that met it.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failing));
        Runtime runtime;
        // These two results are set before start, since the host meets them inside its own calls
        // and not through an answer the test gives.
        if (c.failing == Step::start) runtime.start_result = c.code;
        if (c.failing == Step::navigate) runtime.controller.web_view.navigate_result = c.code;
        WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
        host.start(runtime.create());
        if (c.failing == Step::restart) {
            // This case first works fully. The restart then leaves a second environment request
            // pending, and the answer below fails that one.
            runtime.answer(&runtime.controller);
            host.restart();
        }
        // When the create call itself failed, the failure has already been reported and no answer
        // follows.
        if (c.failing != Step::start) {
            bool environment_fails = c.failing == Step::environment || c.failing == Step::restart;
            runtime.answer_environment(environment_fails ? c.code : S_OK,
                                       environment_fails ? nullptr : &runtime.environment);
        }
        if (c.failing == Step::controller) runtime.environment.answer(c.code, nullptr);
        // The result is a success but the controller is null, so there is no code to pass on; the
        // host has to report E_POINTER itself.
        if (c.failing == Step::no_controller) runtime.environment.answer(S_OK, nullptr);
        if (c.failing == Step::navigate) runtime.environment.answer(S_OK, &runtime.controller);
        host.run_script("refresh()");
        host.restart();  // after a failure: nothing more
        // One entry with the case's code. A second report, for example from the restart just
        // above, would make the list longer and fail.
        EXPECT_EQ(runtime.failures, std::vector<HRESULT>{c.code});
        EXPECT_FALSE(host.ready());
        EXPECT_EQ(runtime.count("ExecuteScript refresh()"), 0u);
    }
}

TEST(WebViewHost, AWindowClosedBeforeTheRuntimeAnswersClosesTheLateWebView) {
    Runtime runtime;
    {
        WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
        host.start(runtime.create());
        // The host goes after this answer, when it has asked for the controller and not yet got
        // it.
        runtime.answer_environment(S_OK, &runtime.environment);
    }
    // The environment still holds the handler, which has outlived the host. It must notice that
    // and not touch the host or its window.
    runtime.environment.answer(S_OK, &runtime.controller);
    // Nobody is left to own the late web view, so the handler closes it; otherwise it would keep
    // running without a window.
    EXPECT_EQ(runtime.log.back(), "Close");
    // The window closing is no failure either, so neither a page is loaded nor a notice given.
    EXPECT_EQ(runtime.count(std::string("Navigate ") + page), 0u);
    EXPECT_TRUE(runtime.failures.empty());
}

TEST(WebViewHost, TellsTheRuntimeWhenTheWindowMoves) {
    Runtime runtime;
    WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
    host.moved();  // before the web view: nothing to tell
    host.start(runtime.create());
    runtime.answer(&runtime.controller);
    host.moved();
    // Two moves but one entry: the early one is dropped, not kept for later.
    EXPECT_EQ(runtime.count("NotifyParentWindowPositionChanged"), 1u);
}

TEST(WebViewHost, KeepsNoReferenceToTheRuntimeOnceClosed) {
    Runtime runtime;
    {
        WebViewHost host(runtime.parent, page, runtime.events(), nullptr);
        host.start(runtime.create());
        runtime.answer(&runtime.controller);
        host.run_script("refresh()");
        // Shows that the host does hold references while it is open, so that the counts of 1 at
        // the end mean they were given back.
        EXPECT_GT(runtime.controller.references, 1u);
    }
    EXPECT_EQ(runtime.log.back(), "Close");
    // The runtime still holds the handlers it was given (it lets them go when it ends).
    runtime.controller.web_view.message_received = {};
    // The handlers are let go before counting, in case they hold references to the runtime's
    // objects. The navigation handler needs no clearing, as this runtime version is not asked for
    // that event.
    runtime.controller.web_view.process_failed = {};
    // A count of 1 is the fake's own first reference: what the host took has come back, down to
    // the settings it used only while setting up.
    EXPECT_EQ(runtime.environment.references, 1u);
    EXPECT_EQ(runtime.controller.references, 1u);
    EXPECT_EQ(runtime.controller.web_view.references, 1u);
    EXPECT_EQ(runtime.controller.web_view.settings.references, 1u);
}

}  // namespace
}  // namespace dropvane::gui
