#include "platform/memory.h"

namespace dropvane::platform {

// Nothing to set: the process heap decommits large free blocks on its own.
void return_large_blocks_to_system() {}

}  // namespace dropvane::platform
