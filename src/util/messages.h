#pragma once

#include <string>
#include <string_view>

// Every text in the program's own words that a person reads (the pages carry their own),
// in each language it speaks. A third language is a member more in Message and a form more
// in each text, all in this file.

namespace dropvane {

struct Message {
    std::string_view vi;
    std::string_view en;

    // The form in the language the desktop page chose ("vi", "en"); Vietnamese for any other.
    std::string_view in(std::string_view lang) const { return lang == "en" ? en : vi; }
    // Every form, Vietnamese first, for a reader whose language is not known: a phone, or the
    // window before its page is shown.
    std::string in_every_language(std::string_view separator = " / ") const {
        return std::string(vi) + std::string(separator) + std::string(en);
    }
};

namespace messages {

// Answers to a phone.
inline constexpr Message computer_busy = {"Máy tính đang bận, hãy thử lại sau",
                                          "The computer is busy, try again later"};
inline constexpr Message too_many_uploads = {"Quá nhiều file đang gửi dở, hãy thử lại sau",
                                             "Too many unfinished uploads, try again later"};
inline constexpr Message phone_not_allowed = {"Máy tính chưa cho phép điện thoại này",
                                             "The computer has not allowed this phone"};
inline constexpr Message receive_only = {"Liên kết này chỉ để gửi file tới máy tính",
                                         "This link only sends files to the computer"};
inline constexpr Message chunk_damaged = {"Dữ liệu đến máy tính bị hỏng, đang gửi lại",
                                          "The bytes arrived damaged, sending them again"};
inline constexpr Message file_removed = {"File đã bị gỡ khỏi danh sách", "File was removed from the list"};
inline constexpr Message chosen_item_removed = {"Một mục đã chọn đã bị gỡ khỏi danh sách, hãy chọn lại",
                                                "An item you chose was removed from the list, choose again"};
inline constexpr Message not_in_folder = {"Không còn thấy mục này trong thư mục", "This is no longer in the folder"};
inline constexpr Message cannot_open_file = {"Không mở được file trên máy tính",
                                             "Cannot open the file on the computer"};
inline constexpr Message text_empty = {"Chưa nhập nội dung", "There is no text to send"};
inline constexpr Message text_too_long = {"Văn bản quá dài (tối đa 64 KB)", "The text is too long (64 KB at most)"};
inline constexpr Message text_control = {"Văn bản có ký tự điều khiển", "The text holds control characters"};
inline constexpr Message text_not_utf8 = {"Văn bản không phải UTF-8 hợp lệ", "The text is not valid UTF-8"};
inline constexpr Message too_many_texts = {"Gửi quá nhiều văn bản, hãy thử lại sau một phút",
                                           "Too many texts, try again in a minute"};

// Titles of the pickers.
inline constexpr Message pick_files_title = {"Chọn file để gửi", "Choose files to send"};
inline constexpr Message pick_folder_title = {"Chọn thư mục để gửi", "Choose a folder to send"};
inline constexpr Message pick_recv_dir_title = {"Chọn nơi lưu file nhận", "Choose where to save received files"};

// The window's notice where the web view's runtime is missing (Windows).
inline constexpr Message missing_runtime_notice = {
    "Máy tính này chưa có Microsoft Edge WebView2 Runtime nên Dropvane không hiện được trang của mình "
    "trong cửa sổ này. Dropvane vẫn đang chạy: bạn có thể mở trang trong trình duyệt mặc định. "
    "Đóng cửa sổ này để thoát Dropvane.",
    "This computer does not have the Microsoft Edge WebView2 Runtime, so Dropvane cannot show its page "
    "in this window. Dropvane is still running: you can open the page in your default browser. "
    "Close this window to quit Dropvane."};
inline constexpr Message open_in_browser = {"Mở trong trình duyệt", "Open in the browser"};
// The same notice where the runtime is there but cannot serve; each {} is filled in, in order.
inline constexpr Message old_runtime_notice = {
    "Microsoft Edge WebView2 Runtime trên máy tính này đã cũ (phiên bản {}, Dropvane cần {} trở lên) nên "
    "Dropvane không hiện được trang của mình trong cửa sổ này. Dropvane vẫn đang chạy: bạn có thể mở trang "
    "trong trình duyệt mặc định. Đóng cửa sổ này để thoát Dropvane.",
    "The Microsoft Edge WebView2 Runtime on this computer is too old (version {}, Dropvane needs {} or newer), "
    "so Dropvane cannot show its page in this window. Dropvane is still running: you can open the page in "
    "your default browser. Close this window to quit Dropvane."};
inline constexpr Message runtime_failed_notice = {
    "Microsoft Edge WebView2 Runtime không chạy được (mã lỗi {}) nên Dropvane không hiện được trang của mình "
    "trong cửa sổ này. Dropvane vẫn đang chạy: bạn có thể mở trang trong trình duyệt mặc định. "
    "Đóng cửa sổ này để thoát Dropvane.",
    "The Microsoft Edge WebView2 Runtime could not run (error {}), so Dropvane cannot show its page in this "
    "window. Dropvane is still running: you can open the page in your default browser. "
    "Close this window to quit Dropvane."};
inline constexpr Message ole_failed_notice = {
    "Windows không chuẩn bị được cửa sổ này cho trang của Dropvane (OleInitialize, mã lỗi {}). Dropvane vẫn "
    "đang chạy: bạn có thể mở trang trong trình duyệt mặc định. Đóng cửa sổ này để thoát Dropvane.",
    "Windows could not prepare this window for Dropvane's page (OleInitialize, error {}). Dropvane is still "
    "running: you can open the page in your default browser. Close this window to quit Dropvane."};

// The devices that phones and computers are known by in the desktop page's inbox and the
// notifications.
inline constexpr Message android_phone = {"Điện thoại Android", "Android phone"};
inline constexpr Message windows_pc = {"Máy tính Windows", "Windows PC"};
inline constexpr Message linux_pc = {"Máy tính Linux", "Linux PC"};
inline constexpr Message unknown_device = {"Thiết bị", "Device"};

// The notification of files that arrived: "{count}", "{name}", "{from}" and "{size}" are
// put in.
inline constexpr Message notice_one_file = {"{name} từ {from} ({size})", "{name} from {from} ({size})"};
inline constexpr Message notice_files = {"{count} file từ {from} ({size})", "{count} files from {from} ({size})"};
inline constexpr Message show_in_folder = {"Hiện trong thư mục", "Show in folder"};
// The notification of a text that arrived: its first words.
inline constexpr Message notice_text = {"Văn bản từ {from}: {text}", "Text from {from}: {text}"};
inline constexpr Message notice_texts = {"{count} văn bản từ {from}", "{count} texts from {from}"};

// The menu of the program's icon in the notification area, and what it says of the two links.
inline constexpr Message tray_open = {"Mở Dropvane", "Open Dropvane"};
inline constexpr Message tray_quit = {"Thoát", "Quit"};
inline constexpr Message tray_same_network_on = {"Cùng Wi-Fi: đang bật", "Same Wi-Fi: on"};
inline constexpr Message tray_anywhere_off = {"Qua Internet: tắt", "Anywhere: off"};
inline constexpr Message tray_anywhere_starting = {"Qua Internet: đang bật", "Anywhere: starting"};
inline constexpr Message tray_anywhere_on = {"Qua Internet: bật", "Anywhere: on"};
inline constexpr Message tray_anywhere_failed = {"Qua Internet: lỗi", "Anywhere: failed"};
inline constexpr Message tray_tooltip = {"Dropvane đang nhận file", "Dropvane is receiving files"};

}  // namespace messages

}  // namespace dropvane
