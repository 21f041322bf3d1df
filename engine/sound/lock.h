// The one lock of the sound library. The engine's timer dispatch may run the
// library's tick and the game sound manager's tick on worker threads while
// the main thread waits, so the channel list, the listener and each
// channel's play state are read and changed only while it is held. It is
// recursive: a channel operation called under the manager's tick takes it
// again.
#pragma once

#include <mutex>

namespace sound {

std::recursive_mutex& libraryLock();

using LibraryGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace sound
