// The utility library's window port on the window stand-in: its boxes, its
// message pump and its cursor count use the program's windows.
#pragma once

namespace qx {

void installWindowPort();

}  // namespace qx
