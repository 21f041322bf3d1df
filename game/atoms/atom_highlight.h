// atom_highlight_s: the selection marks of an atom on the battle board. Each
// of the three modes (0 unit of the human side "unithuman", 1 selected unit
// "unitsel", 2 unit under the cursor "undercurosr") may start the effect its
// "arenaselect" entry names at the atom's marker; modes 1 and 2 also set the
// atom's highlight colour from the configuration's "colors" block
// ("arena_current", "arena_target"). The record is made by the first
// set_highlight that needs it and deleted (its effects ended) by mode 3 and
// by the atom's destruction.
//
// The atom_c operations of the highlight and of the pop-up information box
// (set_highlight, clear_highlights, clear_highlight, show_infobox,
// compose_infobox_text) are defined in atom_highlight.cpp.
#pragma once

#include <cstdint>

class atom_c;

struct atom_highlight_s {
    explicit atom_highlight_s(atom_c* owner) : atom(owner) {}
    // Ends the effects still running.
    ~atom_highlight_s();
    atom_highlight_s(const atom_highlight_s&) = delete;
    atom_highlight_s& operator=(const atom_highlight_s&) = delete;

    // Ends the mode's effect; true when it had one.
    bool stop_effect(int mode);

    std::uint32_t modes = 0;  // bit n while mode n is on
    atom_c* atom;
    void* effects[3] = {nullptr, nullptr, nullptr};
};

// The names of the "arenaselect" entries of modes 0 to 2.
const char* atom_highlight_entry(int mode);
