/*
 * Spawn frames link themselves into an intrusive static list when built and unlink themselves when
 * deleted, so the list needs no separate bookkeeping. destroy() normally only marks a frame;
 * update() and takt() test that mark before stepping, and delete_marked() frees the marked ones
 * later. delete_all() empties the list regardless of marks.
 */
#include "game/ui/ui_game_spawn.h"

#include "game/core/module_core.h"

#include <cstring>

UI_Game_c::spawn_ui_c* UI_Game_c::spawn_ui_c::head_ = nullptr;
UI_Game_c::spawn_ui_c* UI_Game_c::spawn_ui_c::tail_ = nullptr;

UI_Game_c::spawn_ui_c::spawn_ui_c(const char* description, float lifetime)
    : gui_frame_c(description, lifetime, true) {
    previous_ = tail_;
    if (tail_ != nullptr)
        tail_->next_ = this;
    else
        head_ = this;
    tail_ = this;
}

UI_Game_c::spawn_ui_c::~spawn_ui_c() {
    // A missing neighbour means this frame is a list end, so head_ or tail_ moves instead.
    // Deleting the last frame leaves both null.
    if (previous_ != nullptr)
        previous_->next_ = next_;
    else
        head_ = next_;
    if (next_ != nullptr)
        next_->previous_ = previous_;
    else
        tail_ = previous_;
}

void UI_Game_c::spawn_ui_c::update(double dt) {
    if ((spawn_flags & kMarkedForDeletion) != 0) return;
    gui_frame_c::update(dt);
}

void UI_Game_c::spawn_ui_c::takt(double dt) {
    if ((spawn_flags & kMarkedForDeletion) != 0) return;
    update_objects(static_cast<float>(dt), 0);
    // The lifetime may have marked the frame: its objects stay as they are.
    if ((spawn_flags & kMarkedForDeletion) != 0) return;
    // Three 4x4 matrices back to back, at offsets 0, 16 and 32; they stay zero without a core.
    float camera[48] = {};
    if (g_core != nullptr) {
        std::memcpy(camera, g_core->camera.view, sizeof(float) * 16);
        std::memcpy(camera + 16, g_core->camera.world, sizeof(float) * 16);
        std::memcpy(camera + 32, g_core->camera.projection, sizeof(float) * 16);
    }
    update_gui_objects(dt, camera);
}

void UI_Game_c::spawn_ui_c::on_lifetime_expired() { destroy(); }

void UI_Game_c::spawn_ui_c::destroy() {
    if ((spawn_flags & kMarkedForDeletion) != 0) return;
    game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
    if (ui != nullptr && (ui->flags() & UI_Game_c::kDestroying) != 0) {
        // No member may be touched after this, hence the immediate return.
        delete this;
        return;
    }
    // Marked even without a UI: the request may come from the frame's own
    // step, which must not lose its frame.
    spawn_flags |= kMarkedForDeletion;
    set_flags(0);  // neither drawn nor given input any more
    if (ui != nullptr) ui->set_flag_bits(UI_Game_c::kFramesMarked, true);
}

void UI_Game_c::spawn_ui_c::delete_marked() {
    for (spawn_ui_c* f = head_; f != nullptr;) {
        // Read before the delete, which frees f together with its link.
        spawn_ui_c* const next = f->next_;
        if ((f->spawn_flags & kMarkedForDeletion) != 0) delete f;
        f = next;
    }
}

// The destructor advances head_, which is what ends the loop.
void UI_Game_c::spawn_ui_c::delete_all() {
    while (head_ != nullptr) delete head_;
}
