#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace dropvane::gui {

// A folder of the test's own, removed afterwards.
struct TempDir {
    TempDir() {
        char* made = g_dir_make_tmp("dropvane-test-XXXXXX", nullptr);
        if (made) path_ = made;
        g_free(made);
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A message bus of the test's own.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir) {
        // The system's session set-up on an address of our own; none of the services it can
        // start is a notification service or a file manager.
        std::string command =
            "dbus-daemon --session --address=unix:dir=" + dir.string() + " --fork --print-address=1 --print-pid=1";
        FILE* out = ::popen(command.c_str(), "r");
        char line[512];
        if (out && std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
        if (out && std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        if (out) ::pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// A connection of a fake service to the bus at `address`, owning `name`; null when the bus
// cannot be reached.
inline GDBusConnection* connect_as(const std::string& address, const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return bus;
}

}  // namespace dropvane::gui
