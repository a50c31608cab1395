/*
 * Answers the phone page: the computer's name is copied out of the shared state under its lock,
 * and the page is then rendered and sent from that copy without it.
 */
#include "server/phone_page.h"

namespace dropvane {

void serve_phone_page(Request& request, const ServerContext& context, Segments, const Query&) {
    std::string name = context.state->with_lock([](AppState& s) { return s.computer_name; });
    respond_page(request, render_phone_page(name));
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string render_phone_page(std::string_view computer_name, std::string_view page) {
    static constexpr std::string_view placeholder = "__PC__";
    std::string name = escape_html(computer_name);
    std::string out;
    out.reserve(page.size() + 2 * name.size());
    // Each pass copies the text before the next placeholder, then the name, and moves the view
    // past both. The name goes only into the output, so one that itself holds "__PC__" is not
    // replaced again.
    for (;;) {
        std::size_t at = page.find(placeholder);
        out.append(page.substr(0, at));
        if (at == std::string_view::npos) return out;
        out += name;
        page.remove_prefix(at + placeholder.size());
    }
}

}  // namespace dropvane
