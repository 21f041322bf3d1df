// client_spirit_c: one of the hero's spirits on the arena. It keeps the
// arena unit's turn, hit and death behaviour and adds the spirit's
// abilities (spirit attacks made from the folders of its definition's
// "spirit"), a copy of the parameters of the ability about to be used and
// the interval of its long summoning sequence. A spirit fights for side 1.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/storage/storage.h"
#include "game/arena/client_arena_actor.h"

class aa_attack_c;

// Client flag of a spirit.
enum : std::uint32_t { CLIENT_FLAG_SPIRIT = 0x10000u };

class client_spirit_c final : public client_arena_actor_c {
public:
    // The attack kind of spirit abilities lives with the attacks: they
    // install its maker. Without one a spirit has no abilities (reported).
    using attack_maker_t = std::unique_ptr<aa_attack_c> (*)(client_arena_actor_c* owner,
                                                            const servlib::storage_folder_c* folder);
    static void set_attack_maker(attack_maker_t maker);
    // Whether the attack is a spirit ability (one the maker made).
    static bool is_spirit_attack(const aa_attack_c* attack);

    explicit client_spirit_c(atom_c* atom_in);

    // The base's; the block from "slogic" (kind 14) with its
    // "long_seq_play_interval"; one spirit attack per folder of "spirit", in
    // folder order (other children skipped). A definition without "slogic"
    // or "spirit" is fatal.
    void init(const servlib::storage_folder_c* definition) override;
    // The first attack of that exact name (with select it becomes the
    // current attack); null, and no change, for an unknown name.
    using client_arena_actor_c::find_attack;
    aa_attack_c* find_attack(const char* ability, bool select);
    // The spirit data become a copy of the folder's children and flags.
    void set_data(const servlib::storage_folder_c& folder) { spirit_data.copy_from(folder); }

    servlib::storage_folder_c spirit_data;
    std::int32_t long_seq_interval = 0;
};
