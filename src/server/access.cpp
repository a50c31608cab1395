/*
 * Decides whether a phone's request may pass, from the identity in its cookie and the place it
 * came from. admit_phone guards a route and answers 403 itself, while serve_access asks for the
 * phone to be let in, tells it where it stands and hands out an identity cookie if it brought
 * none. Both use the shared access state inside with_lock and send their answers after the lock is
 * released.
 */
#include "server/access.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/clock.h"
#include "app/settings.h"
#include "platform/files.h"
#include "server/clients.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {
namespace {

constexpr std::string_view identity_cookie = "dv_phone";

const char* standing_word(Standing::Kind kind) {
    switch (kind) {
        case Standing::Kind::allowed: return "allowed";
        case Standing::Kind::waiting: return "waiting";
        case Standing::Kind::refused: return "refused";
        case Standing::Kind::busy: return "busy";
    }
    // Reached only for a kind that has no case above, which then reads as busy.
    return "busy";
}

}  // namespace

std::string request_place(const std::optional<platform::IpAddress>& peer, const http::fields& headers) {
    // The headers count only when the peer is this computer: a peer elsewhere that sends Cf-Ray
    // still gets its own address as its place. One of the three is enough, and its value is not
    // read.
    if (peer && peer->is_local_host()) {
        for (std::string_view name : {"Cf-Connecting-Ip", "Cf-Ray", "X-Forwarded-For"}) {
            if (headers.find(name) != headers.end()) return std::string(anywhere_place);
        }
    }
    return peer ? peer->to_string() : std::string();
}

// Goes through the Cookie fields pair by pair: "a=1; dv_phone=X" splits into "a=1" and "
// dv_phone=X", whose leading space is trimmed before the name is compared. A malformed value under
// the right name does not end the search, so a later well-formed one still counts.
std::optional<std::string> request_identity(const http::fields& headers) {
    for (const auto& field : headers) {
        if (!equals_ignoring_ascii_case(field.name_string(), "cookie")) continue;
        for (std::string_view pair : split(field.value(), ';')) {
            pair = trim_unicode_space(pair);
            std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos || pair.substr(0, equals) != identity_cookie) continue;
            std::string_view value = pair.substr(equals + 1);
            if (is_identity(value)) return std::string(value);
        }
    }
    return std::nullopt;
}

bool admit_phone(Request& request, const ServerContext& context) {
    std::string place = request_place(request.peer(), request.headers());
    std::string identity = request_identity(request.headers()).value_or("");
    std::int64_t now_ms = unix_time_ms();
    auto [admitted, unsaved] = context.state->with_lock([&](AppState& s) {
        return std::pair(s.access.admits(identity, place, now_ms), s.access.unsaved());
    });
    // save_access takes the state lock itself and writes to disk, so it is called only after
    // with_lock has returned.
    if (unsaved) save_access(context.state);
    if (admitted) return true;
    // What is left of a body is read past and dropped after the answer, as for any early one.
    respond(request, 403, "text/plain; charset=utf-8", messages::phone_not_allowed.in_every_language());
    return false;
}

void serve_access(Request& request, const ServerContext& context, Segments, const Query&) {
    std::optional<std::string> carried = request_identity(request.headers());
    std::string identity = carried.value_or(new_identity());
    std::string place = request_place(request.peer(), request.headers());
    std::string client = client_key(request);
    Device device = device_from_user_agent(header_value(request, "User-Agent").value_or(""));
    std::int64_t now_ms = unix_time_ms();
    Standing standing{Standing::Kind::allowed, {}};
    // admits and ask share one lock, so the access state cannot change between them. For a phone
    // already let in, ask is skipped and standing keeps its initial allowed.
    std::string mode = context.state->with_lock([&](AppState& s) {
        if (!s.access.admits(identity, place, now_ms)) {
            standing = s.access.ask(identity, place, client, device, MonotonicClock::now());
        }
        return link_mode_word(s.access.mode);
    });
    if (standing.asked_now) (void)context.loop->post_event(AccessAsked{device, standing.code});  // the page shows it anyway
    // A refused phone learns that and nothing more.
    nlohmann::json answer{{"code", standing.code}, {"mode", mode}, {"state", standing_word(standing.kind)}};
    Response response(http::status::ok, 11);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    // Only a phone that brought no well-formed identity gets the cookie. It lasts 34560000
    // seconds, which is 400 days of 86400 seconds.
    if (!carried) {
        // The path is the whole site's: "new link" changes the token, and the phone stays known.
        std::string cookie = std::string(identity_cookie) + "=" + identity +
                             "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict";
        if (place == anywhere_place) cookie += "; Secure";
        response.set(http::field::set_cookie, cookie);
    }
    response.body() = answer.dump();
    request.send(response);
}

void save_access(const SharedState& state) {
    // One write at a time, each of the newest copy, so that an older one never lands last.
    static std::mutex writing;
    std::lock_guard lock(writing);
    std::optional<std::string> text = state->with_lock([](AppState& s) -> std::optional<std::string> {
        if (!s.access.take_unsaved()) return std::nullopt;
        return s.access.saved_text();
    });
    if (!text) return;
    // From here the state lock is free and only `writing` is held, so a slow disk delays other
    // savers but not requests that just need the state.
    std::filesystem::path folder = data_dir();
    (void)platform::create_private_dirs(folder);  // the choices still hold for this run
    (void)platform::write_file_atomic(folder / "access.json", *text);
}

}  // namespace dropvane
