// The ulmgard executable: the game's application object, constructed before
// the entry point runs, and the process entry that hands control to the
// engine.
#include "game/app/application.h"

#include "engine/zv/entry.h"

namespace {
qx::Application g_application;
}

int main(int argc, char** argv) { return zv::runEntryPoint(argc, argv); }
