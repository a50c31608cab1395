/*
 * Turns arrivals into balloons of the notification area and runs the icon that carries them. An
 * entry goes into the batcher and sets a window timer; when that fires, the due batches come out
 * as notices and are shown unless the window is in front. The icon is added at the first need, by
 * a balloon or by keep_icon. Clicks and menu choices come back as window messages, which the
 * window procedure has to hand on.
 */
#include "gui/win32/tray_notifier.h"

#include <algorithm>
#include <string>

#include "platform/open_folder.h"

namespace dropvane::gui {
namespace {

// The text as UTF-16, cut to fit a field of `size` characters with its terminator.
template <std::size_t size>
void put_text(wchar_t (&field)[size], const std::string& text) {
    // The first call only measures. With an explicit length the count leaves out the terminator;
    // empty text or a failure ends as an empty field.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    // A field of 64 characters keeps at most 63 of the text, so the terminator below stays inside
    // it.
    if (wide.size() >= size) wide.resize(size - 1);
    std::copy(wide.begin(), wide.end(), field);
    field[wide.size()] = L'\0';
}

}  // namespace

TrayNotifier::TrayNotifier(HWND window, SharedState state, std::function<bool()> in_front, TrayCalls calls)
    : window_(window), state_(std::move(state)), in_front_(std::move(in_front)), calls_(calls) {
    // The program's icon resource; without one the balloon shows the system's information icon.
    icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

TrayNotifier::~TrayNotifier() {
    KillTimer(window_, timer_id);
    // The shell's icon goes before the handle it was drawn from is destroyed.
    if (icon_added_) {
        NOTIFYICONDATAW data = icon_data();
        calls_.notify_icon(NIM_DELETE, &data);
    }
    if (icon_) DestroyIcon(icon_);
}

// The shell knows the icon by its window and uID together, so adding, changing and deleting must
// all start from these same values.
NOTIFYICONDATAW TrayNotifier::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    return data;
}

void TrayNotifier::add(const Received& entry) {
    auto now = MonotonicClock::now();
    batcher_.add(entry, now);
    schedule(now);
}

void TrayNotifier::schedule(MonotonicClock::time_point now) {
    KillTimer(window_, timer_id);
    auto due = batcher_.next_due();
    if (!due) return;
    // Rounded up so the timer does not fire just before the batch is due: 20.3 ms waits 21. An
    // overdue batch gives a negative wait, raised to the minimum. A wait of 90 s is cut to 60 s;
    // on_timer then finds nothing due and schedules the rest.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    SetTimer(window_, timer_id, static_cast<UINT>(std::clamp<long long>(wait, USER_TIMER_MINIMUM, 60'000)), nullptr);
}

void TrayNotifier::on_timer(MonotonicClock::time_point now) {
    std::string lang = state_->with_lock([](AppState& s) { return s.lang; });
    std::vector<Notice> notices = batcher_.take_due(now, lang);
    schedule(now);
    // The notices have already left the batcher, so those that come due while the window is in
    // front are dropped, not postponed.
    if (notices.empty() || in_front_()) return;
    for (const Notice& notice : notices) show(notice);
}

bool TrayNotifier::add_icon() {
    // A failed attempt leaves the flag unset, so the next balloon or keep_icon tries again.
    if (icon_added_) return true;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = icon_message;
    data.hIcon = icon_ ? icon_ : LoadIconW(nullptr, IDI_APPLICATION);
    put_text(data.szTip, menu_ ? menu_->texts().tooltip : "Dropvane");
    // No notification area (no shell running, or none at all): no balloon either.
    if (!calls_.notify_icon(NIM_ADD, &data)) return false;
    icon_added_ = true;
    // The version can be set only on an icon that exists, and on_icon_message relies on the
    // message layout it selects.
    data.uVersion = NOTIFYICON_VERSION_4;
    calls_.notify_icon(NIM_SETVERSION, &data);
    return true;
}

bool TrayNotifier::keep_icon(TrayMenu menu) {
    // Stored first, because add_icon takes the tooltip from the menu's texts.
    menu_ = std::move(menu);
    return add_icon();
}

void TrayNotifier::show(const Notice& notice) {
    if (!add_icon()) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_INFO;
    put_text(data.szInfoTitle, notice.title);
    put_text(data.szInfo, notice.text);
    data.dwInfoFlags = icon_ ? NIIF_USER | NIIF_LARGE_ICON : NIIF_INFO;
    data.hBalloonIcon = icon_;
    // The file changes only when the shell accepts the balloon, so a click belongs to the last one
    // accepted.
    if (calls_.notify_icon(NIM_MODIFY, &data)) balloon_file_ = notice.file;
}

void TrayNotifier::on_icon_message(LPARAM lparam) {
    // With NOTIFYICON_VERSION_4 the event is the low word.
    UINT event = LOWORD(lparam);
    if (menu_ && (event == NIN_SELECT || event == NIN_KEYSELECT)) return menu_->open();
    if (menu_ && event == WM_CONTEXTMENU) return show_menu();
    if (event != NIN_BALLOONUSERCLICK || balloon_file_.empty()) return;
    if (calls_.show_file) {
        calls_.show_file(balloon_file_);
    } else {
        platform::show_in_folder(balloon_file_);
    }
}

// The menu's choice comes back as WM_COMMAND; the states of the links are shown, not chosen.
void TrayNotifier::show_menu() {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    TrayTexts texts = menu_->texts();
    auto append = [menu](UINT flags, UINT_PTR id, const std::string& text) {
        int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
        if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
        AppendMenuW(menu, flags, id, wide.c_str());
    };
    append(MF_STRING, open_command, texts.open);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    append(MF_STRING | MF_GRAYED, 0, texts.same_network);
    append(MF_STRING | MF_GRAYED, 0, texts.anywhere);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    append(MF_STRING, quit_command, texts.quit);
    SetMenuDefaultItem(menu, open_command, FALSE);
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is in front.
    SetForegroundWindow(window_);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_, nullptr);
    // An empty message after the menu makes the window's thread turn to its queue again, without
    // which the next menu may close as soon as it opens.
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

bool TrayNotifier::on_command(WPARAM wparam) {
    // Until keep_icon has stored a menu, no command is claimed here and the window procedure may
    // treat it as its own.
    if (!menu_) return false;
    switch (LOWORD(wparam)) {
        case open_command: menu_->open(); return true;
        case quit_command: menu_->quit(); return true;
        default: return false;
    }
}

}  // namespace dropvane::gui
