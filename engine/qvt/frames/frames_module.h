// The frames module: the frame layer's global state. It registers the
// Frame_* console commands that description scripts are written in, keeps
// the frame and object under construction while a script runs, creates
// objects by kind name through a replaceable factory, keeps the screen size
// in pixels and the frame projection, and keeps the object tooltips that
// "ui_object_tooltips.csv" fills. Once per tick update_all_frames gives every
// registered frame its input pass front to back, runs the tooltip and hint
// timers, and draws every frame back to front.
#pragma once

#include "engine/qvt/frames/frame.h"
#include "engine/qvt/kernel/module.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>
#include <memory>

// What the frames module asks of an installed cursor manager
// (FrameCursorManager_c, frame_cursor.h).
class Warehouse_c;

class FrameCursorHooks_c {
public:
    virtual void set_over_clickable(bool on) = 0;
    virtual void draw(double dt) = 0;
    virtual void end_carry() = 0;

protected:
    ~FrameCursorHooks_c() = default;
};

struct FrameTooltip_s {
    static constexpr std::uint32_t kNameLimit = 127;
    static constexpr std::uint32_t kTextLimit = 1023;

    char name[kNameLimit + 1] = {};
    std::unique_ptr<char[]> text;  // null when none
    double delay = 0.0;

    const char* get_name() const { return name; }
    const char* get_text() const { return text.get(); }
    double get_delay() const { return delay; }
};

using FrameObjectFactory_t = FrameObject_c* (*)(const char* kind_name);

class ModuleFrames_c : public Module_c {
public:
    ModuleFrames_c();
    ~ModuleFrames_c() override;
    static ModuleFrames_c* get();

    // Registers the Frame_* commands, follows video-mode changes and the
    // tooltip file, builds the projections.
    bool Initialize() override;
    // Deletes the registered frames and the tooltips.
    void Shutdown() override;
    Module_c* const* Dependencies() override;

    // The screen size: the windowed client area (through the view-size hook)
    // or the full-screen mode's size.
    void refresh_screen_size();
    std::int32_t screen_width() const { return screen_w_; }
    std::int32_t screen_height() const { return screen_h_; }

    FramePoint_s normalized_point(std::int32_t px, std::int32_t py) const;
    void pixel_point(float nx, float ny, std::int32_t& px, std::int32_t& py) const;
    FrameRect_s normalized_rect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const;
    void pixel_rect(const FrameRect_s& r, std::int32_t out[4]) const;
    platform::D3DXVECTOR4 project_point(float x, float y, float z) const;
    platform::D3DXVECTOR4 unproject_point(float x, float y, float z) const;
    FrameRect_s project_rect(const FrameRect_s& r) const;
    const platform::D3DXMATRIX& projection() const { return projection_; }
    const platform::D3DXMATRIX& perspective_mesh_projection() const { return mesh_perspective_; }
    const platform::D3DXMATRIX& ortho_mesh_projection() const { return mesh_ortho_; }

    // Tooltip records by name.
    FrameTooltip_s* find_tooltip(const char* name) const;
    // Walks the records in table order (null at the end).
    FrameTooltip_s* first_tooltip() const;
    FrameTooltip_s* next_tooltip(const FrameTooltip_s* after) const;
    // Adds an empty record of the name (or answers the existing one).
    FrameTooltip_s* add_tooltip(const char* name);
    // Reads "ui_object_tooltips.csv": one record per row, texts and delays
    // replaced.
    void reload_tooltips();
    // The same from a table already open.
    void load_tooltips(Warehouse_c& table);

    // While a script runs.
    Frame_c* building_frame = nullptr;
    FrameObject_c* current_object = nullptr;
    // The script the current frame is built from (for messages).
    const char* building_script = "";

    // Null: no cursor manager (nothing installs one by default).
    FrameCursorHooks_c* cursor_manager = nullptr;

private:
    struct Tooltips;
    std::unique_ptr<Tooltips> tooltips_;
    std::int32_t screen_w_ = 1024, screen_h_ = 768;
    platform::D3DXMATRIX projection_{}, inverse_{}, mesh_perspective_{}, mesh_ortho_{};
};

// The default factory: the kinds by exact name; any other name is fatal.
FrameObject_c* default_object_factory(const char* kind_name);
// Null restores the default factory.
void set_object_factory(FrameObjectFactory_t factory);
FrameObjectFactory_t object_factory();

// Texture loading switch (off by default: textures load).
void set_texture_loading_blocked(bool blocked);
bool texture_loading_allowed();

// ---- the per-tick pass ------------------------------------------------------------------

// Input of every frame front to back, tooltip and hint timers, the frames
// callback, then drawing back to front.
void update_all_frames(double dt);
// Offers a character to the frames front to back.
bool dispatch_char(std::uint32_t ch);
// The tooltip to show now, or null.
FrameTooltip_s* current_tooltip();
// Copies the requested hint once its delay ran out.
bool take_hint(FrameHint_s* out);
void set_frames_callback(void (*callback)(double dt));
bool mouse_over_ui();
bool ui_has_mouse();
void set_frames_enabled(bool on);
bool frames_enabled();

// The module-wide state of the running tick (the input pass of each frame
// reads and writes it).
struct FrameTickState_s {
    bool mouse_consumed = false;
    bool keys_blocked = false;
    bool mouse_over_opaque = false;
    bool wheel_claimed = false;
    bool over_clickable = false;
    bool hint_requested = false;
    FrameTooltip_s* tooltip_candidate = nullptr;
    FrameHint_s hint;
    // Kept across ticks.
    bool ui_press_held = false;
    bool ui_has_mouse = false;
    double blink_clock = 0.0;
    double tooltip_timer = 0.0;
    double hint_timer = 0.0;
    FrameTooltip_s* previous_candidate = nullptr;
    std::int32_t previous_hint = -1;
};
FrameTickState_s& frame_tick_state();
