// The console commands that declare particle effects: "particle_effect_declare"
// makes a declaration, "particle_effect" makes one current and the field
// commands ("particle_texture", "particle_emissionrate", ...) set the current
// one's fields; the modifier kinds append records to it. Two tool commands
// and six event lists serve a particle-editing tool; nothing in the system
// subscribes to them.
#pragma once

#include "engine/zv/callbacker.h"

class ConsoleArgs_c;
class ConsoleCommand_c;

// Enters the 35 declaration commands, the 51 modifier kinds (static) and the
// two tool commands into the console, in that order.
void ParticlesRegisterCommands();
// The same commands in the same order, each handed to `sink` with its static
// flag (a command that is not static becomes the sink's to delete); the
// console's registration is one such sink.
using ParticleCommandSink = void (*)(ConsoleCommand_c* command, bool isStatic, void* context);
void ParticlesRegisterCommandsTo(ParticleCommandSink sink, void* context);

// Tool select and lock (prefix + name), the effect-declared event (the full
// name), and tool bounds, mesh and animation (the command's arguments).
Callbacker_T<const char*>& ParticleToolSelectEvent();
Callbacker_T<const char*>& ParticleToolLockEvent();
Callbacker_T<const char*>& ParticleEffectDeclaredEvent();
Callbacker_T<const ConsoleArgs_c*>& ParticleToolBoundsEvent();
Callbacker_T<const ConsoleArgs_c*>& ParticleToolMeshEvent();
Callbacker_T<const ConsoleArgs_c*>& ParticleToolAnimationEvent();
// Empties the six lists (module shutdown).
void ParticleToolEventsRelease();
