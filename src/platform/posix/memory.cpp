#include "platform/memory.h"

#include <malloc.h>

namespace dropvane::platform {

void return_large_blocks_to_system() {
    // Blocks from 128 KiB up are mapped on their own and unmapped when freed. Set
    // explicitly, the threshold no longer rises after such a block is freed, which would
    // send later transfer buffers into pools that keep them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace dropvane::platform
