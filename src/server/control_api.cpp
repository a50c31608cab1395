#include "server/control_api.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "app/settings.h"
#include "link/addresses.h"
#include "link/links.h"
#include "link/qr_cache.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "server/clients.h"
#include "server/downloads.h"
#include "server/inbox_state.h"
#include "server/network_check.h"
#include "server/pages.h"
#include "server/texts.h"
#include "util/text.h"
#include "util/web_address.h"

namespace dropvane {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;


struct CommandContext {
    const SharedState& state;
    const SharedLoopHandle& loop;
    const std::shared_ptr<AnywhereLink>& link;
    const Query& query;
};

std::optional<std::string_view> parameter(const Query& query, const char* name) {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

json nullable_link(const std::optional<std::string>& link) { return link ? json(*link) : json(nullptr); }

// One for the program: a link's code is the same whoever asks.
QrSvgCache& qr_cache() {
    static QrSvgCache cache;
    return cache;
}

json nullable_qr(const std::optional<std::string>& link) { return link ? json(qr_cache().svg(*link)) : json(nullptr); }

// The name the file was stored under once it is (it may carry a number), else the phone's.
std::string upload_display_name(const UploadEntry& upload) {
    if (upload.final_path) {
        fs::path stored_as = upload.final_path->filename();
        if (!stored_as.empty()) return to_valid_utf8(platform::path_to_utf8(stored_as));
    }
    return upload.name;
}

// The computer's addresses for the chooser, and the one the link uses. A choice of the
// user's that the computer no longer has is forgotten.
std::optional<std::string> choose_address(AppState& s, NetworkView& network, json& listed) {
    std::optional<std::size_t> chosen = choose_lan_address(network.addresses, network.route_source, s.lan_choice);
    if (s.lan_choice && (!chosen || network.addresses[*chosen].address != *s.lan_choice)) s.lan_choice.reset();
    listed = json::array();
    for (std::size_t i = 0; i < network.addresses.size(); ++i) {
        const LanAddress& address = network.addresses[i];
        auto reached = s.reached.find(address.address);
        listed.push_back(json{{"adapter", address.adapter},
                              {"chosen", chosen == i},
                              {"ip", address.address},
                              {"kind", kind_word(address.kind)},
                              {"reached", reached == s.reached.end() ? 0 : reached->second.size()}});
    }
    if (!chosen) return std::nullopt;
    return network.addresses[*chosen].address;
}

// Built whole under the lock, QR codes included, so the answer shows one moment.
json build_state(AppState& s, NetworkView& network) {
    json lan_addresses;
    std::optional<std::string> lan_ip = choose_address(s, network, lan_addresses);
    std::optional<std::string> lan, net;
    if (lan_ip) lan = lan_link(*lan_ip, s.port, s.token);
    if (s.tunnel.state == TunnelStatus::State::on) net = net_link(s.tunnel.detail, s.token);

    prune_clients(s);

    json items = json::array();
    for (const ShareItem& item : s.items) {
        items.push_back(json{{"dir", item.dir}, {"id", item.id}, {"name", item.name}, {"size", item.size.value_or(0)}});
    }
    json ups = json::array();
    for (auto id = s.upload_order.rbegin(); id != s.upload_order.rend(); ++id) {
        auto found = s.uploads.find(*id);
        if (found == s.uploads.end()) continue;
        const UploadEntry& upload = found->second;
        ups.push_back(json{{"done", upload.done},
                       {"got", upload.got},
                       {"id", *id},
                       {"name", upload_display_name(upload)},
                       {"total", upload.total}});
    }

    return {
        {"clients", s.clients.size()},
        {"inbox", inbox_json(s, MonotonicClock::now())},
        {"items", std::move(items)},
        {"lan", nullable_link(lan)},
        {"lanAddrs", std::move(lan_addresses)},
        {"lanQr", nullable_qr(lan)},
        {"net", nullable_link(net)},
        {"netQr", nullable_qr(net)},
        {"pc", s.computer_name},
        {"recvDir", to_valid_utf8(platform::path_to_utf8(s.recv_dir))},
        {"tun", s.tunnel.word()},
        {"texts", shared_texts_json(s.texts)},
        {"tunMsg", s.tunnel.state == TunnelStatus::State::err ? s.tunnel.detail : std::string()},
        {"ups", std::move(ups)},
    };
}

void answer_state(Request& request, const SharedState& state) {
    // Calls into the system: never under the lock.
    NetworkView network = look_at_network();
    json check = network_check(state->with_lock([](AppState& s) { return s.port; }));
    json value = state->with_lock([&](AppState& s) { return build_state(s, network); });
    value["netCheck"] = std::move(check);
    respond_json(request, value);
}

void command_lang(const CommandContext& c) {
    std::string lang = parameter(c.query, "v") == "en" ? "en" : "vi";
    c.state->with_lock([&](AppState& s) { s.lang = lang; });
}

void command_tunnel(const CommandContext& c) {
    if (!c.link) return;
    if (parameter(c.query, "on") == "1") {
        c.link->start();
    } else {
        c.link->stop();
    }
}

void command_remove(const CommandContext& c) {
    std::uint32_t id = parse_item_id(parameter(c.query, "id").value_or(""));
    c.state->with_lock([&](AppState& s) {
        std::erase_if(s.items, [&](const ShareItem& item) { return item.id == id; });
    });
}

void command_pick(const CommandContext& c) {
    auto kind = parameter(c.query, "kind");
    std::string word = kind == "recv" ? "recv" : kind == "dir" ? "dir" : "files";
    (void)c.loop->post_event(Pick{word});  // without a window there is nobody to ask
}

void command_clear(const CommandContext& c) {
    c.state->with_lock([](AppState& s) {
        s.items.clear();
        s.texts.shared.clear();
    });
}

void command_clearups(const CommandContext& c) {
    c.state->with_lock([](AppState& s) {
        std::erase_if(s.uploads, [](const auto& entry) { return entry.second.done; });
        std::erase_if(s.upload_order, [&](const std::string& id) { return !s.uploads.contains(id); });
        s.inbox.received.clear();  // the inbox shows the same list, by phone
    });
}

struct ShowFile {
    fs::path file;
};
struct OpenFolder {
    fs::path folder;
};

void command_open(const CommandContext& c) {
    auto id = parameter(c.query, "id");
    // Only the path is copied under the lock: starting the viewer, and finding out
    // whether the file manager could show the file, happen after it is released.
    auto target = c.state->with_lock([&](AppState& s) -> std::variant<ShowFile, OpenFolder> {
        if (id) {
            auto found = s.uploads.find(std::string(*id));
            if (found != s.uploads.end() && found->second.final_path) return ShowFile{*found->second.final_path};
        }
        return OpenFolder{s.recv_dir};
    });
    if (auto* show = std::get_if<ShowFile>(&target)) {
        platform::show_in_folder(show->file);
        return;
    }
    const fs::path& folder = std::get<OpenFolder>(target).folder;
    (void)platform::create_private_dirs(folder);  // a folder that cannot be made simply does not open
    platform::open_folder(folder);
}

// The same-network link's address: one of the computer's, or with none given the one the
// program would choose itself. An address the computer does not have changes nothing.
void command_lanip(const CommandContext& c) {
    std::string wanted(parameter(c.query, "ip").value_or(""));
    if (wanted.empty()) {
        c.state->with_lock([](AppState& s) { s.lan_choice.reset(); });
        return;
    }
    NetworkView network = look_at_network();
    bool known = std::any_of(network.addresses.begin(), network.addresses.end(),
                             [&](const LanAddress& address) { return address.address == wanted; });
    if (known) c.state->with_lock([&](AppState& s) { s.lan_choice = wanted; });
}

void command_firewall(const CommandContext&) { allow_through_firewall(); }

void command_newlink(const CommandContext& c) {
    std::string token = random_code(12);
    save_token(token);  // if it cannot be stored, the new link still holds for this run
    c.state->with_lock([&](AppState& s) {
        s.token = token;
        s.clients.clear();
        // What was written to the old link goes with it.
        forget_texts(s.inbox);
        s.texts.shared.clear();
    });
}

// Shows a received file selected in its folder. The file is named by its id in the
// inbox, never by a path, so the page can show nothing else; an id that names no received
// file is refused.
bool command_show(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    auto file = c.state->with_lock([&](AppState& s) -> std::optional<fs::path> {
        const Received* entry = id ? find_received(s.inbox, *id) : nullptr;
        if (!entry || entry->kind != Received::Kind::file) return std::nullopt;
        return entry->path;
    });
    if (!file) return false;
    platform::show_in_folder(*file);
    return true;
}

void command_unsharetext(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    c.state->with_lock([&](AppState& s) {
        std::erase_if(s.texts.shared, [&](const SharedText& text) { return id && text.id == *id; });
    });
}

// Opens a text that a phone sent, when it is one web address, in the default browser. The
// text is named by its id in the inbox, never given by the page, and the address is checked
// again where it is handed to the system: any other text is refused.
bool command_opentext(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    auto address = c.state->with_lock([&](AppState& s) -> std::optional<std::string> {
        const Received* entry = id ? find_received(s.inbox, *id) : nullptr;
        if (!entry || entry->kind != Received::Kind::text) return std::nullopt;
        auto found = web_address_in(entry->text);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    });
    return address && platform::open_web_address(*address);
}

// Shares the request's body as a text with the phones, or answers why it cannot.
void command_sharetext(const CommandContext& c, Request& request) {
    std::optional<std::string> text = read_text_body(request);
    if (!text) {
        request.close_connection();
        return;
    }
    if (refuse_text(request, check_text(*text))) return;
    std::uint64_t id = c.state->with_lock([&](AppState& s) { return share_text(s.texts, std::move(*text)); });
    respond_json(request, json{{"id", id}, {"ok", true}});
}

using Command = void (*)(const CommandContext&);
// A command that may refuse: false is answered 404 "not found".
using RefusableCommand = bool (*)(const CommandContext&);

constexpr std::array<std::pair<std::string_view, Command>, 11> commands = {{
    {"pick", command_pick},
    {"lang", command_lang},
    {"open", command_open},
    {"clear", command_clear},
    {"remove", command_remove},
    {"tunnel", command_tunnel},
    {"newlink", command_newlink},
    {"clearups", command_clearups},
    {"lanip", command_lanip},
    {"firewall", command_firewall},
    {"unsharetext", command_unsharetext},
}};

constexpr std::array<std::pair<std::string_view, RefusableCommand>, 2> refusable_commands = {{
    {"show", command_show},
    {"opentext", command_opentext},
}};

// A command that reads the request's body and gives the answer itself.
using BodyCommand = void (*)(const CommandContext&, Request&);
constexpr std::array<std::pair<std::string_view, BodyCommand>, 1> body_commands = {{
    {"sharetext", command_sharetext},
}};

}  // namespace

void handle_control_request(Request& request, const ServerContext& context, Segments segments, const Query& query) {
    const SharedState& state = context.state;
    if (segments.empty()) {
        respond_page(request, std::string(embedded_page("desktop.html")));
        return;
    }
    if (segments.size() == 1 && segments[0] == "state") {
        answer_state(request, state);
        return;
    }
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    if (segments.size() == 1) {
        auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const auto& entry) { return entry.first == segments[0]; });
        if (command != commands.end()) {
            command->second(CommandContext{state, context.loop, context.link, query});
            respond_json(request, json{{"ok", true}});
            return;
        }
        auto refusable = std::find_if(refusable_commands.begin(), refusable_commands.end(),
                                      [&](const auto& entry) { return entry.first == segments[0]; });
        if (refusable != refusable_commands.end() &&
            refusable->second(CommandContext{state, context.loop, context.link, query})) {
            respond_json(request, json{{"ok", true}});
            return;
        }
        auto with_body = std::find_if(body_commands.begin(), body_commands.end(),
                                      [&](const auto& entry) { return entry.first == segments[0]; });
        if (with_body != body_commands.end()) {
            with_body->second(CommandContext{state, context.loop, context.link, query}, request);
            return;
        }
    }
    respond(request, 404, "text/plain", "not found");
}

std::vector<std::string_view> control_command_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, command] : commands) names.push_back(name);
    for (const auto& [name, command] : refusable_commands) names.push_back(name);
    for (const auto& [name, command] : body_commands) names.push_back(name);
    return names;
}

}  // namespace dropvane
