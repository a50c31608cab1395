#include "server/network_check.h"

#include <chrono>
#include <mutex>

#include "app/limits.h"
#include "platform/firewall.h"

namespace dropvane {
namespace {

using json = nlohmann::json;
using platform::FirewallReport;

const char* verdict_word(FirewallReport::Verdict verdict) {
    switch (verdict) {
    case FirewallReport::Verdict::open: return "open";
    case FirewallReport::Verdict::blocked: return "blocked";
    case FirewallReport::Verdict::unknown: return "unknown";
    }
    return "unknown";
}

json describe(const FirewallReport& report) {
    return json{{"blocksAll", report.blocks_all},           {"category", report.zone}, {"command", report.command},
                {"firewall", verdict_word(report.verdict)}, {"name", report.name},     {"os", report.system}};
}

}  // namespace

json network_check(std::uint16_t port) {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point read_at;
    static std::uint16_t read_for = 0;
    static json value;
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    if (read_for != port || now - read_at >= std::chrono::seconds(5)) {
        // The program listens in its range, else on a port the system chose.
        bool in_range = port >= first_port && port <= last_port;
        value = describe(platform::read_firewall(in_range ? first_port : port, in_range ? last_port : port));
        read_at = now;
        read_for = port;
    }
    return value;
}

}  // namespace dropvane
