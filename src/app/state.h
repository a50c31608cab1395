#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/events.h"
#include "app/inbox.h"
#include "app/limits.h"
#include "app/locked.h"
#include "app/texts.h"

namespace dropvane {

struct ShareItem {
    std::filesystem::path path;
    std::string name;
    // A file's size; a folder's once counted, and nothing while it is being counted or
    // when it cannot be read.
    std::optional<std::uint64_t> size;
    std::uint32_t id = 0;
    bool dir = false;
};

using MonotonicClock = std::chrono::steady_clock;

struct UploadEntry {
    std::string name;
    std::filesystem::path part_path;
    std::optional<std::filesystem::path> final_path;
    // The byte ranges written so far, first -> end, disjoint; got is their total length,
    // so a repeated or overlapping chunk is counted once and done means no hole is left.
    std::map<std::uint64_t, std::uint64_t> covered;
    std::uint64_t total = 0;
    std::uint64_t got = 0;
    bool done = false;
    std::string client;  // the key of the client that began it
    MonotonicClock::time_point last_chunk;

    // For the desktop page's inbox: who sends it, and how fast its bytes arrive.
    Device device;
    // Every byte stored into the part file so far, repeats included, counted as it arrives
    // by the requests that write it, without the lock.
    std::shared_ptr<std::atomic<std::uint64_t>> arrived = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The part of `arrived` whose chunks have ended: the rest is still on its way into `got`.
    std::uint64_t settled = 0;
    RateMeter meter;
};

struct TunnelStatus {
    enum class State { off, dl, starting, on, err };

    State state = State::off;
    std::string detail;  // the public base address when on, the message word when err

    static TunnelStatus off() { return {}; }
    static TunnelStatus on(std::string address) { return {State::on, std::move(address)}; }
    static TunnelStatus err(std::string message) { return {State::err, std::move(message)}; }

    const char* word() const;
    bool operator==(const TunnelStatus&) const = default;
};

// Kept beside the uploads, so that no request walks them all.
struct UploadCounts {
    std::unordered_map<std::string, std::size_t> unfinished_by_client;
    std::size_t unfinished = 0;
    MonotonicClock::time_point next_stale_sweep{};
    // The number to try first for the next copy of a name, by the name's path.
    std::unordered_map<std::string, std::uint64_t> next_copy_number;
};

struct AppState {
    TunnelStatus tunnel;
    std::string token;
    std::string desktop_key;
    std::string computer_name;
    std::vector<ShareItem> items;
    std::filesystem::path recv_dir;
    std::vector<std::string> upload_order;
    std::string lang = "vi";
    std::unordered_map<std::string, UploadEntry> uploads;
    UploadCounts upload_counts;
    std::unordered_map<std::string, MonotonicClock::time_point> clients;
    LoadCaps caps;
    std::unordered_map<std::string, std::size_t> transfers;  // under way, by client key
    std::size_t transfer_total = 0;
    std::uint64_t tunnel_gen = 0;
    std::uint32_t next_item_id = 1;
    std::uint16_t port = 0;

    // The same-network address the user picked; forgotten once the computer no longer has it.
    std::optional<std::string> lan_choice;
    // By the computer's address: the phones (their addresses) whose connections arrived on it.
    std::map<std::string, std::set<std::string>> reached;
    // What each phone sent in this run, and what its browser says it is.
    Inbox inbox;
    // Where a received file is announced (a notification, a line of output); posted to
    // only after the lock is released.
    SharedLoopHandle arrivals;

    // The texts shared with the phones, and how often each phone sends one.
    Texts texts;
};

using SharedState = std::shared_ptr<Locked<AppState>>;

}  // namespace dropvane
