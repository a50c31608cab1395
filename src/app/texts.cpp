/*
 * Checks a text, keeps the shared ones and limits how often each client may send. All state is in
 * the Texts the caller passes, changed here without a lock, so callers must keep two threads from
 * using it at once.
 */
#include "app/texts.h"

#include <algorithm>

#include "app/limits.h"
#include "util/text.h"

namespace dropvane {

TextFault check_text(std::string_view text) {
    if (text.size() > max_text_bytes) return TextFault::too_long;
    if (!is_valid_utf8(text)) return TextFault::not_utf8;
    if (std::any_of(text.begin(), text.end(), [](char c) {
            // Without the cast, where char is signed, the bytes of non-ASCII letters would be
            // negative and pass for control characters.
            return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
        })) {
        return TextFault::control;
    }
    if (trim_unicode_space(text).empty()) return TextFault::empty;
    return TextFault::none;
}

std::uint64_t share_text(Texts& texts, std::string text) {
    if (texts.shared.size() >= kept_texts) texts.shared.pop_front();
    // Ids only rise, so the id of a forgotten text is not given to a later one.
    texts.shared.push_back({texts.next_shared_id++, std::move(text)});
    return texts.shared.back().id;
}

bool take_text_turn(Texts& texts, const std::string& client, std::chrono::steady_clock::time_point now,
                    std::size_t clients_cap) {
    auto found = texts.recent.find(client);
    if (found == texts.recent.end()) {
        // Full: the client whose last text is the oldest is forgotten, never the newcomer
        // refused, so that many phones at once cannot shut a new one out.
        if (texts.recent.size() >= clients_cap && clients_cap > 0) {
            auto oldest = std::min_element(texts.recent.begin(), texts.recent.end(), [](const auto& a, const auto& b) {
                return (a.second.empty() ? std::chrono::steady_clock::time_point{} : a.second.back()) <
                       (b.second.empty() ? std::chrono::steady_clock::time_point{} : b.second.back());
            });
            texts.recent.erase(oldest);
        }
        found = texts.recent.emplace(client, std::deque<std::chrono::steady_clock::time_point>{}).first;
    }
    auto& times = found->second;
    while (!times.empty() && times.front() <= now - std::chrono::minutes(1)) times.pop_front();
    // Only granted turns are counted, so a refused try does not lengthen the wait. With a limit of
    // 3 and turns at 0, 10 and 20 s, a try at 30 s is refused; at 60 s the first turn is dropped
    // and a try passes.
    if (times.size() >= texts_per_client_per_minute) return false;
    times.push_back(now);
    return true;
}

}  // namespace dropvane
