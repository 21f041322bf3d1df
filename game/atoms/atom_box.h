// atom_box_c: a treasure box or pickup (kind 4) on the adventure map and on
// the battle arena. Its client is a client_box_c; its logic unit holds the
// contents and the texts. The box cycles "charge" / "cursor" / "release"
// while the pointer is on it, runs the take ("take", "finish", then "empty"
// for ever) with its flying "taken" text or "taken" message box and the
// game messages that go with them, is dug out of the ground ("digout"),
// and can be switched offline. While a take or a dig-out runs, the location
// switch is locked.
//
// Record: the animated record, "bp" (the box state), "cei" (the custom
// event) and, while offline, "nao".
//
// (Other places call take open, refresh_minimap_mark refresh_contents,
// cursor_on play_hover, cursor_off play_unhover.)
#pragma once

#include <cstdint>
#include <string>

#include "game/atoms/atom_animated.h"
#include "game/atoms/minimap_mark.h"

class client_box_c;

// Box state bits.
enum : std::uint32_t {
    BOX_MESSAGE_MODE = 0x1,
    BOX_TAKE_PENDING = 0x2,
    BOX_FINISH_PENDING = 0x4,
    BOX_DIGOUT_PENDING = 0x8,
    BOX_TAKEN_SHOWN = 0x10,  // the taken text or message of this take was shown
};

// Box bits of the atom flags word.
enum : std::uint32_t {
    ATOM_BOX_RELEASE_PENDING = 0x08000000u,  // the pointer left while "charge" played
    ATOM_BOX_CHARGE_PENDING = 0x10000000u,   // the pointer came back while "release" played
    ATOM_BOX_OFFLINE = 0x20000000u,
    ATOM_BOX_TAKEN_ON_ARENA = 0x40000000u,  // set by the arena's take: no message box
};

// The box's logic-unit flags read here.
enum : std::uint32_t {
    BOX_UNIT_TAKEN = 0x4,
    BOX_UNIT_BURIED = 0x8,
};

class atom_box_c final : public atom_animated_c, public minimapized_c {
public:
    // A fresh client_box_c set up from the definition, or the spawn
    // context's client (which must be a client_box_c).
    explicit atom_box_c(const atom_create_params_s& params);
    ~atom_box_c() override;

    // ---- atom slots ------------------------------------------------------------------------
    // Nothing while a box embryo spawns the box (the core's interaction bit,
    // cleared here) or while its unit is buried; else the animated
    // behaviour, then its place on the arena board's cells.
    void add_to_world(void* world) override;
    // Stands on the arena board's cells first, then the world re-places the
    // model.
    void refresh_in_world() override;
    bool set_offline(bool off) override;
    bool is_offline() override { return (flags & ATOM_BOX_OFFLINE) != 0; }
    // "nopath" once taken, else the atom's cursor, else "take".
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    void update_info() override {}
    void update_attachments() override;
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) override;
    void load(const servlib::storage_folder_c& folder) override;
    void start(std::uint32_t start_flags) override;
    bool on_animation_end() override;

    // ---- operations ------------------------------------------------------------------------
    // The hero takes the box: message_box selects the "taken" message box
    // over the flying text; custom_event (>= 0) is posted when the box is
    // confirmed.
    void take(bool message_box, std::int32_t custom_event);
    // Digs a buried box out at the position (x, y, z, w).
    void dig_out(const float position[4]);
    void cursor_on();
    void cursor_off();
    // "ITEM" while the unit is neither taken nor buried, else "OFF".
    void refresh_minimap_mark();

    // The box's contents for the arena: the named box-generation script (else
    // the configuration's "arenacommon"/"genbox") builds them from the value
    // with the box's unit as the Logic and the box as the Atom context,
    // through the logic server's embryo world; false when nothing comes of
    // it (no world, no unit, a script offering nothing).
    bool init4arena(std::uint32_t* state, std::uint32_t value, const char* script);

    // The texts of a take, as they would be shown now (empty with "nobox").
    std::u16string taken_text();
    std::u16string taken_message_text();

    std::uint32_t box_state = 0;
    std::int32_t custom_event = -1;

private:
    client_box_c& box_client(int line);
    logic_unit_c* unit() const;
    void resolve_take();
    void finish_take();
    void show_taken_text();
    void show_taken_message();
    void announce_dig_out();
    void play_idle();
};

// The start of a box, shared with the kinds that start as a box does:
// "idle" (bit 7 of the flags: the fast choice), the attach-point reason
// and the active list.
void atom_box_start(atom_animated_c& atom, std::uint32_t start_flags);

// Fills the registry row of kind 4 ("box").
void atom_box_install();
