/*
 * Builds the JSON that the desktop page shows, from the program's shared state and from facts
 * about the computer. read_desktop_state gathers the facts first: the network, the earlier
 * arrivals and the firewall report. It then takes the state's lock, lets refresh_for_view drop
 * what is stale and sample the speeds, and passes the same facts and time to desktop_state_json.
 * That function changes nothing in the state and puts together parts made by small helpers. Both
 * steps pick the LAN address through choose_address, so they follow one rule.
 */
#include "server/desktop_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "link/links.h"
#include "link/qr_cache.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/texts.h"
#include "util/text.h"
#include "util/web_address.h"

namespace dropvane {
namespace {

using json = nlohmann::json;

// A missing link is sent as null, so the page can tell it from a link that is there.
json nullable_link(const std::optional<std::string>& link) { return link ? json(*link) : json(nullptr); }

// One for the program: a link's code is the same whoever asks.
QrSvgCache& qr_cache() {
    // A local static is built on the first call and kept until the program ends, so the cache
    // outlives each look at the state.
    static QrSvgCache cache;
    return cache;
}

json nullable_qr(const std::optional<std::string>& link) { return link ? json(qr_cache().svg(*link)) : json(nullptr); }

// The computer's addresses, and the one the link uses: the user's choice while the computer
// has it. Choosing may add the route's own address to them (choose_lan_address).
struct AddressChoice {
    std::vector<LanAddress> addresses;
    // An index into the addresses of this same struct, not into NetworkView's list, which may lack
    // the one that was added. Empty when no address was chosen.
    std::optional<std::size_t> chosen;
};

AddressChoice choose_address(const NetworkView& network, const std::optional<std::string>& lan_choice) {
    // Works on a copy because choose_lan_address may add to the list, while the NetworkView is
    // const and serves more than one choice in the same look.
    AddressChoice choice{network.addresses, std::nullopt};
    choice.chosen = choose_lan_address(choice.addresses, network.route_source, lan_choice);
    return choice;
}

json addresses_json(const AppState& s, const AddressChoice& choice) {
    json listed = json::array();
    for (std::size_t i = 0; i < choice.addresses.size(); ++i) {
        const LanAddress& address = choice.addresses[i];
        auto reached = s.reached.find(address.address);
        // An empty choice equals no index, so with nothing chosen each address is sent with
        // "chosen" false.
        listed.push_back(json{{"adapter", address.adapter},
                              {"chosen", choice.chosen == i},
                              {"ip", address.address},
                              {"kind", kind_word(address.kind)},
                              {"reached", reached == s.reached.end() ? 0 : reached->second.size()}});
    }
    return listed;
}

const char* verdict_word(platform::FirewallReport::Verdict verdict) {
    using Verdict = platform::FirewallReport::Verdict;
    switch (verdict) {
    case Verdict::open: return "open";
    case Verdict::blocked: return "blocked";
    case Verdict::unknown: return "unknown";
    }
    // Reached only by a value that no case above names; it is shown as unknown too.
    return "unknown";
}

json network_check_json(const NetworkCheck& check) {
    const platform::FirewallReport& report = check.report;
    return json{{"allowing", check.allowing},  {"blocksAll", report.blocks_all},
                {"canAllow", check.can_allow}, {"category", report.zone},
                {"command", report.command},   {"firewall", verdict_word(report.verdict)},
                {"name", report.name},         {"os", report.system}};
}

// The name the file was stored under once it is (it may carry a number), else the phone's.
std::string upload_display_name(const UploadEntry& upload) {
    if (upload.final_path) {
        // filename() is empty for a path that ends in a separator; the phone's name is used then.
        std::filesystem::path stored_as = upload.final_path->filename();
        // The JSON library by default throws when it writes out a string that is not UTF-8, and a
        // file name on disk may hold such bytes, so the name is made valid first.
        if (!stored_as.empty()) return to_valid_utf8(platform::path_to_utf8(stored_as));
    }
    return upload.name;
}

// Why the upload's last chunk could not be stored, when it could not.
void add_failure(json& fields, const UploadEntry& upload) {
    // Without a failure both fields are left out rather than sent empty. uploads_json and
    // sending_json both call this, so a failure looks the same in either list.
    if (upload.failure.empty()) return;
    fields["fail"] = upload.failure;
    if (upload.failure == "disk_full") fields["free"] = upload.free_bytes;
}

json uploads_json(const UploadTable& uploads) {
    json ups = json::array();
    // Finished uploads are listed here too, with "done" as the mark, while inbox_json leaves them
    // out of "sending".
    for (const UploadEntry* upload : uploads.newest_first()) {
        json fields{{"done", upload->done},
                    {"got", upload->got},
                    {"id", upload->id},
                    {"name", upload_display_name(*upload)},
                    {"total", upload->total}};
        add_failure(fields, *upload);
        ups.push_back(std::move(fields));
    }
    return ups;
}

json items_json(const std::vector<ShareItem>& items) {
    json listed = json::array();
    for (const ShareItem& item : items) {
        // An item whose size is not known is sent with 0, so "size" is a number either way.
        listed.push_back(
            json{{"dir", item.dir}, {"id", item.id}, {"name", item.name}, {"size", item.size.value_or(0)}});
    }
    return listed;
}

// The inbox, by phone.
struct Phone {
    std::string client;
    Device device;
    // The lists start as arrays because a default json value is null, and a phone with nothing in
    // one of them must still send [] for it.
    json sending = json::array();
    json getting = json::array();
    json received = json::array();
};

// A phone is its client key and what its browser says: two phones behind one address
// (the anywhere link from one home) stay apart when their browsers differ.
Phone& phone_for(std::vector<Phone>& phones, const std::string& client, const Device& device) {
    // New phones go to the end, so the list keeps the order in which they were first met, which
    // inbox_json relies on. The returned reference holds only until the next call, since push_back
    // may move the elements; callers use it at once.
    auto it = std::find_if(phones.begin(), phones.end(),
                           [&](const Phone& phone) { return phone.client == client && phone.device == device; });
    if (it != phones.end()) return *it;
    phones.push_back(Phone{client, device});
    return phones.back();
}

json nullable_seconds(std::optional<std::uint64_t> seconds) { return seconds ? json(*seconds) : json(nullptr); }

json sending_json(const UploadEntry& upload, MonotonicClock::time_point now) {
    double rate = upload.meter.rate(now);
    // The same count gives "got" and the time left, so the two agree. uploads_json sends the plain
    // got field instead.
    std::uint64_t got = upload.got_with_arriving();
    json sending{{"got", got},
            {"id", upload.id},
            {"left", nullable_seconds(seconds_left(upload.total - got, rate))},
            {"name", upload.name},
            {"rate", static_cast<std::uint64_t>(rate)},
            {"total", upload.total}};
    add_failure(sending, upload);
    return sending;
}

json getting_json(std::uint64_t id, const Download& download, MonotonicClock::time_point now) {
    double rate = download.meter.rate(now);
    // The bytes before a range count as if they had been sent: a body that begins at 600 of 1000,
    // with 150 bytes sent, gives 750 here and 250 still to go.
    std::uint64_t got = download.start + *download.sent;
    // Stays empty when the total is unknown, so "left" and "total" are both sent as null.
    std::optional<std::uint64_t> left;
    // The minimum keeps the unsigned subtraction from wrapping round to a huge number should the
    // count pass the total.
    if (download.total) left = seconds_left(*download.total - std::min(got, *download.total), rate);
    return {{"folder", download.folder},
            {"got", got},
            {"id", id},
            {"left", nullable_seconds(left)},
            {"name", download.name},
            {"rate", static_cast<std::uint64_t>(rate)},
            {"total", download.total ? json(*download.total) : json(nullptr)}};
}

// The start of a text, at most text_preview_bytes, never cut inside a character.
std::string_view text_start(std::string_view text) {
    // A text of exactly the limit is returned whole, so below this line text[cut] is a byte inside
    // the text.
    if (text.size() <= text_preview_bytes) return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. While the first byte left out is one
    // of these, the cut moves back: if it falls on the third byte of a three-byte character, it
    // goes back two, and the whole character is left out.
    std::size_t cut = text_preview_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

json received_json(const Received& entry) {
    if (entry.kind == Received::Kind::text) {
        std::string_view start = text_start(entry.text);
        // The whole text is passed on here, not just the preview, so the address does not depend
        // on where the preview was cut.
        auto address = web_address_in(entry.text);
        // Without an address "host" and "url" are null and "local" is false. An address whose host
        // cannot be told still has its "url" sent, with a null "host".
        std::optional<WebHost> host = address ? web_address_host(*address) : std::nullopt;
        return {{"at", entry.at_ms},
                {"cut", start.size() < entry.text.size()},
                {"host", host ? json(host->ascii) : json(nullptr)},
                {"id", entry.id},
                {"kind", entry.kind_word()},
                {"local", host && host->local},
                {"text", start},
                {"url", address ? json(std::string(*address)) : json(nullptr)}};
    }
    // Whatever is not a text gets these fields. An empty sha256 is sent as null, and only a folder
    // carries "files".
    json file{{"id", entry.id},
              {"kind", entry.kind_word()},
              {"name", entry.name},
              {"sha256", entry.sha256.empty() ? json(nullptr) : json(entry.sha256)},
              {"size", entry.size}};
    if (entry.kind == Received::Kind::folder) file["files"] = entry.files;
    return file;
}

// One object per phone: those sending first, newest upload first, then those downloading,
// then those that only sent, then those only connected.
json inbox_json(const AppState& s, MonotonicClock::time_point now) {
    // Each loop adds the phones it is the first to meet, so the order of the four loops is the
    // order of the result. A phone that both sends and downloads has one object, placed by its
    // upload.
    std::vector<Phone> phones;
    for (const UploadEntry* upload : s.uploads.newest_first()) {
        if (upload->done) continue;
        phone_for(phones, upload->client, upload->device).sending.push_back(sending_json(*upload, now));
    }
    // Download ids are handed out in rising order and are the keys here, so going backwards gives
    // the newest first.
    for (auto it = s.inbox.downloads.rbegin(); it != s.inbox.downloads.rend(); ++it) {
        const Download& download = it->second;
        phone_for(phones, download.client, download.device).getting.push_back(getting_json(it->first, download, now));
    }
    for (auto entry = s.inbox.received.rbegin(); entry != s.inbox.received.rend(); ++entry) {
        phone_for(phones, entry->client, entry->device).received.push_back(received_json(*entry));
    }
    for (const std::string& client : s.clients.keys()) {
        // Called only to add the phone if it is not listed yet; the result is not needed. A client
        // without an entry in devices is skipped.
        if (s.inbox.devices.contains(client)) (void)phone_for(phones, client, device_of(s.inbox, client));
    }

    json result = json::array();
    for (Phone& phone : phones) {
        // Connection is looked up by client key alone, so two phones that share a key but differ
        // in device get the same answer.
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

// Who gets in: the choices, the phones waiting for an answer (oldest first) and those allowed.
json access_json(const AccessTable& access) {
    json requests = json::array();
    for (const AccessRequest& request : access.requests()) {
        requests.push_back({{"anywhere", request.place == anywhere_place},
                            {"code", request.code},
                            {"detail", request.device.detail},
                            {"device", request.device.word()},
                            {"id", request.id}});
    }
    json phones = json::array();
    for (const AllowedPhone& phone : access.phones()) {
        phones.push_back({{"detail", phone.device.detail},
                          {"device", phone.device.word()},
                          {"id", phone.id},
                          {"last", phone.last_use_ms},
                          {"once", phone.once}});
    }
    return {{"askAnywhere", access.ask_anywhere},
            {"askSameNetwork", access.ask_same_network},
            {"mode", link_mode_word(access.mode)},
            {"phones", std::move(phones)},
            {"requests", std::move(requests)}};
}

json history_json(const History& history) {
    json list = json::array();
    for (const PastArrival& past : history.arrivals) {
        const ReceivedFile& arrival = past.arrival;
        json entry{{"at", arrival.at_ms},
                   {"detail", arrival.sender.detail},
                   {"device", arrival.sender.word()},
                   {"id", arrival.id},
                   {"size", arrival.size}};
        // A text has neither "name" nor "gone", so a reader of this list must look at "kind"
        // before using them.
        if (arrival.kind == ReceivedFile::Kind::text) {
            entry["kind"] = "text";
        } else {
            entry["kind"] = "file";
            // A file sent inside a folder is named with its folders, as it was sent.
            entry["name"] = arrival.folder.empty() ? arrival.name : arrival.folder + "/" + arrival.name;
            entry["gone"] = past.gone;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// A file is still there while a regular file has its stored name; moved or deleted since, it
// is gone.
History read_history(const ReceivedFiles& received) {
    History history;
    history.started_over = received.started_over();
    for (ReceivedFile& arrival : received.earlier_runs()) {
        // Worked out before the arrival is moved into the history, as its path cannot be relied on
        // after that. A text has no file to look for and keeps false.
        bool gone = false;
        if (arrival.kind == ReceivedFile::Kind::file) {
            std::optional<platform::FileInfo> info = platform::stat_follow(arrival.path);
            // A lookup that finds nothing counts as gone, and so does a folder that now has the
            // file's name.
            gone = !info || !info->is_regular;
        }
        history.arrivals.push_back(PastArrival{std::move(arrival), gone});
    }
    return history;
}

}  // namespace

void refresh_for_view(AppState& s, const NetworkView& network, MonotonicClock::time_point now) {
    // The choice is made with the saved address still in place. If another address or none comes
    // out, the computer no longer has the saved one. Left in place, it would take effect again
    // whenever that address came back.
    AddressChoice choice = choose_address(network, s.lan_choice);
    if (s.lan_choice && (!choice.chosen || choice.addresses[*choice.chosen].address != *s.lan_choice)) {
        s.lan_choice.reset();
    }
    // Pruning comes before the view, so that "clients" and the phones listed as connected leave
    // out those dropped here.
    s.clients.prune(now);
    s.access.prune(now);
    s.uploads.sample_rates(now);
    sample_download_rates(s.inbox, now);
}

json desktop_state_json(const AppState& s, const ComputerFacts& facts, MonotonicClock::time_point now) {
    // Chosen again from the same network facts. After refresh_for_view the saved choice is either
    // one the computer has or already forgotten.
    AddressChoice choice = choose_address(facts.network, s.lan_choice);
    std::optional<std::string> lan, net;
    if (choice.chosen) lan = lan_link(choice.addresses[*choice.chosen].address, s.port, s.token);
    // The tunnel's detail has two uses: while the tunnel is on it is what the link is made from,
    // and otherwise it is the message sent as "tunMsg". The state must therefore be checked before
    // a link is built.
    if (s.tunnel.state == TunnelStatus::State::on) net = net_link(s.tunnel.detail, s.token);
    return {
        {"access", access_json(s.access)},
        {"background", {{"keep", s.background.choice.keep_running},
                        {"session", s.background.starts_with_session},
                        {"tray", s.background.tray_available}}},
        {"clients", s.clients.size()},
        {"history", history_json(facts.history)},
        {"historyLost", facts.history.started_over},
        {"inbox", inbox_json(s, now)},
        {"items", items_json(s.items)},
        {"lang", s.lang_chosen ? s.lang : std::string()},
        {"lan", nullable_link(lan)},
        {"lanAddrs", addresses_json(s, choice)},
        {"lanQr", nullable_qr(lan)},
        {"net", nullable_link(net)},
        {"netCheck", network_check_json(facts.check)},
        {"netQr", nullable_qr(net)},
        {"pc", s.computer_name},
        {"phoneFolders", s.folder_per_phone},
        {"recvDir", to_valid_utf8(platform::path_to_utf8(s.recv_dir))},
        {"texts", shared_texts_json(s.texts)},
        {"tun", s.tunnel.word()},
        {"tunEnds", s.tunnel_ends_ms ? json(*s.tunnel_ends_ms) : json(nullptr)},
        {"tunMsg", s.tunnel.state == TunnelStatus::State::on ? std::string() : s.tunnel.detail},
        {"tunDl", s.tunnel.downloaded},
        {"ups", uploads_json(s.uploads)},
    };
}

json read_desktop_state(const SharedState& state, const ReceivedFiles* received) {
    // Calls into the system: never under the lock.
    ComputerFacts facts{look_at_network(), {}, {}};
    // With a null pointer the history stays empty and "historyLost" is false.
    if (received) facts.history = read_history(*received);
    // The port is read under a short lock of its own, released before network_check runs, so a
    // slow check does not hold up other users of the state.
    facts.check = network_check(state->with_lock([](AppState& s) { return s.port; }));
    return state->with_lock([&](AppState& s) {
        // Read inside the lock, so time spent waiting for it is counted, and one value serves both
        // the refresh and the view.
        auto now = MonotonicClock::now();
        refresh_for_view(s, facts.network, now);
        return desktop_state_json(s, facts, now);
    });
}

}  // namespace dropvane
