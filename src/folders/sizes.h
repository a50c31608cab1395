#pragma once

#include <cstdint>
#include <filesystem>

#include "app/state.h"

namespace dropvane {

// Counts the folder's size on a thread of its own and stores it in the share item with
// `id`, if the item is still listed then. If no thread can be started the size stays 0,
// which the pages show as not counted yet.
void start_size_count(const SharedState& state, std::uint32_t id, std::filesystem::path path);

}  // namespace dropvane
