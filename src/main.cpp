#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/add_paths.h"
#include "app/background.h"
#include "app/notices.h"
#include "app/settings.h"
#include "folders/sizes.h"
#include "gui/open_window.h"
#include "link/addresses.h"
#include "link/links.h"
#include "link/qr.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/session_start.h"
#include "platform/shutdown.h"
#include "platform/single_instance.h"
#include "server/server.h"
#include "server/upload_record.h"
#include "tunnel/tunnel.h"
#include "util/stop_wait.h"

namespace fs = std::filesystem;
using namespace dropvane;

namespace {

constexpr const char* usage =
    "Usage: dropvane [--headless] [PATH...]\n"
    "Shares files and folders with phones on this network: a phone scans the QR code\n"
    "and opens a page in its browser to download what is shared and send files back.\n"
    "\n"
    "  --headless   run without a window until interrupted; print the links\n"
    "               (also the way it runs when there is no display)\n"
    "  --hidden     start in the notification area, without the window, where the\n"
    "               desktop shows it (as the session starts the program)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

struct Options {
    bool headless = false;
    bool ask = false;
    bool hidden = false;
    std::vector<fs::path> paths;
};

// How long the program may take to end once asked to: the systems that ask at a log-off or
// a shut-down, or when its console closes, wait a few seconds at most.
constexpr std::chrono::seconds closing_bound{2};

// Ends the process with `code` once `bound` has passed, unless the watch is stopped first:
// a thread that waits on something outside the program which does not answer (a hung
// network share, a peer, a child) is left behind rather than waited for. Nothing is lost
// that way: the settings files are written when they change and part files stay resumable.
std::jthread watch_closing(std::chrono::milliseconds bound, int code) {
    return std::jthread([bound, code](std::stop_token stop) {
        if (!sleep_unless_stopped(bound, stop)) platform::end_process_now(code);
    });
}

// Without a window, each file that arrives is a line of output (its name, size and sender),
// and so is each phone that asks to be let in.
class PrintedArrivals final : public EventLoop {
public:
    bool post_event(UserEvent event) override {
        if (auto* asked = std::get_if<AccessAsked>(&event)) {
            std::printf("Phone asks to be let in: %s, code %s (allow it on the desktop page)\n",
                        device_label(asked->device, "en").c_str(), asked->code.c_str());
            std::fflush(stdout);
            return true;
        }
        auto* arrived = std::get_if<Arrived>(&event);
        if (!arrived) return false;  // scripts and pickers need a window
        const Received& entry = arrived->entry;
        // A text's words stay out of the output, which may go to a log.
        std::string name = entry.kind == Received::Kind::text ? "a text" : entry.name;
        std::printf("Received: %s (%s) from %s\n", name.c_str(), format_size(entry.size, "en").c_str(),
                    device_label(entry.device, "en").c_str());
        std::fflush(stdout);
        return true;
    }
};

// Paths are absolute in the share list, whatever folder the program was started from.
std::vector<fs::path> readable_paths(const std::vector<fs::path>& paths) {
    std::vector<fs::path> result;
    for (const fs::path& path : paths) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        if (ec || !platform::stat_follow(absolute)) {
            std::cerr << "dropvane: cannot share " << platform::path_to_utf8(path) << ": no such file or folder, or not readable\n";
            continue;
        }
        result.push_back(absolute);
    }
    return result;
}

// The adapter of the same-network link, then the computer's other addresses, where a user
// sees which network the link is on and what to choose instead.
void print_addresses(const std::vector<LanAddress>& addresses, std::optional<std::size_t> chosen) {
    auto describe = [](const LanAddress& address) {
        return address.adapter.empty() ? std::string(kind_word(address.kind))
                                       : address.adapter + " (" + kind_word(address.kind) + ")";
    };
    if (chosen) std::printf("Adapter: %s\n", describe(addresses[*chosen]).c_str());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i == chosen) continue;
        std::printf("Other address: %s on %s\n", addresses[i].address.c_str(), describe(addresses[i]).c_str());
    }
}

int run(const Options& options) {
    std::jthread closing_watch;  // first: it watches the end of everything below
    platform::catch_shutdown_requests();
    platform::ignore_broken_pipes();
    platform::raise_open_file_limit();
    platform::return_large_blocks_to_system();
    platform::set_up_console();

    fs::path data = data_dir();
    (void)platform::create_private_dirs(data);  // later writes into it fail silently

    bool windowed = !options.headless && gui::display_available();
    // A window's run is the only one for this user: a later start shows its window instead
    // (one by the session only ends).
    std::optional<platform::SingleInstance> instance;
    if (windowed) {
        instance.emplace(data, !options.hidden);
        if (instance->claim() == platform::SingleInstance::Claim::other_running) return 0;
    }

    std::string token = load_token(data);
    fs::path recv_dir = load_recv_dir(data);
    std::optional<std::string> lang = load_lang(data);
    bool folder_per_phone = load_folder_per_phone(data);
    std::error_code ec;
    platform::Listener listener = listen_for_phones(ec);
    if (ec) {
        std::cerr << "dropvane: bind: " << ec.message() << "\n";
        return 1;
    }
    const std::uint16_t port = listener.port();

    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        if (auto saved = platform::read_small_file(data / "access.json")) s.access.load(*saved);
        // With a window phones are asked for unless the user chose otherwise; headless, only
        // when the switch says so, and then whatever was chosen in a window.
        s.access.ask_same_network = options.ask || (windowed && s.access.chosen_same_network.value_or(true));
        s.access.ask_anywhere = options.ask || (windowed && s.access.chosen_anywhere.value_or(true));
        s.token = token;
        s.recv_dir = recv_dir;
        s.folder_per_phone = folder_per_phone;
        if (lang) {
            s.lang = *lang;
            s.lang_chosen = true;
        }
        s.port = port;
        s.desktop_key = random_code(32);
        s.computer_name = read_computer_name();
        s.background.choice = load_background_choice(data);
        s.background.starts_with_session = platform::starts_with_session();
    });
    auto loop = std::make_shared<SharedEventLoop>();
    // Declared in the order they may stop: the server last-made and first-stopped, so no
    // request reaches the link or the counters once they are gone.
    auto tunnel = std::make_shared<Tunnel>(state, default_tunnel_setup());
    SizeCounter sizes(state);
    auto received = std::make_shared<ReceivedFiles>(data / "received.jsonl");
    // Before the server: its uploads and its sweep of part files wait for it.
    std::jthread restoring_uploads = start_restoring_uploads(state);
    std::shared_ptr<ReceivedDigests> digests;
    std::optional<Server> server;
    try {
        digests = std::make_shared<ReceivedDigests>(state);
        server.emplace(std::move(listener), ServerContext{state, loop, tunnel, received, digests});
    } catch (const std::system_error& error) {
        std::cerr << "dropvane: cannot start the server thread: " << error.what() << "\n";
        return 1;
    }

    FolderAdded count_folder_size = [&sizes](std::uint32_t id, const fs::path& path) { sizes.start(id, path); };
    add_paths(state, readable_paths(options.paths), count_folder_size);

    std::string desktop_key = state->with_lock([](AppState& s) { return s.desktop_key; });
    // The window shows the link itself. A launcher may keep a window's output in a log,
    // where the desktop key would give whoever reads it control of the program.
    if (!windowed) {
        loop->set(std::make_shared<PrintedArrivals>());
        NetworkView network = look_at_network();
        auto chosen = choose_lan_address(network.addresses, network.route_source, std::nullopt);
        std::printf("Dropvane %s on port %u\n", DROPVANE_VERSION, static_cast<unsigned>(port));
        std::printf("Desktop page: http://127.0.0.1:%u/a/%s/\n", static_cast<unsigned>(port), desktop_key.c_str());
        std::string lan = chosen ? lan_link(network.addresses[*chosen].address, port, token) : "none";
        std::printf("Same network: %s\n", lan.c_str());
        if (options.ask) std::printf("Phones ask to be let in: allow them on the desktop page\n");
        print_addresses(network.addresses, chosen);
        if (chosen && platform::console_draws_qr()) std::fputs(qr_terminal_art(lan).c_str(), stdout);
        std::fflush(stdout);
    }

    int status = 0;
    if (windowed) {
        gui::WindowOptions window{state, loop, "http://127.0.0.1:" + std::to_string(port) + "/a/" + desktop_key + "/",
                                  data / "wv2", count_folder_size, [&tunnel] { tunnel->stop(); }, data,
                                  options.hidden};
        instance->serve_show_requests([loop] { (void)loop->post_event(BringWindowToFront{}); });
        if (!gui::open_window(window)) {
            std::cerr << "dropvane: cannot open a window on this display (use --headless to run without one)\n";
            status = 1;
        }
        instance.reset();  // a start from now on is a new run: this one only ends
    } else {
        (void)platform::wait_for_shutdown_request();
    }
    try {
        closing_watch = watch_closing(closing_bound, status);
    } catch (const std::system_error&) {
        platform::end_process_now(status);  // no thread to keep the bound: no orderly end either
    }
    // An orderly end: the anywhere link first (its connector and curl runs must not outlive
    // us), then the server, whose open transfers are cut: nothing of them needs saving, a
    // part file keeps what was written and the upload continues after a restart.
    tunnel->shut_down();
    server.reset();
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    platform::load_libraries_from_the_system_only();
    Options options;
    bool paths_only = false;
    for (const std::string& arg : platform::command_line_arguments(argc, argv)) {
        if (!paths_only && arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (!paths_only && arg == "--version") {
            std::printf("Dropvane %s\n", DROPVANE_VERSION);
            return 0;
        }
        // The uninstaller asks, without rights, whether a firewall rule is left to remove.
        if (!paths_only && arg == "--has-firewall-rule") return platform::has_firewall_rule();
        if (!paths_only && arg == "--headless") {
            options.headless = true;
        } else if (!paths_only && arg == platform::start_hidden_argument) {
            options.hidden = true;
        } else if (!paths_only && arg == "--ask") {
            options.ask = true;
        } else if (!paths_only && arg == "--") {
            paths_only = true;
        } else if (!paths_only && arg.starts_with("--")) {
            std::fprintf(stderr, "dropvane: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        } else {
            options.paths.push_back(platform::path_from_utf8(arg));
        }
    }
    return run(options);
}
