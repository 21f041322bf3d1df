// The world map's clouds: cloud pictures of a map layout hide what the
// player has not seen. Discovered locations (on the overview) and explored
// ground (on a location map) reveal them; a cloud revealed for the first
// time dissolves, one after another from left to right, and stays gone for
// the rest of the game (the game UI's cloud list, saved with the game).
// Every shown cloud also casts a shadow.
#include "game/ui/forms/form_bigmap.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/game_math.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_data.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/session/session_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace form_bigmap_clouds_impl {

// Null before the core exists or while its UI is of another class; the callers here then leave the
// saved cloud list alone.
UI_Game_c* clouds_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

bool hidden(const gui_picture_c* cloud) { return (cloud->gui_flags & GUI_HIDDEN) != 0; }

// The picture is written even when the answer is false, so a non-null picture alone does not mean
// a cloud; test the result first.
bool is_cloud(FrameObject_c* object, gui_picture_c*& picture) {
    picture = dynamic_cast<gui_picture_c*>(object);
    return picture != nullptr && (picture->picture_flags & GUI_PICTURE_CLOUD) != 0;
}

// A null block or a missing key gives an empty string, which lets draw_clouds read the button name
// before it has checked the entry for null.
std::string block_string(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? ui_shell::narrow(std::u16string(value->c_str(), value->length())) : std::string();
}

// Text without a leading number reads as 0, and infinities and NaN are turned into 0 too, so the
// map transform is built from finite numbers.
float block_number(const servlib::block_par_c& block, const char16_t* key) {
    const std::string text = block_string(&block, key);
    const float value = std::strtof(text.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

// The location's exploration record: the live one of the current location,
// else the one its saved data holds; null without either.
const servlib::storage_folder_c* exploration_record(const std::string& location, servlib::storage_folder_c& live) {
    if (g_core != nullptr && g_core->session != nullptr) {
        const char* current = g_core->session->current_location_name();
        if (current != nullptr && location == current)
            if (game_location_c* here = g_core->session->current_location())
                if (const passfield_c* field = here->landscape().passfield()) {
                    // The record is written into the caller's storage and its address returned, so
                    // the result is valid no longer than that object lives. Without a passfield
                    // the code falls through to the saved data below.
                    field->save_explored(live);
                    return &live;
                }
    }
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    auto* data = server != nullptr ? dynamic_cast<session_data_c*>(server->session_data()) : nullptr;
    const location_data_c* map = data != nullptr ? data->find_map(location.c_str()) : nullptr;
    return map != nullptr ? &map->ats : nullptr;
}

// Carries the frame and the transform through the walker's void pointer. Both point at the
// caller's objects, so they hold for the duration of one walk.
struct reveal_pass_s {
    game_form_bigmap_c::fr2_c* frame;
    const worldmap_transform_s* transform;
};

void reveal_cell(void* context, std::int32_t row, std::int32_t column, std::uint8_t value) {
    const auto& pass = *static_cast<reveal_pass_s*>(context);
    float x = 0.0f, y = 0.0f;
    // The walker hands over the row first, while the transform takes the x coordinate first, hence
    // the swapped order: row 3, column 7 becomes the world point (7, 3).
    pass.transform->to_view(static_cast<float>(column), static_cast<float>(row), &x, &y);
    pass.frame->reveal_clouds_at(x, y, value);
}

}  // namespace form_bigmap_clouds_impl

using namespace form_bigmap_clouds_impl;

std::vector<std::string> cloud_names_of(const servlib::block_par_c& location) {
    std::vector<std::string> names;
    const servlib::block_par_c* clouds = location.get_block(u"clouds");
    for (const servlib::block_par_entry_c* entry = clouds != nullptr ? clouds->first_entry() : nullptr; entry != nullptr;
         entry = entry->next())
        names.push_back(ui_shell::narrow(std::u16string(entry->name().c_str(), entry->name().length())));
    return names;
}

// Fractions are cut toward zero before packing: x = 300.9 and y = -2 give 0x012C and 0xFFFE, so
// 0x012CFFFE. Values outside 16 bits wrap: an x of 40000 reads back as -25536.
std::uint32_t pack_cloud_position(float x, float y) {
    const auto half = [](float v) {
        // Converting a float outside the int32 range is undefined, so it is clamped first;
        // 2147483520 is the largest float below 2^31.
        const float clamped = std::isfinite(v) ? std::clamp(v, -2147483648.0f, 2147483520.0f) : 0.0f;
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(clamped)));
    };
    return (half(x) << 16) | half(y);
}

// The cast to a signed half restores negative positions: a high half of 0xFFFE gives -2, not
// 65534.
std::int32_t cloud_position_x(std::uint32_t packed) { return static_cast<std::int16_t>(packed >> 16); }

// Answers the state before the call: 0 for a cloud not yet known, which is recorded as 1 at the
// same time, so a second call answers 1. The packed position is kept in the record's kind and is
// half of the key, so ask with the cloud's home place, not a shifted one. Appending may move the
// list in memory, so hold indices across calls, not references.
std::uint32_t UI_Game_c::cloud_state(const std::string& map, std::uint32_t position) {
    for (const map_cloud_s& cloud : map_clouds)
        if (cloud.kind == position && cloud.name == map) return cloud.state;
    map_clouds.push_back({map, position, 1});
    return 0;
}

bool UI_Game_c::draw_location_bytemap(gui_frame_c* map_frame, const std::string& location, float scale, float angle,
                                      float x, float y, float quad) {
    auto* frame = dynamic_cast<game_form_bigmap_c::fr2_c*>(map_frame);
    if (frame == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    servlib::storage_folder_c live;
    const servlib::storage_folder_c* record = exploration_record(location, live);
    if (record == nullptr) return false;
    return reveal_bytemap_clouds(*frame, *record, scale, angle, x, y, quad);
}

bool reveal_bytemap_clouds(game_form_bigmap_c::fr2_c& frame, const servlib::storage_folder_c& record, float scale,
                           float angle, float x, float y, float quad) {
    // The default of -1 makes a missing size fail the test below, before the marks of an earlier
    // pass are touched.
    const std::int32_t szx = record.get_int("szx", -1), szy = record.get_int("szy", -1);
    worldmap_transform_s transform;
    if (szx < 0 || szy < 0 || !transform.build(scale, angle, x, y, quad, szx, szy)) return false;
    // Marks start at zero for each pass, so a cloud covered by many cells is looked up once per
    // pass.
    frame.queried.assign(frame.clouds.size(), 0);
    reveal_pass_s pass{&frame, &transform};
    return UI_Game_c::walk_location_bytemap(record, &reveal_cell, &pass);
}

// With duration 1.6 and remaining 0.8, f is 0.5: alpha becomes 127 and the cloud stands 15 units
// right of home. The time is taken off after drawing values are set, so the first step shows f =
// 1.
void cloud_fade_s::step(float dt) {
    if (cloud == nullptr) return;
    if (remaining > 0.0f) {
        const float f = duration > 0.0f ? remaining / duration : 0.0f;
        cloud->set_alpha(static_cast<std::int32_t>(255.0f * f));
        // Counted from the packed home x rather than the current x, so the drift does not add up
        // from step to step.
        cloud->set_position(static_cast<float>(cloud_position_x(position) + static_cast<std::int32_t>((1.0f - f) * 30.0f)),
                            cloud->y);
        remaining -= dt;
        return;
    }
    cloud->hide();
    UI_Game_c* ui = clouds_ui();
    // State 2 makes later draws hide this cloud at once. The record is held as an index because
    // the list can grow while fades are waiting.
    if (ui != nullptr && record < ui->map_clouds.size()) ui->map_clouds[record].state = 2;
}

void game_form_bigmap_c::fr2_c::collect_clouds() {
    clouds.clear();
    cloud_controls.clear();
    queried.clear();
    cloud_positions.clear();
    // The clouds are gathered first and moved in a second loop, since detaching an object during
    // this walk would change the list that next() follows.
    for (FrameObject_c* object = head(); object != nullptr; object = object->next()) {
        gui_picture_c* cloud = nullptr;
        if (is_cloud(object, cloud)) clouds.push_back(cloud);
    }
    // Last in the list, so drawn over the map's other objects.
    for (gui_picture_c* cloud : clouds) {
        detach_object(cloud);
        add_object(cloud, true);
        cloud_controls.push_back(cloud);
        // Home places are taken here, before update shifts clouds for shadows or fades; entry i of
        // the control and position lists belongs to clouds[i].
        cloud_positions.push_back(pack_cloud_position(cloud->x, cloud->y));
    }
}

std::uint32_t game_form_bigmap_c::fr2_c::cloud_position(const gui_picture_c* cloud) const {
    const auto at = std::find(clouds.begin(), clouds.end(), cloud);
    // An unknown cloud gives 0, which is also the packed place (0, 0), so the answer alone cannot
    // tell the two apart.
    return at != clouds.end() ? cloud_positions[static_cast<std::size_t>(at - clouds.begin())] : 0;
}

void game_form_bigmap_c::fr2_c::set_cloud_position(gui_picture_c* cloud) {
    const auto at = std::find(clouds.begin(), clouds.end(), cloud);
    if (at != clouds.end()) cloud_positions[static_cast<std::size_t>(at - clouds.begin())] = pack_cloud_position(cloud->x, cloud->y);
}

void game_form_bigmap_c::fr2_c::reveal_clouds_at(float x, float y, std::int32_t value) {
    const frame_position_s origin = truncated_position();
    // The pixel test below needs the point with the frame's origin added, while the rectangle test
    // works relative to the frame. With the origin at 100 and x = 20.7, ax is 120.7 and rx is 20.
    const float ax = x + static_cast<float>(origin.x), ay = y + static_cast<float>(origin.y);
    // The clouds are this frame's own objects: the point relative to the
    // frame, worked out once for every cloud, is what their rectangle test
    // compares (as `contains_point` does for an object of this frame).
    const float rx = static_cast<float>(static_cast<std::int32_t>(ax) - origin.x);
    const float ry = static_cast<float>(static_cast<std::int32_t>(ay) - origin.y);
    const std::size_t count = clouds.size();
    // Resizing keeps the marks already set in this pass and adds zeros for a call made without a
    // pass having prepared them.
    queried.resize(count, 0);
    // Must run before the data pointer is taken below, since assigning can reallocate the list.
    if (cloud_controls.size() != count) cloud_controls.assign(clouds.begin(), clouds.end());
    char* const registered = queried.data();
    gui_frameobject_c* const* const controls = cloud_controls.data();
    for (std::size_t i = 0; i < count; ++i) {
        // Once registered in a pass, further cells of a cloud change nothing.
        if (registered[i] != 0) continue;
        const gui_frameobject_c* control = controls[i];
        // Edges count as inside. This cheap test comes first because it runs for each unregistered
        // cloud at every cell, and the pixel test is left for the few that remain.
        if (rx < control->x || rx > control->x + control->w || ry < control->y || ry > control->y + control->h) continue;
        gui_picture_c* cloud = clouds[i];
        // The radius must be greater than the cell's value: a cloud of radius 5 is passed over at
        // value 5 and registered at value 4. A cloud skipped here stays unmarked, so a later cell
        // can still register it.
        if (hidden(cloud) || cloud->cloud_radius() <= value || cloud->owner_frame() != this || !cloud->hit_test_pixel(ax, ay))
            continue;
        queried[i] = 1;
        if (dynamic_cast<game_form_bigmap_c*>(form) == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        set_cloud_position(cloud);
        UI_Game_c* ui = clouds_ui();
        // States 0 and 1 leave the cloud visible; draw_clouds then finds its record in state 1 and
        // queues the fade.
        if (ui != nullptr && ui->cloud_state(location_name, cloud_position(cloud)) == 2) cloud->hide();
    }
}

// The map frame and its buttons must exist already. The order matters: clouds are collected, then
// registered as revealed, and the fades are built last from the records that this registration
// left in state 1.
void game_form_bigmap_c::draw_clouds(const std::string& location, const servlib::block_par_c& bigmaps,
                                     const servlib::block_par_c& block, const std::vector<std::string>& discovered) {
    started_fades_ = 0;
    fr2_c& map = *map_frame_;
    // This path neither reads nor adds cloud records, so revealing everything leaves the saved
    // progress as it was.
    if ((flags_ & kRevealAll) != 0) {
        for (FrameObject_c* object = map.head(); object != nullptr; object = object->next()) {
            gui_picture_c* cloud = nullptr;
            if (is_cloud(object, cloud)) cloud->hide();
        }
        return;
    }
    map.collect_clouds();
    UI_Game_c* ui = clouds_ui();
    if (ui == nullptr) return;
    if (location == world_overview()) {
        for (std::uint32_t i = 0; i < bigmaps.block_count(); ++i) {
            const servlib::block_par_c* entry = bigmaps.get_block_at(i);
            const servlib::bp_str_t* entry_name = bigmaps.get_block_name(i);
            const std::string name = entry_name != nullptr ? ui_shell::narrow(std::u16string(entry_name->c_str(), entry_name->length())) : "";
            const std::string button_name = block_string(entry, u"button");
            auto* button = button_name.empty() ? nullptr : dynamic_cast<gui_button_c*>(map.find_object(button_name.c_str()));
            // A location uncovers its clouds when its button is on the map and enabled and its
            // name is in the discovered list; failing one of these, its clouds stay.
            if (button == nullptr || entry == nullptr || button->state() == gui_button_c::STATE_DISABLED ||
                std::find(discovered.begin(), discovered.end(), name) == discovered.end())
                continue;
            for (const std::string& wanted : cloud_names_of(*entry)) {
                const auto found = std::find_if(map.clouds.begin(), map.clouds.end(), [&](gui_picture_c* c) {
                    return c->name() != nullptr && wanted == c->name();
                });
                if (found == map.clouds.end()) continue;
                // The stored place is refreshed first because the next line uses it as the
                // record's key.
                map.set_cloud_position(*found);
                if (ui->cloud_state(location, map.cloud_position(*found)) == 2) (*found)->hide();
            }
        }
    } else {
        // The result is not needed: when no exploration can be read, nothing new is registered,
        // and clouds recorded earlier are still handled below.
        ui->draw_location_bytemap(&map, location, block_number(block, u"scale"), block_number(block, u"angle"),
                                  block_number(block, u"x"), block_number(block, u"y"), block_number(block, u"quad"));
    }
    map.fades.clear();
    for (gui_picture_c* cloud : map.clouds) {
        if (hidden(cloud)) continue;
        const std::uint32_t position = map.cloud_position(cloud);
        for (std::size_t r = 0; r < ui->map_clouds.size(); ++r) {
            const UI_Game_c::map_cloud_s& record = ui->map_clouds[r];
            // State 1 also covers a cloud whose fade was cut short by a redraw, since the record
            // turns 2 when a fade ends. Such a cloud dissolves again from the start. The durations
            // given here are replaced below.
            if (record.state == 1 && record.kind == position && record.name == location)
                map.fades.push_back({cloud, r, kCloudFade, kCloudFade, position});
        }
    }
    // Sorting by x gives the left-to-right order in which update starts the fades; clouds with
    // equal x keep their frame order.
    std::stable_sort(map.fades.begin(), map.fades.end(),
                     [](const cloud_fade_s& a, const cloud_fade_s& b) { return a.cloud->x < b.cloud->x; });
    // More fades make each one shorter, down to a floor: one fade lasts 1.6, three last 0.8 each,
    // and four would give 0.4 but are held at 0.64.
    const float d = std::max(kCloudFade, 2.0f - 0.4f * static_cast<float>(map.fades.size()));
    for (cloud_fade_s& fade : map.fades) fade.duration = fade.remaining = d;
}

void game_form_bigmap_c::fr2_c::update(double dt) {
    if ((frame_flags & kMarkedForDeletion) != 0) return;
    std::vector<gui_picture_c*> shadowed;
    for (gui_picture_c* cloud : clouds)
        if (!hidden(cloud)) {
            cloud->picture_flags |= GUI_PICTURE_SHADOW;
            // The frame's own update sees the cloud as a shadow, 5 right and 10 down. The cloud is
            // remembered so that exactly the shifted ones are moved back, even if its hidden flag
            // changes meanwhile.
            cloud->set_position(cloud->x + 5.0f, cloud->y + 10.0f);
            shadowed.push_back(cloud);
        }
    super_frame_c::update(dt);
    for (gui_picture_c* cloud : shadowed) {
        cloud->picture_flags &= ~GUI_PICTURE_SHADOW;
        cloud->set_position(cloud->x - 5.0f, cloud->y - 10.0f);
        if ((flags() & kActive) == 0) continue;
        const float home[2] = {cloud->x, cloud->y};
        // The cloud is updated directly here, outside the frame's own pass, so the frame's
        // position is added for the call: home (40, 60) in a frame at (100, 50) becomes (140,
        // 110). The saved home is then put back exactly, without rounding from a subtraction.
        const float screen[2] = {x + home[0], y + home[1]};
        cloud->set_position_vec(screen);
        cloud->update(dt);
        cloud->set_position_vec(home);
    }
    auto* bigmap = dynamic_cast<game_form_bigmap_c*>(form);
    // The first update after the frame is made leaves the fade timer untouched and draws no travel
    // lines.
    if (!updated_once) {
        updated_once = true;
        return;
    }
    if (bigmap != nullptr) {
        std::int32_t& started = bigmap->started_fades_;
        // The timer holds off the first fade by 1.0, then lets one more start about every 0.16.
        // Fades last at least 0.64, so several overlap.
        if (fade_timer <= 0.0f) {
            ++started;
            fade_timer = kFadeSpacing;
        } else {
            fade_timer -= static_cast<float>(dt);
        }
        // The timer goes on counting after the last fade has started, so the count is held to the
        // list's size to keep the loop below in range.
        started = std::min(started, static_cast<std::int32_t>(fades.size()));
        // Each started fade advances on every update; one that has finished has hidden its cloud
        // and is skipped.
        for (std::int32_t i = 0; i < started; ++i)
            if (!hidden(fades[static_cast<std::size_t>(i)].cloud)) fades[static_cast<std::size_t>(i)].step(static_cast<float>(dt));
        bigmap->draw_travel_lines();
    }
}
