#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

// Texts both ways: what this computer shares with the phones, and how often each phone may
// send one. What phones sent is kept in the inbox (app/inbox.h), beside their files.

namespace dropvane {

// What is wrong with a text as a phone or the desktop page sends it, if anything.
enum class TextFault { none, empty, too_long, not_utf8, control };

// A text must be UTF-8, at most max_text_bytes, hold more than white space, and no control
// character below U+0020 but tab and line ends: such a text is no typed text, and JSON
// carries each of them in six bytes.
TextFault check_text(std::string_view text);

struct SharedText {
    std::uint64_t id = 0;
    std::string text;
};

struct Texts {
    std::deque<SharedText> shared;  // oldest first, at most kept_texts
    std::uint64_t next_shared_id = 1;
    // The times each client sent its texts within the last minute, by client key.
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> recent;
};

// Adds a text shared with the phones under a new id, forgetting the oldest past
// kept_texts; returns the id.
std::uint64_t share_text(Texts& texts, std::string text);

// Whether `client` may send a text at `now` (texts_per_client_per_minute); if so, counts it.
// Remembers at most `clients_cap` clients.
bool take_text_turn(Texts& texts, const std::string& client, std::chrono::steady_clock::time_point now,
                    std::size_t clients_cap);

}  // namespace dropvane
