// The game's debug drawing (game/core/debug_draw.h) over the render
// device's immediate drawing: view and projection from the core's copy of
// the frame's camera, filled triangles through the scene's debug triangle.
#pragma once

class debug_draw_port_c;

namespace qx {

// The port the start-up installs; tests and benchmarks install it too.
debug_draw_port_c& immediateDebugDrawPort();
void installDebugDraw();

}  // namespace qx
