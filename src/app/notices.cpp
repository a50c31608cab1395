/*
 * Gathers arrivals into batches and words each batch as one system notification. An arrival goes
 * through add, which joins it to a waiting batch or starts one; next_due tells when the earliest
 * batch is ready, and take_due removes the ready ones and writes their notices. The language
 * enters only at take_due, so a batch holds raw counts and names until then. Nothing here locks,
 * so calls on one batcher must not overlap.
 */
#include "app/notices.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "util/messages.h"
#include "util/text.h"

namespace dropvane {

// One decimal is kept below ten of a unit and none from there on: 1536 bytes give "1.5 KB", 15360
// give "15 KB". TB is the last unit, so larger sizes only grow its number.
std::string format_size(std::uint64_t bytes, std::string_view lang) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    value /= 1024;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f" : "%.0f", value);
    std::string number = text;
    if (lang != "en") std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + units[unit];
}

namespace {

// The form with each mark replaced by its value, in one pass: a value is never read again
// (a file may be named "{size}").
std::string fill_in(std::string_view form, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // A mark that is not among the values stays as written. A mark must not be empty: it would
    // match everywhere without shortening the form, and the loop would not end.
    std::string text;
    while (!form.empty()) {
        auto value = std::find_if(values.begin(), values.end(),
                                  [&](const auto& entry) { return form.starts_with(entry.first); });
        if (value != values.end()) {
            text += value->second;
            form.remove_prefix(value->first.size());
        } else {
            text += form.front();
            form.remove_prefix(1);
        }
    }
    return text;
}

}  // namespace

MonotonicClock::time_point NoticeBatcher::Batch::due() const {
    // Arrivals at 0, 1.5 and 3 s fall due at 5 s (3 + 2); with one every second from 0 s on, the
    // limit from the first arrival wins, at 10 s.
    return std::min(last_at + notice_quiet, first_at + notice_longest);
}

std::string text_preview(std::string_view text) {
    std::string preview;
    std::size_t characters = 0;
    bool space = false;
    text = trim_unicode_space(text);
    while (!text.empty()) {
        Utf8Char c = first_utf8_char(text);
        text.remove_prefix(c.bytes.size());
        char32_t code = c.code_point;
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || unicode_space_length(c.bytes) > 0) {
            // Only noted here and written before the next visible character, so a run gives one
            // space and the preview never ends in one.
            space = true;
            continue;
        }
        if (is_invisible_control(code)) continue;
        bool gap = space && !preview.empty();
        space = false;
        // Tested only once another visible character is at hand, so a text of exactly 80 gets no
        // "…". A pending space counts too: after 79 characters the cut comes before the space.
        if (characters + (gap ? 1 : 0) >= notice_text_characters) {
            preview += "…";
            break;
        }
        if (gap) {
            preview += ' ';
            ++characters;
        }
        preview += c.bytes;
        ++characters;
    }
    return preview;
}

void NoticeBatcher::add(const Received& entry, MonotonicClock::time_point now) {
    bool text = entry.kind == Received::Kind::text;
    auto it = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& batch) {
        return batch.client == entry.client && batch.device == entry.device && batch.texts == text;
    });
    if (it == batches_.end()) {
        std::string first = text ? text_preview(entry.text) : entry.name;
        // The count starts at zero because the lines below count the first arrival like later
        // ones.
        batches_.push_back(Batch{entry.client, entry.device, text, 0, 0, std::move(first), {}, now, now});
        // push_back may have moved the batches, which makes the old iterator invalid.
        it = batches_.end() - 1;
    }
    ++it->count;
    it->bytes += entry.size;
    it->newest = entry.path;
    it->last_at = now;
}

std::vector<Notice> NoticeBatcher::take_due(MonotonicClock::time_point now, std::string_view lang) {
    std::vector<Notice> notices;
    // The predicate also writes the notice: it runs once per batch, and returning true removes the
    // batch just told.
    std::erase_if(batches_, [&](const Batch& batch) {
        // A batch due exactly now is taken, so a caller waking at next_due finds it.
        if (batch.due() > now) return false;
        std::string from = device_label(batch.device, lang);
        if (batch.texts) {
            std::string line = batch.count == 1 ? fill_in(messages::notice_text.in(lang),
                                                          {{"{from}", from}, {"{text}", batch.first_name}})
                                                : fill_in(messages::notice_texts.in(lang),
                                                          {{"{count}", std::to_string(batch.count)}, {"{from}", from}});
            notices.push_back(Notice{"Dropvane", std::move(line), {}, {}});
            return true;
        }
        std::string size = format_size(batch.bytes, lang);
        std::string_view form = batch.count == 1 ? messages::notice_one_file.in(lang) : messages::notice_files.in(lang);
        std::string text = fill_in(form, {{"{count}", std::to_string(batch.count)},
                                          {"{from}", from},
                                          {"{name}", batch.first_name},
                                          {"{size}", size}});
        notices.push_back(
            Notice{"Dropvane", std::move(text), std::string(messages::show_in_folder.in(lang)), batch.newest});
        return true;
    });
    return notices;
}

// An add can move a batch's time later, so the answer holds only until the next add or take_due.
std::optional<MonotonicClock::time_point> NoticeBatcher::next_due() const {
    std::optional<MonotonicClock::time_point> next;
    for (const Batch& batch : batches_) {
        if (!next || batch.due() < *next) next = batch.due();
    }
    return next;
}

}  // namespace dropvane
