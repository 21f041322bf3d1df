// What the game cameras ask of the game: the game UI and its screens, the
// game.ini camera options, the hero and what carries it, the collision
// world, the arena board's axes, the current location's atoms and the
// battle screen. The default reads the core module, its ports and the
// world classes (the forms through the core's game-UI port: the active
// form and its blocking chain, the map screen's flag word); a game UI shell
// that knows more of its forms than that port tells installs its own, and
// tests install theirs.
#pragma once

#include <cstdint>

class atom_c;
class game_ui_port_c;

// The game.ini options the cameras read.
struct camera_options_s {
    std::int32_t AutoCamera = 2;
    float map_camera_sens_x = 0.2f;
    float map_camera_sens_y = 0.2f;
    float map_camera_wheel_sens = 1.0f;
    float map_camera_dist_sens = 2.0f;
    float arena_camera_sens_x = 0.2f;
    float arena_camera_sens_y = 0.2f;
    float arena_camera_wheel_sens = 1.0f;
    bool cl_uncam = false;
};

class camera_facts_c {
public:
    virtual ~camera_facts_c() = default;
    // The game UI while one exists, else null.
    virtual game_ui_port_c* game_ui();
    // Clears the action-camera mark (the never-dim bit) of every atom of
    // the current location; nothing without one.
    virtual void clear_action_camera_marks();
    // The battle screen refreshes its flying damage texts (nothing without
    // an arena form).
    virtual void emit_flying_texts();

    // ---- the game UI (each answer is "no" without a game UI) ----------------------
    virtual camera_options_s options();
    // The UI takes no input: its lock counter is positive or a cut-scene plays.
    virtual bool input_locked();
    // A form of the game UI's input walk has another form take input
    // instead of it (the port's has_blocking_form).
    virtual bool has_blocking_form();
    // One of the open forms, from the active one down its blocking chain,
    // was opened with a description name beginning with "buy_from".
    virtual bool buy_form_open();
    // The building screen is open with its camera lock (0x100 of its
    // form-state word, which town mode sets).
    virtual bool building_camera_locked();
    // The adventure-map screen exists; its automatic-camera request (flag
    // 0x8000) is set; clearing it.
    virtual bool map_form_exists();
    virtual bool auto_camera_requested();
    virtual void clear_auto_camera();
    // The radius of the sphere the hero camera's eye must keep free.
    virtual float camera_eye_radius();
    // The battle screen is the active form.
    virtual bool arena_form_active();

    // ---- the world --------------------------------------------------------------------
    // The heading and the speed of what carries the hero (its boat while it
    // sits in one, else its own walking client); false when there is
    // nothing to follow this frame. A hero client of another class is fatal.
    virtual bool hero_mover(float& heading, float& speed);
    // Whether a sphere at the eye collides with the scene (the core's three
    // collision class words, every part but transparent and landscape).
    virtual bool eye_collides(const float eye[4], float radius);
    // The current location's board axes (world-to-board and board-to-world
    // 2x2 rows); false without a current location. A current location that
    // is not an arena is fatal.
    virtual bool board_axes(float world_to_board[4], float board_to_world[4]);

    // ---- the action cameras -------------------------------------------------------------
    // The current arena's layout id; false when the current location is no
    // arena. An arena-flagged location of another class is fatal.
    virtual bool arena_layout(std::int32_t& shape);
    // An atom's battle side: 0 the player's, 1 the computer's, 2 neutral
    // (also every atom that is no battle unit).
    virtual std::int32_t battle_side(atom_c* atom);
    virtual const char* atom_name(atom_c* atom);
    // The atom's world position and world matrix (rows).
    virtual void atom_frame(atom_c* atom, float position[4], float matrix[16]);
    // Sets the atom's action-camera mark (the never-dim bit).
    virtual void mark_action_camera(atom_c* atom);
};

camera_facts_c& camera_facts();
// The installer keeps ownership; null restores the default.
void set_camera_facts(camera_facts_c* facts);
