/*
 * Keeps what phones sent, bounded by count and by text size, and measures transfer speeds. Each
 * arrival goes through add_received, which evicts before it stores, and the per-client tallies in
 * held must change together with the received list, because eviction picks its victim from them.
 * Speeds come from running byte counts sampled over time. Nothing here takes a lock, so callers
 * must keep threads apart.
 */
#include "app/inbox.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dropvane {

void RateMeter::sample(MonotonicClock::time_point now, std::uint64_t arrived) {
    if (!samples_.empty() && now < samples_.back().at) return;  // the clock went backwards
    samples_.push_back({now, arrived});
    // Keep one sample at or before the window's start, as its base.
    while (samples_.size() > 2 && samples_[1].at <= now - rate_window) samples_.pop_front();
    // Polls and chunks come far apart; this only bounds a flood of them.
    if (samples_.size() > 256) samples_.erase(samples_.begin() + 1, samples_.begin() + 129);
}

// Divides by the time up to `now`, not up to the last sample, so the speed sinks during a stall.
// With samples at 0, 2, 4 and 6 s and now at 8 s, the window starts at 3 s, the base is the sample
// at 2 s, and the bytes since are spread over 6 s.
double RateMeter::rate(MonotonicClock::time_point now) const {
    if (samples_.size() < 2) return 0;
    // The base: the last sample at or before the window's start, else the first.
    auto base = samples_.begin();
    for (auto it = samples_.begin(); it != samples_.end() && it->at <= now - rate_window; ++it) base = it;
    const Sample& last = samples_.back();
    double seconds = std::chrono::duration<double>(now - base->at).count();
    // Also keeps the unsigned subtraction below from wrapping when the count has fallen.
    if (last.arrived <= base->arrived || seconds <= 0) return 0;
    return static_cast<double>(last.arrived - base->arrived) / seconds;
}

std::optional<std::uint64_t> seconds_left(std::uint64_t left, double rate) {
    if (left == 0) return 0;
    // Written as a negation so that NaN gives none too; rates below one byte per second count as a
    // stall. Otherwise it rounds up: 1000 bytes at 300 per second give 4.
    if (!(rate >= 1)) return std::nullopt;
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / rate));
}

const char* Received::kind_word() const {
    switch (kind) {
    case Kind::file: return "file";
    case Kind::text: return "text";
    case Kind::folder: return "folder";
    }
    return "file";
}

namespace {

// Adds (+1) or removes (-1) one entry in its client's tally and, for a text, in the inbox totals.
// Call it once per entry stored or dropped, with the text still intact, as its size is what gets
// counted.
void count_held(Inbox& inbox, const Received& entry, int sign) {
    Inbox::Held& held = inbox.held[entry.client];
    bool text = entry.kind == Received::Kind::text;
    auto step = [sign](std::size_t& count, std::size_t by) { count = sign > 0 ? count + by : count - by; };
    step(held.entries, 1);
    if (text) {
        step(held.texts, 1);
        step(held.text_bytes, entry.text.size());
        step(inbox.texts, 1);
        step(inbox.text_bytes, entry.text.size());
    }
    // Must come last, since `held` refers into the map.
    if (held.entries == 0) inbox.held.erase(entry.client);
}

// Forgets the oldest entry (text, with `texts_only`) of the clients that hold the most of
// them (by bytes, with `by_bytes`).
bool forget_from_the_largest(Inbox& inbox, bool texts_only, bool by_bytes) {
    auto share = [&](const Inbox::Held& held) {
        return !texts_only ? held.entries : by_bytes ? held.text_bytes : held.texts;
    };
    std::size_t most = 0;
    for (const auto& [client, held] : inbox.held) most = std::max(most, share(held));
    // Clients that tie for the most are all candidates, and the oldest entry among theirs goes. If
    // A holds 3 entries and B holds 1, A's oldest goes even when B's is older.
    auto oldest = std::find_if(inbox.received.begin(), inbox.received.end(), [&](const Received& entry) {
        return (!texts_only || entry.kind == Received::Kind::text) && share(inbox.held.at(entry.client)) == most;
    });
    if (oldest == inbox.received.end()) return false;
    // Has to precede the erase, which destroys the entry it reads.
    count_held(inbox, *oldest, -1);
    inbox.received.erase(oldest);
    return true;
}

}  // namespace

std::uint64_t add_received(Inbox& inbox, Received entry) {
    entry.id = inbox.next_id++;
    if (entry.kind == Received::Kind::text) {
        while (inbox.texts >= kept_texts && forget_from_the_largest(inbox, true, false)) {
        }
        // A text larger than the whole limit empties the inbox of texts; the loop then ends
        // because nothing is left to forget, and the text is still stored.
        while (inbox.text_bytes + entry.text.size() > kept_text_bytes && forget_from_the_largest(inbox, true, true)) {
        }
    }
    while (inbox.received.size() >= max_received && forget_from_the_largest(inbox, false, false)) {
    }
    // Counted before the move below, which may leave the entry's text empty.
    count_held(inbox, entry, +1);
    inbox.received.push_back(std::move(entry));
    return inbox.received.back().id;
}

// Leaves next_id alone, so an old id never comes to mean a newer entry.
void forget_received(Inbox& inbox) {
    inbox.received.clear();
    inbox.held.clear();
    inbox.texts = 0;
    inbox.text_bytes = 0;
}

void sample_download_rates(Inbox& inbox, MonotonicClock::time_point now) {
    for (auto& [id, download] : inbox.downloads) download.meter.sample(now, *download.sent);
}

void forget_texts(Inbox& inbox) {
    std::erase_if(inbox.received, [&](const Received& entry) {
        if (entry.kind != Received::Kind::text) return false;
        count_held(inbox, entry, -1);
        return true;
    });
}

const Received* find_received(const Inbox& inbox, std::uint64_t id) {
    // Ids grow along the deque.
    auto it = std::lower_bound(inbox.received.begin(), inbox.received.end(), id,
                               [](const Received& entry, std::uint64_t wanted) { return entry.id < wanted; });
    return it != inbox.received.end() && it->id == id ? &*it : nullptr;
}

Received* find_received(Inbox& inbox, std::uint64_t id) {
    return const_cast<Received*>(find_received(std::as_const(inbox), id));
}

void set_received_digest(Inbox& inbox, std::uint64_t id, std::string sha256) {
    // The entry may have been evicted meanwhile; the digest is then dropped.
    if (auto* entry = find_received(inbox, id)) entry->sha256 = std::move(sha256);
}

void note_device(Inbox& inbox, const std::string& client, std::string_view user_agent, std::size_t cap,
                 int touch_points) {
    Device device = device_from_user_agent(user_agent, touch_points);
    if (auto it = inbox.devices.find(client); it != inbox.devices.end()) {
        if (it->second.kind != Device::Kind::ipad || device.kind != Device::Kind::mac) it->second = std::move(device);
    } else {
        if (inbox.devices.size() >= cap) inbox.devices.clear();  // past any real use: start over
        inbox.devices.emplace(client, std::move(device));
    }
}

Device device_of(const Inbox& inbox, const std::string& client) {
    auto it = inbox.devices.find(client);
    return it == inbox.devices.end() ? Device{} : it->second;
}

}  // namespace dropvane
