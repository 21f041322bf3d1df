// The clients of the adventure map's own objects: wandering armies and
// characters (walking clients), treasure boxes and castles (standing
// clients) and multistate objects (the base client, labelled from its unit).
// Each is made by its atom kind's constructor and differs from its base only
// as written here.
#pragma once

#include <cstdint>
#include <memory>

#include "game/atoms/client_automoved.h"

// Collision-suspend bits of boxes and castles (their own use of the word).
constexpr std::uint32_t CLIENT_BOX_KEPT_SHAPE_ACTIVE = 0x8000;
constexpr std::uint32_t CLIENT_BOX_KEPT_DISABLED = 0x20000;
constexpr std::uint32_t CLIENT_BOX_COLLISIONS_OFF = 0x40000;
constexpr std::uint32_t CLIENT_BOX_SELF_DESTRUCT = 0x80000;

// The internal message that asks a unit to remove itself and its atom.
constexpr std::uint32_t CLIENT_MSG_REMOVE_UNIT = 27;

// Labels the atom on the big map by its infobox hint and its kind code
// ('A' plus the kind index), for the bound unit; nothing without an
// infobox.
void map_label_from_infobox(atom_c& atom, logic_unit_c& unit);

// Whether the hero is busy in an interaction (battle start blocked, riding
// a platform, a delayed location switch): the core's second flags word.
bool hero_interaction_mode();

// A wandering army. While the hero is with it, the army stands turned
// toward the hero and keeps the motion it had before (saved_motion), which
// is what its save holds and what release restores.
class client_army_c final : public client_automoved_c {
public:
    explicit client_army_c(atom_c* atom);
    client_army_c();
    ~client_army_c() override;

    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    // The walking step (the end of the segment while the atom stands: its
    // logic is off), interactions unless the hero is in an interaction,
    // then removal (message 27) when the unit has no army left and its
    // traps are neither pending nor expanded.
    void update(float dt) override;

    void engage();
    void release();
    bool engaged() const { return saved_motion != nullptr; }

    std::unique_ptr<client_motion_s> saved_motion;
};

// A wandering character: walks (or stands, as armies do) and tracks its
// interactions always.
class client_npc_c final : public client_automoved_c {
public:
    explicit client_npc_c(atom_c* atom);
    client_npc_c();
    void update(float dt) override;
    // A character shown as a map icon takes its texts and map label from
    // the bound unit.
    void on_logic_unit(logic_unit_c* bound) override;
};

// A treasure box: "selfdestruct" and its own collision suspension, saved as
// "cafl".
class client_box_c : public client_c {
public:
    explicit client_box_c(atom_c* atom);
    client_box_c();

    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    void init(const servlib::storage_folder_c* definition) override;
    void set_collision_active(bool on) override;
    void load(const servlib::storage_folder_c& folder) override;
    // A unit with flag 4 (emptied) shows the box open: "empty", else
    // "finish" (the atom must be a box atom).
    void on_logic_unit(logic_unit_c* bound) override;
};

// A castle: a box's collision suspension and save.
class client_castle_c final : public client_box_c {
public:
    explicit client_castle_c(atom_c* atom);
    client_castle_c();
    // A castle has no self-destruct: only the logic shapes.
    void init(const servlib::storage_folder_c* definition) override;
    // A castle has no open look; it labels itself on the big map: by the
    // unit's own data when the unit is named or the castle has no infobox,
    // else by its infobox hint and kind code.
    void on_logic_unit(logic_unit_c* bound) override;
};

// A multistate object: its texts and map label come from the bound unit.
class client_multistate_c final : public client_c {
public:
    explicit client_multistate_c(atom_c* atom);
    client_multistate_c();
    void on_logic_unit(logic_unit_c* bound) override;
};
