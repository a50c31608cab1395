#pragma once

namespace dropvane::platform {

// Makes freed blocks of a transfer buffer's size go back to the system at once rather than
// stay in the allocator's pools, so that a burst of transfers (or of stalled ones) leaves
// no memory behind.
void return_large_blocks_to_system();

}  // namespace dropvane::platform
