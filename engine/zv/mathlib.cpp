/*
 * Keeps one atomic flag that start sets and shutdown clears, whatever it held before.
 */
#include "engine/zv/mathlib.h"

#include <atomic>

namespace zv {
namespace {
std::atomic<bool> running{false};
}

bool initMathlib() {
    running = true;
    return true;
}

void shutdownMathlib() { running = false; }

bool isMathlibRunning() { return running; }

}  // namespace zv
