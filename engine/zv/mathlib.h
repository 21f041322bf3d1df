// The engine's math library start and stop. The library keeps no tables of
// its own, so starting it always succeeds; it records that it is running so
// callers can check the start-up order.
#pragma once

namespace zv {

// Starts the math library. Always true.
bool initMathlib();
// Stops the math library (no effect when it is not running).
void shutdownMathlib();
// Whether initMathlib ran without a later shutdownMathlib.
bool isMathlibRunning();

}  // namespace zv
