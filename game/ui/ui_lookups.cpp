// UI_Game_c's small look-ups: pictures of heraldries, hero faces and morale
// values, the options record, spirit folders, unsigned statistics, the
// capture list and the cached morale of the hero's army.
#include "game/ui/ui_game.h"

#include "game/arena/army_morale.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/render/texture_quality.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The answer of the face and morale look-ups when the configuration has no entry. The heraldry
// look-up wraps its index instead and does not use it.
constexpr const char* kUnknownPicture = "unknown_picture.png";

// A missing key and an empty value both give an empty string. Callers that must tell them apart
// ask lookup_has_par first.
std::string lookup_par(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr && key != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? ui_shell::narrow(std::u16string(value->c_str(), value->length())) : std::string();
}

bool lookup_has_par(const servlib::block_par_c* block, const char16_t* key) {
    return block != nullptr && key != nullptr && block->get_par(key) != nullptr;
}

// (|v| - low) / span in single precision, clamped to 0..1.
float lookup_scaled(float value, float low, float span) {
    // The sign is dropped, since get_options reports it separately as the invert switches. With
    // low 0.01 and span 0.69, both 0.355 and -0.355 give 0.5, and anything from 0.7 up gives 1.
    return std::clamp((std::fabs(value) - low) / span, 0.0f, 1.0f);
}

}  // namespace

// records[k].params is a plain pointer into blocks[k], which owns the memory, so the two arrays
// must be updated together, slot by slot.
struct UI_Game_c::lookup_state_s {
    servlib::storage_folder_c spirits;
    moral_record_s records[kArmyCacheSlots];
    std::unique_ptr<arena_actor_logic_params_s> blocks[kArmyCacheSlots];
};

// Defined here because the state's type is complete only in this file, and delete needs the
// complete type to run its destructors.
void UI_Game_c::lookup_state_deleter_s::operator()(lookup_state_s* state) const { delete state; }

// Created at the first request and the same object afterwards, so get_army_morale works even
// before any refresh and then finds empty records.
UI_Game_c::lookup_state_s& UI_Game_c::lookup_state() const {
    if (!lookup_state_) lookup_state_.reset(new lookup_state_s());
    return *lookup_state_;
}

// The index is read and written: a caller stepping past either end gets the wrapped index back.
// With a count of 12 the last index is 11, so 12 becomes 0 and gives "newgame_heraldry01.png",
// while -1 becomes 11 and gives "newgame_heraldry12.png". Without a configured count the last
// index is 9.
std::string UI_Game_c::get_heraldry_picture(std::int32_t& index) const {
    std::int32_t last = 9;
    if (const servlib::bp_str_t* count = game_config().config_table().get_par(u"heraldrycount")) {
        std::int32_t n = 0;
        if (!servlib::wstr_to_int(count->c_str(), n)) n = 0;
        last = n - 1;
    }
    if (index > last)
        index = 0;
    else if (index < 0)
        index = last;
    const std::int64_t number = static_cast<std::int64_t>(index) + 1;
    return "newgame_heraldry" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".png";
}

// The hero's "brann_captain" variable, when it has text, names the face block directly; otherwise
// the block is "hero_" plus the name configured for the starting class. The key then picks the
// picture inside that block.
std::string UI_Game_c::get_hero_face(const char16_t* key, bool with_skin) const {
    std::string captain;
    // Core, session, hero or variable may each be absent. The captain then stays empty and the
    // class from the start parameters decides.
    if (session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr)
        if (logic_unit_c* hero = session->get_hero_lu())
            if (const logic_var_c* var = hero->vars().find("brann_captain")) captain = var->get_str_value().c_str();
    const servlib::block_par_c& config = game_config().config_table();
    const servlib::block_par_c* faces = config.get_block(u"herofaces");
    if (faces == nullptr) return kUnknownPicture;
    std::u16string block_name;
    if (!captain.empty()) {
        block_name = ui_shell::widen(captain.c_str());
    } else {
        const servlib::block_par_c* classes = config.get_block(u"heroclasses");
        const std::u16string number = ui_shell::widen(std::to_string(start_params.hero_class).c_str());
        const servlib::bp_str_t* entry = classes != nullptr ? classes->get_par(number.c_str()) : nullptr;
        // A class without an entry leaves the bare "hero_", which ends in the unknown picture
        // unless the table has a block of just that name.
        block_name = u"hero_" + (entry != nullptr ? std::u16string(entry->c_str(), entry->length()) : std::u16string());
    }
    const servlib::block_par_c* face = faces->get_block(block_name.c_str());
    if (face == nullptr || !lookup_has_par(face, key)) return kUnknownPicture;
    std::string answer = lookup_par(face, key);
    // A captain's face never gets a skin prefix. For the others a negative HeroSkin, or no options
    // at all, falls back to the class number, and 0 adds nothing: with HeroSkin -1 and class 2, a
    // table value "face.png" becomes "2face.png".
    if (with_skin && captain.empty()) {
        const game_config_c* options = g_game_config();
        std::int32_t skin = options != nullptr ? options->HeroSkin : -1;
        if (skin < 0) skin = start_params.hero_class;
        if (skin != 0) answer = std::to_string(skin) + answer;
    }
    return answer;
}

std::string UI_Game_c::get_morale_picture(bool special, bool big, std::int32_t morale) const {
    const servlib::block_par_c* morales = game_config().config_table().get_block(u"unitos_morales");
    const servlib::block_par_c* size = morales != nullptr ? morales->get_block(big ? u"big" : u"small") : nullptr;
    // A special request ignores the morale value and always reads the entry "-6". Otherwise the
    // number itself is the key, so a morale of -2 reads "-2".
    const std::u16string key = special ? std::u16string(u"-6") : ui_shell::widen(std::to_string(morale).c_str());
    if (!lookup_has_par(size, key.c_str())) return kUnknownPicture;
    return lookup_par(size, key.c_str());
}

void UI_Game_c::get_options(game_options_s& o) const {
    const game_config_c& c = game_config();
    o.screen_width = c.ScreenResoultionX;
    o.screen_height = c.ScreenResoultionY;
    o.fsaa = c.r_fsaa;
    o.vsync = c.r_vsync;
    o.shadow_resolution = c.shadowresolution;
    o.shadowmap_4sample = c.shadowmap_4sample();
    o.master_volume = c.cl_master_vol;
    o.sound_volume = c.cl_sounds_vol;
    o.sound_on = c.cl_sounds;
    o.music_volume = c.cl_music_vol;
    o.music_on = c.cl_music;
    o.gamma = c.r_gamma;
    o.anim_speed = c.r_anim_speed;
    o.clip_distance = c.r_clip_distance;
    o.water_quality = c.r_water_quality;
    o.refresh_rate = c.r_refresh_rate;
    o.rotate_radar = c.RotateRadar;
    o.movies = c.cl_movies;
    // One stored sensitivity holds two options: its sign is the inversion, its magnitude the
    // speed. The speed is taken from the x axis alone.
    o.invert_x = c.map_camera_sens_x < 0.0f;
    o.invert_y = c.map_camera_sens_y < 0.0f;
    o.mouse_sens = lookup_scaled(c.map_camera_sens_x, 0.01f, 0.69f);
    o.stereo = c.EnableStereoMode;
    o.unit_shadow = c.r_shadow_mesh;
    // No absolute value here, so a negative distance clamps to 0. A distance of 0.255 gives 0.5.
    o.stereo_effect = std::clamp((c.StereoEyesDist - 0.01f) / 0.49f, 0.0f, 1.0f);
    o.filter = c.r_filter;
    // The group numbers do not follow the order of the fields: units are 3 and particles 2.
    o.skipmip_landscape = RenderGetTextureQuality(1);
    o.skipmip_units = RenderGetTextureQuality(3);
    o.skipmip_particles = RenderGetTextureQuality(2);
    o.skipmip_other = RenderGetTextureQuality(4);
    const app_config_c* app = g_app_config();
    o.language = app != nullptr ? std::string(app->language) : std::string();
}

// Each name gets one folder, built at the first request and returned by reference afterwards, so
// what a caller changes in it is seen by later callers. A null name shares the folder of the empty
// name.
servlib::storage_folder_c& UI_Game_c::get_spirit_folder(const char* name) {
    const char* key = name != nullptr ? name : "";
    servlib::storage_folder_c& spirits = lookup_state().spirits;
    if (servlib::storage_folder_c* known = spirits.find_folder(key)) return *known;
    // The empty name is not looked up; its folder holds just "main" with the class "spirit".
    const servlib::storage_folder_c* definition =
        *key != 0 && g_core != nullptr ? g_core->find_atom_data(key) : nullptr;
    auto* folder = new servlib::storage_folder_c(key);
    auto* main = new servlib::storage_folder_c("main");
    folder->add(main);
    main->add(new servlib::storage_str_c("class", servlib::storage_name_t("spirit")));
    // Only these two parts are taken over, and a part the definition lacks is skipped. They are
    // cloned so that changes to the spirit's folder do not reach the shared definition.
    if (definition != nullptr)
        for (const char* part : {"slogic", "spirit"})
            if (const servlib::storage_item_base_c* item = definition->find_item(part)) folder->add(item->clone());
    spirits.add(folder);
    return *folder;
}

// Zero stands for a missing folder, a null name and an absent statistic alike.
std::uint32_t UI_Game_c::stat_get_uint(const char* name) const {
    const servlib::storage_folder_c* stats = stats_folder();
    return stats != nullptr && name != nullptr ? stats->get_uint(name, 0) : 0;
}

void UI_Game_c::stat_set_uint(const char* name, std::uint32_t value) {
    if (name == nullptr) return;
    servlib::storage_folder_c& stats = stats_storage();
    stats.sort(false);
    stats.put(new servlib::storage_uint_c(name, value));
    // Requested after the value is stored, so the check finds the new number.
    request_medal_check();
}

// The name must match an entry of the captives list exactly, letter case included.
bool UI_Game_c::can_be_captive(const char16_t* unit) const {
    if (unit == nullptr) return false;
    return std::find(rules.captives.begin(), rules.captives.end(), std::u16string_view(unit)) != rules.captives.end();
}

void UI_Game_c::refresh_army_cache() {
    if ((requests & kRequestArmy) == 0) return;
    // Lowered before the work starts, so a request raised while the cache is being rebuilt stays
    // up for the next call.
    requests &= ~kRequestArmy;
    lookup_state_s& cache = lookup_state();
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
    army_c army;
    if (hero != nullptr) army.attach(hero);
    for (std::size_t k = 0; k < kArmyCacheSlots; ++k) {
        moral_record_s& record = cache.records[k];
        std::string unit;
        std::int32_t count = 0;
        // Army slots count from 1 and records from 0: record 0 holds slot 1.
        if (hero != nullptr) army.get_slot(static_cast<int>(k + 1), &unit, &count);
        // A unit name can only come from a hero, and a hero only from g_core, which is why g_core
        // is used unchecked below.
        if (unit.empty()) {
            // The empty name alone marks the slot as vacant. The other fields keep their old
            // values, and params still points at the block kept in blocks[k].
            record.unit_name.clear();
            continue;
        }
        // The record's own block: the morale run puts its bonuses there, and
        // the unit class's shared block must not collect them.
        const servlib::storage_folder_c* definition = g_core->find_atom_data(unit.c_str());
        const servlib::storage_folder_c* params = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
        auto block = std::make_unique<arena_actor_logic_params_s>();
        block->load(12, params, count, static_cast<std::int8_t>(k + 1), false, unit.c_str());
        record.private_actor.reset();
        record.client = nullptr;
        record.unit_name = unit;
        record.count = count;
        record.params = block.get();
        // The old block is freed by this assignment, after the record has dropped its private
        // actor and been pointed at the new block. Moving the unique_ptr does not move the block,
        // so the pointer in the record stays good.
        cache.blocks[k] = std::move(block);
    }
    // Runs once over the whole array, when each record has either been refilled or had its name
    // cleared. The hero may be null here.
    calc_army_moral(hero, cache.records, static_cast<std::int32_t>(kArmyCacheSlots));
}

// Reads what the last refresh_army_cache left and does not refresh by itself. For a vacant slot
// the outputs are still written, so only the returned value tells whether a unit stands there; an
// index out of range leaves them untouched.
bool UI_Game_c::get_army_morale(std::int32_t i, bool& flag, std::int32_t& value, std::u16string* text) const {
    if (i < 0 || static_cast<std::size_t>(i) >= kArmyCacheSlots) return false;
    const moral_record_s& record = lookup_state().records[i];
    if (text != nullptr) *text = record.joined_reasons();
    flag = record.leadership_exceeded;
    value = record.moral;
    return !record.unit_name.empty();
}
