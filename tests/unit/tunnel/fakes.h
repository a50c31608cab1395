#pragma once

// Stand-ins for curl and the connector: shell scripts that record every run (arguments,
// environment, pid) and then do what the test asks. Nothing here reaches the network.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "tests/unit/eventually.h"
#include "tests/unit/processes.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"
#include "tunnel/setup.h"

namespace dropvane::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Writes beside the target and renames: a script is never half-written while it runs.
inline void write_script(const fs::path& path, const std::string& content) {
    fs::path temp = path;
    temp += ".new";
    write_file(temp, content);
    fs::permissions(temp, fs::perms::owner_all);
    fs::rename(temp, path);
}

// Returns at once and remembers every pause asked for.
class FakeSleeper : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds duration, std::stop_token) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
    }
    int count(std::chrono::milliseconds duration) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(sleeps_.begin(), sleeps_.end(), duration));
    }
    std::size_t total() const {
        std::lock_guard lock(mutex_);
        return sleeps_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

struct Call {
    std::string kind;  // "download", "relay", "probe" or "connector"
    int pid = 0;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

// A folder with a fake curl in bin/, an empty data folder, a program folder and a PATH
// folder for connectors, the runs' records in calls/ and queued relay replies in replies/.
class FakeTools {
public:
    // In a fresh temporary folder, or in `root` (kept afterwards) when one is given.
    explicit FakeTools(fs::path root = {}) {
        if (root.empty()) root = owned_root_.emplace().path();
        root_ = std::move(root);
        for (const char* folder : {"bin", "data", "program", "path", "calls", "replies"}) {
            fs::create_directories(root_ / folder);
        }
        write_curl();
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    const fs::path& root() const { return root_; }
    fs::path data() const { return root_ / "data"; }
    fs::path curl() const { return root_ / "bin" / "curl"; }

    // What the fake curl does after recording a download or a probe: shell code that may
    // use $fake (this folder), $out (the -o file) and $url (the last argument). A relay
    // run writes the next queued reply.
    void set_download(std::string behaviour) {
        download_ = std::move(behaviour);
        write_curl();
    }
    void set_probe(std::string behaviour) {
        probe_ = std::move(behaviour);
        write_curl();
    }
    // In place of writing the next queued reply.
    void set_relay(std::string behaviour) {
        relay_ = std::move(behaviour);
        write_curl();
    }

    // A connector larger than 1,000,000 bytes at `path`. `behaviour` is shell code that
    // may use $fake and $launch (1 for the first run, 2 for the second ...).
    void write_connector(const fs::path& path, const std::string& behaviour, bool executable = true) const {
        std::string script = "#!/bin/sh\n" + preamble() + "kind=connector\n" + record() +
                             "launch=$(ls \"$fake/calls\" | grep -c '\\.connector\\.args$')\n" + behaviour +
                             "\nexit 0\n#" + std::string(1'000'000, 'x') + "\n";
        write_script(path, script);
        if (!executable) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }

    // Queues what the fake curl writes for the next relay call (body, line feed, code).
    void queue_relay_reply(const std::string& output) {
        write_file(root_ / "replies" / std::to_string(++replies_), output);
    }

    // Every recorded run of `kind` (all runs when empty), in the order they started.
    std::vector<Call> calls(const std::string& kind = "") const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(root_ / "calls")) {
            if (entry.path().extension() == ".args") names.push_back(entry.path());
        }
        std::sort(names.begin(), names.end());
        std::vector<Call> result;
        for (const fs::path& args : names) {
            // <time>.<pid>.<kind>.args
            std::string stem = args.stem().string();
            Call call;
            call.kind = stem.substr(stem.rfind('.') + 1);
            if (!kind.empty() && call.kind != kind) continue;
            std::string pid_and_kind = stem.substr(stem.find('.') + 1);
            call.pid = std::stoi(pid_and_kind.substr(0, pid_and_kind.find('.')));
            call.arguments = split_nul(read_file(args));
            fs::path env = args;
            env.replace_extension(".env");
            for (const std::string& entry : split_nul(read_file(env))) {
                auto equals = entry.find('=');
                call.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
            result.push_back(std::move(call));
        }
        return result;
    }

    TunnelSetup setup(std::shared_ptr<Sleeper> sleeper) const {
        TunnelSetup setup;
        setup.connector_url = "https://download.example/cloudflared-linux-amd64";
        setup.connector_sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
        setup.doh_url = "https://doh.example/dns-query";
        setup.quick_domain = "trycloudflare.com";
        setup.data_folder = data();
        setup.program_folder = root_ / "program";
        setup.search_path = (root_ / "path").string();
        setup.curl = curl().string();
        setup.sleeper = std::move(sleeper);
        return setup;
    }

private:
    void write_curl() const {
        write_script(curl(), "#!/bin/sh\n" + preamble() +
                                 "for a in \"$@\"; do\n"
                                 "  case \"$a\" in -o) kind=download;; -X) kind=relay;; --doh-url) kind=probe;; esac\n"
                                 "done\n" +
                                 record() + "case $kind in\n  download)\n" + download_ + "\n  ;;\n  relay)\n" +
                                 relay_ + "\n  ;;\n  probe)\n" + probe_ + "\n  ;;\nesac\n");
    }

    std::string preamble() const { return "fake='" + root_.string() + "'\nkind=other\n"; }

    // Saves the arguments and the environment under a name that sorts by starting time;
    // the .args file appears last, whole.
    static std::string record() {
        return "prev=; out=; body=; url=\n"
               "for a in \"$@\"; do\n"
               "  case \"$prev\" in -o) out=$a;; -d) body=$a;; esac\n"
               "  prev=$a; url=$a\n"
               "done\n"
               "record=\"$fake/calls/$(date +%s%N).$$.$kind\"\n"
               "env -0 > \"$record.env\"\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$record.part\"\n"
               "mv \"$record.part\" \"$record.args\"\n";
    }

    static std::string relay_reply() {
        return "reply=$(ls \"$fake/replies\" | sort -n | head -n 1)\n"
               "[ -n \"$reply\" ] || exit 7\n"
               "cat \"$fake/replies/$reply\"\n"
               "rm \"$fake/replies/$reply\"";
    }

    static std::vector<std::string> split_nul(const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            parts.push_back(text.substr(start, end - start));
        }
        return parts;
    }

    std::optional<TempDir> owned_root_;
    fs::path root_;
    std::string download_ = "exit 22";
    std::string probe_ = "printf dropvane";
    std::string relay_ = relay_reply();
    int replies_ = 0;
};

inline SharedState make_state(std::uint16_t port = 8686) {
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) { s.port = port; });
    return state;
}

inline TunnelStatus status_of(const SharedState& state) {
    return state->with_lock([](AppState& s) { return s.tunnel; });
}

}  // namespace dropvane::test
