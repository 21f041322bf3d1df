// The world map ("bigmap"): the overview of the world with one button per
// discovered location, the detail map of one location with the icons of its
// map objects and the hero, the maps combo box grouped by regions, and sea
// travel from the overview.
//
// The screen owns two frames: the main frame (header, buttons, combo box and
// the "map" area) and the map frame, which shows one location and is
// replaced by every draw. Clicks that would replace the map frame only post a
// deferred redraw, which runs at the core's next timer tick. While open the
// screen holds the game UI's pause bit 0x4000.
//
// "bigmaps", "map_regions", "templates", the layouts and the ".land.loc"
// headers are data: what is missing or damaged is logged and the screen
// goes on.
#pragma once

#include "game/ui/forms/super_frame.h"

#include "engine/servlib/memory/hook.h"
#include "game/core/game_math.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class gui_combobox_c;
class gui_frameobject_c;
class gui_picture_c;
class RenderTextureObject_c;

namespace servlib {
class block_par_c;
class storage_folder_c;
}

// What the map shows of a map object (destination of an exit, button base
// name or texture, entry point, hint, hint picture).
struct map_icon_s {
    std::string destination;
    std::string picture;
    std::string entry;
    std::string hint;
    std::string hint_picture;
};

// Merges the saved "discovered_locations" text into the list: every
// non-empty name not yet in it is appended. Answers the text to save back:
// the names that the list did not hold before the merge, joined with ','.
std::string merge_discovered_locations(std::vector<std::string>& list, const std::string& saved);

// The language text of the label a name gives, the name lower-cased first
// (location names are written in any case, their labels in lower case);
// false, out untouched, without a language or such a label. The wide and the
// 8-bit form.
bool label_text_of_name(const char16_t* name, std::u16string& out);
bool label_text_of_cname(const char* name, std::u16string& out);

// Reads "lsizex" and "lsizey" of a location size header (a storage tree in
// stream form); false, outputs untouched, when the bytes are no tree or a
// size is missing.
bool read_location_size_bytes(const void* data, std::uint32_t size, std::int32_t& size_x, std::int32_t& size_y);

// The length of the diagonal of the box around the points: 0 for one point,
// and 0 (never infinite) for none.
float travel_scale_of(std::span<const std::array<float, 2>> points);

// The travel hours for a distance on the overview: floor(d / scale * tt +
// 0.5), at least 1; a scale of 0 counts the distance as 0.
float travel_hours_for(float distance, float scale, float hours_per_unit);

// The four corners of a travel line from the hero point h to the target t,
// in strip order (S + n, S - n, E + n, E - n): S and E lie 24 units in from
// both ends, n is the perpendicular of length 4.
std::array<std::array<float, 2>, 4> travel_line_corners(const std::array<float, 2>& h, const std::array<float, 2>& t);

// The travel-line pass: one textured strip per target from the hero point
// (screen coordinates of the GUI projection), culling off, the depth test
// always passing, no depth writes; the drawing states are reset after it.
void draw_travel_line_pass(RenderTextureObject_c* texture, const std::array<float, 2>& hero,
                           std::span<const std::array<float, 2>> targets);

// Where a world point lands on a location map: the view transform of the
// location's scale, angle, translation and quad over its landscape size.
// False (no point) when the landscape has no extent.
bool project_to_location_map(const worldmap_transform_s& transform, float world_x, float world_z, float& map_x,
                             float& map_y);

class game_form_bigmap_c final : public game_form_c {
public:
    static constexpr std::uint32_t kPauseBit = 0x4000;
    static constexpr std::uint32_t kFormFlag = 0x80000;
    // flags: every configured location listed and drawn.
    static constexpr std::uint32_t kRevealAll = 0x1;
    static constexpr float kHighlightPeriod = 10.0f;
    static constexpr float kLineInset = 24.0f;
    static constexpr float kLineHalfWidth = 4.0f;

    class fr_c;
    class fr2_c;

    game_form_bigmap_c(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description);
    ~game_form_bigmap_c() override;

    // ---- slots ---------------------------------------------------------------------------
    gui_frame_c* get_frame() override { return frame; }
    void activate(std::int32_t mode) override;
    void tick() override;
    void bring_to_front() override;
    void refresh_pending() override { refresh_queued_controls(get_frame()); }
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    void enable_control(const char* control, bool enable) override;
    // The main frame's control, else the map frame's; null when neither.
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t key, std::int32_t scan) override;
    bool hover() override;

    // ---- drawing ---------------------------------------------------------------------------
    void location_draw(const std::string& location, bool no_fallback);
    // location_draw and the grey backdrop beneath the map.
    void redraw_location(const std::string& location, bool no_fallback);
    void fill_maps_combo();
    // Every location record of the session data, then (with merge_saved)
    // the saved "discovered_locations" merged in and written back.
    static void collect_discovered_locations(std::vector<std::string>& list, bool merge_saved);
    // The landscape size of a location: the current or a loaded location's,
    // else its ".land.loc" header; logged and untouched when unreadable.
    static void read_location_size(const std::string& name, std::int32_t& size_x, std::int32_t& size_y);

    // ---- travel ----------------------------------------------------------------------------
    void enter_travel_mode();
    float travel_time_to(const std::string& location, bool per_unit);
    float apply_travel_time_hook(float value);
    // The travel lines over the map frame (immediate drawing).
    void draw_travel_lines();

    // ---- the control events ----------------------------------------------------------------
    bool main_frame_event(std::int32_t event, const char* control);
    bool map_frame_event(std::int32_t event, const char* control);

    // ---- state -----------------------------------------------------------------------------
    // The world overview's name (the game UI's).
    static std::string world_overview();
    // The hero's current location, empty without one.
    static std::string hero_location();
    const std::string& shown_location() const { return shown_location_; }
    fr2_c* map_frame() const { return map_frame_; }
    gui_combobox_c* maps_combo() const { return maps_combo_; }
    const std::vector<map_icon_s>& icons() const { return icons_; }
    const std::vector<std::array<float, 2>>& travel_targets() const { return travel_targets_; }
    const std::array<float, 2>& hero_point() const { return hero_point_; }
    float travel_scale() const { return travel_scale_; }
    bool travel_mode() const { return travel_mode_; }
    std::uint32_t flags() const { return flags_; }
    // Where the last highlight went ("icon_<k>" or "hero_icon"; empty for
    // none yet).
    const std::string& highlighted() const { return highlighted_; }
    // The highlight's random source (r in [0, n]); tests inject theirs.
    std::function<std::uint32_t(std::uint32_t)> random_below;

    // ---- notes (form_bigmap_notes.cpp) ------------------------------------------------------
    static constexpr std::int32_t kNoteChars = 100;
    // The editor ("editbox_under" and "editbox") in the frame at the
    // pointer + 25, holding the text.
    void open_note_editor(gui_frame_c* target, const std::u16string& text);
    // Deletes the editor's two controls from the frame, when present.
    void close_note_editor(gui_frame_c* target);
    // A left press on the location map's "map" picture: the editor moves
    // to the click (keeping a new note's text).
    void note_map_click();
    // Enter: a new note stored (not when empty), or the edited one's text.
    void commit_note();
    // Events 8 (delete, asked) and 14 (edit) on a note's button.
    bool note_button_event(std::int32_t event, const char* control);
    // The main frame's buttons of the location's notes: deleted, or made.
    void remove_note_buttons(const std::string& location);
    void make_note_buttons(const std::string& location);
    // The note being edited (-1: a new one) and the last map click point.
    std::int32_t edited_note() const { return edited_note_; }
    std::array<std::int32_t, 2> note_point() const { return note_point_; }

    // ---- clouds (form_bigmap_clouds.cpp) ------------------------------------------------------
    static constexpr float kCloudFade = 0.64f;
    static constexpr float kFirstFadeDelay = 1.0f;
    static constexpr float kFadeSpacing = 0.16f;
    // After a map is drawn: reveal-all hides every cloud; else the clouds
    // go over the map's objects, the overview's discovered locations or
    // the location's exploration reveal theirs, and the fades are queued.
    void draw_clouds(const std::string& location, const servlib::block_par_c& bigmaps,
                     const servlib::block_par_c& block, const std::vector<std::string>& discovered);
    // The fades started on the map shown (restarts with every draw).
    std::int32_t started_fades() const { return started_fades_; }

private:
    void init_controls();
    void draw_overview(const servlib::block_par_c& bigmaps, const std::vector<std::string>& discovered);
    void draw_location_map(const std::string& location, const servlib::block_par_c& block,
                           const std::vector<std::string>& discovered);
    void make_travel_button(const std::string& location, gui_frameobject_c& button,
                            const std::array<float, 2>& player_pos);
    void highlight(const char* control);
    void show(const char* control, bool on);
    void post_redraw(const std::string& location, bool no_fallback);
    void developer_teleport();
    std::u16string loctag_text() const;

    fr2_c* map_frame_ = nullptr;
    std::int32_t hovered_icon_ = -1;
    float highlight_timer_ = 0.0f;
    std::vector<map_icon_s> icons_;
    gui_combobox_c* maps_combo_ = nullptr;
    gui_frameobject_c* map_area_ = nullptr;
    gui_frameobject_c* loctag_control_ = nullptr;
    std::uint32_t flags_ = 0;
    std::string hovered_button_;
    bool travel_mode_ = false;
    RenderTextureObject_c* travel_line_texture_ = nullptr;
    std::vector<std::array<float, 2>> travel_targets_;
    std::array<float, 2> hero_point_{0.0f, 0.0f};
    float travel_scale_ = 0.0f;
    std::string shown_location_;
    std::string highlighted_;
    // Locations whose projection had no extent, logged once each.
    std::vector<std::string> flat_locations_;
    std::int32_t edited_note_ = -1;
    std::array<std::int32_t, 2> note_point_{0, 0};
    std::int32_t started_fades_ = 0;

    friend class fr_c;
};

class game_form_bigmap_c::fr_c final : public game_form_c::super_frame_c {
public:
    fr_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override;
    bool handle_event(control_events_e event, const char* control_name) override;
};

// One cloud dissolving: alpha int(255 f) and a drift of up to 30 to the
// right while f = remaining / duration falls; then hidden and its record
// gone (state 2).
struct cloud_fade_s {
    gui_picture_c* cloud = nullptr;
    std::size_t record = 0;
    float duration = 0.0f;
    float remaining = 0.0f;
    std::uint32_t position = 0;
    void step(float dt);
};

// The entry names of a location block's "clouds" sub-block, in order (each
// names a cloud picture of the overview).
std::vector<std::string> cloud_names_of(const servlib::block_par_c& location);

// A cloud's place packed as two 16-bit halves (x high); a negative y
// cannot overwrite x.
std::uint32_t pack_cloud_position(float x, float y);
std::int32_t cloud_position_x(std::uint32_t packed);

class game_form_bigmap_c::fr2_c final : public game_form_c::super_frame_c {
public:
    fr2_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    // Clouds and their shadows, the frame's own update, the fades, then the
    // travel lines; nothing while flagged for deletion.
    void update(double dt) override;
    bool handle_event(control_events_e event, const char* control_name) override;
    // One explored cell (frame coordinates): every shown cloud over it
    // whose radius exceeds the value is registered, and hidden when gone.
    void reveal_clouds_at(float x, float y, std::int32_t value);
    // The cloud pictures in frame order, with their packed positions.
    void collect_clouds();
    std::uint32_t cloud_position(const gui_picture_c* cloud) const;
    void set_cloud_position(gui_picture_c* cloud);

    std::string location_name;
    std::vector<gui_picture_c*> clouds;
    // The same clouds as controls, kept beside them by `collect_clouds`:
    // the exploration pass reads their rectangles for every cell, and a
    // picture reaches its control's fields only through its virtual base.
    std::vector<gui_frameobject_c*> cloud_controls;
    std::vector<std::uint32_t> cloud_positions;
    // The clouds an exploration pass registered already (per pass).
    std::vector<char> queried;
    std::vector<cloud_fade_s> fades;
    float fade_timer = game_form_bigmap_c::kFirstFadeDelay;
    bool updated_once = false;
};

// The exploration pass over a location's record ("bytemap", "szx", "szy"):
// each cell (column c, row r) reveals the frame's clouds at the projection
// of the world point (c, r) with its byte. False, nothing revealed, for a
// damaged record or a map without extent.
bool reveal_bytemap_clouds(game_form_bigmap_c::fr2_c& frame, const servlib::storage_folder_c& record, float scale,
                           float angle, float x, float y, float quad);

// Fills the registry slot of "bigmap".
void register_bigmap_form();
