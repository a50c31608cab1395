/*
 * Decides from the start of the path who answers a request: the control API under "a" and the
 * desktop key, the ping, the phone endpoints under the link token, or else the expired page.
 * Token, key and port are copied together under one lock, so a request is checked against one
 * consistent set. A control request that fails a check gets no answer of its own but falls through
 * to the later cases.
 */
#include "server/routing.h"

#include <array>

#include "server/control_api.h"
#include "server/pages.h"
#include "server/phone_api.h"
#include "server/reached.h"
#include "util/text.h"

namespace dropvane {
namespace {

void send_expired_page(Request& request) {
    respond(request, 404, "text/html; charset=utf-8", std::string(embedded_page("expired.html")));
}

}  // namespace

bool is_local_control(const Request& request, std::uint16_t port) {
    return is_local_control(request.peer(), request.headers(), port);
}

bool is_local_control(const std::optional<platform::IpAddress>& peer, const http::fields& headers,
                      std::uint16_t port) {
    // Loopback alone is not enough: a proxy or tunnel running on this computer connects from
    // loopback too, so the headers are looked at as well.
    if (!peer || !peer->is_loopback()) return false;
    static constexpr std::array<std::string_view, 3> forwarded = {"x-forwarded-for", "cf-ray", "cf-connecting-ip"};
    std::optional<std::string_view> host;
    for (const auto& field : headers) {
        std::string_view name = field.name_string();
        for (std::string_view banned : forwarded) {
            if (equals_ignoring_ascii_case(name, banned)) return false;
        }
        if (equals_ignoring_ascii_case(name, "host")) {
            if (host) return false;  // a second one
            host = field.value();
        }
    }
    // The match is exact: for port 8080, "localhost:8080" fails just as a missing Host does.
    return host && *host == "127.0.0.1:" + std::to_string(port);
}

// Every Origin and Sec-Fetch-Site counts, not only the first: a request that names another
// site anywhere is another site's.
bool is_cross_site(const http::fields& headers, std::uint16_t port) {
    std::string own_origin = "http://127.0.0.1:" + std::to_string(port);
    for (auto [origin, end] = headers.equal_range(http::field::origin); origin != end; ++origin) {
        if (origin->value() != own_origin) return true;
    }
    for (auto [fetch_site, end] = headers.equal_range("Sec-Fetch-Site"); fetch_site != end; ++fetch_site) {
        // Browsers send "none" when the user opened the address directly, not from a page.
        if (fetch_site->value() != "same-origin" && fetch_site->value() != "none") return true;
    }
    // A request that carries neither header ends here too, and counts as not cross-site.
    return false;
}

void route_request(Request& request, const ServerContext& context) {
    const SharedState& state = context.state;
    std::string_view target = request.target();
    std::size_t question = target.find('?');
    // Without a "?" the position is npos, and substr then takes the whole target.
    std::string_view path = target.substr(0, question);
    Query query = parse_query(question == std::string_view::npos ? std::string_view{} : target.substr(question + 1));
    std::vector<std::string_view> segments = split_segments(path);

    auto [token, desktop_key, port] = state->with_lock([](AppState& s) {
        return std::tuple(s.token, s.desktop_key, s.port);
    });

    if (segments.size() >= 2 && segments[0] == "a" && segments[1] == desktop_key &&
        is_local_control(request, port) && !is_cross_site(request.headers(), port)) {
        handle_control_request(request, context, Segments(segments).subspan(2), query);
        return;
    }
    // This return also keeps segments[0] below within bounds.
    if (segments.empty()) {
        send_expired_page(request);
        return;
    }
    if (segments.size() == 1 && segments[0] == "__ping") {
        respond(request, 200, "text/plain", "dropvane");
        return;
    }
    if (segments[0] == token) {
        note_arrival(state, request);
        if (segments.size() >= 2 || path.ends_with('/')) {
            handle_phone_request(request, context, Segments(segments).subspan(1), query);
            return;
        }
        // Only the bare "/<token>" comes here. A browser resolves relative links from the last
        // slash, so without the closing one they would lose the token.
        Response redirect(http::status::found, 11);
        redirect.set(http::field::location, "/" + token + "/");
        request.send(redirect);
        return;
    }
    send_expired_page(request);
}

}  // namespace dropvane
