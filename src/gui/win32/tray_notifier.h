#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/notices.h"
#include "app/state.h"
#include "app/tray_texts.h"

namespace dropvane::gui {

// The calls into the notification area and the file explorer; a test puts recording ones in.
struct TrayCalls {
    BOOL (*notify_icon)
    (DWORD message, NOTIFYICONDATAW* data) =
        [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
    void (*show_file)(const std::filesystem::path& file) = nullptr;  // nullptr: platform::show_in_folder
};

// What the icon's menu does, once the program keeps running with its window closed.
struct TrayMenu {
    std::function<void()> open;
    std::function<void()> quit;
    std::function<TrayTexts()> texts;  // read each time the menu opens
};

// Tells of arrivals with a balloon of the notification area, which Windows 10 and 11 show as
// a toast with the program's icon; a click on it shows the newest file of its batch. The
// icon is added with the first balloon and removed with the notifier; where there is no
// notification area, nothing is shown. Once the program keeps running with its window
// closed, the same icon stays, and a click on it opens the window, its menu opens the window
// or quits. Window thread only.
class TrayNotifier {
public:
    // The window procedure hands these on: the icon's messages, the batch's timer, and the
    // menu's commands (WM_COMMAND).
    static constexpr UINT icon_message = WM_APP + 10;
    static constexpr UINT_PTR timer_id = 0x4456;
    static constexpr UINT open_command = 0x4401, quit_command = 0x4402;

    // `in_front`: whether the window is in front, where the page shows the arrival already.
    TrayNotifier(HWND window, SharedState state, std::function<bool()> in_front, TrayCalls calls = {});
    ~TrayNotifier();
    TrayNotifier(const TrayNotifier&) = delete;
    TrayNotifier& operator=(const TrayNotifier&) = delete;

    void add(const Received& entry);
    // WM_TIMER with timer_id: the batches that are due get their balloon.
    void on_timer(MonotonicClock::time_point now = MonotonicClock::now());
    // icon_message: a click on the balloon shows its file; once the icon is kept, a click on
    // it opens the window and its menu opens there.
    void on_icon_message(LPARAM lparam);

    // The icon shows from now on, with `menu`; false where there is no notification area.
    bool keep_icon(TrayMenu menu);
    // WM_COMMAND of the menu: true when it was one of its commands.
    bool on_command(WPARAM wparam);

private:
    bool add_icon();
    void show_menu();
    void schedule(MonotonicClock::time_point now);
    void show(const Notice& notice);
    NOTIFYICONDATAW icon_data() const;

    HWND window_;
    SharedState state_;
    std::function<bool()> in_front_;
    TrayCalls calls_;
    NoticeBatcher batcher_;
    HICON icon_ = nullptr;
    bool icon_added_ = false;
    std::optional<TrayMenu> menu_;
    std::filesystem::path balloon_file_;  // what a click on the balloon shown last shows
};

}  // namespace dropvane::gui
