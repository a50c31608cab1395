#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <filesystem>
#include <functional>

#include "app/notices.h"
#include "app/state.h"

namespace dropvane::gui {

// The calls into the notification area and the file explorer; a test puts recording ones in.
struct TrayCalls {
    BOOL (*notify_icon)
    (DWORD message, NOTIFYICONDATAW* data) =
        [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
    void (*show_file)(const std::filesystem::path& file) = nullptr;  // nullptr: platform::show_in_folder
};

// Tells of arrivals with a balloon of the notification area, which Windows 10 and 11 show as
// a toast with the program's icon; a click on it shows the newest file of its batch. The
// icon is added with the first balloon and removed with the notifier; where there is no
// notification area, nothing is shown. Window thread only.
class TrayNotifier {
public:
    // The window procedure hands these on: the icon's messages, and the batch's timer.
    static constexpr UINT icon_message = WM_APP + 10;
    static constexpr UINT_PTR timer_id = 0x4456;

    // `in_front`: whether the window is in front, where the page shows the arrival already.
    TrayNotifier(HWND window, SharedState state, std::function<bool()> in_front, TrayCalls calls = {});
    ~TrayNotifier();
    TrayNotifier(const TrayNotifier&) = delete;
    TrayNotifier& operator=(const TrayNotifier&) = delete;

    void add(const Received& entry);
    // WM_TIMER with timer_id: the batches that are due get their balloon.
    void on_timer(MonotonicClock::time_point now = MonotonicClock::now());
    // icon_message: a click on the balloon shows its file.
    void on_icon_message(LPARAM lparam);

private:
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
    std::filesystem::path balloon_file_;  // what a click on the balloon shown last shows
};

}  // namespace dropvane::gui
