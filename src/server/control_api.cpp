#include "server/control_api.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "app/background.h"
#include "app/clock.h"
#include "app/settings.h"
#include "link/addresses.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "platform/session_start.h"
#include "server/access.h"
#include "server/desktop_state.h"
#include "server/downloads.h"
#include "server/network_check.h"
#include "server/pages.h"
#include "server/texts.h"
#include "util/text.h"
#include "util/web_address.h"

namespace dropvane {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// What a command reaches: its request, the server's context and the request's query.
struct CommandContext {
    Request& request;
    const ServerContext& server;
    const Query& query;
};

// How a command ends: answered {"ok":true} or 404 "not found" by the table, or answered by the
// command itself.
enum class Outcome { ok, not_found, answered };

std::optional<std::string_view> parameter(const Query& query, const char* name) {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

// The page tells its language at every load and when the user chooses one ("keep=1"); a
// language the user chose is kept, and a load's guess does not replace it.
Outcome command_lang(const CommandContext& c) {
    std::string lang = parameter(c.query, "v") == "en" ? "en" : "vi";
    bool chosen = parameter(c.query, "keep") == "1";
    c.server.state->with_lock([&](AppState& s) {
        if (!chosen && s.lang_chosen) return;
        s.lang = lang;
        s.lang_chosen = s.lang_chosen || chosen;
    });
    if (chosen) save_lang(lang);
    return Outcome::ok;
}

Outcome command_tunnel(const CommandContext& c) {
    if (!c.server.link) return Outcome::ok;
    if (parameter(c.query, "on") == "1") {
        c.server.link->start();
        // for=<seconds>: the link stops by itself then; 0 (or none given with for): never.
        if (auto lifetime = parameter(c.query, "for")) {
            auto seconds = parse_unsigned_decimal(*lifetime);
            bool timed = seconds && *seconds > 0 && *seconds <= 7 * 24 * 3600;
            c.server.link->end_after(timed ? std::optional(std::chrono::seconds(*seconds)) : std::nullopt);
        }
    } else {
        c.server.link->stop();
    }
    return Outcome::ok;
}

Outcome command_remove(const CommandContext& c) {
    std::uint32_t id = parse_item_id(parameter(c.query, "id").value_or(""));
    c.server.state->with_lock(
        [&](AppState& s) { std::erase_if(s.items, [&](const ShareItem& item) { return item.id == id; }); });
    return Outcome::ok;
}

Outcome command_pick(const CommandContext& c) {
    auto kind = parameter(c.query, "kind");
    std::string word = kind == "recv" ? "recv" : kind == "dir" ? "dir" : "files";
    (void)c.server.loop->post_event(Pick{word});  // without a window there is nobody to ask
    return Outcome::ok;
}

Outcome command_clear(const CommandContext& c) {
    c.server.state->with_lock([](AppState& s) {
        s.items.clear();
        s.texts.shared.clear();
    });
    return Outcome::ok;
}

Outcome command_clearups(const CommandContext& c) {
    c.server.state->with_lock([](AppState& s) {
        s.uploads.clear_done();
        forget_received(s.inbox);  // the inbox shows the same list, by phone
    });
    if (c.server.received) c.server.received->clear();  // the history under it
    return Outcome::ok;
}

struct ShowFile {
    fs::path file;
};
struct OpenFolder {
    fs::path folder;
};

Outcome command_open(const CommandContext& c) {
    auto id = parameter(c.query, "id");
    // Only the path is copied under the lock: starting the viewer, and finding out
    // whether the file manager could show the file, happen after it is released.
    auto target = c.server.state->with_lock([&](AppState& s) -> std::variant<ShowFile, OpenFolder> {
        const UploadEntry* upload = id ? s.uploads.find(std::string(*id)) : nullptr;
        if (upload && upload->final_path) return ShowFile{*upload->final_path};
        return OpenFolder{s.recv_dir};
    });
    if (auto* show = std::get_if<ShowFile>(&target)) {
        platform::show_in_folder(show->file);
        return Outcome::ok;
    }
    const fs::path& folder = std::get<OpenFolder>(target).folder;
    (void)platform::create_private_dirs(folder);  // a folder that cannot be made simply does not open
    platform::open_folder(folder);
    return Outcome::ok;
}

// The same-network link's address: one of the computer's, or with none given the one the
// program would choose itself. An address the computer does not have changes nothing.
Outcome command_lanip(const CommandContext& c) {
    std::string wanted(parameter(c.query, "ip").value_or(""));
    if (wanted.empty()) {
        c.server.state->with_lock([](AppState& s) { s.lan_choice.reset(); });
        return Outcome::ok;
    }
    NetworkView network = look_at_network();
    bool known = std::any_of(network.addresses.begin(), network.addresses.end(),
                             [&](const LanAddress& address) { return address.address == wanted; });
    if (known) c.server.state->with_lock([&](AppState& s) { s.lan_choice = wanted; });
    return Outcome::ok;
}

Outcome command_firewall(const CommandContext&) {
    allow_through_firewall();
    return Outcome::ok;
}

Outcome command_newlink(const CommandContext& c) {
    std::string token = random_code(12);
    save_token(token);  // if it cannot be stored, the new link still holds for this run
    c.server.state->with_lock([&](AppState& s) {
        s.token = token;
        s.clients.clear();
        // What was written to the old link goes with it.
        forget_texts(s.inbox);
        s.texts.shared.clear();
    });
    return Outcome::ok;
}

// Shows a received file selected in its folder. The file is named by its id in the
// inbox, never by a path, so the page can show nothing else; an id that names no received
// file is refused.
Outcome command_show(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    auto file = c.server.state->with_lock([&](AppState& s) -> std::optional<fs::path> {
        const Received* entry = id ? find_received(s.inbox, *id) : nullptr;
        if (!entry || entry->kind == Received::Kind::text) return std::nullopt;
        return entry->path;
    });
    if (!file) return Outcome::not_found;
    platform::show_in_folder(*file);
    return Outcome::ok;
}

// Shows a file received in an earlier run, named by its id in the history as `show` names one
// of this run; a file moved or deleted since is refused.
Outcome command_showpast(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    std::optional<fs::path> file = id && c.server.received ? c.server.received->stored_path(*id) : std::nullopt;
    if (!file) return Outcome::not_found;
    std::optional<platform::FileInfo> info = platform::stat_follow(*file);
    if (!info || !info->is_regular) return Outcome::not_found;
    platform::show_in_folder(*file);
    return Outcome::ok;
}

Outcome command_unsharetext(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    c.server.state->with_lock([&](AppState& s) {
        std::erase_if(s.texts.shared, [&](const SharedText& text) { return id && text.id == *id; });
    });
    return Outcome::ok;
}

// Opens a text that a phone sent, when it is one web address, in the default browser. The
// text is named by its id in the inbox, never given by the page, and the address is checked
// again where it is handed to the system: any other text is refused. An address on this
// computer or its network (a router's or a printer's page, a local service) opens only
// with "confirm=1", which the page sends after the user's second click.
Outcome command_opentext(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    auto address = c.server.state->with_lock([&](AppState& s) -> std::optional<std::string> {
        const Received* entry = id ? find_received(s.inbox, *id) : nullptr;
        if (!entry || entry->kind != Received::Kind::text) return std::nullopt;
        auto found = web_address_in(entry->text);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    });
    std::optional<WebHost> host = address ? web_address_host(*address) : std::nullopt;
    if (!host) return Outcome::not_found;
    if (host->local && parameter(c.query, "confirm") != "1") {
        respond(c.request, 409, "text/plain", "confirm");
        return Outcome::answered;
    }
    return platform::open_web_address(*address) ? Outcome::ok : Outcome::not_found;
}

// Shares the request's body as a text with the phones, or answers why it cannot.
Outcome command_sharetext(const CommandContext& c) {
    std::optional<std::string> text = read_text_body(c.request);
    if (!text) {
        c.request.close_connection();
        return Outcome::answered;
    }
    if (refuse_text(c.request, check_text(*text))) return Outcome::answered;
    std::uint64_t id = c.server.state->with_lock([&](AppState& s) { return share_text(s.texts, std::move(*text)); });
    respond_json(c.request, json{{"id", id}, {"ok", true}});
    return Outcome::answered;
}

// A text a phone sent, whole: the state carries only its start.
void answer_received_text(Request& request, const ServerContext& context, const Query& query) {
    auto id = parse_unsigned_decimal(parameter(query, "id").value_or(""));
    auto text = context.state->with_lock([&](AppState& s) -> std::optional<std::string> {
        const Received* entry = id ? find_received(s.inbox, *id) : nullptr;
        if (!entry || entry->kind != Received::Kind::text) return std::nullopt;
        return entry->text;
    });
    if (!text) {
        respond(request, 404, "text/plain", "not found");
        return;
    }
    respond(request, 200, "text/plain; charset=utf-8", std::move(*text));
}

// The user's answer to a phone that asks to be let in: "allow" (for good, or with once=1 for
// this run), or "refuse".
Outcome command_allow(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    bool once = parameter(c.query, "once") == "1";
    auto now_ms = unix_time_ms();
    bool allowed = c.server.state->with_lock([&](AppState& s) { return id && s.access.allow(*id, once, now_ms); });
    if (!allowed) return Outcome::not_found;
    save_access(c.server.state);
    return Outcome::ok;
}

Outcome command_refuse(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    bool refused =
        c.server.state->with_lock([&](AppState& s) { return id && s.access.refuse(*id, MonotonicClock::now()); });
    return refused ? Outcome::ok : Outcome::not_found;
}

Outcome command_forget(const CommandContext& c) {
    auto id = parse_unsigned_decimal(parameter(c.query, "id").value_or(""));
    bool forgotten = c.server.state->with_lock([&](AppState& s) { return id && s.access.forget(*id); });
    if (!forgotten) return Outcome::not_found;
    save_access(c.server.state);
    return Outcome::ok;
}

// The choices of who gets in and what the link lets phones do, each given or left as it is:
// same=0|1 (ask phones on the same network), anywhere=0|1 (ask phones through the anywhere
// link), mode=share|receive.
Outcome command_access(const CommandContext& c) {
    auto flag = [&](const char* name) -> std::optional<bool> {
        auto value = parameter(c.query, name);
        if (value == "1") return true;
        if (value == "0") return false;
        return std::nullopt;
    };
    std::optional<bool> same = flag("same"), anywhere = flag("anywhere");
    auto mode = parameter(c.query, "mode");
    c.server.state->with_lock([&](AppState& s) {
        s.access.choose_asking(same, anywhere);
        if (mode == "share" || mode == "receive") s.access.choose_mode(mode == "share" ? LinkMode::share : LinkMode::receive);
    });
    save_access(c.server.state);
    return Outcome::ok;
}

// on=1: files from each phone land in a folder of their own; anything else: in the receive
// folder itself. Kept in the data folder.
Outcome command_phonefolders(const CommandContext& c) {
    bool on = parameter(c.query, "on") == "1";
    c.server.state->with_lock([&](AppState& s) { s.folder_per_phone = on; });
    save_folder_per_phone(on);
    return Outcome::ok;
}

// Running on with the window closed: keep=1|0, session=1|0 (starting with the session, which
// starts the program hidden, so it keeps running too; not keeping it running ends that too),
// close=1 (the page's offer answered: the window closes as the answer says).
Outcome command_background(const CommandContext& c) {
    auto keep = parameter(c.query, "keep"), session = parameter(c.query, "session");
    bool tray = c.server.state->with_lock([](AppState& s) { return s.background.tray_available; });
    if (!tray && (keep == "1" || session == "1")) return Outcome::not_found;  // nothing would show the program
    std::optional<bool> start_with_session;
    if (session == "1" || session == "0") start_with_session = session == "1";
    if (keep == "0") start_with_session = false;
    BackgroundChoice choice = c.server.state->with_lock([&](AppState& s) {
        if (keep == "1" || keep == "0") s.background.choice = {keep == "1", true};
        if (start_with_session == true) s.background.choice = {true, true};
        return s.background.choice;
    });
    save_background_choice(choice);
    if (start_with_session) {
        // A registration that could not be written shows as off.
        (void)platform::set_start_with_session(*start_with_session);
        bool starts = platform::starts_with_session();
        c.server.state->with_lock([&](AppState& s) { s.background.starts_with_session = starts; });
    }
    if (parameter(c.query, "close") == "1") (void)c.server.loop->post_event(CloseAsked{});
    return Outcome::ok;
}

using Command = Outcome (*)(const CommandContext&);

constexpr std::array<std::pair<std::string_view, Command>, 21> commands = {{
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
    {"show", command_show},
    {"showpast", command_showpast},
    {"sharetext", command_sharetext},
    {"unsharetext", command_unsharetext},
    {"opentext", command_opentext},
    {"allow", command_allow},
    {"refuse", command_refuse},
    {"forget", command_forget},
    {"access", command_access},
    {"phonefolders", command_phonefolders},
    {"background", command_background},
}};

}  // namespace

void handle_control_request(Request& request, const ServerContext& context, Segments segments, const Query& query) {
    if (segments.empty()) {
        respond_page(request, std::string(embedded_page("desktop.html")));
        return;
    }
    if (segments.size() == 1 && segments[0] == "state") {
        respond_json(request, read_desktop_state(context.state, context.received.get()));
        return;
    }
    if (segments.size() == 1 && segments[0] == "text") {
        answer_received_text(request, context, query);
        return;
    }
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    auto named = [&](const auto& entry) { return entry.first == segments[0]; };
    auto command = segments.size() == 1 ? std::find_if(commands.begin(), commands.end(), named) : commands.end();
    Outcome outcome =
        command == commands.end() ? Outcome::not_found : command->second(CommandContext{request, context, query});
    if (outcome == Outcome::ok) respond_json(request, json{{"ok", true}});
    if (outcome == Outcome::not_found) respond(request, 404, "text/plain", "not found");
}

std::vector<std::string_view> control_command_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, command] : commands) names.push_back(name);
    return names;
}

}  // namespace dropvane
