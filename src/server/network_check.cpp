#include "server/network_check.h"

#include <chrono>
#include <mutex>

#include "app/limits.h"
#include "platform/firewall.h"

namespace dropvane {
namespace {

using platform::FirewallReport;

struct Cache {
    std::mutex mutex;
    std::chrono::steady_clock::time_point read_at;
    std::uint16_t read_for = 0;
    FirewallReport report;
    std::string allowing;  // the last request to open the firewall: "", "asking", "done", "failed"
};

Cache& cache() {
    static Cache shared;
    return shared;
}

}  // namespace

NetworkCheck network_check(std::uint16_t port) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    auto now = std::chrono::steady_clock::now();
    if (c.read_for != port || now - c.read_at >= std::chrono::seconds(5)) {
        // The program listens in its range, else on a port the system chose.
        bool in_range = port >= first_port && port <= last_port;
        c.report = platform::read_firewall(in_range ? first_port : port, in_range ? last_port : port);
        c.read_at = now;
        c.read_for = port;
    }
    bool can_allow = platform::can_allow_this_program() && c.report.verdict == FirewallReport::Verdict::blocked &&
                     !c.report.blocks_all;
    return {c.report, can_allow, c.allowing};
}

void allow_through_firewall() {
    if (!platform::can_allow_this_program()) return;
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.allowing == "asking") return;  // one request at a time
        c.allowing = "asking";
    }
    platform::AllowOutcome outcome = platform::allow_this_program_elevated(first_port, last_port);
    std::lock_guard lock(c.mutex);
    // A refusal leaves the offer as it was; the next read shows what changed.
    c.allowing = outcome == platform::AllowOutcome::allowed  ? "done"
                 : outcome == platform::AllowOutcome::failed ? "failed"
                                                             : "";
    c.read_at = {};
}

}  // namespace dropvane
