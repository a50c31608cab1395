#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dropvane::platform {

// The autostart entry's file: "dropvane.desktop" in "autostart" of XDG_CONFIG_HOME, else of
// ~/.config; nothing without either.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry that starts `program` hidden. Nothing for a path that an entry cannot hold (a
// line end in it).
std::optional<std::string> autostart_entry(const std::filesystem::path& program);

}  // namespace dropvane::platform
