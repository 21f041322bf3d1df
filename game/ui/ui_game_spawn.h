// The frame a world object's attachment shows (the "uispawn" kind): a timed
// gui frame built from a frame description script, stepped with the core's
// current camera so that its floating objects follow the world. Every such
// frame sits on one list; a frame asked to go while the game UI runs is only
// marked, and the UI's deletion pass deletes it, so a frame never disappears
// in the middle of its own step.
#pragma once

#include "engine/gui/gui_frame.h"
#include "game/ui/ui_game.h"

class UI_Game_c::spawn_ui_c : public gui_frame_c {
public:
    static constexpr std::uint32_t kMarkedForDeletion = 0x1;

    // Built from the description script, on the list of frames, counting its
    // lifetime (seconds) down from now on.
    spawn_ui_c(const char* description, float lifetime);
    ~spawn_ui_c() override;

    // Nothing once marked.
    void update(double dt) override;
    // The controls' step and the lifetime, then the floating objects' under
    // the core's camera (view, world, projection); nothing once marked.
    void takt(double dt) override;
    // The lifetime ran out: the frame goes (destroy).
    void on_lifetime_expired() override;

    // While the game UI is being destroyed (or there is none): deleted at
    // once. Otherwise marked, taken off the screen, and the UI's
    // frames-marked bit set.
    void destroy();

    // Deletes every marked spawn frame.
    static void delete_marked();
    // Deletes every spawn frame, marked or not (the UI's end).
    static void delete_all();

    // The spawn frames, oldest first.
    static spawn_ui_c* first() { return head_; }
    spawn_ui_c* next_spawn() const { return next_; }

    std::uint32_t spawn_flags = 0;

private:
    static spawn_ui_c* head_;
    static spawn_ui_c* tail_;
    spawn_ui_c* next_ = nullptr;
    spawn_ui_c* previous_ = nullptr;
};
