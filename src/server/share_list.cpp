/*
 * Answers a phone's request for the share list as JSON and, on the way, marks that phone as seen.
 * The request's headers give the client key, user agent and touch count; one lock on the shared
 * state then covers both noting the phone and building the list through list_json, so the list is
 * a consistent picture of that moment. The answer itself is sent after the lock is released.
 */
#include "server/share_list.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "server/clients.h"
#include "server/texts.h"

namespace dropvane {

void serve_share_list(Request& request, const ServerContext& context, Segments, const Query&) {
    std::string key = client_key(request);
    std::string_view user_agent = header_value(request, "User-Agent").value_or("");
    // The page tells how many touches its screen takes; anything else counts as none.
    std::string_view touch = header_value(request, "X-Touch-Points").value_or("");
    int touch_points = 0;
    // Leaves the 0 in place when the header is missing or does not begin with a number.
    std::from_chars(touch.data(), touch.data() + touch.size(), touch_points);
    nlohmann::json list = context.state->with_lock([&](AppState& s) {
        s.clients.touch(key, MonotonicClock::now(), s.caps.clients);
        note_device(s.inbox, key, user_agent, s.caps.clients, touch_points);
        return list_json(s);
    });
    respond_json(request, list);
}

nlohmann::json list_json(const AppState& state) {
    nlohmann::json items = nlohmann::json::array();
    // A receive-only link shows nothing of what is shared.
    bool shown = state.access.mode == LinkMode::share;
    for (const ShareItem& item : shown ? state.items : std::vector<ShareItem>{}) {
        items.push_back({
            {"dir", item.dir},
            {"id", item.id},
            {"name", item.dir ? item.name + ".zip" : item.name},
            {"size", item.size.value_or(0)},
        });
    }
    // The computer's name goes out in either mode.
    return {{"items", std::move(items)},
            {"pc", state.computer_name},
            {"texts", shown ? shared_texts_json(state.texts) : nlohmann::json::array()}};
}

}  // namespace dropvane
