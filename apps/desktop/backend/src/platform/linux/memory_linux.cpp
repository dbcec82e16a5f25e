#include "platform/memory.hpp"

#include <malloc.h>

namespace vextral::desktop::platform {

void limit_allocator_pools() {
    // glibc makes up to eight arenas per core; two serve the few threads that allocate much.
    mallopt(M_ARENA_MAX, 2);
}

void release_free_memory() {
    malloc_trim(0);
}

} // namespace vextral::desktop::platform
