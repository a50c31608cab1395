#include "gui/window.h"

#include <windows.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "app/drag_drop.h"
#include "app/page_events.h"
#include "gui/win32/dialogs.h"
#include "gui/win32/drop_target.h"
#include "gui/win32/event_loop.h"
#include "gui/win32/missing_runtime.h"
#include "gui/win32/tray_notifier.h"
#include "gui/win32/web_view_host.h"
#include "platform/shutdown.h"

namespace dropvane::gui {

namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr UINT close_message = WM_APP + 2;  // a shutdown request, from the thread that waits for one
constexpr UINT runtime_failed_message = WM_APP + 3;  // WPARAM: the HRESULT
constexpr UINT restart_web_view_message = WM_APP + 4;
constexpr const wchar_t* class_name = L"DropvaneWindow";

struct MainWindow {
    explicit MainWindow(const WindowOptions& options) : options(options) {}

    const WindowOptions& options;
    HWND window = nullptr;
    std::shared_ptr<WindowThreadLoop> loop;
    std::unique_ptr<WebViewHost> web_view;
    std::unique_ptr<MissingRuntimeNotice> notice;
    std::unique_ptr<TrayNotifier> notifier;
    IDropTarget* drop_target = nullptr;
    bool closing = false;
};

// The outer size of a window whose inner size is `width` by `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT frame{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&frame, window_style, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The one way the program ends with a window: the owner is told, the loop refuses further
// events, the window goes and the message loop ends.
void close_window(MainWindow& main) {
    if (main.closing) return;
    main.closing = true;
    if (main.options.on_close) main.options.on_close();
    main.loop->end();
    DestroyWindow(main.window);
}

void show_notice(MainWindow& main, const NoticeReason& reason) {
    if (main.notice) return;
    main.web_view.reset();
    main.notice = std::make_unique<MissingRuntimeNotice>(main.window, main.options.page_address, reason);
}

void run_script(MainWindow& main, std::string_view script) {
    if (main.web_view) main.web_view->run_script(script);
}

void show_window(MainWindow& main) {
    ShowWindow(main.window, IsIconic(main.window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(main.window);
}

TrayMenu tray_menu(MainWindow& main) {
    return {[&main] { show_window(main); }, [&main] { close_window(main); },
            [&main] { return main.options.state->with_lock([](AppState& s) { return tray_texts(s); }); }};
}

// The user closes the window: as chosen, the program ends, or goes on in the notification
// area; the first time after phones came, the page asks which (without a page, nobody can ask).
void on_user_close(MainWindow& main) {
    CloseAction action = user_close_action(main.options);
    if (action == CloseAction::offer && !main.web_view) action = CloseAction::quit;
    switch (action) {
        case CloseAction::quit: close_window(main); break;
        case CloseAction::hide:
            if (main.notifier && main.notifier->keep_icon(tray_menu(main))) {
                ShowWindow(main.window, SW_HIDE);
            } else {
                close_window(main);  // no notification area after all: nothing would reach the program
            }
            break;
        case CloseAction::offer:
            show_window(main);
            run_script(main, page_script(PageEvent::offer_background));
            break;
    }
}

void fit_contents(MainWindow& main) {
    RECT client{};
    GetClientRect(main.window, &client);
    if (main.web_view) main.web_view->resize(client);
    if (main.notice) main.notice->layout(client, GetDpiForWindow(main.window));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* main = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        main = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        main->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
    }
    if (!main) return DefWindowProcW(window, message, wparam, lparam);

    switch (message) {
    case WindowThreadLoop::wake_message:
        if (main->loop) main->loop->handle_queued();
        return 0;
    case close_message:
        close_window(*main);
        return 0;
    case WM_CLOSE:
        on_user_close(*main);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends once this returns: the link is stopped now, as for a close.
        if (wparam) close_window(*main);
        return 0;
    case runtime_failed_message:
        show_notice(*main, {NoticeReason::Kind::failed, static_cast<HRESULT>(wparam)});
        fit_contents(*main);
        return 0;
    case restart_web_view_message:
        if (main->web_view) main->web_view->restart();
        return 0;
    case WM_MOVE:
        if (main->web_view) main->web_view->moved();
        break;
    case TrayNotifier::icon_message:
        if (main->notifier) main->notifier->on_icon_message(lparam);
        return 0;
    case WM_TIMER:
        if (wparam == TrayNotifier::timer_id && main->notifier) {
            main->notifier->on_timer();
            return 0;
        }
        break;
    case WM_DESTROY:
        main->notifier.reset();
        revoke_drop_target(window, main->drop_target);
        main->drop_target = nullptr;
        main->web_view.reset();
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        fit_contents(*main);
        return 0;
    case WM_GETMINMAXINFO: {
        SIZE minimum = outer_size(minimum_width, minimum_height, GetDpiForWindow(window));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {minimum.cx, minimum.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // The inner size may stay while the scale changes: the notice's font follows anyway.
        fit_contents(*main);
        return 0;
    }
    case WM_COMMAND:
        if (main->notifier && main->notifier->on_command(wparam)) return 0;
        if (main->notice && main->notice->handle_command(wparam)) return 0;
        break;
    case WM_CTLCOLORSTATIC:
        if (main->notice) return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    window_class.lpszClassName = class_name;
    // The program's icon resource; without it the window keeps the system's default.
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A program started from Explorer gets a console window of its own, which a windowed run
// does not use: it goes. A console the program shares (a command prompt) stays.
void leave_own_console() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace

bool run_window(const WindowOptions& options) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!register_window_class(instance)) return false;
    // The web view's profile: the runtime reads the folder from here, as do its children.
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", options.profile_dir.c_str());
    // Drops and the web view both need OLE on this thread.
    HRESULT ole_result = OleInitialize(nullptr);
    bool ole = SUCCEEDED(ole_result);

    MainWindow main{options};
    SIZE size = outer_size(initial_width, initial_height, GetDpiForSystem());
    HWND window = CreateWindowExW(0, class_name, L"Dropvane", window_style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                                  size.cy, nullptr, nullptr, instance, &main);
    if (!window) {
        if (ole) OleUninitialize();
        return false;
    }
    // Placed on another monitor than the system's main one: sized for that monitor's scale.
    UINT dpi = GetDpiForWindow(window);
    if (dpi != GetDpiForSystem()) {
        size = outer_size(initial_width, initial_height, dpi);
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    leave_own_console();

    main.loop = WindowThreadLoop::create(window, [&main](UserEvent& event) {
        if (std::holds_alternative<BringWindowToFront>(event)) return show_window(main);
        if (std::holds_alternative<CloseAsked>(event)) return on_user_close(main);
        handle_event(
            main.options, event,
            [&main](const DialogRequest& request) { return show_native_dialog(main.window, request); },
            [&main](std::string_view script) { run_script(main, script); },
            [&main](const Received& entry) {
                if (main.notifier) main.notifier->add(entry);
            });
    });
    main.notifier = std::make_unique<TrayNotifier>(main.window, options.state,
                                                   [&main] { return GetForegroundWindow() == main.window; });
    // The drop handler posts through the loop like every other thread, so its scripts run in
    // order with the rest.
    main.drop_target = register_drop_target(window, [&main, loop = main.loop](const DragEvent& event) {
        on_drag_drop(main.options.state, *loop, event, main.options.on_folder);
    });
    options.shared_loop->set(main.loop);
    std::jthread shutdown_watch;
    try {
        shutdown_watch = std::jthread([window](std::stop_token stop) {
            if (platform::wait_for_shutdown_request(stop)) PostMessageW(window, close_message, 0, 0);
        });
    } catch (const std::system_error&) {
        // Without the thread the window still works; only a shutdown request cannot close it.
    }

    FoundRuntime runtime;
    if (ole) runtime = find_web_view_runtime(options.profile_dir);
    if (auto problem = notice_at_start(ole_result, static_cast<bool>(runtime.create), runtime.search)) {
        show_notice(main, *problem);
    } else {
        // Reported from inside the runtime's calls: the window acts once they have returned.
        WebViewEvents events{
            [&main](HRESULT code) { PostMessageW(main.window, runtime_failed_message, static_cast<WPARAM>(code), 0); },
            [&main] { PostMessageW(main.window, restart_web_view_message, 0, 0); },
            [&main](std::vector<std::filesystem::path> paths) {
                on_drag_drop(main.options.state, *main.loop, {DragEvent::Kind::drop, std::move(paths)},
                             main.options.on_folder);
            },
        };
        main.web_view =
            std::make_unique<WebViewHost>(window, options.page_address, std::move(events), main.drop_target);
        main.web_view->start(runtime.create);
    }
    // The shell's notification area is there wherever Windows shows a desktop.
    options.state->with_lock([](AppState& s) { s.background.tray_available = true; });
    bool hidden = false;
    if (options.start_hidden || user_close_action(options) == CloseAction::hide) {
        // Without the icon a hidden window would leave the program out of reach.
        hidden = main.notifier->keep_icon(tray_menu(main)) && options.start_hidden;
    }
    if (!hidden) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }
    fit_contents(main);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (main.notice && IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    shutdown_watch = {};  // stopped and joined before `main` goes
    main.notice.reset();
    if (ole) OleUninitialize();
    return true;
}

}  // namespace dropvane::gui
