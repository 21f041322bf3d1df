/*
 * Runs the map screen, which consists of a main frame with the controls and a second frame holding
 * either the overview or the map of one location. A redraw reads the location's configuration
 * block, replaces the second frame and fills it with buttons, unit icons, clouds and the hero's
 * marker. Clicks that change the map or start a journey are posted to the core's timer, so the
 * frame handling the click is not replaced under it. Travel mode measures the overview first and
 * redraws it afterwards, because the travel times in the button hints depend on that measure.
 * Cached control pointers belong to the main frame, while icon numbers and travel points belong to
 * the map last drawn.
 */
#include "game/ui/forms/form_bigmap.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/servlib/maths/timer.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/qvt/geom/vec2.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/str.h"
#include "engine/zv/gui_listener.h"
#include "game/actions/switch_location_action.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client.h"
#include "game/atoms/client_hero.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/session/session_data.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace form_bigmap_impl {

constexpr std::int32_t kKeyEscape = 27;
constexpr std::int32_t kKeyEnter = 13;
// Scan codes name a place on the keyboard, so these two shortcuts stay on the same keys whatever
// layout is active. They are compared with the scan argument of input, the two values above with
// its key argument.
constexpr std::int32_t kScanM = 50;
constexpr std::int32_t kScanQ = 16;
// Side of an exit button on a location map. The same value is halved to centre the button on its
// point.
constexpr float kIconSize = 25.0f;

UI_Game_c* bigmap_ui() { return game_ui(); }

// The world map divides a distance's hours by "bigmaps"' "travel_time"
// while the session's clock multiplies the hours it is given by config.txt's
// top-level "travel_time": with two different values the clock moves by
// other hours than the button's hint says. Said once for each pair of
// values met.
void note_travel_time_mismatch(float map_value) {
    // Holds the last pair reported. travel_time_to comes here for each travel button, so an
    // unchanged pair must not be logged again.
    static std::string said;
    const servlib::bp_str_t* top = game_config().config_table().get_par(u"travel_time");
    if (top == nullptr) return;
    const float clock_value = top->to_float(1.0f);
    if (clock_value == map_value) return;
    char pair[64];
    std::snprintf(pair, sizeof pair, "%g/%g", static_cast<double>(map_value), static_cast<double>(clock_value));
    if (said == pair) return;
    said = pair;
    DAchtung("[bigmap] travel_time %g of \"bigmaps\" differs from the clock's travel_time %g",
             static_cast<double>(map_value), static_cast<double>(clock_value));
}

using front_screen::starts_with;

const servlib::block_par_c* config_block(const char16_t* name) { return game_config().config_table().get_block(name); }

// The text of a key of the block; false when missing.
bool block_text(const servlib::block_par_c* block, const char16_t* key, std::string& out) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    if (value == nullptr) return false;
    out = ui_shell::narrow(std::u16string(value->c_str(), value->length()));
    return true;
}

// A float key of the block; false when missing or no number.
bool block_float(const servlib::block_par_c* block, const char16_t* key, float& out) {
    std::string text;
    if (!block_text(block, key, text)) return false;
    // strtof accepts a number followed by other text, so "12abc" reads as 12. On failure out keeps
    // its value, which lets callers preset a default and ignore the result.
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str()) return false;
    out = value;
    return true;
}

// Null when either the "bigmaps" block or the location's own block is missing.
const servlib::block_par_c* location_block(const std::string& location) {
    const servlib::block_par_c* bigmaps = config_block(u"bigmaps");
    return bigmaps != nullptr ? bigmaps->get_block(ui_shell::widen(location.c_str()).c_str()) : nullptr;
}

bool in_list(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Writes a number without trailing zeros, 12 as "12" and 0.5 as "0.5". Both the travel hint and
// the script hook receive this form.
std::string decimal8(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8g", static_cast<double>(value));
    return text;
}

void replace_all(std::u16string& text, const std::u16string& what, const std::u16string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text does not loop: "a" to "aa" turns "aba" into "aabaa". The searched text must not be
    // empty.
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The hero's map object (the boat's while aboard); null without one.
atom_c* hero_map_atom() {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return nullptr;
    atom_c* atom = static_cast<atom_c*>(static_cast<atom_hero_c*>(g_core->hero_atom));
    if (auto* hero = dynamic_cast<client_hero_c*>(atom->client()))
        if (client_boat_c* boat = hero->get_boat())
            if (boat->atom != nullptr) return boat->atom;
    return atom;
}

session_data_c* session_data() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? dynamic_cast<session_data_c*>(server->session_data()) : nullptr;
}

// The redraw posted to the core's next timer tick. It holds the form by
// hook, so a form closed before the tick is left alone, and frees itself
// when it ran or when its countdown is dropped.
class delayed_location_draw_c final : public servlib::timer_subscriber_c {
public:
    delayed_location_draw_c(game_form_bigmap_c* form, std::string location, std::string entry, bool no_fallback)
        : location(std::move(location)), entry(std::move(entry)), no_fallback(no_fallback) {
        form_.set_target(form);
    }
    void on_timer(std::uint32_t) override {
        // Takes ownership first, so the object is freed however the callback ends.
        std::unique_ptr<delayed_location_draw_c> self(this);
        if (auto* form = static_cast<game_form_bigmap_c*>(form_.target)) form->redraw_location(location, no_fallback);
    }
    // A posted object is freed here when it is dropped and in on_timer when it runs, so it must
    // come from new.
    void on_timer_removed() override { delete this; }

    std::string location;
    std::string entry;
    bool no_fallback;

private:
    servlib::hook_s form_;
};

void post(servlib::timer_subscriber_c* object) {
    // Holds the object until the core takes it. Without a core it is freed here and its action
    // does not happen.
    std::unique_ptr<servlib::timer_subscriber_c> owned(object);
    if (g_core != nullptr) g_core->post_deferred(owned.release());
}

// The click hook of a location button or exit icon: every click posts a
// redraw of its own, so no click handling runs inside the frame the redraw
// replaces, and nothing posted is ever shared.
class location_listener_c final : public gui_listener_c {
public:
    location_listener_c(game_form_bigmap_c* form, std::string location, std::string entry, bool no_fallback)
        : location(std::move(location)), entry(std::move(entry)), no_fallback_(no_fallback) {
        form_.set_target(form);
    }
    bool answer() override {
        // The hook is tested at the click and again at the tick, since the form can close at
        // either moment.
        if (auto* form = static_cast<game_form_bigmap_c*>(form_.target))
            post(new delayed_location_draw_c(form, location, entry, no_fallback_));
        return false;
    }
    std::string location;
    std::string entry;

private:
    servlib::hook_s form_;
    bool no_fallback_;
};

// The travel itself, at the core's next timer tick after the click.
class delayed_location_c final : public servlib::timer_subscriber_c {
public:
    explicit delayed_location_c(std::string destination) : destination_(std::move(destination)) {}
    // The order of the steps matters. The travel time is measured from buttons of the shown map
    // and so must be read before the form closes. The save is requested before the location
    // switch, and the session's clock is moved last.
    void on_timer(std::uint32_t) override {
        std::unique_ptr<delayed_location_c> self(this);
        UI_Game_c* ui = bigmap_ui();
        if (ui == nullptr) return;
        auto* form = dynamic_cast<game_form_bigmap_c*>(ui->find_form("bigmap"));
        if (form == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // Asks for the time divided by "travel_time", because the session's clock multiplies by
        // its own value again.
        const float t = form->travel_time_to(destination_, true);
        ui->close_form("bigmap");
        ui->auto_save();
        // For the destination "harbour" the text is "$travel_harbour.harbour": the entry
        // "travel_harbour" of the location "harbour", in the entry and location form that the
        // developer teleport uses as well.
        logic_action_switch_location_c::do_switch(("$travel_" + destination_ + "." + destination_).c_str(), false);
        if (session_data_c* data = session_data()) data->travel(t);
    }
    void on_timer_removed() override { delete this; }

private:
    std::string destination_;
};

class travel_listener_c final : public gui_listener_c {
public:
    explicit travel_listener_c(std::string destination) : destination_(std::move(destination)) {}
    bool answer() override {
        post(new delayed_location_c(destination_));
        return false;
    }

private:
    std::string destination_;
};

// The map frame of a layout. A cloud companion (the layout's name with its
// last three characters replaced by "_clouds.ui") is built first and the
// layout run into the same frame, so its clouds come first.
game_form_bigmap_c::fr2_c* make_map_frame(game_form_bigmap_c* form, const std::string& layout) {
    // For "maps/town.ui" the companion is "maps/town_clouds.ui". A name shorter than three
    // characters has none.
    const std::string companion = layout.size() >= 3 ? layout.substr(0, layout.size() - 3) + "_clouds.ui" : std::string();
    if (companion.empty() || !FileExists(companion.c_str())) return new game_form_bigmap_c::fr2_c(form, layout.c_str());
    auto* map = new game_form_bigmap_c::fr2_c(form, companion.c_str());
    // The layout is run as a console script that works on the current frame, so the new map must
    // be current while it runs and be unset afterwards. Otherwise objects created later could land
    // in this map.
    gui_current_frame() = map;
    ConsoleCallCommand("exec", layout.c_str());
    // Closes an object the layout left open, provided the script did not switch to another frame.
    if (gui_current_object() != nullptr && gui_current_frame() == map) gui_end_current_object();
    gui_current_frame() = nullptr;
    map->refresh_object_order();
    return map;
}

game_form_c* make_bigmap(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description) {
    return new game_form_bigmap_c(processor, name, kind, param, description);
}

}  // namespace form_bigmap_impl

using namespace form_bigmap_impl;

// ---- free helpers ------------------------------------------------------------------------------

bool label_text_of_name(const char16_t* name, std::u16string& out) {
    if (name == nullptr || g_core == nullptr || !g_core->language) return false;
    // Lower-cases a copy, since the conversion works in place and the caller's name must stay
    // unchanged. The language table is then asked for the lower-case key. On a false answer out is
    // untouched.
    std::u16string lower(name);
    servlib::wstr_lower(lower.data(), static_cast<std::uint32_t>(lower.size()));
    const servlib::lang_str_t* text = g_core->language->find_text(lower.c_str());
    if (text == nullptr) return false;
    out.assign(text->c_str(), text->length());
    return true;
}

bool label_text_of_cname(const char* name, std::u16string& out) {
    if (name == nullptr) return false;
    std::string lower(name);
    servlib::str_lower(lower.data(), static_cast<std::uint32_t>(lower.size()));
    return label_text_of_name(ui_shell::widen(lower.c_str()).c_str(), out);
}

// Adds the saved names that the list lacks and returns just those, joined by commas. With "a" in
// the list, the saved text "b,,a,b,c" extends it to a, b, c and returns "b,c": the empty name, the
// known "a" and the second "b" are skipped.
std::string merge_discovered_locations(std::vector<std::string>& list, const std::string& saved) {
    std::string kept;
    std::size_t at = 0;
    while (at <= saved.size()) {
        // The last name has no comma behind it; find then returns npos, which is clamped to the
        // end of the text. The next start lies past the end and stops the loop.
        const std::size_t end = std::min(saved.find(',', at), saved.size());
        const std::string name = saved.substr(at, end - at);
        at = end + 1;
        if (name.empty() || in_list(list, name)) continue;
        list.push_back(name);
        if (!kept.empty()) kept += ',';
        kept += name;
    }
    return kept;
}

// Succeeds when the stored folder holds "lsizex" and "lsizey" as integers. Both are checked before
// either result is written, so a failure leaves the caller's sizes as they were.
bool read_location_size_bytes(const void* data, std::uint32_t size, std::int32_t& size_x, std::int32_t& size_y) {
    if (data == nullptr || size == 0) return false;
    servlib::stream_input_memory_c stream(data, size);
    servlib::storage_folder_c folder;
    if (!folder.load(stream, 0)) return false;
    const servlib::storage_item_base_c* x = folder.find_item("lsizex");
    const servlib::storage_item_base_c* y = folder.find_item("lsizey");
    if (x == nullptr || y == nullptr || x->kind() != servlib::storage_kind_int || y->kind() != servlib::storage_kind_int)
        return false;
    size_x = x->get_int(0);
    size_y = y->get_int(0);
    return true;
}

// The scale is the diagonal of the box around the points. For 0,0 and 300,100 and 100,400 the box
// is 300 by 400 and the result 500. A single point gives 0, which travel_hours_for accepts.
float travel_scale_of(std::span<const std::array<float, 2>> points) {
    if (points.empty()) return 0.0f;
    float lo[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    float hi[2] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    for (const auto& p : points)
        for (int i = 0; i < 2; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]));
}

// Turns a distance into whole hours, at least one. A distance of 250 at scale 500 with 24 hours
// per unit is 0.5 times 24, so 12. A zero scale or a distance that is not finite counts as no
// distance and gives 1.
float travel_hours_for(float distance, float scale, float hours_per_unit) {
    const float d = scale > 0.0f && std::isfinite(distance) ? distance / scale : 0.0f;
    const float v = std::floor(d * hours_per_unit + 0.5f);
    return std::isfinite(v) ? std::max(1.0f, v) : 1.0f;
}

namespace {
// Scales the vector to the length; one shorter than 1e-5 stays as it is.
void normalize_to(float v[2], float length) {
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (n < 1e-5f) return;
    v[0] = v[0] / n * length;
    v[1] = v[1] / n * length;
}
}  // namespace

// Builds the thin quad of one travel line, shortened at both ends by the inset and widened across
// its direction. From 0,0 to 100,0 the direction is 1,0 and the normal 0,1. The corners come as
// start plus, start minus, end plus, end minus, the order that the triangle strip and its texture
// coordinates in draw_travel_line_pass rely on.
std::array<std::array<float, 2>, 4> travel_line_corners(const std::array<float, 2>& h, const std::array<float, 2>& t) {
    float u[2] = {t[0] - h[0], t[1] - h[1]};
    float n[2] = {-u[1], u[0]};
    // Two points closer than 1e-5 keep their tiny vectors, so nothing is divided by zero and the
    // quad shrinks to almost nothing.
    normalize_to(u, 1.0f);
    normalize_to(n, 1.0f);
    n[0] *= game_form_bigmap_c::kLineHalfWidth;
    n[1] *= game_form_bigmap_c::kLineHalfWidth;
    const float inset = game_form_bigmap_c::kLineInset;
    const float s[2] = {h[0] + inset * u[0], h[1] + inset * u[1]};
    const float e[2] = {t[0] - inset * u[0], t[1] - inset * u[1]};
    return {{{s[0] + n[0], s[1] + n[1]}, {s[0] - n[0], s[1] - n[1]}, {e[0] + n[0], e[1] + n[1]}, {e[0] - n[0], e[1] - n[1]}}};
}

bool project_to_location_map(const worldmap_transform_s& transform, float world_x, float world_z, float& map_x,
                             float& map_y) {
    // Turns down an extent of -1 or less before the transform is used. A later failure means the
    // result was not finite, and the outputs may have been written by then, so they must not be
    // used after a false answer.
    if (transform.width1 + 1.0f <= 0.0f || transform.height1 + 1.0f <= 0.0f) return false;
    transform.to_view(world_x, world_z, &map_x, &map_y);
    return std::isfinite(map_x) && std::isfinite(map_y);
}

void UI_Game_c::collect_discovered_locations(std::vector<std::string>& list, bool merge_saved) {
    game_form_bigmap_c::collect_discovered_locations(list, merge_saved);
}

// Does nothing unless a bigmap form is open. A null location is passed on as an empty name.
void UI_Game_c::redraw_location(const char* location, bool no_fallback) {
    if (auto* form = dynamic_cast<game_form_bigmap_c*>(find_form("bigmap")))
        form->redraw_location(location != nullptr ? location : "", no_fallback);
}

void register_bigmap_form() { game_form_registry::set_factory("bigmap", &make_bigmap); }

// ---- construction and end ----------------------------------------------------------------------

game_form_bigmap_c::game_form_bigmap_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                       const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
    frame = new fr_c(this, form_layout_file(description).c_str());
    frame->refresh_objects(nullptr);
    attach_processing(processor);
    float bounds[4];
    frame->get_bounds(bounds);
    // Truncates to whole units, where center_on_screen rounds: 45 percent of a height of 768 is
    // 345.6, which gives 345 here and 346 there.
    const float centre[2] = {static_cast<float>(static_cast<std::int32_t>(0.5f * static_cast<float>(gui_virtual_width()))),
                             static_cast<float>(static_cast<std::int32_t>(0.45f * static_cast<float>(gui_virtual_height())))};
    // Must come before init_controls. Centring moves the objects of the main frame, and the first
    // redraw places the map frame by the position of the "map" control.
    frame->center_at(bounds, centre);
    // These belong to travel mode; enter_travel_mode shows them.
    for (const char* header : {"bigmap_travel_header1", "bigmap_travel_header2", "bigmap_travel_line"}) show(header, false);
    init_controls();
}

game_form_bigmap_c::~game_form_bigmap_c() {
    // The map frame is a separate frame that the base form does not know about, so it has to be
    // destroyed here.
    if (map_frame_ != nullptr) super_frame_c::destroy(map_frame_);
    map_frame_ = nullptr;
    if (travel_line_texture_ != nullptr) RenderReleaseObject(travel_line_texture_);
    travel_line_texture_ = nullptr;
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    // Takes back the pause that activate set, so the game does not stay paused after the screen is
    // gone.
    if (UI_Game_c* ui = bigmap_ui()) ui->set_pause_flags(kPauseBit, false);
}

void game_form_bigmap_c::init_controls() {
    loctag_control_ = find_control("loctag");
    gui_frameobject_c* combo = gui_frameobject_c::find_child(frame, "maps_combo", false, nullptr);
    // A layout may do without the combo box, but a control of that name with another type is a
    // fatal error.
    if (combo != nullptr) {
        maps_combo_ = dynamic_cast<gui_combobox_c*>(combo);
        if (maps_combo_ == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        maps_combo_->set_style(u"map_combo");
        maps_combo_->set_opener_name("maps_opener");
    }
    map_area_ = gui_frameobject_c::find_child(frame, "map", false, nullptr);
    // Without the "map" control there is no place to draw in. The pointer stays null, and
    // location_draw stops on it too.
    if (map_area_ == nullptr) {
        DAchtung("[map] control not found!");
        return;
    }
    // The combo box is filled before the first redraw, because the redraw selects the location's
    // row in it.
    fill_maps_combo();
    const std::string here = hero_location();
    // Falling back is allowed here, so a hero standing in a location without a map block gets the
    // overview.
    redraw_location(here.empty() ? world_overview() : here, false);
}

std::string game_form_bigmap_c::world_overview() {
    const UI_Game_c* ui = bigmap_ui();
    return ui != nullptr ? ui->rules.world_map : std::string("world");
}

std::string game_form_bigmap_c::hero_location() {
    const char* name = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location_name() : nullptr;
    return name != nullptr ? name : "";
}

// ---- discovered locations and sizes ------------------------------------------------------------

void game_form_bigmap_c::collect_discovered_locations(std::vector<std::string>& list, bool merge_saved) {
    if (session_data_c* data = session_data())
        for (const auto& map : data->maps)
            if (map != nullptr) list.emplace_back(map->name().c_str());
    if (!merge_saved) return;
    UI_Game_c* ui = bigmap_ui();
    if (ui == nullptr) return;
    const std::string kept = merge_discovered_locations(list, ui->get_game_var("discovered_locations"));
    ui->set_game_var("discovered_locations", kept.c_str());
}

// Asks the session first, for the current location or another one it holds, and otherwise reads
// the location's ".land.loc" file. When neither works the sizes keep the caller's values. The
// callers here start with 0 by 0, and the map transform then decides whether anything can be
// drawn.
void game_form_bigmap_c::read_location_size(const std::string& name, std::int32_t& size_x, std::int32_t& size_y) {
    const game_location_c* location = nullptr;
    if (g_core != nullptr && g_core->session != nullptr) {
        const char* current = g_core->session->current_location_name();
        location = current != nullptr && name == current ? g_core->session->current_location()
                                                         : g_core->session->find_location(name.c_str());
    }
    if (location != nullptr) {
        size_x = location->landscape().size_x();
        size_y = location->landscape().size_y();
        return;
    }
    const std::string file_name = name + ".land.loc";
    bool read = false;
    if (FileExists(file_name.c_str()))
        if (File_c* file = FileOpenByName(file_name.c_str())) {
            // The sizes are copied out as integers, so the file can be closed straight after.
            read = read_location_size_bytes(file->GetData(), file->GetSize(), size_x, size_y);
            FileClose(file);
        }
    if (!read) DAchtung("File %s not found or damaged! Old location format?", file_name.c_str());
}

// ---- the combo box -----------------------------------------------------------------------------

void game_form_bigmap_c::fill_maps_combo() {
    if (maps_combo_ == nullptr) return;
    maps_combo_->clear();
    const bool all = (flags_ & kRevealAll) != 0;
    std::vector<std::string> list;
    // With everything revealed the list stays empty and the test in the loop below is bypassed.
    if (!all) collect_discovered_locations(list, true);
    const servlib::block_par_c* regions = config_block(u"map_regions");
    if (regions == nullptr) return;
    const servlib::servlang_base_c* language = g_core != nullptr ? g_core->language.get() : nullptr;
    const std::string overview = world_overview();
    for (std::uint32_t r = 0; r < regions->block_count(); ++r) {
        const servlib::block_par_c* region = regions->get_block_at(r);
        if (region == nullptr) continue;
        std::string label;
        block_text(region, u"label", label);
        const std::u16string header = u"<label=" + ui_shell::widen(label.c_str()) + u">";
        // The region's header row is added with its first known location, so a region without one
        // gets no header.
        bool headed = false;
        const servlib::block_par_entry_c* entry = region->first_entry();
        // The loop starts at the second entry, whatever the first one holds. A location placed
        // first in a region would therefore not be listed; that place is for the label.
        for (entry = entry != nullptr ? entry->next() : nullptr; entry != nullptr; entry = entry->next()) {
            const std::string name = ui_shell::narrow(std::u16string(entry->name().c_str(), entry->name().length()));
            const auto found = std::find(list.begin(), list.end(), name);
            if (!all && found == list.end()) {
                // The overview is offered even when it is not among the discovered names. Its row
                // shows the region's label and can be chosen, while a region header is added with
                // true as its last argument.
                if (name == overview) maps_combo_->add_item(header, name.c_str(), 0, false);
                continue;
            }
            if (!headed) {
                maps_combo_->add_item(header, "header", 0, true);
                headed = true;
            }
            const std::u16string wide = ui_shell::widen(name.c_str());
            // A name without a translation is shown as it stands in the configuration.
            const servlib::lang_str_t* text = language != nullptr ? language->find_text(wide.c_str()) : nullptr;
            maps_combo_->add_item(text != nullptr ? std::u16string(text->c_str(), text->length()) : wide, name.c_str(), 0, false);
            // Taking a listed name out means that a second region naming it does not show it
            // again.
            if (found != list.end()) list.erase(found);
        }
    }
}

// ---- drawing -----------------------------------------------------------------------------------

void game_form_bigmap_c::redraw_location(const std::string& location, bool no_fallback) {
    location_draw(location, no_fallback);
    // location_draw can return early and leave the former map in place, so the grey background may
    // exist already.
    if (map_frame_ == nullptr) return;
    FrameObject_c* grey = map_frame_->find_object("grey_background");
    if (grey == nullptr) {
        gui_picture_c* picture = gui_picture_c::create(map_frame_, "GreyPixel.png", 0.0f, 0.0f, false, nullptr);
        if (picture == nullptr) return;
        picture->set_name("grey_background");
        picture->set_size(static_cast<float>(gui_virtual_width()), static_cast<float>(gui_virtual_height()));
        // Objects are placed relative to their frame. With the map frame at 200,100 the picture
        // goes to -200,-100 and so covers the screen from its corner.
        picture->set_position(-map_frame_->x, -map_frame_->y);
        grey = picture;
    } else {
        // Detached so that the single add below serves both cases: a new picture was created
        // without being added, and an old one must not be linked twice.
        map_frame_->detach_object(grey);
    }
    map_frame_->add_object(grey, false);
    map_frame_->refresh_object_order();
}

// Checks the configuration completely before touching the shown map, then tears that map down and
// builds the new one. An unknown location leads to the overview, or with no_fallback leaves the
// screen as it is.
void game_form_bigmap_c::location_draw(const std::string& requested, bool no_fallback) {
    std::string location = requested;
    const servlib::block_par_c* bigmaps = config_block(u"bigmaps");
    const servlib::block_par_c* block = location_block(location);
    if (bigmaps == nullptr || block == nullptr) {
        if (no_fallback) return;
        location = world_overview();
        block = location_block(location);
        if (bigmaps == nullptr || block == nullptr) {
            DAchtung("[bigmap] configuration not found, or location block not found! [%s]", location.c_str());
            return;
        }
    }
    if (map_area_ == nullptr) return;
    // Keys a map cannot be drawn without: logged, and the map shown stays.
    std::vector<const char16_t*> required{u"ui"};
    // The overview needs just its layout. A location map also needs the values that turn world
    // positions into map positions.
    if (location != world_overview()) required.insert(required.end(), {u"scale", u"angle", u"x", u"y", u"quad"});
    // The loop runs through to the end, so one attempt logs each missing key.
    bool complete = true;
    for (const char16_t* key : required)
        if (block->get_par(key) == nullptr) {
            DAchtung("[bigmap] key %s missing in location block [%s]", ui_shell::narrow(key).c_str(), location.c_str());
            complete = false;
        }
    if (!complete) return;
    std::vector<std::string> discovered;
    collect_discovered_locations(discovered, true);

    // From here on the old map is given up; the returns above leave it standing.
    close_note_editor(frame);
    // Needs the name of the old location, so it must run before the frame that holds that name is
    // destroyed.
    if (map_frame_ != nullptr) remove_note_buttons(map_frame_->location_name);
    if (map_frame_ != nullptr) super_frame_c::destroy(map_frame_);
    map_frame_ = nullptr;
    // Selected before the "loctag" control is refreshed below, since its text is taken from the
    // selected row.
    if (maps_combo_ != nullptr) maps_combo_->select_by_id(location.c_str());
    // The hovered icon is an index into this list, so the two are reset together.
    icons_.clear();
    hovered_icon_ = -1;
    hovered_button_.clear();

    std::string layout;
    block_text(block, u"ui", layout);
    map_frame_ = make_map_frame(this, layout);
    map_frame_->refresh_objects(nullptr);
    // Screen place of the map: with the frame at 100 and the "map" control at 40 inside it, the
    // map frame starts at 140.
    map_frame_->x = frame->x + map_area_->x;
    map_frame_->y = frame->y + map_area_->y;
    map_frame_->set_active(true);
    map_frame_->location_name = location;
    shown_location_ = location;

    if (location == world_overview())
        draw_overview(*bigmaps, discovered);
    else
        draw_location_map(location, *block, discovered);
    draw_clouds(location, *bigmaps, *block, discovered);
    // Notes belong to location maps; the overview has none.
    if (location != world_overview()) make_note_buttons(location);

    map_frame_->refresh_object_order();
    if (loctag_control_ != nullptr) loctag_control_->refresh();
    // The map is raised first and the main frame after it, so the controls end up in front of the
    // map.
    map_frame_->bring_to_front();
    frame->bring_to_front();
}

void game_form_bigmap_c::draw_overview(const servlib::block_par_c& bigmaps, const std::vector<std::string>& discovered) {
    // Travel buttons and their points belong to one overview draw.
    travel_targets_.clear();
    // Travel buttons are put into the main frame and therefore outlive the map frame, so they must
    // be removed by hand. Without this, a second overview would add another set on top.
    if (frame != nullptr)
        for (FrameObject_c* object = frame->head(); object != nullptr;) {
            // The next object is read before the current one is deleted, as its link is gone
            // afterwards.
            FrameObject_c* next = object->next();
            if (starts_with(object->name(), "travel_to_")) {
                frame->detach_object(object);
                delete object;
            }
            object = next;
        }
    // Starts with the location buttons disabled; the loop below enables those of discovered
    // locations again.
    for (FrameObject_c* object = map_frame_->head(); object != nullptr; object = object->next())
        if (starts_with(object->name(), "loc_"))
            if (auto* button = dynamic_cast<gui_button_c*>(object)) button->disable();

    const std::string here = hero_location();
    gui_frameobject_c* hero_button = nullptr;
    std::array<float, 2> hero_pos{-1.0f, -1.0f};
    for (const std::string& name : discovered) {
        const servlib::block_par_c* block = bigmaps.get_block(ui_shell::widen(name.c_str()).c_str());
        std::string button_name;
        // A location without a "button" key, or whose button the layout lacks, has no place on the
        // overview and is skipped.
        if (block == nullptr || !block_text(block, u"button", button_name)) continue;
        auto* button = dynamic_cast<gui_button_c*>(map_frame_->find_object(button_name.c_str()));
        if (button == nullptr) continue;
        button->enable();
        // Passing true for no_fallback means that a location without its own map block leaves the
        // overview in place when clicked.
        button->set_extra_object(std::make_unique<location_listener_c>(this, name, std::string(), true));
        std::string lower = name;
        // The character is taken as unsigned, because tolower is undefined for negative values
        // other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        button->set_hint(ui_shell::widen(lower.c_str()).c_str());
        // The offset of the travel point from the button's corner. A missing or unreadable key
        // leaves -1 in that coordinate.
        std::array<float, 2> player_pos{-1.0f, -1.0f};
        block_float(block, u"player_pos_x", player_pos[0]);
        block_float(block, u"player_pos_y", player_pos[1]);
        button->gui_flags |= GUI_HINT_SUPPRESSED;
        // The hero's own location is no travel target. Its button marks where the travel lines
        // start.
        if (name == here) {
            hero_button = button;
            hero_pos = player_pos;
        } else if (travel_mode_) {
            make_travel_button(name, *button, player_pos);
        }
    }
    if (hero_button != nullptr) {
        // Kept relative to the map frame; draw_travel_lines adds the frame's place on the screen.
        hero_point_ = {hero_button->x + hero_pos[0], hero_button->y + hero_pos[1]};
        if (gui_picture_c* icon = gui_picture_c::create(map_frame_, "map_icon_player_shadow2.png", 0.0f, 0.0f, true, nullptr)) {
            icon->set_name("hero_icon");
            // Centres the icon and rounds down to whole units: a point at 312 with an icon 25 wide
            // gives 299.5, so 299.
            icon->set_position(std::floor(hero_point_[0] - icon->w * 0.5f), std::floor(hero_point_[1] - icon->h * 0.5f));
        }
    }
}

void game_form_bigmap_c::make_travel_button(const std::string& location, gui_frameobject_c& button,
                                            const std::array<float, 2>& player_pos) {
    // In travel mode the location's own button must not open its map, so the travel button takes
    // the clicks instead.
    button.disable();
    const std::array<float, 2> anchor{button.x + player_pos[0], button.y + player_pos[1]};
    gui_button_desc_s desc;
    desc.frame = frame;
    desc.name = "travel_map_button";
    gui_button_c* travel = gui_button_c::create_from_base_name(desc, true, true);
    if (travel != nullptr) {
        const float w = travel->w, h = travel->h;
        // The anchor is relative to the map frame but the button lives in the main frame, so the
        // difference of the two origins is added. The button's lower right corner meets the
        // anchor. With anchor 200, width 40, map frame at 140 and main frame at 100, x becomes
        // 200.
        travel->set_position(anchor[0] - w + map_frame_->x - frame->x, anchor[1] - h + map_frame_->y - frame->y);
        // Cut to 31 characters. The prefix "travel_to_" takes ten, so it survives and
        // draw_overview still finds the button to remove it.
        travel->set_name(("travel_to_" + location).substr(0, 31).c_str());
        std::u16string hint;
        if (const servlib::servlang_base_c* language = g_core != nullptr ? g_core->language.get() : nullptr)
            if (const servlib::lang_str_t* text = language->find_text(u"travel_to_loc_hint"))
                hint.assign(text->c_str(), text->length());
        // For "harbour" the placeholder becomes "<label=harbour_full>", which is itself a tag to
        // be replaced by text when the hint is shown.
        replace_all(hint, u"<locnamefull>", u"<label=" + ui_shell::widen((location + "_full").c_str()) + u">");
        replace_all(hint, u"<locname>", u"<label=" + ui_shell::widen(location.c_str()) + u">");
        replace_all(hint, u"<time>", ui_shell::widen(decimal8(travel_time_to(location, false)).c_str()));
        travel->set_hint(hint.c_str());
        travel->set_extra_object(std::make_unique<travel_listener_c>(location));
    }
    // Stored even when no button could be made, so the line to this location is still drawn.
    travel_targets_.push_back(anchor);
}

// Turns each placed unit with an icon record into a control on the map, then adds the hero's
// markers if the hero is here. Keys that hold no number count as 0, and a transform that cannot be
// built leaves the map without icons and markers.
void game_form_bigmap_c::draw_location_map(const std::string& location, const servlib::block_par_c& block,
                                           const std::vector<std::string>& discovered) {
    float scale = 0.0f, angle = 0.0f, x = 0.0f, y = 0.0f, quad = 0.0f;
    // Present (checked before the draw) but perhaps no number: read as 0.
    for (auto [key, out] : {std::pair<const char16_t*, float*>{u"scale", &scale}, {u"angle", &angle}, {u"x", &x},
                            {u"y", &y}, {u"quad", &quad}})
        block_float(&block, key, *out);
    std::int32_t size_x = 0, size_y = 0;
    read_location_size(location, size_x, size_y);
    worldmap_transform_s transform;
    if (!transform.build(scale, angle, x, y, quad, size_x, size_y)) {
        // Remembered for as long as the form lives, so repeated redraws of the same location log
        // this once.
        if (!in_list(flat_locations_, location)) {
            flat_locations_.push_back(location);
            DAchtung("[bigmap] location [%s] has no map extent: no icons drawn", location.c_str());
        }
        return;
    }
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    lu_storage_c* units = session != nullptr ? session->units() : nullptr;
    for (std::uint32_t i = 0; units != nullptr && i < units->count(); ++i) {
        logic_unit_c* unit = units->at(i);
        // Units that are not placed, or stand in another location, have no position on this map.
        if (unit == nullptr || (unit->flags() & logic_unit_c::kPlaced) == 0 || location != unit->location().c_str())
            continue;
        const std::unique_ptr<map_icon_record_s> record = unit->map_icon_record();
        if (record == nullptr) continue;
        map_icon_s icon{record->l, record->icon, record->p, ui_shell::narrow(record->h), ui_shell::narrow(record->e)};
        if (icon.hint.empty()) continue;
        float px = 0.0f, py = 0.0f;
        // The ground plane is the first and third coordinate; the second is left out. The hero's
        // position is read the same way below.
        if (!project_to_location_map(transform, unit->position()[0], unit->position()[2], px, py)) continue;
        // The number in the name is the index the icon will have in icons_. map_frame_event reads
        // it back from the name, so icons skipped by the tests above must not take up a number.
        const std::string control = "icon_" + std::to_string(icons_.size());
        // An icon with a destination is an exit and becomes a button; others become a plain
        // picture, if they name one.
        if (!icon.destination.empty()) {
            gui_button_desc_s desc;
            desc.frame = map_frame_;
            desc.name = icon.picture;
            desc.w = desc.h = kIconSize;
            gui_button_c* button = gui_button_c::create_from_base_name(desc, true, true);
            if (button != nullptr) {
                button->set_size(kIconSize, kIconSize);
                // Rounds the centred corner to the nearest unit: px 100.2 with size 25 gives 88.2,
                // so 88.
                button->set_position(std::floor(px + 0.5f - kIconSize * 0.5f), std::floor(py + 0.5f - kIconSize * 0.5f));
                button->set_name(control.c_str());
                button->set_extra_object(std::make_unique<location_listener_c>(this, icon.destination, icon.entry, true));
                // An exit to a location not yet discovered is shown but cannot be clicked.
                if (!in_list(discovered, icon.destination)) button->disable();
            }
        } else if (!icon.picture.empty()) {
            if (gui_picture_c* picture = gui_picture_c::create(map_frame_, icon.picture.c_str(), 0.0f, 0.0f, true, nullptr)) {
                picture->set_name(control.c_str());
                picture->set_position(std::floor(px + 0.5f - picture->w * 0.5f), std::floor(py + 0.5f - picture->h * 0.5f));
            }
        }
        // Stored even when no control could be created, which keeps names and indices in step.
        icons_.push_back(std::move(icon));
    }
    // The hero's arrow and shadow are drawn just on the map of the location the hero is in.
    if (location != hero_location()) return;
    atom_c* hero = hero_map_atom();
    auto* client = hero != nullptr ? dynamic_cast<client_c*>(hero->client()) : nullptr;
    float px = 0.0f, py = 0.0f;
    if (client == nullptr || !project_to_location_map(transform, client->position[0], client->position[2], px, py)) return;
    if (gui_picture_c* arrow = gui_picture_c::create(map_frame_, "map_icon_player_arrow.png", 0.0f, 0.0f, true, nullptr)) {
        arrow->set_position(px - arrow->w * 0.5f - 2.0f, py - arrow->h * 0.5f - 2.0f);
        // The map's angle is in degrees and the hero's in radians. Both are added, less a quarter
        // turn: a map angle of 90 with a hero angle of 0 gives 0.
        arrow->set_angle(angle * 3.14159265f / 180.0f + hero->angle_z() - 3.14159265f * 0.5f);
    }
    // The shadow is kept within the map area, so a hero beyond the edge is still marked there: px
    // -30 becomes 0. The arrow above keeps the true position.
    const float cx = std::clamp(px, 0.0f, map_area_->w);
    const float cy = std::clamp(py, 0.0f, map_area_->h);
    if (gui_picture_c* shadow = gui_picture_c::create(map_frame_, "map_icon_player_shadow2.png", 0.0f, 0.0f, true, nullptr)) {
        shadow->set_name("hero_icon");
        shadow->set_position(std::floor(cx - shadow->w * 0.5f), std::floor(cy - shadow->h * 0.5f));
    }
}

// ---- travel ------------------------------------------------------------------------------------

void game_form_bigmap_c::enter_travel_mode() {
    travel_mode_ = true;
    // Loaded on the first entry and kept until the destructor releases it.
    if (travel_line_texture_ == nullptr) travel_line_texture_ = RenderLoadTexture("travel_line.png", platform::D3DPOOL_MANAGED);
    const servlib::block_par_c* bigmaps = config_block(u"bigmaps");
    const std::string overview = world_overview();
    const servlib::block_par_c* overview_block = location_block(overview);
    std::string layout;
    if (bigmaps != nullptr && block_text(overview_block, u"ui", layout)) {
        // A temporary frame is built from the overview's layout to read the button places, since
        // the map shown now may be that of a location. It is gone at the end of this block.
        gui_frame_c layout_frame(layout.c_str(), false);
        std::vector<std::array<float, 2>> centres;
        for (std::uint32_t i = 0; i < bigmaps->block_count(); ++i) {
            const servlib::block_par_c* block = bigmaps->get_block_at(i);
            std::string button;
            // The overview's own block is no location and must not widen the scale.
            if (block == nullptr || block == overview_block || !block_text(block, u"button", button)) continue;
            if (FrameObject_c* object = layout_frame.find_object(button.c_str()))
                centres.push_back({object->x + 0.5f * object->w, object->y + 0.5f * object->h});
        }
        // Must be set before the redraw below, whose hints already contain travel times divided by
        // this scale.
        travel_scale_ = travel_scale_of(centres);
    }
    redraw_location(overview, false);
    for (const char* name : {"bigmap_travel_header1", "bigmap_travel_header2", "bigmap_travel_line"}) show(name, true);
    // Hides the controls that lead away from the overview, together with the location label.
    for (const char* name : {"world_map", "find_hero", "maps_combo", "maps_opener", "loctag"}) show(name, false);
}

// Lets a script change the travel time. The value goes out as text, and the answer counts when it
// starts with a finite number: 12 is sent as "12" and an answer of "6" makes it 6. An empty or
// unreadable answer leaves the value alone.
float game_form_bigmap_c::apply_travel_time_hook(float value) {
    UI_Game_c* ui = bigmap_ui();
    if (ui == nullptr) return value;
    const std::string answer = ui->gcall("traveltime", decimal8(value).c_str());
    if (answer.empty()) return value;
    char* end = nullptr;
    const float read = std::strtof(answer.c_str(), &end);
    return end != answer.c_str() && std::isfinite(read) ? read : value;
}

// Measures from the hero's button to the target's on the map now shown, converts the distance into
// hours and lets the script change the result. This works while the overview is shown; when one of
// the two buttons is not on the map, the script is asked with 0.
float game_form_bigmap_c::travel_time_to(const std::string& location, bool per_unit) {
    float tt = 0.0f;
    if (!block_float(config_block(u"bigmaps"), u"travel_time", tt)) return apply_travel_time_hook(0.0f);
    note_travel_time_mismatch(tt);
    // Finds the middle of a location's button. Middles are used for the scale in enter_travel_mode
    // too, so distance and scale share one measure.
    const auto centre = [&](const std::string& name, std::array<float, 2>& out) {
        std::string button;
        if (!block_text(location_block(name), u"button", button) || map_frame_ == nullptr) return false;
        FrameObject_c* object = map_frame_->find_object(button.c_str());
        if (object == nullptr) return false;
        out = {object->x + 0.5f * object->w, object->y + 0.5f * object->h};
        return true;
    };
    std::array<float, 2> p{}, q{};
    if (!centre(hero_location(), p) || !centre(location, q)) return apply_travel_time_hook(0.0f);
    const float between[2] = {q[0] - p[0], q[1] - p[1]};
    const float v = apply_travel_time_hook(travel_hours_for(vec2_length(between), travel_scale_, tt));
    // With "travel_time" at 24, a journey of 12 hours is returned as 0.5 per unit and as 12
    // otherwise. The test for zero avoids a division by it.
    return per_unit && tt != 0.0f ? v / tt : v;
}

void draw_travel_line_pass(RenderTextureObject_c* texture, const std::array<float, 2>& hero,
                           std::span<const std::array<float, 2>> targets) {
    // From the toolkit's own starting states, as every GUI draw: whatever
    // the frame's pictures left set (texture transforms, stage states) would
    // otherwise colour the lines.
    gui_begin_draw();
    DrawSetTransform(platform::D3DTS_WORLD, nullptr);
    DrawSetTransform(platform::D3DTS_VIEW, nullptr);
    DrawSetTransform(platform::D3DTS_PROJECTION, &gui_projection());
    DrawSetTexture(texture);
    DrawSetCombiner(2);
    DrawSetTextureFilter(true);
    DrawSetTextureAddress(platform::D3DTADDRESS_CLAMP, platform::D3DTADDRESS_CLAMP, platform::D3DTADDRESS_CLAMP);
    DrawSetCullMode(platform::D3DCULL_NONE);
    // The depth test passes whatever lies there and no depth is written, so the lines cover what
    // was drawn before and do not hide what follows. Culling is off because the winding of a quad
    // must not decide whether it shows.
    DrawSetZFunc(platform::D3DCMP_ALWAYS);
    DrawSetZWrite(false);
    DrawSetColor(0xFFFFFFFFu);
    // Follows the corner order of travel_line_corners: the first coordinate runs from the hero to
    // the target, the second across the line.
    static constexpr float kUv[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
    for (const auto& target : targets) {
        const auto corners = travel_line_corners(hero, target);
        DrawBegin(platform::D3DPT_TRIANGLESTRIP);
        for (int i = 0; i < 4; ++i) {
            DrawTexCoord(kUv[i][0], kUv[i][1]);
            DrawVertex3f(corners[i][0], corners[i][1], 0.0f);
        }
        DrawEnd();
    }
    // Puts the states back, so the next drawing does not inherit these.
    DrawResetStates();
}

void game_form_bigmap_c::draw_travel_lines() {
    if (!travel_mode_ || map_frame_ == nullptr) return;
    const std::array<float, 2> origin{map_frame_->x, map_frame_->y};
    std::vector<std::array<float, 2>> targets;
    targets.reserve(travel_targets_.size());
    // Targets are stored relative to the map frame and moved to screen places at each drawing, so
    // they follow the frame if it moves.
    for (const auto& target : travel_targets_) targets.push_back({origin[0] + target[0], origin[1] + target[1]});
    draw_travel_line_pass(travel_line_texture_, {origin[0] + hero_point_[0], origin[1] + hero_point_[1]}, targets);
}

// ---- slots -------------------------------------------------------------------------------------

void game_form_bigmap_c::activate(std::int32_t mode) {
    UI_Game_c* ui = bigmap_ui();
    // Mode 1 makes both frames active and pauses the game. Other modes just take the pointer and
    // set the cursor.
    if (mode == 1) {
        if (map_frame_ != nullptr) map_frame_->set_active(true);
        if (frame != nullptr) frame->set_active(true);
        if (ui != nullptr) ui->set_pause_flags(kPauseBit, true);
    }
    placement_flags |= kPointerOver;
    if (ui != nullptr) ui->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

std::int32_t game_form_bigmap_c::update_cursor(std::int32_t) { return front_screen::pointer_cursor(*this); }

// Plays a highlight on one icon at a time, each time the period has run out. Without a core the
// timer stands still.
void game_form_bigmap_c::tick() {
    if (map_frame_ == nullptr) return;
    highlight_timer_ += g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
    if (highlight_timer_ < kHighlightPeriod) return;
    highlight_timer_ = 0.0f;
    const auto n = static_cast<std::uint32_t>(icons_.size());
    // There are n + 1 outcomes, one for each icon and one for the hero. The modulo keeps an answer
    // of random_below within that range, and without icons the result is 0, which equals n and
    // means the hero.
    const std::uint32_t r = random_below ? random_below(n + 1) % (n + 1) : static_cast<std::uint32_t>(std::rand()) % (n + 1);
    // Starts at the drawn icon and goes round until a visible one is found: with 3 icons and r = 2
    // the order is 2, 0, 1. For r equal to n the loop does not run.
    for (std::uint32_t i = 0; r < n && i < n; ++i) {
        const std::string name = "icon_" + std::to_string((r + i) % n);
        auto* icon = dynamic_cast<gui_frameobject_c*>(map_frame_->find_object(name.c_str()));
        if (icon != nullptr && icon->visible()) {
            highlight(name.c_str());
            return;
        }
    }
    // Reached when the hero was drawn, or when no icon was visible.
    if (map_frame_->find_object("hero_icon") != nullptr) highlight("hero_icon");
}

void game_form_bigmap_c::highlight(const char* control) {
    // Remembered before the control is looked for, so the name is set even if the map has no such
    // control.
    highlighted_ = control;
    auto* object = map_frame_ != nullptr ? map_frame_->find_object(control) : nullptr;
    if (object == nullptr) return;
    play_screen_effect("map_highlight", control);
}

void game_form_bigmap_c::bring_to_front() {
    if (map_frame_ != nullptr) map_frame_->bring_to_front();
    if (frame != nullptr) frame->bring_to_front();
}

void game_form_bigmap_c::create_frame(const char* layout) {
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = new fr_c(this, layout != nullptr ? layout : "");
    frame->refresh_objects(nullptr);
    frame->set_active(true);
    // These pointers led into the frame just destroyed. Left null they switch off the parts that
    // use them: location_draw stops without a map area.
    maps_combo_ = nullptr;
    map_area_ = loctag_control_ = nullptr;
}

void game_form_bigmap_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c& gui = front_screen::require_control(frame, control);
    enable ? gui.enable() : gui.disable();
}

// The main frame is searched first, so a control there hides one of the same name on the map.
gui_frameobject_c* game_form_bigmap_c::find_control(const char* control) {
    if (gui_frameobject_c* found = frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr)
        return found;
    return map_frame_ != nullptr ? gui_frameobject_c::find_child(map_frame_, control, false, nullptr) : nullptr;
}

// Looks in the main frame alone and ignores a name it does not find, so a layout may lack some of
// these controls.
void game_form_bigmap_c::show(const char* control, bool on) {
    if (gui_frameobject_c* found = frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr)
        on ? found->show() : found->hide();
}

bool game_form_bigmap_c::hover() { return front_screen::update_hover_state(*this, frame, map_frame_); }

// The tests run from the special to the general: developer shortcuts, then keys for an open note
// editor, then keys that close the screen, and finally the frames.
bool game_form_bigmap_c::input(bool down, std::int32_t key, std::int32_t scan) {
    UI_Game_c* ui = bigmap_ui();
    // The high bit of the answer tells that the key is down at this moment.
    const auto held = [](int vk) { return (platform::GetAsyncKeyState(vk) & 0x8000) != 0; };
    const bool developer = g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0;
    if (developer && down && held(platform::VK_CONTROL) && !held(platform::VK_SHIFT) && !held(platform::VK_MENU)) {
        if (scan == kScanM) {
            flags_ |= kRevealAll;
            // Set before the refill, which then lists the regions' locations without asking what
            // was discovered.
            fill_maps_combo();
            const gui_combo_item_s* item = maps_combo_ != nullptr ? maps_combo_->selected_item() : nullptr;
            redraw_location(item != nullptr ? item->id : std::string(), false);
            return true;
        }
        if (scan == kScanQ) {
            developer_teleport();
            return true;
        }
    }
    // While the editor is open, Enter stores the note and Escape closes just the editor. This has
    // to come before the test that closes the screen.
    if (down && (key == kKeyEnter || key == kKeyEscape) && frame != nullptr && frame->find_object("editbox") != nullptr) {
        key == kKeyEnter ? commit_note() : close_note_editor(frame);
        return true;
    }
    // M closes the screen just when no editor is open, so the letter can be typed into a note.
    if (down && (key == kKeyEscape || scan == kScanM) && frame != nullptr && frame->find_object("editbox") == nullptr) {
        if (ui != nullptr) ui->close_form(description_name());
        return true;
    }
    // The main frame lies in front and is asked first; the map gets what it did not take.
    bool taken = frame != nullptr && frame->on_mouse_button(down, key);
    if (!taken && map_frame_ != nullptr) taken = map_frame_->on_mouse_button(down, key);
    return taken;
}

// Ctrl+Q on a location map: the hero goes through the exit icon under the
// pointer, else to the ground the pointer shows; then the screen closes.
void game_form_bigmap_c::developer_teleport() {
    // The overview shows no ground to stand on, so there is nothing to convert the pointer to.
    if (map_frame_ == nullptr || shown_location_ == world_overview()) return;
    const std::string location = shown_location_;
    const servlib::block_par_c* block = location_block(location);
    if (config_block(u"bigmaps") == nullptr || block == nullptr) {
        DAchtung("[bigmap] configuration not found, or location block not found! [%s]", location.c_str());
        return;
    }
    float scale = 0.0f, angle = 0.0f, x = 0.0f, y = 0.0f, quad = 0.0f;
    for (auto [key, out] : {std::pair<const char16_t*, float*>{u"scale", &scale}, {u"angle", &angle}, {u"x", &x},
                            {u"y", &y}, {u"quad", &quad}})
        block_float(block, key, *out);
    std::int32_t size_x = 0, size_y = 0;
    read_location_size(location, size_x, size_y);
    gui_point_s pointer{0, 0};
    gui_pointer_position(pointer);
    location_listener_c* exit = nullptr;
    for (FrameObject_c* object = map_frame_->head(); object != nullptr && exit == nullptr; object = object->next()) {
        auto* control = dynamic_cast<gui_frameobject_c*>(object);
        // The prefix restricts the search to the numbered icons of draw_location_map.
        if (control == nullptr || !starts_with(control->name(), "icon_") ||
            !control->contains_point(static_cast<float>(pointer.x), static_cast<float>(pointer.y)))
            continue;
        // Plain picture icons carry no such listener, so the cast gives null and the search goes
        // on to the next icon under the pointer.
        exit = dynamic_cast<location_listener_c*>(control->extra_object());
    }
    if (exit != nullptr) {
        // With entry "gate" and location "harbour" the text is "$gate.harbour".
        logic_action_switch_location_c::do_switch(("$" + exit->entry + "." + exit->location).c_str(), false);
    } else {
        // The pointer is in screen units, so the frame's origin is taken off before the map
        // position is turned back into a world position.
        const frame_position_s origin = map_frame_->truncated_position();
        game_vec4_s world{};
        // A point beside the landscape would strand the hero off the map.
        if (worldmap_to_map(static_cast<float>(pointer.x - origin.x), static_cast<float>(pointer.y - origin.y), scale,
                            angle, x, y, quad, size_x, size_y, &world))
            logic_action_switch_location_c::move_hero_to(location.c_str(), world.x, world.z);
    }
    if (UI_Game_c* ui = bigmap_ui()) ui->close_form(description_name());
}

// For callers inside an event handler of a frame: the redraw waits for the next tick, as it
// replaces the map frame.
void game_form_bigmap_c::post_redraw(const std::string& location, bool no_fallback) {
    post(new delayed_location_draw_c(this, location, std::string(), no_fallback));
}

// ---- frames ------------------------------------------------------------------------------------

std::u16string game_form_bigmap_c::loctag_text() const {
    const gui_combo_item_s* item = maps_combo_ != nullptr ? maps_combo_->selected_item() : nullptr;
    if (item == nullptr) return {};
    const servlib::block_par_c* block = location_block(item->id);
    std::string label;
    if (config_block(u"bigmaps") == nullptr || block == nullptr) {
        DAchtung("[bigmap] configuration not found, or location block not found!");
        return {};
    }
    block_text(block, u"label", label);
    return u"<label=" + ui_shell::widen(label.c_str()) + u">";
}

void game_form_bigmap_c::fr_c::resolve_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                                const std::u16string&) {
    // Tags other than "loctag" resolve to nothing here.
    result.clear();
    if (tag == u"loctag" && form != nullptr)
        if (auto* bigmap = dynamic_cast<game_form_bigmap_c*>(form)) result = bigmap->loctag_text();
}

bool game_form_bigmap_c::fr_c::handle_event(control_events_e event, const char* control_name) {
    // A destroyed frame has lost its form but may still exist until the deletion pass, so events
    // reaching it are refused.
    if (form == nullptr) return false;
    // The script binding comes first; when it answers, the built-in handling below is skipped.
    if (super_frame_c::handle_event(event, control_name)) return true;
    auto* bigmap = dynamic_cast<game_form_bigmap_c*>(form);
    if (bigmap == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return bigmap->main_frame_event(event, control_name != nullptr ? control_name : "");
}

bool game_form_bigmap_c::main_frame_event(std::int32_t event, const char* control) {
    const std::string name = control;
    UI_Game_c* ui = bigmap_ui();
    // Note markers are tried before the named buttons. If note_button_event declines, the event
    // goes on through the tests below.
    if ((event == GUI_EVENT_RIGHT_DOWN || event == GUI_EVENT_CLICK) && starts_with(control, "marker") &&
        note_button_event(event, control))
        return true;
    if (event == GUI_EVENT_CLICK) {
        if (name == "b_ok") {
            // query_close can refuse, in which case the screen stays open, but the click still
            // counts as handled.
            if (query_close(close_ok) && ui != nullptr) ui->close_form(description_name());
            return true;
        }
        if (name == "maps_opener") {
            if (maps_combo_ != nullptr) maps_combo_->toggle_list();
            return true;
        }
        if (name == "find_hero") {
            post_redraw(hero_location(), false);
            return true;
        }
        if (name == "world_map") {
            post_redraw(world_overview(), false);
            return true;
        }
    }
    // The redraw is posted and the event still goes on to process_event, unlike the button clicks
    // above.
    if (event == GUI_EVENT_ROW_DOWN && name == "maps_combo" && maps_combo_ != nullptr)
        if (const gui_combo_item_s* item = maps_combo_->selected_item()) post_redraw(item->id, false);
    return process_event(event, control);
}

bool game_form_bigmap_c::fr2_c::handle_event(control_events_e event, const char* control_name) {
    if (form == nullptr) return false;
    if (super_frame_c::handle_event(event, control_name)) return true;
    auto* bigmap = dynamic_cast<game_form_bigmap_c*>(form);
    if (bigmap == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return bigmap->map_frame_event(event, control_name != nullptr ? control_name : "");
}

// Keeps track of what the pointer is over and, on a location map, turns clicks into notes or a
// return to the overview. A false answer leaves the event to the caller.
bool game_form_bigmap_c::map_frame_event(std::int32_t event, const char* control) {
    const bool hover_event = event == GUI_EVENT_HOVERED || event == GUI_EVENT_NOT_HOVERED;
    // In travel mode the location buttons are not tracked.
    if (!travel_mode_ && hover_event && starts_with(control, "loc_button_")) {
        hovered_button_ = event == GUI_EVENT_HOVERED ? control : "";
        return true;
    }
    if (hover_event && starts_with(control, "icon_")) {
        // Skips the five characters of "icon_", so "icon_12" gives 12, the icon's index in icons_.
        // Leaving the icon sets -1, meaning none.
        hovered_icon_ = event == GUI_EVENT_HOVERED ? std::atoi(control + 5) : -1;
        return true;
    }
    // The clicks below concern location maps; on the overview they are not handled here.
    if (map_frame_ == nullptr || map_frame_->location_name == world_overview()) return false;
    if (event == GUI_EVENT_LEFT_DOWN && std::strcmp(control, "map") == 0) {
        note_map_click();
        return true;
    }
    // A right click goes back to the overview, except on an icon.
    if (event == GUI_EVENT_RIGHT_DOWN && !starts_with(control, "icon_")) {
        post_redraw(world_overview(), false);
        return true;
    }
    // A left click on a cloud is taken and does nothing, so it does not start a note on covered
    // ground.
    if (event == GUI_EVENT_LEFT_DOWN && starts_with(control, "cloud")) return true;
    return false;
}
