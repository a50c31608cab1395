#include "platform/posix/firewall.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/text.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `name` in a shell-style settings file (NAME=value, NAME="value"); empty when absent.
std::string setting(const fs::path& file, std::string_view name) {
    std::ifstream in(file);
    std::string line, value;
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != '=') continue;
        value = std::string(trim(text.substr(name.size() + 1)));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
    }
    return value;
}

std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether a ufw port field ("8686", "8686:8699", "80,443,8686:8699", "any") covers every
// port from `first` to `last`.
bool covers(std::string_view ports, std::uint16_t first, std::uint16_t last) {
    if (ports == "any") return true;
    for (std::string_view part : split(ports, ',')) {
        auto colon = part.find(':');
        auto low = number(part.substr(0, colon));
        auto high = colon == std::string_view::npos ? low : number(part.substr(colon + 1));
        if (low && high && *low <= first && last <= *high) return true;
    }
    return false;
}

// A rule of ufw's rules file: "### tuple ### allow tcp 8686:8699 0.0.0.0/0 any 0.0.0.0/0 in".
bool allows_ports(const fs::path& rules, std::uint16_t first, std::uint16_t last) {
    std::ifstream in(rules);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("### tuple ### allow ")) continue;
        std::string_view tuple = std::string_view(line).substr(std::string_view("### tuple ### ").size());
        std::vector<std::string_view> fields = split(tuple, ' ');
        // action, protocol, destination port, destination, source port, source, direction
        if (fields.size() < 7 || fields[6] != "in") continue;
        if ((fields[1] == "tcp" || fields[1] == "any") && covers(fields[2], first, last)) return true;
    }
    return false;
}

std::string port_text(std::uint16_t first, std::uint16_t last, char between) {
    return first == last ? std::to_string(first) : std::to_string(first) + between + std::to_string(last);
}

// firewalld's default zone, asked over the system bus; nothing when it does not answer.
std::optional<std::string> firewalld_zone() {
    std::error_code ec;
    if (!fs::exists("/etc/firewalld", ec) && !fs::exists("/usr/lib/firewalld", ec)) return std::nullopt;
    ProcessOptions options;
    options.program = "gdbus";
    options.arguments = {"call",          "--system",
                         "--timeout",     "2",
                         "--dest",        "org.fedoraproject.FirewallD1",
                         "--object-path", "/org/fedoraproject/FirewallD1",
                         "--method",      "org.fedoraproject.FirewallD1.getDefaultZone"};
    auto result = run_collecting_output(options, ec);
    if (!result || !result->status.success()) return std::nullopt;
    // ('public',)
    auto open = result->output.find('\'');
    auto close = result->output.find('\'', open + 1);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::string zone = result->output.substr(open + 1, close - open - 1);
    // The name goes into a command the user copies: a zone's name is a plain word.
    bool plain = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!plain) return std::nullopt;
    return zone;
}

}  // namespace

std::optional<FirewallReport> read_ufw(const fs::path& root, std::uint16_t first_port, std::uint16_t last_port) {
    std::error_code ec;
    fs::path config = root / "etc/ufw/ufw.conf";
    if (!fs::exists(config, ec)) return std::nullopt;
    FirewallReport report;
    report.name = "ufw";
    report.command = "sudo ufw allow " + port_text(first_port, last_port, ':') + "/tcp";
    if (ascii_lower(setting(config, "ENABLED")) != "yes") {
        report.verdict = FirewallReport::Verdict::open;
        return report;
    }
    std::string policy = ascii_lower(setting(root / "etc/default/ufw", "DEFAULT_INPUT_POLICY"));
    fs::path rules = root / "etc/ufw/user.rules";
    if (policy == "accept" || allows_ports(rules, first_port, last_port)) {
        report.verdict = FirewallReport::Verdict::open;
    } else if (policy == "drop" || policy == "reject") {
        report.verdict = FirewallReport::Verdict::blocked;
    }
    return report;
}

namespace {

FirewallReport read_linux_firewall(std::uint16_t first_port, std::uint16_t last_port) {
    if (auto ufw = read_ufw("/", first_port, last_port); ufw && ufw->verdict != FirewallReport::Verdict::open) {
        return *ufw;
    }
    if (auto zone = firewalld_zone()) {
        FirewallReport report;
        report.name = "firewalld";
        report.zone = *zone;
        // Every zone but "trusted" drops what no service or port of it lets in; which ports
        // a zone opens needs rights to read, so the program's are taken as closed.
        report.verdict = *zone == "trusted" ? FirewallReport::Verdict::open : FirewallReport::Verdict::blocked;
        report.command = "sudo firewall-cmd --zone=" + *zone + " --add-port=" + port_text(first_port, last_port, '-') +
                         "/tcp --permanent && sudo firewall-cmd --reload";
        return report;
    }
    return read_ufw("/", first_port, last_port).value_or(FirewallReport{});
}

}  // namespace

FirewallReport read_firewall(std::uint16_t first_port, std::uint16_t last_port) {
    FirewallReport report = read_linux_firewall(first_port, last_port);
    report.system = "linux";
    return report;
}

// The firewalls of Linux are opened by the user's own command (FirewallReport::command).
bool can_allow_this_program() { return false; }

AllowOutcome allow_this_program_elevated(std::uint16_t, std::uint16_t) { return AllowOutcome::failed; }

int has_firewall_rule() { return 2; }

}  // namespace dropvane::platform
