// Our particle-file writer: a declaration script of "particle_" commands run
// through the console, then the declarations it made written as one
// particle file (a group around a main effect, with the bounds given) by the
// engine's own particle-file routines.
//
// The caller starts the console and the particle module first; declarations
// already there are left out of the file.
#pragma once

#include <string>

struct PtcBounds_t {
    float min[3] = {-0.5f, -0.5f, -0.5f};
    float max[3] = {0.5f, 0.5f, 0.5f};
};

// Runs `script` (named `script_name` in messages) and writes the file to
// `out_path`. False, with the reason in `error`, when the script declares
// nothing, more declarations than a file holds, no `main_effect`, or the
// file cannot be written.
bool PtcBuildFromScript(const std::string& script, const char* script_name, const char* main_effect,
                        const PtcBounds_t& bounds, const std::string& out_path, std::string& error);
