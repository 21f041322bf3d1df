// atom_multistate_c (kind 7, "multistate"): an animated atom that owns a
// set of component atoms and switches between named states. The
// definition's "multistate" folder names the components ("components"/"0",
// "1", ...: atom record names) and the states ("states"/<state>/"in" and
// "out"): a state's "in" actions run whenever the atom takes that state,
// loading included; its "out" actions run first, only on a real switch.
// Actions: "animate" (an animation, not while loading), "ground" (a new
// collision shape text), "colmesh" (mesh collision on or off), "var" ("name,
// value": the logic unit's variable).
//
// Components live in the same location, follow this atom's transform and
// are removed with it. "k,animation" plays on component k; "k,animation,
// mode" also stores the mode as a dynamic component's "dyal".
//
// Record: the animated keys, "mss" (the state), "msa" (one child per
// component: its own record) and, while offline, "nao".
//
// (Other places call switch_state set_state.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/atoms/atom_animated.h"

constexpr std::uint32_t ATOM_KIND_MULTISTATE = 7;
constexpr std::uint32_t ATOM_MULTISTATE_OFFLINE = 0x08000000u;
// Components that are multistate atoms themselves are made this deep at most.
constexpr std::int32_t MULTISTATE_NESTING_LIMIT = 8;

class atom_multistate_c final : public atom_animated_c {
public:
    explicit atom_multistate_c(const atom_create_params_s& params);
    // Living components leave the location with it (not while the location
    // is torn down).
    ~atom_multistate_c() override;

    void set_transform_matrix(const float m[16]) override;
    void refresh_in_world() override;
    bool set_offline(bool off) override;
    bool is_offline() override { return (flags & ATOM_MULTISTATE_OFFLINE) != 0; }
    servlib::str_c get_cursor_name() override;
    // Nothing while offline; mutators, attachments when drawn, the clipper,
    // the animation step, then (full, not removed) the client.
    void takt(float dt, bool full) override;
    void update_info() override {}
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) override;
    void load(const servlib::storage_folder_c& folder) override;
    void start(std::uint32_t start_flags) override;
    bool play_animation(const char* name, bool keep_if_same, bool option) override;
    void set_state(const char* state, bool loading) override { switch_state(state, loading); }

    // "out" of the new state (a real switch while a state is current), the
    // name, then "in" (no "animate" while loading). An unknown state is
    // reported and runs nothing; its name is taken all the same.
    void switch_state(const char* state, bool loading);
    // The state's "in" or "out" folder, or null (an unknown state reported).
    const servlib::storage_folder_c* find_state_actions(const char* state, const char* which) const;

    const servlib::str_c& state() const { return state_; }
    std::uint32_t component_count() const { return static_cast<std::uint32_t>(components_.size()); }
    // The living atom of component i, or null.
    atom_c* component(std::uint32_t index) const;

private:
    // The state's folder (reported when missing).
    const servlib::storage_folder_c* state_folder(const char* state) const;
    void run_actions(const servlib::storage_folder_c* actions, bool loading);
    void make_components(std::uint32_t start_flags);
    void mesh_collision(bool on);

    std::vector<std::unique_ptr<servlib::hook_s>> components_;
    servlib::str_c state_;
};

// Fills the registry row of kind 7.
void atom_multistate_install();
