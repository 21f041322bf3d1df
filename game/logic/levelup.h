// The level-up timer record: what the game UI's level-up processor runs,
// shortly after the player confirms a level-up dialog, to show the next one.
// It pops the UI's level-up queue, deletes itself and opens the unit's next
// level-up dialog. Constructing it makes it the record the UI's level-up
// hook points at; destroying it clears every hook that points at it.
#pragma once

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/hook.h"

#include <cstdint>

class logic_unit_c;
namespace servlib {
class storage_folder_c;
}

class nlud_s final : public servlib::timer_subscriber_c {
public:
    explicit nlud_s(logic_unit_c* unit);
    ~nlud_s() override = default;
    nlud_s(const nlud_s&) = delete;
    nlud_s& operator=(const nlud_s&) = delete;

    logic_unit_c* unit() const { return unit_.get<logic_unit_c>(); }
    // Runs once, when the countdown the processor set runs out.
    void on_timer(std::uint32_t id) override;

private:
    servlib::hook_s unit_;
};

// The "level" child of a parameter folder, 0 when absent.
std::int32_t level_of_folder(const servlib::storage_folder_c* folder);
