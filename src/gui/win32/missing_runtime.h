#pragma once

#include <windows.h>

#include <string>

namespace dropvane::gui {

// What the window shows in place of the page when this computer has no WebView2 runtime: a
// message in both languages and a button that opens the desktop page in the default browser.
// The program keeps serving until the window is closed.
class MissingRuntimeNotice {
public:
    MissingRuntimeNotice(HWND window, std::string page_address);
    ~MissingRuntimeNotice();
    MissingRuntimeNotice(const MissingRuntimeNotice&) = delete;
    MissingRuntimeNotice& operator=(const MissingRuntimeNotice&) = delete;

    void layout(RECT client, UINT dpi);
    // A WM_COMMAND of the window; true when it was the notice's button.
    bool handle_command(WPARAM command);

    static const wchar_t* text();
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
