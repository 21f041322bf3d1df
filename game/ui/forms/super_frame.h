// The frame of a form: a gui_frame_c that knows its form, answers tag texts,
// pictures and the hint style from it, runs control scripts bound with
// CtlHandle, and is destroyed late: while the game UI runs, destroy only
// flags it, and the UI's deletion pass deletes flagged frames.
#pragma once

#include "engine/gui/gui_frame.h"
#include "game/core/form_processing.h"

#include <string>

namespace servlib {
class block_par_c;
}

class game_form_c::super_frame_c : public gui_frame_c {
public:
    static constexpr std::uint32_t kMarkedForDeletion = 0x1;

    // Built from the layout script, registered in front of every frame; the
    // GUI projection is rebuilt.
    super_frame_c(game_form_c* form, const char* layout_path);
    ~super_frame_c() override;

    // Nothing while flagged for deletion.
    void update(double dt) override;
    // The controls' step, then the floating objects' under the world's
    // current view and projection; nothing while flagged for deletion.
    void takt(double dt) override;

    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override;
    void resolve_tag_picture(std::string& result, const char* control_name) override;
    // The form's hint style; without a form the text only is emptied.
    void get_hint_descriptor(hint_descriptor_s& descriptor) override;
    // Event 3 never; else the control's script binding, run as
    // "<form>/<control>/<event>/<binding>" under "ctl": handled when the call
    // answered a non-empty text.
    bool handle_event(control_events_e event, const char* control_name) override;

    // {left, top, right, bottom} of every object of the frame; a frame
    // without objects answers {1e30, 1e30, -1e30, -1e30}.
    void get_bounds(float rect[4]) const;
    // Moves every object so that the rectangle's centre lands on the point.
    void center_at(const float rect[4], const float point[2]);

    // Forgets the form; deleted at once while the game UI is being
    // destroyed, else flagged (and the UI's frames-marked bit set).
    static void destroy(super_frame_c* frame);
    // Deletes every flagged form frame.
    static void delete_marked();

    game_form_c* form = nullptr;
    std::uint32_t frame_flags = 0;
};

// The layout file of a form description for the current layout variant
// (its parameter of that name, else "ui"); empty when neither is there.
std::string form_layout_file(const servlib::block_par_c* description);
