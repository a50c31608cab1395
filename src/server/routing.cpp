#include "server/routing.h"

#include <array>

#include "server/control_api.h"
#include "server/phone_api.h"
#include "util/text.h"

namespace dropvane {
namespace {

void send_expired_page(Request& request) {
    respond(request, 404, "text/html; charset=utf-8", std::string(expired_link_page));
}

}  // namespace

const std::string_view expired_link_page =
    "<!DOCTYPE html><html lang=vi><meta charset=utf-8><meta name=viewport "
    "content='width=device-width,initial-scale=1'><body style='font-family:system-ui;text-align:center;"
    "padding:60px 20px;color:#1d1d1f'><h2>Link không còn dùng được</h2><p style='color:#86868b'>Quét lại "
    "mã QR mới trên máy tính.</p><h2 style='margin-top:40px'>This link has expired</h2><p "
    "style='color:#86868b'>Scan the new QR code on the computer.</p></body></html>";

std::string url_decode(std::string_view text, bool plus_means_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += (c == '+' && plus_means_space) ? ' ' : c;
    }
    return to_valid_utf8(bytes);
}

Query parse_query(std::string_view query_string) {
    Query query;
    while (true) {
        std::size_t amp = query_string.find('&');
        std::string_view piece = query_string.substr(0, amp);
        std::size_t equals = piece.find('=');
        std::string_view key = piece.substr(0, equals);
        if (!key.empty()) {
            std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
            query.insert_or_assign(url_decode(key, true), url_decode(value, true));
        }
        if (amp == std::string_view::npos) break;
        query_string.remove_prefix(amp + 1);
    }
    return query;
}

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments = split(path, '/');
    std::erase_if(segments, [](std::string_view piece) { return piece.empty(); });
    return segments;
}

bool is_local_control(const Request& request, std::uint16_t port) {
    return is_local_control(request.peer(), request.headers(), port);
}

bool is_local_control(const std::optional<platform::IpAddress>& peer, const http::fields& headers,
                      std::uint16_t port) {
    if (!peer || !peer->is_loopback()) return false;
    static constexpr std::array<std::string_view, 3> forwarded = {"x-forwarded-for", "cf-ray", "cf-connecting-ip"};
    std::optional<std::string_view> host;
    for (const auto& field : headers) {
        std::string_view name = field.name_string();
        for (std::string_view banned : forwarded) {
            if (equals_ignoring_ascii_case(name, banned)) return false;
        }
        if (!host && equals_ignoring_ascii_case(name, "host")) host = field.value();
    }
    return host && *host == "127.0.0.1:" + std::to_string(port);
}

void route_request(Request& request, const ServerContext& context) {
    const SharedState& state = context.state;
    std::string_view target = request.target();
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    Query query = parse_query(question == std::string_view::npos ? std::string_view{} : target.substr(question + 1));
    std::vector<std::string_view> segments = split_segments(path);

    auto [token, desktop_key, port] = state->with_lock([](AppState& s) {
        return std::tuple(s.token, s.desktop_key, s.port);
    });

    if (segments.size() >= 2 && segments[0] == "a" && segments[1] == desktop_key &&
        is_local_control(request, port)) {
        handle_control_request(request, context, Segments(segments).subspan(2), query);
        return;
    }
    if (segments.empty()) {
        send_expired_page(request);
        return;
    }
    if (segments.size() == 1 && segments[0] == "__ping") {
        respond(request, 200, "text/plain", "dropvane");
        return;
    }
    if (segments[0] == token) {
        if (segments.size() >= 2 || path.ends_with('/')) {
            handle_phone_request(state, request, Segments(segments).subspan(1), query);
            return;
        }
        Response redirect(http::status::found, 11);
        redirect.set(http::field::location, "/" + token + "/");
        request.send(redirect);
        return;
    }
    send_expired_page(request);
}

}  // namespace dropvane
