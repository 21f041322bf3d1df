// What the game cameras ask of the game: the game UI, the current
// location's atoms and the battle screen. The default reads the core module
// and its ports; tests install their own.
#pragma once

class game_ui_port_c;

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
};

camera_facts_c& camera_facts();
// The installer keeps ownership; null restores the default.
void set_camera_facts(camera_facts_c* facts);
