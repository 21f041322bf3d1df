// The run-animation-sequence brain of a battle unit: it plays the steps of
// an animation sequence in order, one per ended animation, and between them
// turns and moves the unit from cell to cell as each ended step asks (a
// death step lets the unit die). The arena's sequence move event gives it to
// the unit's client; the board and the unit are reached through the arena
// port. It keeps a battle damage record waiting while it lives.
//
// (Other places call link_damage_record wait_for_event.)
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/brain.h"

#include <cstdint>
#include <memory>

class brain_run_anim_seq_c final : public brain_c {
public:
    // Brain flag: the atom is not a battle piece.
    static constexpr std::uint32_t kNotPiece = 8;
    // Step option bits.
    static constexpr std::uint32_t kMoveModeShift = 8;
    static constexpr std::uint32_t kTakeAngle = 0x800;
    static constexpr std::uint32_t kPlaceOnCell = 0x1000;
    static constexpr std::uint32_t kDeathStep = 0x2000;
    static constexpr std::uint32_t kRefresh = 0x4000;
    // Seconds a linked damage record waits for the sequence.
    static constexpr float kDamageWait = 5.0f;

    explicit brain_run_anim_seq_c(std::unique_ptr<anim_sequence_s> sequence = nullptr);
    // Gives the record's wait back while it exists; frees the sequence.
    ~brain_run_anim_seq_c() override;

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s&) override {}
    // Logs "no savegame: brain_run_anim_seq_c" and writes nothing.
    std::unique_ptr<servlib::storage_folder_c> save() override;

    // The damage record waits kDamageWait seconds more for each of its times
    // (held by hook; a record already linked gives its wait back first).
    void link_damage_record(servlib::hook_target_c* record);

    const anim_sequence_s* sequence() const { return sequence_.get(); }
    std::int32_t step_index() const { return index_; }

private:
    void run();
    // The ended step's turn and move; false when the unit's dead operation
    // gave its client another head brain (this brain may be gone).
    bool finish_step(const anim_step_s& step, bool* placed);
    void start_next_step(bool placed);

    std::unique_ptr<anim_sequence_s> sequence_;
    std::int32_t index_ = -1;
    servlib::hook_s damage_;
};

// Installs the factory row of the run-sequence brain (a rebuilt one has no
// sequence).
void brain_run_anim_seq_install();
