// atom_castle_c: a castle or town on the adventure map (kind 5) with its
// client_castle_c: the "attack" or "castle" cursor, the relation code of its
// attachments from its actors, goods and garrison, and the offline switch
// ("nao").
#pragma once

#include <cstdint>

#include "game/atoms/atom_animated.h"

// The castle's offline bit of the atom flags word (the dynamic atom's too).
constexpr std::uint32_t ATOM_CASTLE_OFFLINE = 0x08000000u;

class atom_castle_c final : public atom_animated_c {
public:
    // The n-th castle made starts its checks (n mod 555) ms into a 0.555 s
    // period.
    explicit atom_castle_c(const atom_create_params_s& params);
    ~atom_castle_c() override;

    // Every 0.555 s: the first three actors' relation (4, 5); then 0
    // without goods, 3 for goods that cannot be fought, else 0.
    int get_relation() override;
    // Off: a fresh castle brain, the client off, hidden, the model out of
    // collision queries, attachments reset.
    bool set_offline(bool off) override;
    bool is_offline() override { return (flags & ATOM_CASTLE_OFFLINE) != 0; }
    // "attack" for a unit with flag 32 and units in its army, else the
    // atom's cursor, else "castle".
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    void update_info() override;
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) override;
    void load(const servlib::storage_folder_c& folder) override;
    void start(std::uint32_t start_flags) override;

    double phase = 0.0;
    std::int32_t relation = 0;

    // Castles made so far (the phase counter; tests reset it).
    static std::uint32_t constructed;
};

// Fills the registry row of kind 5 ("castle").
void atom_castle_install();
