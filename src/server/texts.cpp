/*
 * Takes texts that phones post and turns shared texts into JSON for them. A posted text passes
 * through reading, checking and a per-phone turn before it enters the inbox; a refusal at one of
 * these steps ends the request with nothing added. The inbox changes under the state's lock, while
 * the record of received things and the event loop are told after it is released.
 */
#include "server/texts.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "server/clients.h"
#include "util/messages.h"
#include "util/web_address.h"

namespace dropvane {

std::optional<std::string> read_text_body(Request& request) {
    std::string text;
    if (auto length = request.content_length(); length && *length > max_text_bytes) {
        text.resize(max_text_bytes + 1);  // too long: nothing need be read to know it
        return text;
    }
    char buffer[16 * 1024];
    // The length is tested before a read, so a text of exactly max_text_bytes gets one more read,
    // which tells a fitting text from a longer one. The result can pass the limit by up to one
    // buffer.
    while (text.size() <= max_text_bytes) {
        std::error_code ec;
        std::size_t n = request.read_body(buffer, sizeof buffer, ec);
        if (ec) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, n);
    }
    return text;
}

// Every fault but too_long answers 400. A new TextFault needs a case here, since message stays
// null without one.
bool refuse_text(Request& request, TextFault fault) {
    const Message* message = nullptr;
    unsigned status = 400;
    switch (fault) {
    case TextFault::none: return false;
    case TextFault::empty: message = &messages::text_empty; break;
    case TextFault::not_utf8: message = &messages::text_not_utf8; break;
    case TextFault::control: message = &messages::text_control; break;
    case TextFault::too_long:
        message = &messages::text_too_long;
        status = 413;
        break;
    }
    respond(request, status, "text/plain; charset=utf-8", message->in_every_language());
    return true;
}

void handle_text(Request& request, const ServerContext& context, Segments, const Query&) {
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    std::optional<std::string> text = read_text_body(request);
    if (!text) {
        request.close_connection();
        return;
    }
    if (refuse_text(request, check_text(*text))) return;

    std::string key = client_key(request);
    std::string_view user_agent = header_value(request, "User-Agent").value_or("");
    auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::optional<Received> arrived;
    bool taken = context.state->with_lock([&](AppState& s) {
        // Turns are counted on the monotonic clock, which a change of the system time does not
        // disturb; the entry's own time comes from the wall clock.
        auto now = MonotonicClock::now();
        // Comes first, so that a refused text leaves the client, the device and the inbox as they
        // were.
        if (!take_text_turn(s.texts, key, now, s.caps.clients)) return false;
        s.clients.touch(key, now, s.caps.clients);
        note_device(s.inbox, key, user_agent, s.caps.clients);
        Received entry;
        entry.kind = Received::Kind::text;
        entry.client = key;
        entry.device = device_of(s.inbox, key);
        // Must be read before the next line moves the text away.
        entry.size = text->size();
        entry.text = std::move(*text);
        entry.at_ms = at.count();
        add_received(s.inbox, std::move(entry));
        // The entry was moved into the inbox, so the copy for the steps after the lock is taken
        // from there, before another request can add its own behind it.
        arrived = s.inbox.received.back();
        return true;
    });
    if (!taken) {
        respond(request, 429, "text/plain; charset=utf-8", messages::too_many_texts.in_every_language());
        return;
    }
    if (context.received) {
        ReceivedFile record{{}, arrived->size, std::nullopt, arrived->device, arrived->at_ms, {}};
        record.kind = ReceivedFile::Kind::text;
        context.received->add(std::move(record));
    }
    (void)context.loop->post_event(Arrived{std::move(*arrived)});  // nobody to tell is fine
    respond_json(request, nlohmann::json{{"ok", true}});
}

nlohmann::json web_address_json(std::string_view text) {
    auto address = web_address_in(text);
    return address ? nlohmann::json(std::string(*address)) : nlohmann::json(nullptr);
}

nlohmann::json shared_texts_json(const Texts& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const SharedText& shared : texts.shared) {
        list.push_back({{"id", shared.id}, {"text", shared.text}, {"url", web_address_json(shared.text)}});
    }
    return list;
}

}  // namespace dropvane
