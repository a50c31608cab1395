#include "server/phone_api.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "server/downloads.h"
#include "server/uploads.h"

namespace dropvane {
namespace {

void serve_page(const SharedState& state, Request& request, Segments, const Query&) {
    std::string name = state->with_lock([](AppState& s) { return s.computer_name; });
    respond(request, 200, "text/html; charset=utf-8", render_phone_page(name));
}

void serve_list(const SharedState& state, Request& request, Segments, const Query&) {
    std::string key = client_key(request);
    nlohmann::json list = state->with_lock([&](AppState& s) {
        touch_client(s, key);
        return list_json(s);
    });
    respond_json(request, list);
}

void download_item(const SharedState& state, Request& request, Segments segments, const Query&) {
    serve_download(state, request, segments);
}

void receive_chunk(const SharedState& state, Request& request, Segments, const Query& query) {
    handle_upload(state, request, query);
}

// A row of the dispatch table: the segments after the token, compared exactly where
// the pattern names one, and how many segments may come.
struct PhoneRoute {
    std::string_view first, second;
    std::size_t min_segments, max_segments;
    void (*handler)(const SharedState&, Request&, Segments, const Query&);
};

constexpr PhoneRoute phone_routes[] = {
    {"", "", 0, 0, serve_page},
    {"api", "list", 2, 2, serve_list},
    {"f", "", 2, std::numeric_limits<std::size_t>::max(), download_item},
    {"up", "", 1, 1, receive_chunk},
};

bool matches(const PhoneRoute& route, Segments segments) {
    if (segments.size() < route.min_segments || segments.size() > route.max_segments) return false;
    if (!route.first.empty() && segments[0] != route.first) return false;
    return route.second.empty() || segments[1] == route.second;
}

}  // namespace

void handle_phone_request(const SharedState& state, Request& request, Segments segments, const Query& query) {
    for (const PhoneRoute& route : phone_routes) {
        if (matches(route, segments)) {
            route.handler(state, request, segments, query);
            return;
        }
    }
    respond(request, 404, "text/plain", "not found");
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
    for (;;) {
        std::size_t at = page.find(placeholder);
        out.append(page.substr(0, at));
        if (at == std::string_view::npos) return out;
        out += name;
        page.remove_prefix(at + placeholder.size());
    }
}

nlohmann::json list_json(const AppState& state) {
    nlohmann::json items = nlohmann::json::array();
    for (const ShareItem& item : state.items) {
        items.push_back({
            {"dir", item.dir},
            {"id", item.id},
            {"name", item.dir ? item.name + ".zip" : item.name},
            {"size", item.size.value_or(0)},
        });
    }
    return {{"items", std::move(items)}, {"pc", state.computer_name}};
}

std::string client_key(const Request& request) {
    if (auto forwarded = header_value(request, "Cf-Connecting-Ip")) return std::string(*forwarded);
    return request.peer() ? request.peer()->to_string() : std::string();
}

void touch_client(AppState& state, const std::string& key) { state.clients[key] = MonotonicClock::now(); }

}  // namespace dropvane
