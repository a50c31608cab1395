#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dropvane::platform {

// Fills `out` from the system's cryptographic random generator. Blocks until the
// generator is seeded; never fails quietly.
void fill_random(std::span<std::uint8_t> out);

}  // namespace dropvane::platform
