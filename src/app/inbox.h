#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/clock.h"
#include "app/device.h"
#include "app/limits.h"

// What the desktop page shows of each phone: what it is sending, how fast, and what has
// arrived from it in this run.

namespace dropvane {

// The speed is the bytes that arrived over the last seconds: long enough to smooth the
// bursts of a phone's parallel chunks, short enough to show a stall within a few polls.
inline constexpr std::chrono::seconds rate_window{5};

// How fast bytes arrive, from the running count of them taken now and then.
class RateMeter {
public:
    // Notes that `arrived` bytes had come in, all told, at `now`.
    void sample(MonotonicClock::time_point now, std::uint64_t arrived);
    // Bytes per second since the last sample at or before rate_window ago (or the first
    // sample, when none is that old); 0 when nothing arrived since.
    double rate(MonotonicClock::time_point now) const;

private:
    struct Sample {
        MonotonicClock::time_point at;
        std::uint64_t arrived = 0;
    };
    std::deque<Sample> samples_;  // oldest first; the first at or before the window's start
};

// Whole seconds until `left` bytes have arrived at `rate` bytes per second; none while
// nothing arrives.
std::optional<std::uint64_t> seconds_left(std::uint64_t left, double rate);

// One thing a phone has sent in this run. Each kind keeps its own members.
struct Received {
    enum class Kind { file, text, folder };

    std::uint64_t id = 0;
    Kind kind = Kind::file;
    std::string client;  // the key of the phone that sent it
    Device device;
    std::string name;  // as stored
    std::uint64_t size = 0;
    std::filesystem::path path;  // where it was stored
    // A folder: how many of its files have arrived (`size` is theirs together).
    std::uint64_t files = 0;
    // A file: the SHA-256 of its bytes as stored, in hexadecimal; empty until it is taken.
    std::string sha256;

    // A text: its words as sent, and when it came, in milliseconds since 1970.
    std::string text;
    std::int64_t at_ms = 0;

    // The kind as the desktop page's state names it.
    const char* kind_word() const;
};

// A download under way: which phone takes which shared file or folder, and how far it has come.
struct Download {
    std::string client;  // the key of the phone that takes it
    Device device;
    std::string name;  // the shared item's name
    bool folder = false;
    // Where the answer begins in the file or archive (past what a resumed download holds),
    // and the whole file's or archive's length; none for an archive sent unsized.
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;
    // The bytes of the answer's body sent so far, counted by the request that sends them,
    // without the lock.
    std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    RateMeter meter;
};

struct Inbox {
    std::deque<Received> received;  // oldest first, at most max_received
    std::uint64_t next_id = 1;
    // The downloads under way, by a number of their own (as many as the transfer caps allow).
    std::map<std::uint64_t, Download> downloads;
    std::uint64_t next_download_id = 1;
    // The device each client's browser last named, by client key.
    std::unordered_map<std::string, Device> devices;
    std::size_t texts = 0;  // how many of `received` are texts, at most kept_texts
    std::size_t text_bytes = 0;  // and their bytes, at most kept_text_bytes
    // What each client holds of `received`, so that the one holding the most gives way.
    struct Held {
        std::size_t entries = 0, texts = 0, text_bytes = 0;
    };
    std::unordered_map<std::string, Held> held;
};

// Adds `entry` under a new id and returns the id. When the inbox is full (max_received; for
// a text also kept_texts or kept_text_bytes), the client that holds the most gives up its
// oldest entry (text), so that one phone crowds out only itself.
std::uint64_t add_received(Inbox& inbox, Received entry);
// Forgets everything received.
void forget_received(Inbox& inbox);
// Notes how much of each download has gone out, for its speed.
void sample_download_rates(Inbox& inbox, MonotonicClock::time_point now);
// Forgets every text, as a new link forgets the phones.
void forget_texts(Inbox& inbox);
const Received* find_received(const Inbox& inbox, std::uint64_t id);
Received* find_received(Inbox& inbox, std::uint64_t id);
// Notes the digest of the file received under `id`, while the inbox still holds it.
void set_received_digest(Inbox& inbox, std::uint64_t id, std::string sha256);

// Remembers what the client's browser says it is, within the cap of remembered clients;
// `touch_points` as for device_from_user_agent. An iPad stays one when a later request of its
// page, which does not tell of the screen, names a Mac.
void note_device(Inbox& inbox, const std::string& client, std::string_view user_agent, std::size_t cap,
                 int touch_points = 0);
Device device_of(const Inbox& inbox, const std::string& client);

}  // namespace dropvane
