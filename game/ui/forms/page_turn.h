// The page turn both books play: the leaving and arriving pages are drawn
// into a square texture that a 3D page sheet carries while its animation
// plays once; the arriving page's controls wait switched off (or hidden)
// under the sheet and come back when it lands, the turned-away controls go
// then. One forward sheet and one back sheet ("pages_ab.cms",
// "pages_ab_back.cms", animation "pages_ab.bsa") at the layout's
// "page_pos"; the two books differ only in the page background and in how
// the arriving controls wait (page_turn_style_s).
//
// The control lists belong to the book's processor: the turn keeps
// pointers to two of them while it runs and holds the processor by hook, so
// a processor gone mid-turn leaves nothing to touch.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_frame_c;
class gui_frameobject_c;
class RenderTarget_c;
struct gui_mesh_view_s;
struct RenderMode_t;

namespace platform {
struct D3DXMATRIX;
}

struct page_turn_style_s {
    // The picture under both pages of the texture.
    const char* background = "book_bg4.png";
    // true: arriving controls wait at alpha 0 and disabled (their disable
    // operation), coming back at alpha 255 enabled; false: hidden, then shown.
    bool switch_off_arriving = false;
};

class page_turn_c {
public:
    using control_list = std::vector<gui_frameobject_c*>;

    static constexpr const char* kForwardMesh = "pages_ab.cms";
    static constexpr const char* kBackMesh = "pages_ab_back.cms";
    static constexpr const char* kAnimation = "pages_ab.bsa";
    static constexpr float kFrameRate = 30.0f;
    // Where the page canvas puts a page's "bg" corner.
    static constexpr float kCanvasX = -71.0f;
    static constexpr float kCanvasY = 303.0f;
    static constexpr std::int32_t kCanvasSize = 1024;

    explicit page_turn_c(const page_turn_style_s& style);
    ~page_turn_c();
    page_turn_c(const page_turn_c&) = delete;
    page_turn_c& operator=(const page_turn_c&) = delete;

    // Makes both sheets at the point (x, y) of the GUI space.
    void create_sheets(float x, float y);

    // Draws the pages into the texture and starts the sheet of the
    // direction (1 forward, 0 back) from the core clock now. `owner` is the
    // processor holding the lists. Forward: the old right page is lifted,
    // the new left page arrives and the old left page goes at the end; back
    // the mirror. The other new page stays as it is.
    void start(std::int32_t direction, gui_frame_c* frame, servlib::hook_target_c* owner, control_list& new_left,
               control_list& new_right, control_list& old_left, control_list& old_right);
    // One update: the sheet holds its first frame for two updates after a
    // start, then follows the core clock. True when a turn ended here (the
    // arriving controls are back and the leaving ones deleted); a turn whose
    // sheet has no mesh or animation ends at its first update.
    bool update(gui_frame_c* frame);

    // -1 while no turn runs, else its direction.
    std::int32_t direction() const { return direction_; }
    // Marks a turn as running without drawing (the processor's own
    // bookkeeping before it starts one); -1 clears it.
    void set_direction(std::int32_t direction) { direction_ = direction; }
    std::int32_t hold() const { return hold_; }
    double start_time() const { return start_time_; }
    gui_mesh_view_s* sheet(std::int32_t direction) const;
    RenderTarget_c* texture() const { return texture_; }

    // The texture's edge for a "bookquality": 32 << q with q clamped to 0..5.
    static std::int32_t texture_edge(std::int32_t quality);
    // The sheet's projection for the video mode and the GUI size: the box
    // -1..1 scaled to the view's share of the back buffer and the GUI's
    // aspect, shifted for a back buffer taller than the view. A mode of
    // zero sizes counts as ratio 1 without shift.
    static void sheet_projection(platform::D3DXMATRIX& out, const RenderMode_t* mode, float gui_width,
                                 float gui_height);

private:
    void draw_pages(gui_frame_c* frame, control_list& lifted, control_list& arriving);
    void finish(gui_frame_c* frame);

    page_turn_style_s style_;
    std::unique_ptr<gui_mesh_view_s> forward_;
    std::unique_ptr<gui_mesh_view_s> back_;
    RenderTarget_c* texture_ = nullptr;
    std::int32_t direction_ = -1;
    std::int32_t hold_ = 0;
    double start_time_ = 0.0;
    // The time the sheet was last drawn at.
    double sheet_time_ = 0.0;
    servlib::hook_s owner_;
    control_list* show_at_end_ = nullptr;
    control_list* delete_at_end_ = nullptr;
};

class game_form_generic_c;
class game_form_c;

// What the two book screens share besides the turn.
namespace book_form {
// The activation: state 1 activates the frame; 1 and 3 pause the game
// (pause bit 1); then every state as any form (pointer over, cursor).
void activate(game_form_generic_c& form, std::int32_t state);
// Whether Shift, Ctrl or Alt is held.
bool modifier_held();
// Shift or Ctrl pressed or released: the processor hears event 1 with no
// control, then the frame's hover pass runs twice so hints that depend on
// a held modifier change.
void modifier_changed(game_form_c& form);
// The sheets' point in the GUI's space: "page_pos" of the layout where the
// frame stands, else the frame's origin (reported once per form kind:
// `reported` is the caller's flag).
void sheet_point(gui_frame_c* frame, float& x, float& y, bool& reported);
}  // namespace book_form
