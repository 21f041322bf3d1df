/*
 * Loads a location's time-of-day lighting, hands it to the renderer's world time state, and
 * decides by camera distance whether an object is hidden, faded or without shadow. Lighting comes
 * from a storage folder, as one raw record or item by item, while shared hours and clock speed
 * come from a text resource. Handing over writes temporary values into the location's own record
 * and restores them after the call, so loaded settings survive; pausing and resuming edit the
 * world state directly. The clip table is built from the camera config in groups of three entries,
 * then queried with a slot plus the player's distance setting.
 */
#include "game/location/location_light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/qvt/scene/scene_light.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

namespace {

// Must keep the same order as kHourNames: read_gametime uses the index here as the index into
// global_hours.
constexpr const char16_t* kLightHourNamesW[location_light_c::kHourCount] = {
    u"fNIGHT_END", u"fMORNING_START", u"fMORNING_END",  u"fDAY_START",
    u"fDAY_END",   u"fEVENING_START", u"fEVENING_END", u"fNIGHT_START"};

float light_clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Leading blanks, an optional sign and decimal digits up to the first other
// character; no digits read as 0.
std::int32_t light_decimal(const char16_t* text, const char16_t* end) {
    while (text < end && (*text == u' ' || *text == u'\t')) ++text;
    bool negative = false;
    // Takes a single sign only, so "+-5" stops at the second sign and reads as 0.
    if (text < end && (*text == u'-' || *text == u'+')) negative = *text++ == u'-';
    std::int64_t value = 0;
    for (; text < end && *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // Capping inside the loop also keeps a very long run of digits from overflowing the 64-bit
        // value.
        if (value > 1000000) value = 1000000;  // far beyond any clamp below
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A folder item as a float or an integer; absent items give 0.
float light_float(const servlib::storage_folder_c& folder, const char* name) { return folder.get_float(name, 0.0f); }

// A failed read writes zeros, so in light_read_key it replaces the colour that SetDefaults had put
// there.
void light_colour(const servlib::storage_folder_c& folder, const char* name, float out[4]) {
    if (!folder.get_binary16(name, out)) std::fill(out, out + 4, 0.0f);
}

void light_read_fog(const servlib::storage_folder_c& folder, FogParams_t& fog) {
    fog.mode = static_cast<std::uint32_t>(folder.get_int("eType", 0));
    float colour[4];
    if (folder.get_binary16("cColor", colour)) {
        fog.red = colour[0];
        fog.green = colour[1];
        fog.blue = colour[2];
        fog.alpha = colour[3];
    } else {
        // The colour may also be stored as a packed integer with alpha in the top byte: 0x80FF0000
        // gives alpha 128/255, about 0.5, red 1 and green and blue 0.
        const std::uint32_t argb = folder.get_uint("cColor", 0);
        fog.red = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
        fog.green = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
        fog.blue = static_cast<float>(argb & 0xFF) / 255.0f;
        fog.alpha = static_cast<float>((argb >> 24) & 0xFF) / 255.0f;
    }
    fog.nearDistance = light_float(folder, "fNear");
    fog.farDistance = light_float(folder, "fFar");
    fog.limit = light_float(folder, "fTransp");
    fog.extra = light_float(folder, "fFar2");
}

// The defaults survive whole only when the folder is null. With a folder present, absent colours
// and numbers become 0, while a fog slot without its own subfolder keeps its default.
void light_read_key(const servlib::storage_folder_c* folder, DevirLightingKey_t& key) {
    key.SetDefaults();
    if (folder == nullptr) return;
    light_colour(*folder, "cAmbient", key.cAmbient);
    light_colour(*folder, "cDiffuse", key.cDiffuse);
    light_colour(*folder, "cSpecular", key.cSpecular);
    light_colour(*folder, "cLandscapeShadow", key.cLandscapeShadow);
    light_colour(*folder, "cObjectShadow", key.cObjectShadow);
    light_colour(*folder, "cWaterDeep", key.cWaterDeep);
    light_colour(*folder, "cWaterTint", key.cWaterTint);
    key.fSpecularPower = light_float(*folder, "fSpecularPower");
    key.fShadowTransp = light_float(*folder, "fShadowTransp");
    key.fBloomThresh = light_float(*folder, "fBloomThresh");
    key.fBloomFactor = light_float(*folder, "fBloomFactor");
    key.fBloomIndoorFactor = light_float(*folder, "fBloomIndoorFactor");
    key.fClouds = light_float(*folder, "fClouds");
    // Unlike the colours, a failed read here is not followed by a zero fill.
    folder->get_binary16("vDirLight", key.vDirLight);
    for (int j = 0; j < 5; ++j) {
        const std::string name = "RenderFogInfo" + std::to_string(j);
        if (const servlib::storage_folder_c* fog = folder->find_folder(name.c_str())) light_read_fog(*fog, key.fogKeys[j]);
    }
}

}  // namespace

const char* const location_light_c::kHourNames[kHourCount] = {
    "fNIGHT_END", "fMORNING_START", "fMORNING_END", "fDAY_START",
    "fDAY_END",   "fEVENING_START", "fEVENING_END", "fNIGHT_START"};

// Turns "7:30" into 7.5 hours. Hours and minutes are clamped apart and the sum once more, so
// "24:59" gives 24 and not almost 25.
float location_clock_time(const char16_t* text) {
    if (text == nullptr) return 0.0f;
    const char16_t* end = text + std::char_traits<char16_t>::length(text);
    const char16_t* colon = std::find(text, end, u':');
    const std::int32_t h = std::clamp(light_decimal(text, colon), 0, 24);
    // Without a colon the search above returns end, so the text counts as whole hours and nothing
    // past end is read.
    const std::int32_t m = colon < end ? std::clamp(light_decimal(colon + 1, end), 0, 59) : 0;
    return light_clamp(static_cast<float>(h) + static_cast<float>(m) / 60.0f, 0.0f, 24.0f);
}

location_light_c::location_light_c(const char* name) : name_(name != nullptr ? name : "") {
    // Defaults go in first because read_gametime overwrites only the values it finds.
    reset_hours();
    std::copy(std::begin(kDefaultHours), std::end(kDefaultHours), global_hours);
    read_gametime();
}

void location_light_c::reset_hours() { std::copy(std::begin(kDefaultHours), std::end(kDefaultHours), hours); }

void location_light_c::read_gametime() {
    servlib::block_par_c block;
    block.load_resource("gametime.txt", false);
    for (int i = 0; i < kHourCount; ++i)
        if (const servlib::bp_str_t* value = block.get_par(kLightHourNamesW[i])) global_hours[i] = location_clock_time(value->c_str());
    // The lower bound keeps the shared clock moving: a speed of 0 becomes 0.001.
    if (const servlib::bp_str_t* speed = block.get_par(u"fTimeSpeed"))
        global_time_speed = light_clamp(speed->to_float(0.0f), 0.001f, 3.0f);
}

void location_light_c::load(const servlib::storage_folder_c& folder) {
    const servlib::storage_item_base_c* info = folder.find_item("light_info");
    if (info != nullptr && info->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* bytes = static_cast<const servlib::storage_file_c*>(info)->get_data(size);
        // The bytes are copied straight over the record, so the size must match exactly; otherwise
        // loading falls through to the separate items.
        if (size == sizeof(DevirTimeState_t) && bytes != nullptr) {
            std::memcpy(static_cast<void*>(&record), bytes, sizeof(record));
            reset_hours();
            return;
        }
    }
    // Defaults are set before the key count check, so a folder turned away there still leaves a
    // complete record.
    record.SetDefaults();
    reset_hours();
    use_global_time = true;
    // Files of an engine with other key counts keep the defaults.
    if (folder.get_int("DEVIR_LIGHT_MAX", 0) != 4 || folder.get_int("DEVIR_FOG_KEYS", 0) != 5) return;

    // Zero or an absent item selects the shared clock speed; any other value selects the
    // location's own.
    use_global_time = folder.get_int("bUseDefs", 0) == 0;
    record.fTime = light_float(folder, "fTime");
    record.fTimeSpeed = light_float(folder, "fTimeSpeed");
    record.eFog = folder.get_int("eFog", 0);
    record.fMinPitch = light_float(folder, "fMinPitch");
    record.fMaxPitch = light_float(folder, "fMaxPitch");
    record.bBloom = folder.get_int("bBloom", 0) != 0 ? 1 : 0;
    record.bFixedTime = folder.get_int("bFixedTime", 0) != 0 ? 1 : 0;
    record.fFixedTime = light_float(folder, "fFixedTime");
    record.fSunDirScale = light_float(folder, "fSunDirScale");
    record.fSunTime = light_float(folder, "fSunTime");
    // The fallback is the hour reset above, so an absent item keeps its default.
    for (int i = 0; i < kHourCount; ++i) hours[i] = folder.get_float(kHourNames[i], hours[i]);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "DevirLightingKey" + std::to_string(i);
        // A missing key folder is passed on as null, which gives that key its defaults.
        light_read_key(folder.find_folder(name.c_str()), record.keys[i]);
    }
}

// Freezing wins over both sources of speed.
float location_light_c::handed_speed(bool frozen) const {
    if (frozen) return 0.0f;
    return use_global_time ? global_time_speed : record.fTimeSpeed;
}

const float* location_light_c::apply(bool take_time, bool frozen) {
    const float own_speed = record.fTimeSpeed;
    record.fTimeSpeed = handed_speed(frozen);
    DevirSetTimeState(&record, take_time);
    // Without this, a frozen call would leave 0 as the location's own speed and later calls would
    // hand that over.
    record.fTimeSpeed = own_speed;
    SceneSetLightParams(chosen_hours());
    return chosen_hours();
}

void location_light_c::set_time(float t, bool frozen) {
    // The sun moves from its loaded time by the clock's shift times the scale: with both times at
    // 12 and a scale of 0.5, t = 18 puts the sun at 15.
    float sun = std::fmod((t - record.fTime) * record.fSunDirScale + record.fSunTime, 24.0f);
    // fmod keeps the sign of its input, so going back in time can give a negative sun time; -4
    // becomes 20 here.
    sun = std::fmod(sun + 24.0f, 24.0f);
    const float own_time = record.fTime;
    const float own_sun = record.fSunTime;
    const float own_speed = record.fTimeSpeed;
    record.fTime = t;
    record.fSunTime = sun;
    record.fTimeSpeed = handed_speed(frozen);
    DevirSetTimeState(&record, true);
    // The loaded times are the base of the sun formula, so they are put back to keep repeated
    // calls from building on each other.
    record.fTime = own_time;
    record.fSunTime = own_sun;
    record.fTimeSpeed = own_speed;
}

// Starts from the world's current speed and not the record's, so a world speed of 2 with a factor
// of 2 is held at 3. The record's own speed is left as it was.
float location_light_c::scale_time_speed(float factor) {
    const float speed = light_clamp(DevirGetTimeState()->fTimeSpeed * factor, 0.001f, 3.0f);
    const float own_speed = record.fTimeSpeed;
    record.fTimeSpeed = speed;
    DevirSetTimeState(&record, false);
    record.fTimeSpeed = own_speed;
    return speed;
}

void location_light_c::pause_time() {
    DevirTimeState_t* world = DevirGetTimeState();
    // Only the first of several pauses saves the speed; a second one would save 0, and resume_time
    // would then leave the clock stopped.
    if (!time_paused) {
        saved_time_speed = world->fTimeSpeed;
        time_paused = true;
    }
    // Handing the world its own record with speed 0 keeps its running times.
    world->fTimeSpeed = 0.0f;
}

void location_light_c::resume_time() {
    // Without a pause there is no saved speed to bring back, so the world is left alone.
    if (!time_paused) return;
    time_paused = false;
    DevirGetTimeState()->fTimeSpeed = saved_time_speed;
}

// ---- clip distances ---------------------------------------------------------------

void clip_dist_s::update_range() {
    const float range = fade_end - fade_start;
    // Must run again whenever a fade edge changes, since test_at multiplies by this value. A range
    // of 80 to 100 gives 0.05; an empty range gives 0 instead of a division by zero.
    inv_range = range > 0.0f ? 1.0f / range : 0.0f;
}

clip_dist_table_c::clip_dist_table_c() { reset(); }

void clip_dist_table_c::reset() {
    // A fresh vector also drops entries that an earlier load appended past the default count.
    entries_ = std::vector<clip_dist_s>();
    entries_.reserve(1024);
    entries_.resize(kDefaultCount);
}

namespace {

// Up to three trimmed numbers of a comma-separated list, negatives as 0;
// answers how many were given.
int clip_read_list(const servlib::bp_str_t& text, float out[3]) {
    int n = 0;
    const char16_t* p = text.c_str();
    const char16_t* end = p + text.length();
    // Allowing p == end counts the empty part after a trailing comma, so "50," gives two numbers
    // and an empty text one. Elements of out past the returned count stay unset.
    while (n < 3 && p <= end) {
        const char16_t* comma = std::find(p, end, u',');
        servlib::bp_str_t part(p, static_cast<std::uint32_t>(comma - p));
        part.trim();
        out[n++] = std::max(part.to_float(0.0f), 0.0f);
        if (comma == end) break;
        p = comma + 1;
    }
    return n;
}

}  // namespace

void clip_dist_table_c::load() {
    reset();
    const servlib::block_par_c* camera = game_config().config_table().get_block(u"gamecamera");
    const servlib::block_par_c* clip = camera != nullptr ? camera->get_block(u"ClipDist") : nullptr;
    if (clip != nullptr) {
        std::int32_t k = 0;
        for (const servlib::block_par_entry_c* e = clip->first_entry(); e != nullptr; e = e->next()) {
            // Entries that are not blocks are passed over without using up an index, so k counts
            // blocks only.
            if (e->kind() != servlib::bp_kind_block || e->block() == nullptr) continue;
            const servlib::block_par_c& sub = *e->block();
            clip_dist_s levels[3];
            // A block without Model still takes its three entries, with its other items ignored.
            if (const servlib::bp_str_t* model = sub.get_par(u"Model")) {
                float values[3];
                const int n = clip_read_list(*model, values);
                for (int i = 0; i < n; ++i) {
                    // Equal edges mean a hard cut, unless BlendDelta below moves the start nearer.
                    levels[i].fade_start = levels[i].fade_end = values[i];
                    levels[i].enabled = true;
                }
                if (const servlib::bp_str_t* shadow = sub.get_par(u"Shadow")) {
                    const int m = clip_read_list(*shadow, values);
                    // When the Shadow list is short, the remaining levels keep their shadow up to
                    // the distance where the object itself vanishes.
                    for (int i = 0; i < 3; ++i) levels[i].shadow_dist = i < m ? values[i] : levels[i].fade_end;
                }
                for (clip_dist_s& level : levels) level.use_blend = false;
                if (const servlib::bp_str_t* blend = sub.get_par(u"BlendDelta")) {
                    const float d = blend->to_float(0.0f);
                    // Model 100 with BlendDelta 20 fades from 80 to 100. A delta of 0.01 or less
                    // leaves the hard cut.
                    if (d > 0.01f)
                        for (clip_dist_s& level : levels) {
                            level.fade_start = std::max(level.fade_start - d, 0.0f);
                            level.use_blend = true;
                        }
                }
            }
            // The first block fills entries 0 to 2 as well as its regular 3 to 5; block k starts
            // at 3 * (k + 1), so the third starts at 9.
            if (k == 0) std::copy(levels, levels + 3, entries_.begin());
            const std::size_t first = static_cast<std::size_t>(3 * (k + 1));
            for (std::size_t i = 0; i < 3; ++i) {
                if (first + i < entries_.size())
                    entries_[first + i] = levels[i];
                else
                    entries_.push_back(levels[i]);
            }
            ++k;
        }
    }
    // Runs last because the inverse ranges depend on the final fade edges, and it covers the
    // default entries too.
    for (clip_dist_s& entry : entries_) entry.update_range();
}

// Returns true when the object is to be hidden; alpha and no_shadow are results of their own, so a
// visible object can still lose its shadow. Distance is taken to the centre of the box, whatever
// its size.
bool clip_dist_table_c::test_at(const BoundingBox_t& bounds, std::int32_t clip_slot, const float camera[3],
                                std::int32_t clip_setting, float& alpha, bool& no_shadow) const {
    // Slot 0 returns before alpha and no_shadow are written, so the caller has to set them
    // beforehand.
    if (clip_slot == 0) return false;
    const float dx = (bounds.min.x + bounds.max.x) * 0.5f - camera[0];
    const float dy = (bounds.min.y + bounds.max.y) * 0.5f - camera[1];
    const float dz = (bounds.min.z + bounds.max.z) * 0.5f - camera[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The setting steps through the levels of a group: slot 3 with setting 2 reads entry 5. A
    // result outside the table or a disabled entry means fully visible, with shadow.
    const std::int32_t slot = clip_slot + clip_setting;
    if (slot < 0 || slot >= count() || !entries_[static_cast<std::size_t>(slot)].enabled) {
        no_shadow = false;
        alpha = 1.0f;
        return false;
    }
    const clip_dist_s& entry = entries_[static_cast<std::size_t>(slot)];
    no_shadow = d > entry.shadow_dist;
    if (entry.use_blend) {
        const float t = d - entry.fade_start;
        if (t <= 0.0f) {
            alpha = 1.0f;
            return false;
        }
        if (d >= entry.fade_end) {
            alpha = 0.0f;
            return true;
        }
        // Both edges were handled above, so the range is positive and alpha stays between 0 and 1:
        // with edges 80 and 100, a distance of 90 gives 0.5.
        alpha = 1.0f - t * entry.inv_range;
        return false;
    }
    if (d >= entry.fade_end) {
        alpha = 0.0f;
        return true;
    }
    alpha = 1.0f;
    return false;
}

// Uses three floats from element 12 of the camera's world matrix as its position. Without a core
// the origin stands in, and without a config the setting is 0.
bool clip_dist_table_c::test(const BoundingBox_t& bounds, std::int32_t clip_slot, float& alpha, bool& no_shadow) const {
    static const float origin[3] = {0.0f, 0.0f, 0.0f};
    const float* camera = g_core != nullptr ? &g_core->camera.world[12] : origin;
    const game_config_c* config = g_game_config();
    return test_at(bounds, clip_slot, camera, config != nullptr ? config->r_clip_distance : 0, alpha, no_shadow);
}
