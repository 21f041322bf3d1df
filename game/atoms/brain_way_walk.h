// brain_map_actor_way_walk_c: makes a walking map object roam a named way
// of its map (a graph of nodes with reach circles, chase circles, chances,
// events, scenarios and one-way links). Each leg is a follow-path brain
// pushed above this one; at a node it posts the node's custom events, may
// turn, run the node's scenario or jump to a named node, then picks the next
// node, preferring nodes visited less. Without a way it goes back to its
// base point and idles there; when no node can be reached it wanders round
// its position. It tells the logic unit when the client enters or leaves a
// chase circle of the way.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/brain.h"
#include "game/location/path_graph.h"

class brain_map_actor_way_walk_c final : public brain_c, public servlib::hook_target_c {
public:
    static constexpr std::uint32_t kSettingUp = 8;
    static constexpr std::uint32_t kWaiting = 16;
    static constexpr std::uint32_t kScenarioStarted = 32;
    static constexpr std::uint32_t kReturning = 64;
    static constexpr std::uint32_t kAtBase = 128;
    static constexpr std::uint32_t kChooseAgain = 0x100;
    static constexpr std::uint32_t kSuspended = 0x200;
    static constexpr std::uint32_t kDeliveringReach = 0x400;

    // Chase states besides a node index.
    static constexpr std::int32_t kChaseOutside = -1;
    static constexpr std::int32_t kChaseUnknown = -2;
    static constexpr std::int32_t kChaseNoCircles = -3;

    // way: the way's name, or "$" and the name of a variable of the
    // client's logic unit that holds it.
    explicit brain_map_actor_way_walk_c(const char* way = "");

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s& msg) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() override;

    // The node whose chase circle holds (x, z) (the first in order), -1 when
    // none does, -3 when a node has no chase circle or there are no nodes.
    std::int32_t chase_node(float x, float z) const;
    // Finishes the walking brains left below this one (a loaded chain, a
    // new start) and removes them from the client at once.
    void reset_chain_below();
    // The reach notice: event 4 while waiting, else a wander.
    void deliver_reach();
    // After an arrival: the one link, or among several (the previous node
    // left out) one drawn by the weights 1 / (visits + 1); previous takes
    // current. Nothing without links or candidates.
    void pick_next();

    servlib::str_c way;
    path_graph_c nodes;
    std::uint32_t awaited = 0xFFFFFFFFu;
    std::int32_t previous = -1;
    std::int32_t current = -1;
    std::int32_t chase = kChaseUnknown;
    float target[2] = {0.0f, 0.0f};

private:
    void choose();
    void load_way();
    bool go_to_node(std::int32_t index);
    bool reach_test();
    // Pushes a follow-path leg to (x, z); true while it walks (awaited is
    // then its serial), false when it finished at once or was refused.
    bool push_leg(float x, float z, float y);
    void wander();
    void idle_script();
    // 0 nothing special, 1 jumped to the named node, 2 a scenario took over.
    int arrive();
    int leave_roll(const path_node_s& node);
    void end_animation();
    void chase_update();
    void post(std::uint32_t message, std::int32_t code);
};

// Fills the factory row of the way-walk brain.
void brain_way_walk_install();
