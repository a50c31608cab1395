/*
 * Checks how ufw's state is worked out from its configuration files, without running ufw. Each
 * case writes small copies of those files under a temporary root and asks read_ufw about a range
 * of ports. The verdict combines three things: whether ufw is enabled, its default policy for
 * input, and any rule that opens the ports. The report also carries the command that would open
 * them.
 */
#include "platform/posix/firewall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

using Verdict = FirewallReport::Verdict;

// One set of files and the verdict expected for ports 8686 to 8699. With rules set to nullptr the
// rules file is not written.
struct UfwCase {
    const char* name;
    const char* conf;      // etc/ufw/ufw.conf
    const char* defaults;  // etc/default/ufw
    const char* rules;     // etc/ufw/user.rules, nullptr when it cannot be read
    Verdict verdict;
};

// As Debian's ufw writes its files.
TEST(Ufw, ReadFromItsFiles) {
    const char* enabled = "# /etc/ufw/ufw.conf\n\nENABLED=yes\nLOGLEVEL=low\n";
    const char* drop = "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n";
    // Holds both the tuple comments and the matching -A lines. Cases below with a tuple line alone
    // are judged too, so that line is enough.
    const char* opened =
        "*filter\n### RULES ###\n\n### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n"
        "-A ufw-user-input -p tcp --dport 22 -j ACCEPT\n\n"
        "### tuple ### allow tcp 8686:8699 0.0.0.0/0 any 0.0.0.0/0 in\n"
        "-A ufw-user-input -p tcp -m multiport --dports 8686:8699 -j ACCEPT\n";
    // A rule must cover the whole range: 8686:8690 leaves 8691 to 8699 shut, while 8600:8700 in a
    // list takes in all of it. Deny and outgoing rules open nothing.
    const std::vector<UfwCase> cases = {
        {"installed, never enabled", "ENABLED=no\n", drop, nullptr, Verdict::open},
        {"enabled, dropping", enabled, drop, nullptr, Verdict::blocked},
        {"enabled, rejecting", enabled, "DEFAULT_INPUT_POLICY=\"REJECT\"\n", nullptr, Verdict::blocked},
        {"enabled, accepting", enabled, "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n", nullptr, Verdict::open},
        {"enabled, a quoted yes", "ENABLED='yes'\n", drop, nullptr, Verdict::blocked},
        {"a rule for the range", enabled, drop, opened, Verdict::open},
        {"a rule for another port only", enabled, drop, "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n",
         Verdict::blocked},
        {"a rule covering part of the range", enabled, drop,
         "### tuple ### allow tcp 8686:8690 0.0.0.0/0 any 0.0.0.0/0 in\n", Verdict::blocked},
        {"a rule in a list of ports, any protocol", enabled, drop,
         "### tuple ### allow any 80,8600:8700 0.0.0.0/0 any 0.0.0.0/0 in\n", Verdict::open},
        {"a deny rule", enabled, drop, "### tuple ### deny tcp 8686:8699 0.0.0.0/0 any 0.0.0.0/0 in\n",
         Verdict::blocked},
        {"an outgoing rule", enabled, drop, "### tuple ### allow tcp 8686:8699 0.0.0.0/0 any 0.0.0.0/0 out\n",
         Verdict::blocked},
        {"no default policy written", enabled, "", nullptr, Verdict::unknown},
    };
    for (const UfwCase& c : cases) {
        // A new root per case, so a rules file from one case cannot reach the next.
        TempDir root;
        root.file("etc/ufw/ufw.conf", c.conf);
        root.file("etc/default/ufw", c.defaults);
        if (c.rules) root.file("etc/ufw/user.rules", c.rules);
        std::optional<FirewallReport> report = read_ufw(root.path(), 8686, 8699);
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->verdict, c.verdict) << c.name;
        EXPECT_EQ(report->name, "ufw");
        // The command is filled in whatever the verdict, even when the ports are open.
        EXPECT_EQ(report->command, "sudo ufw allow 8686:8699/tcp");
    }
}

TEST(Ufw, NotInstalledAndOnePort) {
    TempDir root;
    // An empty root has no ufw files, which gives no report at all, unlike the unknown verdict.
    EXPECT_FALSE(read_ufw(root.path(), 8686, 8699));
    root.file("etc/ufw/ufw.conf", "ENABLED=yes\n");
    root.file("etc/default/ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n");
    root.file("etc/ufw/user.rules", "### tuple ### allow tcp 41234 0.0.0.0/0 any 0.0.0.0/0 in\n");
    // Equal first and last ports are written as one number in the command, without a colon.
    std::optional<FirewallReport> report = read_ufw(root.path(), 41234, 41234);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->verdict, Verdict::open);
    EXPECT_EQ(report->command, "sudo ufw allow 41234/tcp");
}

}  // namespace
}  // namespace dropvane::platform
