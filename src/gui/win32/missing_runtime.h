#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "gui/win32/runtime_search.h"

namespace dropvane::gui {

// Why the window cannot show its page.
struct NoticeReason {
    enum class Kind { missing, too_old, failed, ole };

    Kind kind = Kind::missing;
    HRESULT code = S_OK;       // failed, ole: the error
    RuntimeVersion version{};  // too_old: the newest runtime found
};

// Why the window cannot start its web view, if it cannot: OLE failed on the window's thread
// (`ole` is OleInitialize's result), or the search found no runtime to start.
std::optional<NoticeReason> notice_at_start(HRESULT ole, bool runtime_found, const RuntimeSearch& search);

// What the window shows in place of the page when the WebView2 runtime is missing or cannot
// serve: the reason in both languages and a button that opens the desktop page in the default
// browser. The program keeps serving until the window is closed.
class MissingRuntimeNotice {
public:
    MissingRuntimeNotice(HWND window, std::string page_address, const NoticeReason& reason);
    ~MissingRuntimeNotice();
    MissingRuntimeNotice(const MissingRuntimeNotice&) = delete;
    MissingRuntimeNotice& operator=(const MissingRuntimeNotice&) = delete;

    void layout(RECT client, UINT dpi);
    // A WM_COMMAND of the window; true when it was the notice's button.
    bool handle_command(WPARAM command);

    static std::wstring text(const NoticeReason& reason);
    static const wchar_t* button_text();

private:
    HWND window_;
    std::string page_address_;
    HWND message_ = nullptr;
    HWND button_ = nullptr;
    HFONT font_ = nullptr;
    UINT font_dpi_ = 0;
};

}  // namespace dropvane::gui
