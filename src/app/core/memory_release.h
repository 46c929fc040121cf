// Giving memory back to the system once a large piece of work has ended (the
// editor closed, a recording saved), so that the program idling in the tray
// holds only what it uses.
#pragma once

#include <cstddef>

// Main thread, once at start: buffers of at least kLargeBlock bytes (screen
// pictures, frames) get pages of their own, which go back to the system as
// soon as they are freed, whatever was allocated before.
void configure_heap();

// The size from which a buffer gets pages of its own.
inline constexpr std::size_t kLargeBlock = 512 * 1024;

// UI thread (any thread when there is no application object): returns the
// heap's free pages to the system, now and once more on the next turn of the
// event loop, after the objects deleted later in this turn have gone.
void release_unused_memory();

// Returns the heap's free pages at once (all threads' heaps).
void trim_heap();
