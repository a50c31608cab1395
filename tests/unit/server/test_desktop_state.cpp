/*
 * Fills an AppState by hand with phones, uploads, downloads and received files, then compares the
 * JSON a desktop state request would get with literal values. The helpers build the entries, and
 * inbox_at refreshes the state before picking out the inbox, which has one block per phone. Time
 * is passed in as `now` and meter samples are set a few seconds before it, so rates and remaining
 * seconds come out exact without waiting. The last test covers the link and the address list,
 * which depend on the network view.
 */
#include "server/desktop_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dropvane {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const char* const iphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) Version/17.5 Mobile/15E148";
const char* const pixel = "Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/126.0.0.0 Mobile Safari/537.36";

// The device is looked up by address in the inbox, so note_device must have run for this client
// first if the upload is to carry its phone's device.
void begin(AppState& s, const std::string& id, const std::string& client, std::uint64_t total) {
    UploadEntry entry;
    entry.id = id;
    entry.name = id + ".jpg";
    entry.total = total;
    entry.client = client;
    entry.device = device_of(s.inbox, client);
    s.uploads.begin(std::move(entry));
}

// The inbox as a state request at `now` shows it: refreshed first, as the request does.
json inbox_at(AppState& s, MonotonicClock::time_point now) {
    refresh_for_view(s, {}, now);
    return desktop_state_json(s, {}, now)["inbox"];
}

// No id is set here: add_received numbers the entries from 1 in the order they are added, and the
// ids in the expected JSON rely on that.
Received arrival(const std::string& client, Device device, const std::string& name, std::uint64_t size) {
    Received entry;
    entry.client = client;
    entry.device = std::move(device);
    entry.name = name;
    entry.size = size;
    entry.path = "/recv/" + name;
    return entry;
}

TEST(DesktopState, InboxHasEachPhoneWithWhatItSendsAndWhatArrived) {
    AppState s;
    auto now = MonotonicClock::now();
    note_device(s.inbox, "10.0.0.2", iphone, 16);
    note_device(s.inbox, "10.0.0.3", pixel, 16);
    note_device(s.inbox, "10.0.0.4", "curl/8.0", 16);
    for (const char* client : {"10.0.0.2", "10.0.0.4"}) s.clients.touch(client, now, 16);
    Device iphone_device = device_of(s.inbox, "10.0.0.2");
    add_received(s.inbox, arrival("10.0.0.2", iphone_device, "old.jpg", 10));
    add_received(s.inbox, arrival("10.0.0.3", device_of(s.inbox, "10.0.0.3"), "doc.pdf", 20));
    add_received(s.inbox, arrival("10.0.0.2", iphone_device, "new.jpg", 30));
    set_received_digest(s.inbox, 3, std::string(64, 'e'));  // the others' digests are not taken yet
    begin(s, "up1", "10.0.0.3", 100'000'000);
    begin(s, "up2", "10.0.0.2", 50'000'000);
    begin(s, "done", "10.0.0.2", 5);
    // A stored upload must leave the sending list, and storing it does not by itself put done.jpg
    // among the received files.
    s.uploads.cover("done", 0, 5);
    s.uploads.stored("done", "/recv/done.jpg");

    // up1: 40 MB arrived over 5 s, 32 MB of it in finished chunks (held), 8 MB on its way.
    s.uploads.settle("up1", 0, now - 5s);
    *s.uploads.find("up1")->arrived = 40'000'000;
    // Got follows the arrived counter, not the 32 MB held. The rate is 40 MB over the 5 s since
    // the first sample, 8 MB/s, and the 60 MB to go take 7.5 s, shown as 8.
    s.uploads.settle("up1", 32'000'000, now - 1s);
    s.uploads.cover("up1", 0, 32'000'000);

    json phones = inbox_at(s, now);
    ASSERT_EQ(phones.size(), 3u) << phones.dump();
    // Newest upload's phone first, then the other sender, then the phone that is only connected.
    EXPECT_EQ(phones[0]["key"], "10.0.0.2");
    EXPECT_EQ(phones[0]["device"], "iphone");
    EXPECT_EQ(phones[0]["connected"], true);
    // No bytes of up2 have come, so its rate is 0 and the time left, which cannot be worked out,
    // is null.
    EXPECT_EQ(phones[0]["sending"],
              json::parse(R"([{"got":0,"id":"up2","left":null,"name":"up2.jpg","rate":0,"total":50000000}])"));
    // Newest arrival first; a digest not yet taken shows as null.
    EXPECT_EQ(phones[0]["received"], json::parse(R"([{"id":3,"kind":"file","name":"new.jpg","sha256":")" + std::string(64, 'e') + R"(","size":30},
                                                     {"id":1,"kind":"file","name":"old.jpg","sha256":null,"size":10}])"));
    EXPECT_EQ(phones[1]["key"], "10.0.0.3");
    EXPECT_EQ(phones[1]["device"], "android");
    EXPECT_EQ(phones[1]["detail"], "Pixel 8");
    EXPECT_EQ(phones[1]["connected"], false);
    EXPECT_EQ(
        phones[1]["sending"],
        json::parse(R"([{"got":40000000,"id":"up1","left":8,"name":"up1.jpg","rate":8000000,"total":100000000}])"));
    EXPECT_EQ(phones[1]["received"], json::parse(R"([{"id":2,"kind":"file","name":"doc.pdf","sha256":null,"size":20}])"));
    EXPECT_EQ(phones[2], json::parse(R"({"connected":true,"detail":"curl","device":"browser","getting":[],
                                         "key":"10.0.0.4","received":[],"sending":[]})"));
}

Download download(const std::string& client, const std::string& name, bool folder, std::uint64_t start,
                  std::optional<std::uint64_t> total) {
    Download entry;
    entry.client = client;
    entry.device = device_from_user_agent(pixel);
    entry.name = name;
    entry.folder = folder;
    entry.start = start;
    entry.total = total;
    return entry;
}

TEST(DesktopState, InboxShowsDownloadsByPhoneWithProgressWhereTheLengthIsKnown) {
    AppState s;
    auto now = MonotonicClock::now();
    note_device(s.inbox, "10.0.0.2", iphone, 16);
    begin(s, "up1", "10.0.0.2", 1000);
    // A resumed file (from 60 MB of 100 MB) at 4 MB/s, then an unsized folder of another phone.
    Download resumed = download("10.0.0.3", "film.mkv", false, 60'000'000, 100'000'000);
    // The rate covers what this download sent, 20 MB in 5 s or 4 MB/s, and leaves out the 60 MB it
    // started from. Got adds the two, 80 MB, so the last 20 MB take 5 s.
    resumed.meter.sample(now - 5s, 0);
    *resumed.sent = 20'000'000;
    s.inbox.downloads.emplace(4, std::move(resumed));
    // Without a total there is no time left to give: both are null, while got still counts the
    // bytes sent.
    Download walked = download("10.0.0.3", "Photos", true, 0, std::nullopt);
    *walked.sent = 123;
    s.inbox.downloads.emplace(5, std::move(walked));
    Download finishing = download("10.0.0.2", "a.txt", false, 0, 10);
    // Blocks are split by device as well as by address, so the download needs the iPhone's device
    // to join the upload's block.
    finishing.device = device_of(s.inbox, "10.0.0.2");
    *finishing.sent = 10;
    s.inbox.downloads.emplace(6, std::move(finishing));

    json phones = inbox_at(s, now);
    ASSERT_EQ(phones.size(), 2u) << phones.dump();
    // The sender first; a phone that only downloads has a block too, newest download first.
    EXPECT_EQ(phones[0]["key"], "10.0.0.2");
    // With nothing left to send the time is 0 even at rate 0, unlike the null of a transfer that
    // has yet to move.
    EXPECT_EQ(phones[0]["getting"],
              json::parse(R"([{"folder":false,"got":10,"id":6,"left":0,"name":"a.txt","rate":0,"total":10}])"));
    EXPECT_EQ(phones[1]["key"], "10.0.0.3");
    EXPECT_EQ(phones[1]["device"], "android");
    EXPECT_EQ(phones[1]["sending"], json::array());
    EXPECT_EQ(phones[1]["getting"], json::parse(R"([
        {"folder":true,"got":123,"id":5,"left":null,"name":"Photos","rate":0,"total":null},
        {"folder":false,"got":80000000,"id":4,"left":5,"name":"film.mkv","rate":4000000,"total":100000000}])"));
}

TEST(DesktopState, TwoPhonesBehindOneAddressStayApart) {
    AppState s;
    Device iphone_device = device_from_user_agent(iphone), pixel_device = device_from_user_agent(pixel);
    add_received(s.inbox, arrival("203.0.113.9", iphone_device, "a.jpg", 1));
    add_received(s.inbox, arrival("203.0.113.9", pixel_device, "b.jpg", 2));
    json phones = inbox_at(s, MonotonicClock::now());
    ASSERT_EQ(phones.size(), 2u);
    // b.jpg arrived last, so the Android phone's block leads.
    EXPECT_EQ(phones[0]["device"], "android");
    EXPECT_EQ(phones[1]["device"], "iphone");
}

// A choice of the user's holds while the computer has the address, and is forgotten once it
// has not; the list marks the address the link uses.
TEST(DesktopState, AChosenAddressTheComputerNoLongerHasIsForgotten) {
    NetworkView network;
    network.addresses = {{"192.168.1.5", "Wi-Fi", AdapterKind::wireless, true, true},
                         {"10.0.0.7", "Ethernet", AdapterKind::wired, true, false}};
    network.route_source = "192.168.1.5";
    struct Case {
        std::optional<std::string> choice, kept;
        std::string link;
        std::vector<bool> chosen;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "http://192.168.1.5:8686/Tok/", {true, false}},
        {"10.0.0.7", "10.0.0.7", "http://10.0.0.7:8686/Tok/", {false, true}},
        {"10.9.9.9", std::nullopt, "http://192.168.1.5:8686/Tok/", {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.value_or("none"));
        AppState s;
        s.port = 8686;
        s.token = "Tok";
        s.lan_choice = c.choice;
        auto now = MonotonicClock::now();
        refresh_for_view(s, network, now);
        EXPECT_EQ(s.lan_choice, c.kept);
        json state = desktop_state_json(s, ComputerFacts{network, {}, {}}, now);
        EXPECT_EQ(state["lan"], c.link);
        std::vector<bool> chosen;
        for (const json& address : state["lanAddrs"]) chosen.push_back(address["chosen"]);
        EXPECT_EQ(chosen, c.chosen);
    }
}

}  // namespace
}  // namespace dropvane
