#pragma once

namespace vextral::desktop::platform {

// Bounds the allocator's per-thread pools. Call first thing in main, before any thread starts: a
// refresh runs on whichever pool threads are free, and every pool that once held a list keeps its
// pages, so without a bound the resident size grows with every refresh.
void limit_allocator_pools();

// Hands memory the program freed back to the system (after a refresh replaced the list).
void release_free_memory();

} // namespace vextral::desktop::platform
