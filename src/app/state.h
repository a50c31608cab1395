#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/background.h"
#include "app/clients.h"
#include "app/folder_batches.h"
#include "app/inbox.h"
#include "app/limits.h"
#include "app/locked.h"
#include "app/texts.h"
#include "app/uploads.h"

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

struct TunnelStatus {
    enum class State { off, dl, starting, on, err };

    State state = State::off;
    // The public base address when on, the message word when err, "ended" when off because its
    // time was up.
    std::string detail;
    // While dl: the bytes of the connector downloaded so far.
    std::uint64_t downloaded = 0;

    static TunnelStatus off() { return {}; }
    static TunnelStatus on(std::string address) { return {State::on, std::move(address)}; }
    static TunnelStatus err(std::string message) { return {State::err, std::move(message)}; }

    const char* word() const;
    bool operator==(const TunnelStatus&) const = default;
};

struct AppState {
    std::string token;        // of the phones' link
    std::string desktop_key;  // of the desktop page's address
    std::string computer_name;
    std::uint16_t port = 0;
    std::string lang = "vi";
    bool lang_chosen = false;  // the user chose `lang`: kept in the data folder, whatever the port
    std::filesystem::path recv_dir;
    // Files from each phone land in a folder of the receive folder named after it.
    bool folder_per_phone = false;

    std::vector<ShareItem> items;
    std::uint32_t next_item_id = 1;
    // The texts shared with the phones, and how often each phone sends one.
    Texts texts;

    TunnelStatus tunnel;
    std::uint64_t tunnel_gen = 0;
    // When the anywhere link stops by itself, in milliseconds since 1970; none: when stopped.
    std::optional<std::int64_t> tunnel_ends_ms;
    // The same-network address the user picked; forgotten once the computer no longer has it.
    std::optional<std::string> lan_choice;
    // By the computer's address: the phones (their addresses) whose connections arrived on it.
    std::map<std::string, std::set<std::string>> reached;

    LoadCaps caps;
    ClientTable clients;
    TransferTable transfers;
    UploadTable uploads;
    FolderBatches folder_batches;
    // What each phone sent in this run, and what its browser says it is.
    Inbox inbox;
    // Which phones may use the link, and what the link lets them do.
    AccessTable access;

    BackgroundState background;
};

using SharedState = std::shared_ptr<Locked<AppState>>;

}  // namespace dropvane
