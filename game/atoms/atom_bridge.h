// atom_bridge_c: a passable structure on the adventure map (kind 11)
// without a client, drawn through the "bridge" mesh class. Its only state is
// whether it is offline: an offline bridge is hidden and its collision shape
// is off the landscape's shape registry. The offline state comes from the
// definition's "offline" at every start; a load restores nothing.
#pragma once

#include <cstdint>

#include "game/atoms/atom_animated.h"

class atom_bridge_c final : public atom_animated_c {
public:
    explicit atom_bridge_c(const atom_create_params_s& params);
    ~atom_bridge_c() override;

    bool set_offline(bool off) override;
    bool is_offline() override { return offline; }
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    void update_info() override {}
    // Nothing: a loaded bridge keeps what its definition and start give it.
    void load(const servlib::storage_folder_c&) override {}
    // main "offline" (a non-zero integer, or a text read as a truth word)
    // applied even when unchanged, "idle", the attach-point reason.
    void start(std::uint32_t start_flags) override;

    bool offline = false;

private:
    void apply_offline(bool off);
};

// Fills the registry row of kind 11 ("bridge").
void atom_bridge_install();
