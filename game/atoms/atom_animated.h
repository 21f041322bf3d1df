// atom_animated_c: the base of every atom kind with skinned, animated
// models (all kinds but static, land and hollow). It loads the models its
// definition names ("model": one text, or a folder of texts), keeps one of
// them current, plays named animations through the atom's animation
// descriptions (cached by the core), fires the frame events of the playing
// animation, loops "idle" (and "flight" for a flying hero), plays
// "wateridle" for "idle" in water, tilts the model to follow the landscape,
// and records the playing ("an") and the finished ("eff") animation in the
// atom record.
//
// Kinds override on_animation_end, takt and start to drive their own
// animations; every kind's takt calls step_animation. Animation sequences
// feed prepared steps into play_prepared.
//
// (Other places call play_prepared play_step, select_model set_model,
// step_animation update_animation, end_animation anim_end.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/atoms/anim_frame_event.h"
#include "game/atoms/atom.h"

class atom_engine_animmesh_c;
class MeshInstance_c;
struct anim_options_s;
struct anim_sequence_s;
struct anim_step_s;

class atom_animated_c : public atom_c {
public:
    // character: the army, hero and NPC kinds (their models load their
    // textures in the character category).
    atom_animated_c(const atom_create_params_s& params, bool character);
    ~atom_animated_c() override;

    // ---- atom_c, on the current model (nothing, 0 or null without one) ------------
    // No debug drawing of collision meshes exists yet.
    // The current model's collision mesh (debug drawing).
    void draw_colmesh() override;
    void get_position(float out[4]) const override;
    void* add_effect(const char* name) override;
    const float* get_locator_matrix(int index) override;
    void update_palette() override;
    bool is_animated() override;
    void add_to_world(void* world) override;
    void remove_from_world(void* world) override;
    // Tilts the matrix along the landscape for sloping atoms and the hero in
    // the running game; "no mesh in atom animated" without a model.
    void set_transform_matrix(const float m[16]) override;
    void get_bbox(float out[8]) override;
    void update_view(float x, float y, float z) override;
    void refresh_in_world() override;
    const float* get_matrix() override;
    int get_alpha() override;
    void set_alpha(float alpha) override;
    // The current model's opacity factor (its fade), apart from the alpha
    // the mutators drive; nothing without a current model.
    void set_transparency(float value);
    // That factor read back: 1.0 without a current model.
    float get_transparency() const;
    std::uint32_t get_color() override;
    void set_color(std::uint32_t color) override;
    void update_attachments() override;
    // The fourth value (the location's other bias) becomes the mip bias of
    // every model's mesh instance.
    void set_light_params(const float v[4]) override;
    // The base record, then "an" (playing) and "eff" (finished).
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags) override;
    void load(const servlib::storage_folder_c& folder) override;
    Animation_c* current_animation() override;

    // ---- added kind interface -------------------------------------------------------------
    // Plays one prepared step of a sequence (the step gives up its
    // animation instance and its events).
    virtual void play_prepared(anim_step_s& step);
    // Plays the atom's animation of that name; keep_if_same leaves a playing
    // animation of the same name going. False without a location, without
    // such an animation (the current one is then dropped) or when its model
    // cannot take it. option: the fast choice.
    bool play_animation(const char* name, bool keep_if_same, bool option) override;
    // The animation playing now ("" when none).
    const char* animation_name() const override { return animation_.c_str(); }
    // The kind's reaction to the end of an animation; true when handled.
    virtual bool on_animation_end() { return false; }

    // ---- per frame --------------------------------------------------------------------------
    // Advances the current model's animation by the core's frame time and
    // fires due events; at the end: held asks on_animation_end, then the
    // client's brain (event 0), else plays "idle"; not held restarts a
    // looping animation ("idle", "flight" of a flying hero) unless the game
    // UI is in a blocking mode. True when an animation ended in this step;
    // false without a model.
    bool step_animation(bool held);
    // Fires every event not yet fired whose time (in frames) is not after
    // time.
    void fire_events(float time);

    // ---- models and playback ---------------------------------------------------------------
    // Makes the model current (taking over its place in the world and its
    // matrix) and hands it the animation instance, which it owns from then
    // on (released when the model is null or cannot take it: false).
    bool select_model(std::int32_t index, Animation_c* animation);
    // Marks the animation finished and drops the animation reason.
    void end_animation();
    // Passes two playback settings to the current model's animation: the
    // hold (mode non-zero holds it, 0 releases it) and its time.
    void set_playback(std::uint8_t mode, float value);
    // The events of the "animations" folder's companion "@" + animation
    // into events (the animation descriptions load theirs this way).
    static void load_events(const servlib::storage_folder_c& animations, anim_frame_event_list_c& events,
                            const char* animation);
    void play_click_animation() { play_animation("click", false, false); }
    void anim_jump_to_end();
    void anim_random_frame();

    // ---- sequences -------------------------------------------------------------------------
    // A new empty sequence; the caller owns it until a run-sequence brain
    // takes it.
    static std::unique_ptr<anim_sequence_s> aseq_create();
    // The steps of this atom's animation (two for a twofold one, each with
    // half the turn); false, nothing added, without such an animation — a
    // linked step (bit 13) then leaves a placeholder step.
    bool aseq_add_animation(anim_sequence_s& sequence, const char* name, const anim_options_s& options);
    // Turn steps between two hexagon directions (0..5), the short way:
    // "clock"/"contra", "clock2"/"contra2" (else two singles), "slew"
    // (else three singles, the way drawn from the core's generator).
    void aseq_turn(anim_sequence_s& sequence, std::int32_t from, std::int32_t to);
    // Aligns the heading with its board direction (more than a degree off:
    // a fine "clock"/"contra"), then turns to the direction.
    void aseq_turn_to_angle(anim_sequence_s& sequence, float heading, std::int32_t to);
    // Turns to the direction plus a fine offset, plays the action (bit 0 of
    // flags: linked) and, with flags 0, undoes the fine turn; the final
    // heading.
    float aseq_turn_and_act(anim_sequence_s& sequence, std::int32_t from, std::int32_t to, float offset,
                            const char* action, std::uint8_t flags);
    // Seconds, by the steps' frame ranges and rates (steps without
    // animation count nothing).
    static float aseq_length(const anim_sequence_s& sequence);
    // Seconds from the start to the step's last event of that label (a later
    // step with it wins); 0 when none has it.
    static float aseq_event_time(const anim_sequence_s& sequence, const char* label);
    // Seconds at a frame position (each step counting last - first + 1
    // frames); -1 past the end.
    static float aseq_time_at_frame(const anim_sequence_s& sequence, float position);
    // The times (seconds into each sequence) of the first shared labelled
    // event: the attacker's steps and their events in order, each looked up
    // in the target's steps; 0 and 0 without one. Started at 0 and at
    // attacker - target, the two events coincide at the attacker's time.
    static void sync_attack_times(const anim_sequence_s& attacker, const anim_sequence_s& target,
                                  float& attacker_delay, float& target_delay);

    // ---- state -----------------------------------------------------------------------------
    std::int32_t model_count() const { return static_cast<std::int32_t>(models_.size()); }
    atom_engine_animmesh_c* model(std::int32_t index) const;
    atom_engine_animmesh_c* current() const { return model(current_model_); }
    std::int32_t current_model() const { return current_model_; }
    MeshInstance_c* current_instance() const;
    const servlib::str_c& animation() const { return animation_; }
    const servlib::str_c& final_pose() const { return final_pose_; }
    const servlib::str_c& variant() const { return variant_; }
    const servlib::str_c& clipper() const { return clipper_; }
    // The description's choice; 0xFFFFFFFF before the first (a sequence's
    // state word).
    std::uint32_t variant_index() const { return variant_index_; }
    const anim_frame_event_list_c& events() const { return events_; }
    std::uint32_t next_event() const { return next_event_; }

    // main "colmesh" for the model loader: "1" the model's own collision
    // mesh (null), absent or "0" none (""), any other text that collision
    // mesh (kept in holder).
    const char* collision_choice(servlib::str_c& holder) const;
    // What the constructor writes back for allow_placeholder: "mapicon" is
    // 1, or the placeholder model stands in for models that did not load.
    bool placeholder() const { return placeholder_; }

protected:
    // What the battle units (chess pieces, pawns) share: the current model's
    // world matrix as their marker matrix (false without one), and the
    // start of their takt: the mutators when there are any, the
    // attachments, the mesh clipper, the animation step with held; false
    // when the atom was removed meanwhile.
    bool marker_from_model(float out[16]);
    bool step_battle_unit(bool held);
    // Their construction: the client's receiver name (main "receiver",
    // "undef" when absent), and main "blend" as the opacity in the running
    // game.
    servlib::str_c receiver_name() const;
    void blend_in_game();
    // Every model's mesh instance takes the detail bias as its mip bias
    // (the hero, army, character and chess-piece atoms pass the unit bias).
    void set_models_light_bias(float bias);
    // A new animation: its clipper name sets up that clipper, none detaches
    // the atom's; an attached clipper is told the animation.
    void follow_clipper(const char* animation);
    // In water, "wateridle" for "idle" when the atom has it.
    const char* water_name(const char* name) const;

    anim_frame_event_list_c events_;
    std::uint32_t next_event_ = 0;
    std::vector<atom_engine_animmesh_c*> models_;  // one reference each; null entries allowed
    std::int32_t current_model_ = 0;
    servlib::str_c final_pose_;
    servlib::str_c animation_;
    servlib::str_c variant_;
    std::uint32_t variant_index_ = 0xFFFFFFFFu;
    // The mesh clipper the description named (set up from the definition's
    // "clippers" when an animation starts).
    servlib::str_c clipper_;

private:
    void load_models(const atom_create_params_s& params, const servlib::storage_folder_c* main, bool character);
    // Hands the animation instance to a model; false (instance released)
    // when the model holds its animation or cannot take this one.
    static bool give_animation(atom_engine_animmesh_c& target, Animation_c* animation);
    // d whole hexagon steps; heading (when given) follows them; allow_slew:
    // a half turn may be one "slew".
    void aseq_turn_steps(anim_sequence_s& sequence, std::int32_t d, float* heading, bool allow_slew);
    bool placeholder_ = false;
    // Without a model the atom still keeps its place (its client walks on
    // it): the last matrix set, reported once.
    float modelless_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool modelless_reported_ = false;
};
