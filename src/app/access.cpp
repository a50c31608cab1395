/*
 * Keeps the phones that may use the links, the requests still waiting for an answer and the
 * refusals in force. A phone's ask() queues a request with a short code. allow() turns that
 * request into an entry that admits() accepts from then on, while refuse() turns it into a hold
 * that makes further asking fail for a time. Changes that belong in the saved text raise
 * generation_, which tells the caller through take_unsaved() to write saved_text(), and load()
 * reads that text back.
 */
#include "app/access.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "platform/random.h"

namespace dropvane {
namespace {

using json = nlohmann::json;

// Four digits: read aloud or compared at a glance, and only needed to tell apart the few
// phones that ask at once.
std::string new_request_code() {
    std::array<std::uint8_t, 4> bytes{};
    platform::fill_random(bytes);
    std::string code;
    // A byte of 137 gives '7'. The code is text, so leading zeros stay.
    for (std::uint8_t b : bytes) code += static_cast<char>('0' + b % 10);
    return code;
}

// Compares with the same word() that saved_text() writes. A kind left out of this list would make
// load() skip the phones saved with it.
std::optional<Device::Kind> device_kind_from_word(std::string_view word) {
    for (auto kind : {Device::Kind::iphone, Device::Kind::ipad, Device::Kind::android, Device::Kind::windows,
                      Device::Kind::mac, Device::Kind::linux_pc, Device::Kind::browser, Device::Kind::unknown}) {
        if (Device{kind, {}}.word() == word) return kind;
    }
    return std::nullopt;
}

}  // namespace

std::string new_identity() { return random_code(identity_length); }

bool is_identity(std::string_view text) { return text.size() == identity_length && is_acceptable_token(text); }

const char* link_mode_word(LinkMode mode) { return mode == LinkMode::receive ? "receive" : "share"; }

void AccessTable::choose_asking(std::optional<bool> same_network, std::optional<bool> anywhere) {
    // An empty argument leaves its setting alone. The chosen value is kept apart from the one in
    // force so that saved_text() writes only what was really chosen.
    if (same_network) ask_same_network = *(chosen_same_network = same_network);
    if (anywhere) ask_anywhere = *(chosen_anywhere = anywhere);
    if (same_network || anywhere) ++generation_;
}

void AccessTable::choose_mode(LinkMode chosen) {
    mode = chosen;
    ++generation_;
}

bool AccessTable::asks_at(std::string_view place) const {
    // Every place other than anywhere_place counts as the same network.
    return place == anywhere_place ? ask_anywhere : ask_same_network;
}

// The pointer leads into phones_, so it must not be kept across an insertion or removal there.
AllowedPhone* AccessTable::find_phone(std::string_view identity) {
    auto found = std::find_if(phones_.begin(), phones_.end(),
                              [&](const AllowedPhone& phone) { return phone.identity == identity; });
    return found == phones_.end() ? nullptr : &*found;
}

bool AccessTable::admits(std::string_view identity, std::string_view place, std::int64_t now_ms) {
    // Where no asking is needed everyone passes, and no use is recorded.
    if (!asks_at(place)) return true;
    AllowedPhone* phone = is_identity(identity) ? find_phone(identity) : nullptr;
    if (!phone || phone->place != place) return false;
    constexpr std::int64_t resolution_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(last_use_resolution).count();
    // Must come before last_use_ms is updated, or the difference would be 0. The threshold keeps a
    // burst of requests from calling for a save each time, and a phone allowed once is not saved
    // at all.
    if (!phone->once && now_ms - phone->last_use_ms >= resolution_ms) ++generation_;
    phone->last_use_ms = now_ms;
    return true;
}

bool AccessTable::held_off(std::string_view identity, std::string_view client, MonotonicClock::time_point now) {
    // Expired refusals go first, so the match below sees only those in force. Either match is
    // enough: a new identity from the same client is still held off.
    std::erase_if(refusals_, [&](const Refusal& refusal) { return refusal.until <= now; });
    return std::any_of(refusals_.begin(), refusals_.end(), [&](const Refusal& refusal) {
        return refusal.identity == identity || refusal.client == client;
    });
}

void AccessTable::prune(MonotonicClock::time_point now) {
    std::erase_if(requests_,
                  [&](const AccessRequest& request) { return now - request.last_asked > access_request_timeout; });
}

Standing AccessTable::ask(const std::string& identity, const std::string& place, const std::string& client,
                          const Device& device, MonotonicClock::time_point now) {
    // Pruning first keeps abandoned requests from counting towards the limits below.
    prune(now);
    if (held_off(identity, client, now)) return {Standing::Kind::refused, {}};
    auto mine = std::find_if(requests_.begin(), requests_.end(), [&](const AccessRequest& request) {
        return request.identity == identity && request.place == place;
    });
    // Asking again keeps the code already shown and renews the request, which would otherwise time
    // out. This comes before the limits, so a waiting phone is never told busy.
    if (mine != requests_.end()) {
        mine->last_asked = now;
        return {Standing::Kind::waiting, mine->code};
    }
    std::size_t from_client = std::count_if(requests_.begin(), requests_.end(),
                                            [&](const AccessRequest& request) { return request.client == client; });
    if (requests_.size() >= caps_.waiting || from_client >= caps_.waiting_per_client) return {Standing::Kind::busy, {}};
    AccessRequest request{next_id_++, identity, place, client, new_request_code(), device, now};
    requests_.push_back(request);
    // The third value is set only here, marking a request that was just added rather than
    // repeated.
    return {Standing::Kind::waiting, request.code, true};
}

bool AccessTable::allow(std::uint64_t request_id, bool once, std::int64_t now_ms) {
    auto request = std::find_if(requests_.begin(), requests_.end(),
                                [&](const AccessRequest& r) { return r.id == request_id; });
    if (request == requests_.end()) return false;
    AllowedPhone* phone = find_phone(request->identity);
    if (!phone) {
        if (phones_.size() >= caps_.allowed) {
            // A full table gives up the phone unused for longest: with last uses at 500 and 900,
            // the one at 500 goes.
            auto unused_longest = std::min_element(
                phones_.begin(), phones_.end(),
                [](const AllowedPhone& a, const AllowedPhone& b) { return a.last_use_ms < b.last_use_ms; });
            phones_.erase(unused_longest);
        }
        phone = &phones_.emplace_back();
        // Requests and phones draw from one counter, so an id never stands for both.
        phone->id = next_id_++;
        phone->identity = request->identity;
    }
    // A phone allowed again from elsewhere (the same network's address changed, or the
    // anywhere link) is let in from the new place only.
    phone->place = request->place;
    phone->device = request->device;
    phone->last_use_ms = now_ms;
    // This replaces the earlier choice: a lasting phone now allowed once drops out of the saved
    // text.
    phone->once = once;
    // Erased last, because the fields above are read through this iterator.
    requests_.erase(request);
    ++generation_;
    return true;
}

bool AccessTable::refuse(std::uint64_t request_id, MonotonicClock::time_point now) {
    auto request = std::find_if(requests_.begin(), requests_.end(),
                                [&](const AccessRequest& r) { return r.id == request_id; });
    if (request == requests_.end()) return false;
    // When full, the oldest refusal makes room, even if its hold has not run out. Refusals are not
    // saved, so generation_ stays as it is.
    if (refusals_.size() >= caps_.refused) refusals_.pop_front();
    refusals_.push_back({request->identity, request->client, now + refusal_hold});
    requests_.erase(request);
    return true;
}

bool AccessTable::forget(std::uint64_t phone_id) {
    bool forgotten = std::erase_if(phones_, [&](const AllowedPhone& phone) { return phone.id == phone_id; }) > 0;
    if (forgotten) ++generation_;
    return forgotten;
}

bool AccessTable::take_unsaved() {
    if (!unsaved()) return false;
    // The state counts as written from here on, so a caller that gets true must write saved_text()
    // itself.
    written_generation_ = generation_;
    return true;
}

std::string AccessTable::saved_text() const {
    json phones = json::array();
    for (const AllowedPhone& phone : phones_) {
        if (phone.once) continue;
        phones.push_back({{"detail", phone.device.detail},
                          {"device", phone.device.word()},
                          {"identity", phone.identity},
                          {"last", phone.last_use_ms},
                          {"place", phone.place}});
    }
    json saved{{"mode", link_mode_word(mode)}, {"phones", std::move(phones)}};
    if (chosen_anywhere) saved["askAnywhere"] = *chosen_anywhere;
    if (chosen_same_network) saved["askSameNetwork"] = *chosen_same_network;
    // Invalid UTF-8, for instance in a device's detail, becomes U+FFFD; the default handler would
    // throw.
    return saved.dump(-1, ' ', false, json::error_handler_t::replace);
}

void AccessTable::load(std::string_view text) {
    // With exceptions off, broken text gives a discarded value, which is not an object, so nothing
    // changes.
    json saved = json::parse(text, nullptr, false);
    if (!saved.is_object()) return;
    auto flag = [&](const char* name, std::optional<bool>& into) {
        if (auto it = saved.find(name); it != saved.end() && it->is_boolean()) into = it->get<bool>();
    };
    flag("askSameNetwork", chosen_same_network);
    flag("askAnywhere", chosen_anywhere);
    if (auto it = saved.find("mode"); it != saved.end() && it->is_string()) {
        mode = it->get<std::string>() == "receive" ? LinkMode::receive : LinkMode::share;
    }
    auto list = saved.find("phones");
    if (list == saved.end() || !list->is_array()) return;
    for (const json& entry : *list) {
        // Entries are taken in the order of the text, and those past the limit are dropped.
        if (phones_.size() >= caps_.allowed) break;
        if (!entry.is_object() || !entry.contains("last") || !entry["last"].is_number_integer()) continue;
        // The types are checked first because value() with a string default throws on another
        // type. A missing key yields null here and is skipped too.
        if (!entry.value("identity", json()).is_string() || !entry.value("place", json()).is_string() ||
            !entry.value("device", json()).is_string() || !entry.value("detail", json()).is_string()) {
            continue;
        }
        std::string identity = entry.value("identity", "");
        auto kind = device_kind_from_word(entry.value("device", ""));
        // Of entries with the same identity the first wins, which keeps identities unique for
        // find_phone().
        if (!is_identity(identity) || !kind || find_phone(identity)) continue;
        AllowedPhone phone;
        // Ids are not saved, so a phone may get a different one after each load.
        phone.id = next_id_++;
        phone.identity = identity;
        phone.place = entry.value("place", "");
        phone.device = Device{*kind, entry.value("detail", "")};
        phone.last_use_ms = entry.value("last", std::int64_t{0});
        phones_.push_back(std::move(phone));
    }
}

}  // namespace dropvane
