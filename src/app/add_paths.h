#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/state.h"

namespace dropvane {

// The display name of a shared path: its last component, or its whole text when it has none.
std::string display_name(const std::filesystem::path& path);

// True when both paths name the same place component by component: repeated separators
// and "." components are ignored, letter case matters.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Called for each folder that add_paths adds, after it is in the list.
using FolderAdded = std::function<void(std::uint32_t id, const std::filesystem::path& path)>;

// Appends the readable paths that are not shared yet to the share list, in order.
// Returns the ids given, one per path added.
std::vector<std::uint32_t> add_paths(const SharedState& state, const std::vector<std::filesystem::path>& paths,
                                     const FolderAdded& on_folder = {});

}  // namespace dropvane
