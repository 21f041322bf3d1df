// SEND_FOR_HERO (logic_action_send_for_hero_c): the hero walks (or sails)
// to the map object that owns the trap, so that the object's interaction
// happens when the hero arrives. The destination is the object's unit
// position, its collision shape on a logic layer, or a point a boat can
// reach; the hero's client (its boat while aboard) is marked as sent and
// linked to the object as its puppet target, and a follow-path command
// starts. When the hero touches the object already, the arrival is told at
// once with a logic event.
#pragma once

#include "game/scenario/logic_action.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>

class logic_action_send_for_hero_c final : public logic_action_c {
public:
    enum center_e : std::int32_t { kShape = 0, kShapeFollow = 1, kUnitPosition = 2, kBoatInteraction = 3 };
    // The mover's state bits this action sets.
    static constexpr std::uint32_t kSent = 0x1;
    static constexpr std::uint32_t kFollow = 0x2;
    static constexpr std::uint32_t kScenarioText = 0x4;
    static constexpr std::uint32_t kBoatApproach = 0x8;
    // Below this distance on the map plane a touching boat interaction
    // counts as arrived.
    static constexpr float kArrivalDistance = 3.14159265f;
    // How far from the object a boat's landing point may lie.
    static constexpr float kBoatPointRadius = 3.0f;

    logic_action_send_for_hero_c() : logic_action_c(kind_send_for_hero) {}
    void execute(la_execute_params_s& params) override;
    // "center", "layer" (ints), "scn" (text); absent: 0 and empty.
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t scn;
    std::int32_t layer = 0;
    std::int32_t center = kShape;
};

void register_send_for_hero_action();
