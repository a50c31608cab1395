#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inbox.h"

// The system notifications of arrivals: gathered per phone over a couple of seconds, files
// apart from texts, so that fifty photos (or texts) give one notification, not fifty.

namespace dropvane {

// A batch is told once this long passes without a new arrival from its phone...
inline constexpr std::chrono::milliseconds notice_quiet{2000};
// ...or this long after its first arrival, while a phone keeps sending.
inline constexpr std::chrono::milliseconds notice_longest{10000};

struct Notice {
    std::string title;
    std::string text;            // "3 files from iPhone (1.2 GB)"
    std::string action;          // the label of the action that shows the file
    std::filesystem::path file;  // the newest file of the batch: the one the action shows
};

// A size as the desktop page writes it: "1.5 KB", in Vietnamese "1,5 KB".
std::string format_size(std::uint64_t bytes, std::string_view lang);

// A text's notification shows at most this many of its characters.
inline constexpr std::size_t notice_text_characters = 80;
// The start of a text for one line of a notification: white space and controls as single
// spaces, characters that show nothing or turn the writing direction left out, and "…" when
// it is cut.
std::string text_preview(std::string_view text);

class NoticeBatcher {
public:
    void add(const Received& entry, MonotonicClock::time_point now);
    // The notices of the batches that are due at `now`, in the language `lang`; each batch
    // is given once.
    std::vector<Notice> take_due(MonotonicClock::time_point now, std::string_view lang);
    // When the next batch falls due; none while there is none.
    std::optional<MonotonicClock::time_point> next_due() const;

private:
    struct Batch {
        std::string client;
        Device device;
        bool texts = false;  // a batch of texts, else of files
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        std::string first_name;  // of the first file, or the first text's preview
        std::filesystem::path newest;
        MonotonicClock::time_point first_at, last_at;
        MonotonicClock::time_point due() const;
    };
    std::vector<Batch> batches_;
};

}  // namespace dropvane
