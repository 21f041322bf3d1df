/*
 * Answers the tags of the UI's info containers with text or picture names. The gen_text_c
 * publishers store the subject of a hint in a fresh generator and register it as "gen"; its text()
 * later runs the Lua function named by the tag, with the stored subject as script context. The
 * other containers answer in C++ from the hero, a unit or an attack. Subjects are looked up again
 * at each request, so every answer has a fallback for one that is gone.
 */
#include "game/ui/ui_info_containers.h"

#include "game/logic/skill_table.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_location.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/army/item_builder.h"
#include "game/arena/combat_values.h"
#include "game/arena/arena_unit_params.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// One flag shared by all generators. It is not a counter: a single unlock ends any number of
// locks.
bool g_publishing_locked = false;

session_port_c* info_session() { return g_core != nullptr ? g_core->session.get() : nullptr; }

// Null without a core, a session or a hero; callers must check.
logic_unit_c* info_hero() {
    session_port_c* session = info_session();
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

// Goes through a C string, so the text ends at its first zero byte.
servlib::storage_wstr_t info_wide(const std::string& text) {
    return servlib::storage_wstr_t(ui_shell::widen(text.c_str()).c_str());
}

// "?" + container + "?" + tag + "?".
servlib::storage_wstr_t info_unknown(const char* container, const char* tag) {
    return info_wide(std::string("?") + container + "?" + (tag != nullptr ? tag : "") + "?");
}

}  // namespace

// ---- gen ---------------------------------------------------------------------------------

logic_unit_c* gen_text_c::unit() const { return unit_.get<logic_unit_c>(); }
client_arena_actor_c* gen_text_c::client() const { return client_.get<client_arena_actor_c>(); }
aa_attack_c* gen_text_c::attack() const { return attack_.get<aa_attack_c>(); }
client_arena_actor_c* gen_text_c::target() const { return target_.get<client_arena_actor_c>(); }

void gen_text_c::lock_publishing() { g_publishing_locked = true; }
void gen_text_c::unlock_publishing() { g_publishing_locked = false; }
bool gen_text_c::publishing_locked() { return g_publishing_locked; }

// While publishing is locked, the container already registered as "gen" is left in place.
void gen_text_c::publish(gen_text_c* generator) {
    if (g_publishing_locked || generator == nullptr) return;
    if (game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr) ui->register_info_container("gen", generator);
}

// Takes over the caller's reference, so the generator must not be null and must not be used
// afterwards. Registering comes first: releasing before it would give up the only reference.
// Without a UI nothing registers the generator and the release lets it go.
void gen_text_c::publish_new(gen_text_c* generator) {
    publish(generator);
    generator->release();  // the registry holds its own
}

// The lock is tested before the allocation, as in the other publishers, so no generator is built
// just to be dropped. A null unit is allowed: text() then falls back to the hero.
void gen_text_c::publish_for_logic_unit(logic_unit_c* unit) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->unit_.set_target(unit);
    publish_new(generator);
}

// The bound client becomes the script function's first argument and the owner of the attack record
// in text().
void gen_text_c::publish_for_client(client_arena_actor_c* client) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->client_.set_target(client);
    publish_new(generator);
}

// The damage is estimated here, once, and stored; text() does not compute it again, so the figures
// are those of the moment of publishing.
void gen_text_c::publish_for_attack(client_arena_actor_c* attacker, aa_attack_c* attack, client_arena_actor_c* target,
                                    chesscell_c* cell) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->client_.set_target(attacker);
    generator->attack_.set_target(attack);
    generator->target_.set_target(target);
    generator->cell_ = cell;
    generator->estimate_damage(attacker, attack, target, cell);
    publish_new(generator);
}

// Runs the attack's own damage calculation in estimate mode and copies the outcome into fields_.
// On the early returns the damage fields and kills_ keep the values the generator was created
// with.
void gen_text_c::estimate_damage(client_arena_actor_c* attacker, aa_attack_c* attack, client_arena_actor_c* target,
                                 chesscell_c* cell) {
    // Only a unit standing on an arena can be struck; an ability's hint
    // names no target and estimates nothing.
    if (attack == nullptr || target == nullptr || target->logic_params == nullptr || target->atom == nullptr) return;
    // The cast gives null for a location that is not an arena, and for no location at all.
    auto* arena = dynamic_cast<game_location_arena_c*>(target->atom->location());
    if (arena == nullptr) return;
    // An explicitly aimed cell wins over the cell the target stands on.
    chesscell_c* aimed = cell != nullptr ? cell : aa_attack_c::unit_cell(arena, target);
    // The attacker is optional; without one the factor is computed from a null source cell.
    const float factor =
        attack->get_damage_factor(attacker != nullptr ? aa_attack_c::unit_cell(arena, attacker) : nullptr, aimed, -1);
    damage_result_s result;
    result.flags = DAMAGE_STRIKE_BACK;
    attack->calc_damage(result, target, factor, nullptr, 0, kEstimateMode, false, false);
    // text() hands fields_ to the script by address, so the order of these slots is part of what
    // scripts depend on.
    fields_.damage[0] = result.damage;
    fields_.damage[1] = result.rage;
    fields_.damage[2] = result.killed;
    fields_.damage[3] = result.new_health;
    fields_.damage[4] = result.new_count;
    // True when nobody would be left: a new count of 0 sets it, a count of 1 does not.
    kills_ = result.new_count < 1;
}

// The name travels in fields_.skill, the general text slot, which other publishers fill with a
// list's text or an owner's name. A null name becomes an empty string.
void gen_text_c::publish_for_client_and_name(client_arena_actor_c* client, std::int32_t number, const char* name) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->client_.set_target(client);
    generator->fields_.number = number;
    generator->fields_.skill = name != nullptr ? name : "";
    publish_new(generator);
}

// The count is passed on as given and is independent of triple_count, which only says how many
// cost rows can be read.
void gen_text_c::publish_for_list(const char* text, std::int32_t count, const std::int32_t (*triples)[3],
                                  std::size_t triple_count) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->fields_.skill = text != nullptr ? text : "";
    generator->fields_.number = count;
    // Null triples copy no rows, whatever triple_count says; rows beyond kMaxTriples are dropped.
    if (triples == nullptr) triple_count = 0;
    for (std::size_t row = 0; row < std::min(triple_count, kMaxTriples); ++row)
        for (int k = 0; k < 3; ++k) generator->fields_.costs[row][k] = triples[row][k];
    publish_new(generator);
}

// The number is the skill's full level count, even when it exceeds kMaxTriples and only the first
// levels have their rune costs copied.
void gen_text_c::publish_for_skill(const skill_c& skill) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->fields_.skill = skill.name;
    generator->fields_.number = static_cast<std::int32_t>(skill.level_count());
    // A level that comes back null leaves its row untouched, and the later rows keep their
    // positions.
    for (std::size_t row = 0; row < std::min<std::size_t>(skill.level_count(), kMaxTriples); ++row)
        if (const skill_level_c* level = skill.level(static_cast<std::int64_t>(row)))
            for (std::size_t k = 0; k < 3; ++k) generator->fields_.costs[row][k] = static_cast<std::int32_t>(level->runes[k]);
    publish_new(generator);
}

// Kind, item and count are stored unchecked; has_entry_ records that they were set. The owner
// becomes the Logic record of the script call, with the hero in its place when it is null.
void gen_text_c::publish_for_entry(std::int32_t kind, const item_builder_c* item, std::int32_t count,
                                   logic_unit_c* owner) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->unit_.set_target(owner);
    generator->has_entry_ = true;
    generator->entry_kind_ = kind;
    generator->entry_item_ = item;
    generator->entry_count_ = count;
    publish_new(generator);
}

// The owner's name goes into fields_.skill; unlike publish_for_attack(), no damage is estimated.
void gen_text_c::publish_for_arena_unit(client_arena_actor_c* unit, aa_attack_c* attack, const char* owner_name) {
    if (g_publishing_locked) return;
    auto* generator = new gen_text_c();
    generator->client_.set_target(unit);
    generator->attack_.set_target(attack);
    generator->fields_.skill = owner_name != nullptr ? owner_name : "";
    publish_new(generator);
}

// Neither registers the generator nor looks at the publishing lock: the caller receives it and its
// reference. The parameters are copied into a folder of the generator's own, which text() puts on
// the attack record.
gen_text_c* gen_text_c::make_for_ability(client_arena_actor_c* client, aa_attack_c* attack,
                                         const servlib::storage_folder_c& params) {
    auto* generator = new gen_text_c();
    generator->client_.set_target(client);
    generator->attack_.set_target(attack);
    generator->params_ = std::make_unique<servlib::storage_folder_c>(params);
    return generator;
}

// The tag is a function name, optionally followed by a comma and one string parameter. Only the
// first comma splits: "fn,a,b" calls fn with "a,b". A tag "fn," still passes a parameter, an empty
// string. Any failure to run the script gives an empty text.
servlib::storage_wstr_t gen_text_c::text(const char* tag) {
    const std::string whole = tag != nullptr ? tag : "";
    const std::size_t comma = whole.find(',');
    const std::string function = whole.substr(0, comma);
    const bool has_parameter = comma != std::string::npos;
    std::string parameter = has_parameter ? whole.substr(comma + 1) : std::string();
    if (parameter.size() > kMaxParameter) parameter.resize(kMaxParameter);

    session_port_c* session = info_session();
    lua_funcset_c* lua = session != nullptr ? session->lua_state() : nullptr;
    if (lua == nullptr || (lua->flags() & lua_funcset_c::kInitialized) == 0) return {};

    // The Logic context needs a unit: the published one, else the hero, else an empty temporary
    // one. The temporary is declared before the context scopes and so outlives them.
    logic_unit_c* current = unit();
    if (current == nullptr) current = info_hero();
    std::unique_ptr<logic_unit_c> temporary;
    if (current == nullptr) {
        temporary = std::make_unique<logic_unit_c>(session->units());
        current = temporary.get();
    }
    // The generator itself rides on the Logic record; its attack is read
    // now, so a script never sees an attack that died since publishing.
    aa_attack_c* shown_attack = attack();
    fields_.attack = shown_attack;
    lua->push_logic_context(current);
    lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
    lua->set_logic_context_param(&fields_);

    client_arena_actor_c* bound = client();
    // Declared in this order so that the scope ends before the record it refers to is destroyed.
    // Both are optional because a generator without a client or an ability pushes no attack
    // context.
    std::optional<attack_context_s> attack_record;
    std::optional<lua_context_scope_c> attack_scope;
    // An ability's generator carries its parameters on the attack record,
    // also for an attack no battle unit owns yet (the pet's own ones).
    servlib::storage_folder_c* ability = params_.get();
    if (bound != nullptr || (ability != nullptr && shown_attack != nullptr)) {
        location_arena_data_c* battle = nullptr;
        if (auto* arena = dynamic_cast<game_location_arena_c*>(session->current_location())) battle = arena->battle_data();
        if (bound != nullptr)
            attack_record.emplace(bound, shown_attack, battle, bound->get_belligerent(), ability, ability);
        else
            attack_record.emplace(shown_attack, battle, 1u, ability, ability);
        // Set before the push, so the script sees the aimed cell from the start.
        attack_record->targets = attack_selection_s(cell_, -1);
        lua->push_context_ptr(lua_context_e::ATTACK, &*attack_record);
        attack_scope.emplace(*lua, lua_context_e::ATTACK);
    }

    std::string answer;
    LuaStack_c stack(lua->GetLuaStateMachine());
    // Returning here is enough to clean up: the scopes and the temporary unit unwind by
    // themselves.
    if (!stack.GetGlobalFunction(function.c_str())) {
        GAchtung("[text gen] LUA function execution failed: %s", function.c_str());
        return {};
    }
    // The unit comes first, then the parameter. With a bound client the tag "fn,5" runs fn(unit,
    // "5"); without one it runs fn("5"), so the parameter's position depends on how the generator
    // was published.
    int arguments = 0;
    if (bound != nullptr) {
        push_arena_unit(lua->GetLuaStateMachine(), bound);
        ++arguments;
    }
    if (has_parameter) {
        stack.PushString(parameter.c_str());
        ++arguments;
    }
    // The log shows Lua's message, or the function's name when there is none.
    if (!lua->Call(arguments, 1)) {
        const char* error = lua->GetLastError();
        GAchtung("[text gen] LUA function execution failed: %s",
                 error != nullptr && error[0] != '\0' ? error : function.c_str());
        return {};
    }
    lua_State* state = lua->GetLuaStateMachine();
    // A result of another type, a number included, is not converted and gives an empty text.
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* result = lua_tolstring(state, -1, &length);
        answer.assign(result, std::min(length, kMaxAnswer));
    }
    // Popped only after the copy into answer, since the pointer from lua_tolstring is guaranteed
    // only while the value is on the stack.
    lua->Pop(1);
    return info_wide(answer);
}

// ---- cgi ---------------------------------------------------------------------------------

servlib::storage_wstr_t common_game_info_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    logic_unit_c* hero = info_hero();
    // The hero is passed along when its variable is read. A missing hero and a missing variable
    // look alike to the reader: "Unknown" here, -1 for the level below.
    if (t == "player") {
        const logic_var_c* name = hero != nullptr ? hero->vars().find("name") : nullptr;
        return name != nullptr ? name->get_string(hero) : servlib::storage_wstr_t(u"Unknown");
    }
    if (t == "playerlv") {
        const logic_var_c* level = hero != nullptr ? hero->vars().find("level") : nullptr;
        return info_wide(std::to_string(level != nullptr ? level->get_int(-1) : -1));
    }
    return info_unknown("cgi", tag);
}

// ---- hui ---------------------------------------------------------------------------------

servlib::storage_wstr_t hui_informator_c::text(const char* tag) {
    // Only the first character after "cnt" is read: "cnt3" asks for slot 3, and so does "cnt37". A
    // bare "cnt" stops at its terminating zero, which is below '0', and is answered as unknown.
    if (tag == nullptr || std::strncmp(tag, "cnt", 3) != 0 || tag[3] < '0' || tag[3] > '9')
        return info_unknown("hui", tag);
    logic_unit_c* hero = info_hero();
    if (hero == nullptr) return {};
    // The army object is only a view for this one read: attached to the hero, asked, then detached
    // again.
    army_c army;
    army.attach(hero);
    const std::int32_t count = army.get_count(tag[3] - '0');
    army.detach();
    // An empty slot shows nothing rather than "0".
    return count == 0 ? servlib::storage_wstr_t() : info_wide(std::to_string(count));
}

// ---- cpi ---------------------------------------------------------------------------------

arena_actor_info_c::arena_actor_info_c(client_arena_actor_c* unit)
    : params_(std::make_unique<arena_actor_logic_params_s>()) {
    // With a live unit its own parameters are shown; the block allocated above serves only when
    // the unit is gone and unit_name_ is set.
    unit_.set_target(unit);
}

// Binds no unit: the index selects an army cache slot for the morale picture, while texts come
// from the stored block.
arena_actor_info_c::arena_actor_info_c(std::int32_t actor_index)
    : actor_index_(actor_index), params_(std::make_unique<arena_actor_logic_params_s>()) {}

arena_actor_info_c::~arena_actor_info_c() = default;

client_arena_actor_c* arena_actor_info_c::unit() const { return unit_.get<client_arena_actor_c>(); }

// A live unit wins even when its logic_params is null, so callers must check the result. The
// stored block counts as filled only once unit_name_ is set.
const arena_actor_logic_params_s* arena_actor_info_c::shown_params() const {
    if (client_arena_actor_c* live = unit()) return live->logic_params;
    return unit_name_.empty() ? nullptr : params_.get();
}

servlib::storage_wstr_t arena_actor_info_c::text(const char* tag) {
    const std::u16string wide_tag = ui_shell::widen(tag != nullptr ? tag : "");
    if (client_arena_actor_c* live = unit())
        return servlib::storage_wstr_t(unit_tag_text(*live, wide_tag, nullptr).c_str());
    // Past this point the unit is not live, and the stored block answers under its stored name.
    if (unit_name_.empty()) return {};
    if (wide_tag == u"name") return info_wide("<label=cpn_" + unit_name_ + ">");
    // hide_number affects only the stored block; a live unit has already answered above.
    if (wide_tag == u"number" && hide_number) return {};
    return servlib::storage_wstr_t(get_tag_text(*params_, wide_tag, false, unit_name_.c_str(), nullptr).c_str());
}

// There are two kinds of fallback: a face, a race or an unrecognised tag without a picture gives
// the unknown picture, while a spell or morale without data gives an empty name.
std::string arena_actor_info_c::picture(const char* tag) {
    static constexpr const char* kUnknown = "unknown_picture.png";
    const std::string name = tag != nullptr ? tag : "";
    client_arena_actor_c* live = unit();
    if (name == "face") {
        // The live atom's name is preferred; the stored unit name is the second choice.
        if (live != nullptr && live->atom != nullptr && live->atom->name().length() > 0)
            return std::string(live->atom->name().c_str()) + ".png";
        return unit_name_.empty() ? kUnknown : unit_name_ + ".png";
    }
    const arena_actor_logic_params_s* block = shown_params();
    if (name == "race") {
        UI_Game_c* ui = game_ui();
        // The race is an index into the UI's race names, and the name is then the key in the
        // config's "races" block. An index outside the list, or a race without an entry, gives the
        // unknown picture.
        if (block == nullptr || ui == nullptr || block->race < 0) return kUnknown;
        const std::span<const std::string> races = ui->race_names();
        if (static_cast<std::size_t>(block->race) >= races.size()) return kUnknown;
        const servlib::block_par_c* pictures = game_config().config_table().get_block(u"races");
        const std::u16string race = ui_shell::widen(races[static_cast<std::size_t>(block->race)].c_str());
        const servlib::bp_str_t* picture = pictures != nullptr ? pictures->get_par(race.c_str()) : nullptr;
        return picture != nullptr ? ui_shell::narrow(std::u16string(picture->c_str(), picture->length())) : kUnknown;
    }
    // Spells count from 1 in the tag and from 0 in the block: "_spell_3" reads spells[2]. The
    // exact length of 8 keeps "_spell_10" from being read as spell 1.
    if (name.size() == 8 && name.compare(0, 7, "_spell_") == 0 && name[7] >= '1' && name[7] <= '9') {
        const std::size_t n = static_cast<std::size_t>(name[7] - '1');
        if (block == nullptr || n >= block->spells.size() || block->spells[n]->spell == nullptr) return {};
        return std::string(block->spells[n]->spell->image().c_str());
    }
    if (name == "morales") {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return {};
        // A negative index means no army slot, so the morale comes from the live unit itself.
        if (actor_index_ < 0) {
            if (live == nullptr || live->logic_params == nullptr) return {};
            const arena_actor_logic_params_s& p = *live->logic_params;
            return ui->get_morale_picture((p.state_flags & STATE_LEADERSHIP_EXCEEDED) != 0, false, p.get_moral());
        }
        if (actor_index_ >= static_cast<std::int32_t>(UI_Game_c::kArmyCacheSlots)) return {};
        // Must come before get_army_morale(), so that the slot is read from a refreshed cache.
        ui->refresh_army_cache();
        bool special = false;
        std::int32_t morale = 0;
        if (!ui->get_army_morale(actor_index_, special, morale)) return {};
        return ui->get_morale_picture(special, false, morale);
    }
    return kUnknown;
}

// ---- hnt ---------------------------------------------------------------------------------

sattack_info_c::sattack_info_c(aa_attack_c* attack) { attack_.set_target(attack); }

aa_attack_c* sattack_info_c::attack() const { return attack_.get<aa_attack_c>(); }

servlib::storage_wstr_t sattack_info_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    const aa_attack_c* shown = attack();
    // Without an attack the known tags give an empty text, not "0", so a missing attack differs
    // from one with no moves left. Any non-zero hide_moves reads as "1".
    if (t == "hide_moves") return shown == nullptr ? servlib::storage_wstr_t() : info_wide(shown->hide_moves != 0 ? "1" : "0");
    std::int32_t value = 0;
    if (t == "moves") value = shown != nullptr ? shown->moves_left : 0;
    else if (t == "reload") value = shown != nullptr ? shown->reload_countdown : 0;
    else if (t == "reloadtotal") value = shown != nullptr ? shown->reload : 0;
    else return info_unknown("hnt", tag);
    // The null case is tested only here, so an unrecognised tag is reported as unknown even when
    // there is no attack.
    return shown == nullptr ? servlib::storage_wstr_t() : info_wide(std::to_string(value));
}

// A null picture gives a tag with an empty name; the name is inserted without escaping.
std::u16string make_image_left_tag(const char* picture) {
    return u"<imgl=" + ui_shell::widen(picture != nullptr ? picture : "") + u">";
}
