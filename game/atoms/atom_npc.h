// atom_npc_c: a character on the adventure map (kind 6) whom the hero talks
// to, with its client_npc_c. It shows the "talk" cursor and the minimap mark
// its definition names, computes the relation code for its attachments from
// its first actor and its goods, may stand for itself as a map icon (then
// it updates its attachments only near the hero), keeps animating through
// its own conversation when its definition asks for chat logic, learns at
// start whether it stands on water, and can be switched offline.
#pragma once

#include <cstdint>

#include "game/atoms/atom_army.h"

// Character bits of the atom flags word.
enum : std::uint32_t {
    ATOM_NPC_MAP_ICON = 0x08000000u,     // shown as a map icon or the placeholder: stays hidden back online
    ATOM_NPC_WATER_KNOWN = 0x10000000u,  // start decided the in-water bit: a load keeps it
    ATOM_NPC_CHAT_LOGIC = 0x20000000u,   // main "chatlogic": animates through its own conversation
};

// The game UI's pause word while only a conversation pauses the game.
constexpr std::uint32_t NPC_CHAT_PAUSE = 0x20000;

class atom_npc_c final : public atom_map_actor_c {
public:
    // The n-th character made starts its checks (n mod 333) ms into a
    // 0.333 s period; the mark from main "minimap_pic_type" and
    // "minimap_pic_size".
    explicit atom_npc_c(const atom_create_params_s& params);
    ~atom_npc_c() override;

    // Every 0.333 s: the first actor's relation (4, 5); then a unit with
    // goods that cannot be fought trades (3). A relation of 3 stays.
    int get_relation() override;
    bool set_offline(bool off) override;
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    // The models take the second value (the location's unit bias).
    void set_light_params(const float v[4]) override { set_models_light_bias(v[1]); }
    void update_info() override;
    // A load keeps the in-water bit start decided.
    void load(const servlib::storage_folder_c& folder) override;
    // Nothing with flag bit 9; else "idle", the walker's start, "offline"
    // in the running game, and the water test of the passability field.
    void start(std::uint32_t start_flags) override;

    // Characters made so far (the phase counter; tests reset it).
    static std::uint32_t constructed;
};

// Fills the registry row of kind 6 ("npc").
void atom_npc_install();
