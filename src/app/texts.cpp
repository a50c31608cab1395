/*
 * Checks texts, keeps the latest shared ones and limits how often each client may send. No lock is
 * taken here, so the caller must hold the one that guards the Texts it passes in.
 */
#include "app/texts.h"

#include "app/limits.h"
#include "util/text.h"

namespace dropvane {

TextFault check_text(std::string_view text) {
    // Size comes first, so the checks below never scan an oversized text.
    if (text.size() > max_text_bytes) return TextFault::too_long;
    if (!is_valid_utf8(text)) return TextFault::not_utf8;
    if (trim_unicode_space(text).empty()) return TextFault::empty;
    return TextFault::none;
}

std::uint64_t share_text(Texts& texts, std::string text) {
    if (texts.shared.size() >= kept_texts) texts.shared.pop_front();
    texts.shared.push_back({texts.next_shared_id++, std::move(text)});
    return texts.shared.back().id;
}

bool take_text_turn(Texts& texts, const std::string& client, std::chrono::steady_clock::time_point now,
                    std::size_t clients_cap) {
    auto found = texts.recent.find(client);
    if (found == texts.recent.end()) {
        if (texts.recent.size() >= clients_cap) {
            // Clients silent for a minute are cleared out only when the map is full; if none can
            // go, the new client is refused.
            std::erase_if(texts.recent, [&](const auto& entry) {
                return entry.second.empty() || entry.second.back() <= now - std::chrono::minutes(1);
            });
            if (texts.recent.size() >= clients_cap) return false;
        }
        found = texts.recent.emplace(client, std::deque<std::chrono::steady_clock::time_point>{}).first;
    }
    auto& times = found->second;
    while (!times.empty() && times.front() <= now - std::chrono::minutes(1)) times.pop_front();
    // A refused try is not recorded, so trying again does not lengthen the wait.
    if (times.size() >= texts_per_client_per_minute) return false;
    times.push_back(now);
    return true;
}

}  // namespace dropvane
