#include "platform/memory.hpp"

#include <malloc.h>

namespace vextral::desktop::platform {

void limit_allocator_pools() {
    // glibc makes up to eight arenas per core; two serve the few threads that allocate much.
    mallopt(M_ARENA_MAX, 2);
    // Large blocks (a downloaded list, a cache text, a list's server array) get their own mappings,
    // returned to the system the moment they are freed. Left alone, glibc raises this threshold
    // after the first such block is freed, and the next ones come from the heap, where they stay
    // resident after a refresh.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void release_free_memory() {
    malloc_trim(0);
}

} // namespace vextral::desktop::platform
