/*
 * Turns the uploads, downloads and received entries in the shared state into one JSON array
 * grouped by phone. Each pass walks its list from the end and files a row under the phone that
 * phone_for finds or adds, so the order of first appearance becomes the order of the result.
 * Connected clients without rows come last. Building the snapshot also feeds the speed meters, so
 * it changes the state it reads.
 */
#include "server/inbox_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/texts.h"

namespace dropvane {
namespace {

using json = nlohmann::json;

struct Phone {
    std::string client;
    Device device;
    // Starts as an empty array because a default json is null, and a phone without rows must still
    // give [].
    json sending = json::array();
    json getting = json::array();
    json received = json::array();
};

// A phone is its client key and what its browser says: two phones behind one address
// (the anywhere link from one home) stay apart when their browsers differ.
Phone& phone_for(std::vector<Phone>& phones, const std::string& client, const Device& device) {
    // The result refers into the vector, and a later call may add a phone and move them all, so
    // callers use it before calling again.
    auto it = std::find_if(phones.begin(), phones.end(),
                           [&](const Phone& phone) { return phone.client == client && phone.device == device; });
    if (it != phones.end()) return *it;
    phones.push_back(Phone{client, device});
    return phones.back();
}

json sending_json(const std::string& id, UploadEntry& upload, MonotonicClock::time_point now) {
    // Read once, so that the speed and the bytes shown rest on the same count.
    std::uint64_t arrived = *upload.arrived;
    upload.meter.sample(now, arrived);
    double rate = upload.meter.rate(now);
    // Bytes still on their way count as held, so the bar moves within a chunk.
    std::uint64_t on_the_way = arrived > upload.settled ? arrived - upload.settled : 0;
    // With settled and got at 8000, arrived at 10000 and a total of 9000, 2000 bytes are on the
    // way and got is capped at 9000. The cap also keeps the unsigned total - got from wrapping.
    std::uint64_t got = std::min(upload.total, upload.got + on_the_way);
    std::optional<std::uint64_t> left = seconds_left(upload.total - got, rate);
    return {{"got", got},
            {"id", id},
            {"left", left ? json(*left) : json(nullptr)},
            {"name", upload.name},
            {"rate", static_cast<std::uint64_t>(rate)},
            {"total", upload.total}};
}

json getting_json(std::uint64_t id, Download& download, MonotonicClock::time_point now) {
    std::uint64_t sent = *download.sent;
    download.meter.sample(now, sent);
    double rate = download.meter.rate(now);
    // The meter counts what this transfer sent, while the bar includes where it began: a start of
    // 1000 and 500 sent show 1500.
    std::uint64_t got = download.start + sent;
    std::optional<std::uint64_t> left;
    // Capped so that a count beyond the total leaves 0 instead of wrapping. Without a total there
    // is no estimate and "left" is null.
    if (download.total) left = seconds_left(*download.total - std::min(got, *download.total), rate);
    return {{"folder", download.folder},
            {"got", got},
            {"id", id},
            {"left", left ? json(*left) : json(nullptr)},
            {"name", download.name},
            {"rate", static_cast<std::uint64_t>(rate)},
            {"total", download.total ? json(*download.total) : json(nullptr)}};
}

}  // namespace

json inbox_json(AppState& s, MonotonicClock::time_point now) {
    std::vector<Phone> phones;
    for (auto id = s.upload_order.rbegin(); id != s.upload_order.rend(); ++id) {
        auto found = s.uploads.find(*id);
        // The order list may name an upload that has no entry any more or is done; both are
        // skipped.
        if (found == s.uploads.end() || found->second.done) continue;
        UploadEntry& upload = found->second;
        phone_for(phones, upload.client, upload.device).sending.push_back(sending_json(*id, upload, now));
    }
    for (auto it = s.inbox.downloads.rbegin(); it != s.inbox.downloads.rend(); ++it) {
        Download& download = it->second;
        phone_for(phones, download.client, download.device).getting.push_back(getting_json(it->first, download, now));
    }
    for (auto entry = s.inbox.received.rbegin(); entry != s.inbox.received.rend(); ++entry) {
        json& received = phone_for(phones, entry->client, entry->device).received;
        if (entry->kind == Received::Kind::text) {
            received.push_back({{"at", entry->at_ms},
                                {"id", entry->id},
                                {"kind", entry->kind_word()},
                                {"text", entry->text},
                                {"url", web_address_json(entry->text)}});
            continue;
        }
        received.push_back(
            {{"id", entry->id}, {"kind", entry->kind_word()}, {"name", entry->name}, {"size", entry->size}});
    }
    std::vector<std::string> connected;
    for (const auto& [client, seen] : s.clients) connected.push_back(client);
    // Sorted by key, so phones without rows keep their places from one snapshot to the next.
    std::sort(connected.begin(), connected.end());
    for (const std::string& client : connected) {
        // Adds nothing when this client and device already have an object; a client whose known
        // device differs from that of its rows gets a second one.
        if (s.inbox.devices.contains(client)) (void)phone_for(phones, client, device_of(s.inbox, client));
    }

    json result = json::array();
    for (Phone& phone : phones) {
        // Looked up by client key alone, so phones that share a key are shown as connected
        // together.
        result.push_back({{"connected", s.clients.contains(phone.client)},
                          {"detail", phone.device.detail},
                          {"device", phone.device.word()},
                          {"getting", std::move(phone.getting)},
                          {"key", phone.client},
                          {"received", std::move(phone.received)},
                          {"sending", std::move(phone.sending)}});
    }
    return result;
}

}  // namespace dropvane
