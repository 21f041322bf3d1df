/*
 * Computes a unit's combat values in the arena and keeps them current as turns and rounds pass. A
 * parameter or resistance is a slot: a base plus a chain of reference-counted modificators, worked
 * out anew on each query. The block also lists the modificators it registered, so a node is shared
 * by that registry and a slot, and clearing its attached flag ends it for both. Spells, posthit
 * entries and attacks sit beside them. load fills the block, start_round opens a round, and
 * end_turn counts the durations down.
 */
#include "game/arena/arena_unit_params.h"
#include "game/arena/damage_reception.h"
#include "game/arena/arena_attack.h"

#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/str_array.h"
#include "game/arena/combat_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// Shared by all blocks. A pass over modificators takes a fresh number, and a node already carrying
// it is skipped, so a node reached by several walks is handled once.
std::uint16_t g_param_pass_counter = 0;

// Order matters: a name's place here is its index into params, and the floors in the constructor
// follow the same order. Lookups compare the exact spelling.
const char* const k_param_names[PARAM_COUNT] = {
    "speed",   "attack",   "defense",   "health",    "initiative", "moral",          "defenseup", "dfactor",    "disspec",
    "disreload", "dismove", "skipmove", "autofight", "hitback",    "hitbackprotect", "krit",      "leadersheap",
};

bool param_name_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void copy_cut_name(char (&out)[64], const char* text) {
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    // Leaves room for the closing zero. Two names that differ only after byte 63 become the same
    // name.
    if (n > 63) n = 63;
    if (n != 0) std::memcpy(out, text, n);
    out[n] = 0;
}

// x / 100 rounded away from zero, x computed in 64 bits and wrapped to 32
// as the stored sum would be.
std::int32_t param_percent(std::int64_t b, std::int32_t base, std::int64_t c, std::int32_t cur) {
    // The detour through the unsigned type keeps the low 32 bits.
    const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(b * base + c * cur));
    const std::int64_t wide = x;
    // Adding 99 before the truncating division rounds up: 250 gives 349 / 100 = 3, while 300 stays
    // 3.
    if (wide > 0) return static_cast<std::int32_t>((wide + 99) / 100);
    // Division truncates toward zero, so the negative side needs its own branch: -250 gives -349 /
    // 100 = -3.
    if (wide < 0) return static_cast<std::int32_t>((wide - 99) / 100);
    return 0;
}

// Adds in 64 bits and keeps the low 32, so a sum past the range wraps instead of being undefined
// signed overflow: 2147483647 + 1 gives -2147483648.
std::int32_t param_wrap_add(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(a) + b));
}

// Keeps empty pieces: "a,,b" gives three, and empty text gives one empty piece, so the result has
// at least one element. Trimming takes off spaces and tabs only.
std::vector<std::string> param_split(const std::string& text, bool trim) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        std::string piece = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (trim) {
            const std::size_t a = piece.find_first_not_of(" \t");
            const std::size_t b = piece.find_last_not_of(" \t");
            piece = a == std::string::npos ? std::string() : piece.substr(a, b - a + 1);
        }
        out.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// Reads a configuration text as plain ASCII. A character from 0x80 up becomes '?', and an absent
// parameter gives the same empty text as an empty one.
std::string param_config_text(const char16_t* name) {
    const servlib::bp_str_t* value = game_config().config_table().get_par(name);
    std::string out;
    if (value == nullptr) return out;
    for (std::uint32_t i = 0; i < value->length(); ++i) {
        const char16_t c = (*value)[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Null while there is no game interface, core or ui object, so callers must test the result.
game_ui_port_c* param_game_ui() {
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return nullptr;
    return g_core->ui.get();
}

// An integer key: absent gives the default; text is read as a number
// (unparsable text gives 0); any other kind of item gives the default.
std::int32_t get_int_key(const servlib::storage_folder_c& folder, const char* key, std::int32_t fallback) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return fallback;
    std::int32_t value = 0;
    if (item->kind() == servlib::storage_kind_wstr) {
        const servlib::storage_wstr_t text = item->get_wstr();
        if (!servlib::wstr_to_int(text.c_str(), value)) value = 0;
        return value;
    }
    if (item->kind() == servlib::storage_kind_str) {
        const servlib::storage_name_t text = item->get_str();
        if (!servlib::str_to_int(text.c_str(), value)) value = 0;
        return value;
    }
    return fallback;
}

std::string get_text_key(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    // Definitions read from text files hold their texts wide: both widths
    // are text.
    if (item == nullptr || (item->kind() != servlib::storage_kind_str && item->kind() != servlib::storage_kind_wstr))
        return {};
    return std::string(item->get_str().c_str());
}

// Accepts wide text only, unlike get_text_key: a narrow item gives an empty string, just as an
// absent one does.
std::u16string get_wtext_key(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() != servlib::storage_kind_wstr) return {};
    const servlib::storage_wstr_t text = item->get_wstr();
    return std::u16string(text.c_str());
}

// Serves units that set no "defenseup" of their own: 20 without a game interface, otherwise the
// configured number, and 0 when that cannot be read.
std::int32_t defenseup_default() {
    if (param_game_ui() == nullptr) return 20;
    const servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon");
    if (common == nullptr) return 0;
    const servlib::bp_str_t* text = common->get_par(u"defenseup_def");
    std::int32_t value = 0;
    if (text == nullptr || !servlib::wstr_to_int(text->c_str(), value)) return 0;
    return value;
}

}  // namespace

// ---- descriptions and nodes ----------------------------------------------------------------

param_modificator_desc_s param_modificator_desc_s::from_value(std::int32_t value) {
    param_modificator_desc_s desc;
    desc.flat = value;
    return desc;
}

// Reads up to seven Lua arguments from index first: flat, percent_base, percent_current, duration,
// expire_on_damage, group, expire_on_turn. A nil or missing one keeps its default, so a script can
// pass nil to step over an argument.
param_modificator_desc_s param_modificator_desc_s::from_lua(lua_State* state, int first) {
    param_modificator_desc_s desc;
    desc.flat = 1;
    // lua_type gives -1 past the top of the stack and 0 for nil, so one comparison covers both.
    auto present = [&](int k) { return lua_type(state, first + k) > LUA_TNIL; };
    auto number = [&](int k, std::int32_t& out) {
        if (present(k)) out = LuaRoundToInt(static_cast<float>(lua_tonumber(state, first + k)));
    };
    number(0, desc.flat);
    number(1, desc.percent_base);
    number(2, desc.percent_current);
    number(3, desc.duration);
    if (present(4)) desc.expire_on_damage = lua_toboolean(state, first + 4) != 0 ? 1 : 0;
    number(5, desc.group);
    if (present(6)) desc.expire_on_turn = lua_toboolean(state, first + 6) != 0 ? 1 : 0;
    // A duration of -100 means without end, as tick_modificator_group does not count it down.
    // Scripts can ask for it by passing 0.
    if (desc.duration == 0) desc.duration = -100;
    return desc;
}

// Takes the first six items in the order of from_lua, but the seventh is the name here, not
// expire_on_turn. A missing item keeps its default, while one that is no number becomes 0.
param_modificator_desc_s param_modificator_desc_s::from_strings(const std::vector<std::string>& items, std::size_t first) {
    param_modificator_desc_s desc;
    desc.flat = 1;
    auto number = [&](std::size_t k, std::int32_t& out) {
        if (first + k >= items.size()) return;
        std::int32_t value = 0;
        if (!servlib::str_to_int(items[first + k].c_str(), value)) value = 0;
        out = value;
    };
    number(0, desc.flat);
    number(1, desc.percent_base);
    number(2, desc.percent_current);
    number(3, desc.duration);
    if (first + 4 < items.size()) {
        const std::string& t = items[first + 4];
        // The comparison is exact, so "True" or " 1" with a space gives 0.
        desc.expire_on_damage = (t == "1" || t == "true" || t == "enable") ? 1 : 0;
    }
    number(5, desc.group);
    if (first + 6 < items.size()) desc.set_name(items[first + 6].c_str());
    return desc;
}

void param_modificator_desc_s::set_name(const char* text) { copy_cut_name(name, text); }

// The node's first reference belongs to the caller, who gives it up with release once the registry
// and a slot have taken theirs.
param_modificator_s* param_modificator_s::make(const param_modificator_desc_s& desc, const char* replacement_name) {
    auto* node = new param_modificator_s();  // freed by its last release
    node->assign(desc);
    if (replacement_name != nullptr) copy_cut_name(node->name, replacement_name);
    return node;
}

void param_modificator_s::release() {
    if (--references == 0) delete this;
}

// Overwrites the description alone. The links and the reference count stay, which lets
// register_modificator renew a node while it hangs in a chain.
void param_modificator_s::assign(const param_modificator_desc_s& desc) {
    static_cast<param_modificator_desc_s&>(*this) = desc;
    name[63] = 0;
}

// Passes over 0xFFFF: after 0xFFFE the counter goes on to 0, so no pass gets 0xFFFF from here.
std::uint16_t next_param_pass_stamp() {
    ++g_param_pass_counter;
    if (g_param_pass_counter == 0xFFFF) ++g_param_pass_counter;
    return g_param_pass_counter;
}

void set_param_pass_stamp(std::uint16_t value) { g_param_pass_counter = value; }

// Counts one step for a node and those behind it in its group. A duration of 1 drops to 0 and
// detaches the node, while 2 lasts one more pass. Nothing is unlinked here, as the walk still
// needs the links.
void tick_modificator_group(param_modificator_s* first, std::uint16_t stamp) {
    for (param_modificator_s* n = first; n != nullptr; n = n->next_in_group) {
        if (n->stamp == stamp) continue;
        // An endless node ends the whole walk, not just its own step. end_turn starts a walk from
        // each registered node, so registered ones behind this one are still reached.
        if (n->duration == -100) return;
        --n->duration;
        if (n->duration <= 0) n->attached = false;
        n->stamp = stamp;
    }
}

// Detaches the nodes that damage ends. Each node looked at is stamped, ended or not, so a second
// walk of the same pass skips it.
void expire_group_on_damage(param_modificator_s* first, std::uint16_t stamp) {
    for (param_modificator_s* n = first; n != nullptr; n = n->next_in_group) {
        if (n->stamp == stamp) continue;
        if (n->expire_on_damage != 0) n->attached = false;
        n->stamp = stamp;
    }
}

void expire_group_on_turn(param_modificator_s* first, std::uint16_t stamp) {
    for (param_modificator_s* n = first; n != nullptr; n = n->next_in_group) {
        if (n->stamp == stamp) continue;
        if (n->expire_on_turn != 0) n->attached = false;
        n->stamp = stamp;
    }
}

// ---- slots -------------------------------------------------------------------------------

param_slot_s::param_slot_s(param_slot_s&& other) noexcept
    : base(other.base), floor(other.floor), chain(std::exchange(other.chain, nullptr)) {}

// The chain moves together with its references, so no count changes. The slot's own chain is
// cleared first, or its nodes would keep references that nobody gives up.
param_slot_s& param_slot_s::operator=(param_slot_s&& other) noexcept {
    if (this != &other) {
        clear();
        base = other.base;
        floor = other.floor;
        chain = std::exchange(other.chain, nullptr);
    }
    return *this;
}

param_slot_s::~param_slot_s() { clear(); }

// The floor is applied once, after all groups, so the value may dip below it on the way. With
// floor 1, base 2, flat -5 and then flat 4 in a later group, the result is 1; clamping at each
// step would give 5.
std::int32_t param_slot_s::effective(const char* excluded) const {
    return std::max(effective_unfloored(excluded), floor);
}

// Groups apply in ascending order. Inside one, flats and percents are summed; percent_base takes
// its share of the base, percent_current of what the earlier groups left. From base 20, a group
// with flat 5 and percent_base 10 gives 20 + 5 + 2 = 27. A later group with percent_current 50
// adds 13.5 rounded up to 14, for 41.
std::int32_t param_slot_s::effective_unfloored(const char* excluded) const {
    std::int32_t v = base;
    for (const param_modificator_s* g = chain; g != nullptr; g = g->next_group) {
        std::int64_t f = 0, b = 0, c = 0;
        for (const param_modificator_s* n = g; n != nullptr; n = n->next_in_group) {
            // An ended node can hang in the chain until purge_detached; skipping it here ends its
            // effect at once.
            if (!n->attached) continue;
            // Lets a caller ask what the value would be without one named effect.
            if (excluded != nullptr && param_name_equal(n->name, excluded)) continue;
            f += n->flat;
            b += n->percent_base;
            c += n->percent_current;
        }
        // v is still the value from before this group, so members of one group do not build on
        // each other.
        const std::int32_t q = param_percent(static_cast<std::int32_t>(b), base, static_cast<std::int32_t>(c), v);
        v = param_wrap_add(v, f + q);
    }
    return v;
}

// The chain runs two ways: next_group links the group heads in ascending order, next_in_group the
// members behind a head. The slot takes its own reference. Both links are reset, so the node must
// not hang in another chain.
void param_slot_s::attach(param_modificator_s* node) {
    node->add_ref();
    node->attached = true;
    node->next_in_group = nullptr;
    node->next_group = nullptr;
    // Walking the address of the link makes an insert before the first head the same as one
    // between two heads.
    param_modificator_s** link = &chain;
    while (*link != nullptr) {
        param_modificator_s* g = *link;
        if (g->group == node->group) {
            // A new member goes right behind the head, which leaves the links between groups
            // untouched.
            node->next_in_group = g->next_in_group;
            g->next_in_group = node;
            return;
        }
        if (g->group > node->group) {
            node->next_group = g;
            *link = node;
            return;
        }
        link = &g->next_group;
    }
    *link = node;
}

// Takes the node out and drops the slot's reference, which may delete it. A node that is not in
// this chain is left alone and loses no reference.
void param_slot_s::unlink(param_modificator_s* node) {
    param_modificator_s** link = &chain;
    while (*link != nullptr) {
        param_modificator_s* g = *link;
        if (g == node) {
            // When a head leaves, the member behind it becomes the head and must inherit
            // next_group, or the later groups would be lost.
            if (g->next_in_group != nullptr) {
                g->next_in_group->next_group = g->next_group;
                *link = g->next_in_group;
            } else {
                *link = g->next_group;
            }
            // The links are cleared before release because the node may be gone afterwards, and
            // one kept alive by a registry must not point into this chain.
            node->next_in_group = nullptr;
            node->next_group = nullptr;
            node->release();
            return;
        }
        for (param_modificator_s* p = g; p->next_in_group != nullptr; p = p->next_in_group)
            if (p->next_in_group == node) {
                p->next_in_group = node->next_in_group;
                node->next_in_group = nullptr;
                node->release();
                return;
            }
        link = &g->next_group;
    }
}

// Collects first and unlinks afterwards, since unlink clears the links this walk follows and may
// delete the node.
void param_slot_s::purge_detached() {
    std::vector<param_modificator_s*> gone;
    for (param_modificator_s* g = chain; g != nullptr; g = g->next_group)
        for (param_modificator_s* n = g; n != nullptr; n = n->next_in_group)
            if (!n->attached) gone.push_back(n);
    for (param_modificator_s* n : gone) unlink(n);
}

void param_slot_s::clear() {
    while (chain != nullptr) {
        // A registry may still hold the node; the cleared flag tells it to drop the node at its
        // next sweep.
        chain->attached = false;
        unlink(chain);
    }
}

std::string arena_config_text(const char16_t* name) { return param_config_text(name); }
game_ui_port_c* arena_game_ui() { return param_game_ui(); }
std::vector<std::string> arena_split_list(const std::string& text, bool trim) { return param_split(text, trim); }

// ---- names -------------------------------------------------------------------------------

const char* arena_param_name(std::int32_t index) {
    return index >= 0 && index < PARAM_COUNT ? k_param_names[index] : nullptr;
}

// An unknown or null name gives PARAM_COUNT, not -1. add_modificator ignores that index, so the
// result can be passed on to it unchecked.
std::int32_t get_unit_param_index(const char* name) {
    if (name == nullptr) return PARAM_COUNT;
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i)
        if (param_name_equal(k_param_names[i], name)) return i;
    return PARAM_COUNT;
}

// The views are built on the first call and reused. The text passed in needs no closing zero.
std::int32_t get_unit_param_index(std::string_view name) {
    static const auto views = [] {
        std::array<std::string_view, PARAM_COUNT> v;
        for (std::int32_t i = 0; i < PARAM_COUNT; ++i) v[static_cast<std::size_t>(i)] = k_param_names[i];
        return v;
    }();
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i)
        if (views[static_cast<std::size_t>(i)] == name) return i;
    return PARAM_COUNT;
}

// A type's place in this list is the index of its resistance slot.
std::vector<std::string> arena_damage_type_names() {
    if (game_ui_port_c* ui = param_game_ui()) {
        const auto names = ui->resistance_names();
        return std::vector<std::string>(names.begin(), names.end());
    }
    const std::string text = param_config_text(u"resistances");
    // Splitting empty text would give one nameless damage type, so it is caught first.
    if (text.empty()) return {};
    return param_split(text, true);
}

// ---- the block ---------------------------------------------------------------------------

arena_actor_logic_params_s::arena_actor_logic_params_s(client_arena_actor_c* owner_in)
    : owner(owner_in), damage_types_(arena_damage_type_names()) {
    // In the order of k_param_names: moral may fall to -5 and skipmove to -100, while defenseup
    // stays at 1 or more when read through effective.
    static constexpr std::int32_t floors[PARAM_COUNT] = {1, 1, 1, 1, 1, -5, 1, 0, 0, 0, 0, -100, 0, 0, 0, 0, 0};
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
        params[i].base = 2;
        params[i].floor = floors[i];
    }
    params[PARAM_HITBACK].base = 1;
    params[PARAM_HITBACKPROTECT].base = 0;
    // The damage types are read once, at construction. resistances stays empty until load or
    // add_resistance_modificator makes one slot for each.
    resistance_count = static_cast<std::int32_t>(damage_types_.size());
    modificators.reserve(4);
    unit_flags = UNIT_FLAG_TAKEDMG | UNIT_FLAG_HITPOINTBAR;
}

// Gives up the registry's references first. A node still in a chain lives on through the slot's
// reference until that slot is cleared.
arena_actor_logic_params_s::~arena_actor_logic_params_s() {
    for (param_modificator_s* node : modificators) node->release();
    modificators.clear();
    resistances.clear();
    for (param_slot_s& slot : params) slot.clear();
}

// A slot value of 95 gives 88, and no modificator can bring a unit below 1.
std::int32_t arena_actor_logic_params_s::get_speed() const {
    return std::clamp(params[PARAM_SPEED].effective(), 1, 88);
}

std::int32_t arena_actor_logic_params_s::get_moral() const {
    if ((unit_flags & UNIT_FLAG_OUT_OF_ARMY) != 0) return 0;
    return std::clamp(params[PARAM_MORAL].effective(), -5, 5);
}

// True means the node was listed and the caller must attach it to a slot. False means an attached
// node of the same name took over the description, so a repeated "defenseup" is renewed instead of
// doubled. The search covers the whole block, not one parameter, so a name has to be distinct
// across parameters and resistances. Unnamed nodes are always added.
bool arena_actor_logic_params_s::register_modificator(param_modificator_s* node) {
    if (node->name[0] != 0)
        for (param_modificator_s* have : modificators)
            if (have->attached && param_name_equal(have->name, node->name)) {
                have->assign(*node);
                return false;
            }
    if (modificators.size() == modificators.capacity()) modificators.reserve(modificators.size() + 5);
    modificators.push_back(node);
    node->add_ref();
    return true;
}

void arena_actor_logic_params_s::add_modificator(std::int32_t index, const param_modificator_desc_s& desc) {
    if (index < 0 || index >= PARAM_COUNT) return;
    param_modificator_s* node = param_modificator_s::make(desc);
    if (register_modificator(node)) params[index].attach(node);
    // Gives up the reference from make. A listed node lives on with the registry's and the slot's,
    // and a merged one is deleted here.
    node->release();
}

// Unknown and null types are reported and give -1, which callers must test before indexing.
std::int32_t arena_actor_logic_params_s::damage_type_index(const char* type) const {
    if (type != nullptr)
        for (std::size_t i = 0; i < damage_types_.size(); ++i)
            if (damage_types_[i] == type) return static_cast<std::int32_t>(i);
    DAchtung("Resistance not found: %s", type != nullptr ? type : "");
    return -1;
}

void arena_actor_logic_params_s::add_resistance_modificator(const char* type, const param_modificator_desc_s& desc) {
    const std::int32_t index = damage_type_index(type);
    if (index < 0) return;
    if (resistances.empty()) resistances.resize(static_cast<std::size_t>(resistance_count));
    // A slot that is all zero has not been set up yet. It gets the floor of -1000 that load also
    // uses, so penalties can take a resistance below 0.
    for (param_slot_s& slot : resistances)
        if (slot.chain == nullptr && slot.floor == 0 && slot.base == 0) slot.floor = -1000;
    param_modificator_s* node = param_modificator_s::make(desc);
    if (register_modificator(node)) resistances[static_cast<std::size_t>(index)].attach(node);
    node->release();
}

// Detaches by exact name, stopping at the first match, or by prefix, taking every match. Null
// counts as empty text: as a prefix it matches every attached node, otherwise the first unnamed
// one. The slot keeps the node in its chain, where it no longer counts, until purge_detached.
void arena_actor_logic_params_s::remove_modificators(const char* name, bool prefix) {
    const char* key = name != nullptr ? name : "";
    const std::size_t length = std::strlen(key);
    for (std::size_t i = 0; i < modificators.size();) {
        param_modificator_s* node = modificators[i];
        const bool match = node->attached && (prefix ? std::strncmp(node->name, key, length) == 0
                                                     : param_name_equal(node->name, key));
        if (!match) {
            ++i;
            continue;
        }
        node->attached = false;
        // The last node fills the gap and i stays put, so the moved one is looked at too. The
        // registry's order is not kept.
        modificators[i] = modificators.back();
        modificators.pop_back();
        node->release();
        if (!prefix) return;
    }
}

bool arena_actor_logic_params_s::has_modificator(const char* name) const {
    if (name == nullptr) return false;
    for (const param_modificator_s* node : modificators)
        if (node->attached && param_name_equal(node->name, name)) return true;
    return false;
}

bool arena_actor_logic_params_s::rejects_features(const servlib::buf_granula_c& nfeatures,
                                                  const servlib::buf_granula_c& required) const {
    if (attack_bits_meet(features, nfeatures)) return true;
    // An empty required set asks for nothing, hence the separate test before the features are
    // compared.
    return !attack_bits_empty(required) && !attack_bits_meet(features, required);
}

// Unlinks ended nodes from the chains of the parameters, the resistances and the attacks' damage
// slots. The registry is swept separately, by drop_detached_from_registry.
void arena_actor_logic_params_s::purge_detached() {
    for (param_slot_s& slot : params) slot.purge_detached();
    for (param_slot_s& slot : resistances) slot.purge_detached();
    for (const std::unique_ptr<aa_attack_c>& attack : attacks)
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) attack->damage_slot(i).purge_detached();
}

// Capped at 100 but open downward to the slot's floor. An unknown type, or a block whose
// resistances have not been made yet, gives 0.
std::int32_t arena_actor_logic_params_s::get_resistance(const char* type) const {
    const std::int32_t index = damage_type_index(type);
    if (index < 0 || static_cast<std::size_t>(index) >= resistances.size()) return 0;
    return std::min(resistances[static_cast<std::size_t>(index)].effective(), 100);
}

std::int32_t arena_actor_logic_params_s::get_base_resistance(const char* type) const {
    const std::int32_t index = damage_type_index(type);
    if (index < 0 || static_cast<std::size_t>(index) >= resistances.size()) return 0;
    return resistances[static_cast<std::size_t>(index)].base;
}

// A spell is matched by pointer here, but by name in find_spell and remove_spell. Adding one
// already present renews duration and dod and leaves the owner's counters alone. The pointer is
// stored, so the spell must outlive its entry.
void arena_actor_logic_params_s::add_spell(const item_builder_c* spell, std::int32_t duration, std::uint8_t dod) {
    if (spell == nullptr) return;
    for (const std::unique_ptr<actor_spell_s>& entry : spells)
        if (entry->spell == spell) {
            entry->duration = duration;
            entry->dod = dod;
            return;
        }
    if (spells.size() == spells.capacity()) spells.reserve(spells.size() + 2);
    auto entry = std::make_unique<actor_spell_s>();
    entry->spell = spell;
    entry->duration = duration;
    entry->dod = dod;
    entry->parameters = std::make_unique<servlib::storage_folder_c>();
    spells.push_back(std::move(entry));
    if (owner == nullptr) return;
    const std::string type(spell->params().get_str("type").c_str());
    if (type == "bonus") ++owner->bonus_spells;
    if (type == "penalty") ++owner->penalty_spells;
}

// The list keeps ownership: the pointer holds only until the spell is removed or runs out in
// end_turn.
actor_spell_s* arena_actor_logic_params_s::find_spell(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const std::unique_ptr<actor_spell_s>& entry : spells)
        if (param_name_equal(entry->spell->name().c_str(), name)) return entry.get();
    return nullptr;
}

// The tag is part of the prefix, so ending a spell called "fire" takes "fire@par@" and what
// follows it, but leaves "fireball@par@" alone.
void arena_actor_logic_params_s::remove_spell_modificators(const actor_spell_s& entry) {
    const std::string name(entry.spell->name().c_str());
    for (const char* kind : {"@par@", "@dmg@", "@res@"}) remove_modificators((name + kind).c_str(), true);
}

// An ended spell leaves the list before its end is announced: the
// announcement's script may add or remove spells, and the entry held here is
// destroyed exactly once.
void arena_actor_logic_params_s::remove_spell(const char* name) {
    for (auto it = spells.begin(); it != spells.end(); ++it)
        if (name != nullptr && param_name_equal((*it)->spell->name().c_str(), name)) {
            std::unique_ptr<actor_spell_s> held = std::move(*it);
            remove_spell_modificators(*held);
            // The iterator is invalid after this, and end_spell may change the list further, hence
            // the return below.
            spells.erase(it);
            end_spell(*held, owner, false, false);
            return;
        }
}

// The list is emptied before the first end is announced, so spells added by an announcement go
// into the fresh list and survive this call.
void arena_actor_logic_params_s::remove_all_spells() {
    std::vector<std::unique_ptr<actor_spell_s>> taken = std::move(spells);
    spells.clear();
    spells.reserve(1);
    // Two loops, not one: the first announcement must already find the modificators of all the
    // ended spells detached.
    for (const std::unique_ptr<actor_spell_s>& entry : taken) remove_spell_modificators(*entry);
    for (const std::unique_ptr<actor_spell_s>& entry : taken) end_spell(*entry, owner, false, false);
}

// Entries are keyed by function name. A known one gets the new duration, or is removed when that
// is 0, and otherwise keeps its place and parameter. For a new one the parameter "super" is an
// instruction, not a value: it puts the entry at the front and is not stored.
void arena_actor_logic_params_s::set_posthit(const char* function, std::int32_t duration, const char* parameter,
                                             posthit_list_e which) {
    std::vector<posthit_entry_s>& list = which == POSTHIT_MASTER ? master_hits : slave_hits;
    const std::string name = function != nullptr ? function : "";
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->function == name) {
            if (duration != 0)
                it->duration = duration;
            else
                list.erase(it);
            return;
        }
    if (duration == 0) return;  // removing an entry the list lacks adds nothing
    const std::string param = parameter != nullptr ? parameter : "";
    if (param == "super")
        list.insert(list.begin(), posthit_entry_s{duration, name, {}, 0});
    else
        list.push_back(posthit_entry_s{duration, name, param, 0});
}

// Sweeps ended nodes out of the registry only. A slot that still links one holds its own
// reference, so the node stays valid there.
void arena_actor_logic_params_s::drop_detached_from_registry() {
    for (std::size_t i = 0; i < modificators.size();) {
        param_modificator_s* node = modificators[i];
        if (node->attached) {
            ++i;
            continue;
        }
        modificators[i] = modificators.back();
        modificators.pop_back();
        node->release();
    }
}

// Counts down spells, modificators, posthit entries and reloads, in that order, then adds the
// defence bonus. The countdowns run when STATE_TURN_TAKEN and STATE_DURATIONS_PENDING are both
// set. After start_round that is the first end which is not a wait; later ends in the same round
// skip them.
void arena_actor_logic_params_s::end_turn(bool defend, bool wait, bool completed) {
    // A completed move counts the use of the attack it was made with; what
    // the turn's strikes counted belongs to this turn and is forgotten.
    const auto count_move = [this, completed] {
        if (completed)
            if (aa_attack_c* attack = current_attack_record()) attack->tick();
        for (const std::unique_ptr<aa_attack_c>& attack : attacks)
            if (attack) attack->clear_use_mark();
    };
    if ((rule_word & RULE_SKIP_NEXT_END_OF_TURN) != 0) {
        // The unit acts again: only its move is counted.
        rule_word &= ~RULE_SKIP_NEXT_END_OF_TURN;
        count_move();
        return;
    }
    const std::uint16_t stamp = next_param_pass_stamp();
    // After start_round, a waiting unit keeps the movement it has left and has not taken its turn,
    // so its durations wait as well.
    if (!wait) {
        movement_left = get_speed();
        state_flags |= STATE_TURN_TAKEN;
    }
    const bool first_in_round = (state_flags & (STATE_TURN_TAKEN | STATE_DURATIONS_PENDING)) ==
                                (STATE_TURN_TAKEN | STATE_DURATIONS_PENDING);
    if (first_in_round) {
        for (std::size_t i = 0; i < spells.size();) {
            actor_spell_s& entry = *spells[i];
            // The test for -100 must come before the decrement, or an endless spell would start to
            // count. A duration of 1 ends here; 2 becomes 1.
            if (entry.duration != -100 && --entry.duration <= 0) {
                // Taken off the list before end_spell, whose script may change spells. If this is
                // the last entry, the gap and the back are the same emptied pointer, and pop_back
                // removes it.
                std::unique_ptr<actor_spell_s> held = std::move(spells[i]);
                remove_spell_modificators(*held);
                spells[i] = std::move(spells.back());
                spells.pop_back();
                end_spell(*held, owner, true, false);
                continue;  // the moved entry is looked at in this place
            }
            ++i;
        }
        const bool speed_chain = params[PARAM_SPEED].chain != nullptr;
        // Taken before the modificators are counted down, to carry a change of speed into
        // movement_left. An empty chain holds nothing that could change it.
        const std::int32_t s0 = speed_chain ? get_speed() : 0;
        // A copy: the registry is not changed by the pass, but nodes may be
        // shared with other blocks' registries.
        const std::vector<param_modificator_s*> nodes = modificators;
        // Walks overlap when several nodes share a group; the stamp keeps a node from losing two
        // steps.
        for (param_modificator_s* node : nodes) tick_modificator_group(node, stamp);
        drop_detached_from_registry();
        // Shifts movement_left by the change in speed: 5 left, with the speed falling from 5 to 3,
        // gives 3. The result is at least 1.
        if (speed_chain) movement_left = std::max(param_wrap_add(movement_left, static_cast<std::int64_t>(get_speed()) - s0), 1);
        for (std::vector<posthit_entry_s>* list : {&master_hits, &slave_hits})
            for (auto it = list->begin(); it != list->end();) {
                // The rule for spells again: -100 stays and 1 runs out. erase returns the next
                // entry, so the loop steps on only when nothing was erased.
                if (it->duration != -100 && --it->duration <= 0)
                    it = list->erase(it);
                else
                    ++it;
            }
    }
    // Before the round's countdown: a reload that the move restarts loses
    // its first step at once.
    count_move();
    // Reloads count down once a round, at the unit's first end of turn,
    // unless something stops them.
    if (first_in_round && get_disreload() == 0)
        for (const std::unique_ptr<aa_attack_c>& attack : attacks)
            if (attack && attack->reload_countdown > 0) --attack->reload_countdown;
    // Closes the countdowns until start_round sets the bit again. After a wait it stays set for
    // the real end of turn.
    if ((state_flags & STATE_TURN_TAKEN) != 0) state_flags &= ~STATE_DURATIONS_PENDING;
    if (defend) {
        // The floor of 1 would make every unit defend: a base of 0 (or
        // modificators bringing it to 0) means no bonus.
        const std::int32_t d = params[PARAM_DEFENSEUP].effective_unfloored();
        if (d >= 1) {
            param_modificator_desc_s desc;
            desc.set_name("defenseup");
            desc.flat = d;
            desc.group = 10;
            // The bonus is added after the countdown above, so a duration of 1 lasts until the
            // unit's next counted end of turn instead of running out at once.
            desc.duration = 1;
            add_modificator(PARAM_DEFENSE, desc);
        }
        // Logged even when d is below 1 and no bonus was added.
        if (dynamic_cast<client_chesspiece_c*>(owner) != nullptr)
            if (game_ui_port_c* ui = param_game_ui())
                if (arena_form_port_c* form = ui->get_arena_form()) form->log_defense(owner, d);
    }
}

// Refills movement, makes the durations due for the coming end of turn and ends the modificators
// with expire_on_turn. The returned movement no longer counts a speed bonus that ended here.
std::int32_t arena_actor_logic_params_s::start_round() {
    movement_left = get_speed();
    state_flags &= ~(STATE_TURN_TAKEN | STATE_ROUND_BIT2);
    state_flags |= STATE_DURATIONS_PENDING;
    hit_counter = 0;
    const bool speed_chain = params[PARAM_SPEED].chain != nullptr;
    const std::int32_t s0 = speed_chain ? get_speed() : 0;
    const std::uint16_t stamp = next_param_pass_stamp();
    for (param_modificator_s* node : modificators) {
        if (node->stamp == stamp) continue;
        if (node->expire_on_turn != 0) node->attached = false;
        node->stamp = stamp;
        // The node itself was just handled, so the walk takes those behind it; a null
        // next_in_group makes it an empty walk.
        expire_group_on_turn(node->next_in_group, stamp);
    }
    drop_detached_from_registry();
    // With a speed of 7 of which 2 end now, movement_left becomes 7 + (5 - 7) = 5.
    if (speed_chain) movement_left = std::max(param_wrap_add(movement_left, static_cast<std::int64_t>(get_speed()) - s0), 1);
    return movement_left;
}

// A positive result puts this unit before the other: higher initiative, then speed, level, lower
// base health and at last the higher uid. Zero is left only when all five are equal, as for a unit
// compared with itself.
std::int32_t arena_actor_logic_params_s::compare_turn_order(const arena_actor_logic_params_s& other) const {
    auto three = [](std::int32_t a, std::int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); };
    if (std::int32_t r = three(params[PARAM_INITIATIVE].effective(), other.params[PARAM_INITIATIVE].effective())) return r;
    if (std::int32_t r = three(get_speed_unclamped(), other.get_speed_unclamped())) return r;
    if (std::int32_t r = three(level, other.level)) return r;
    // The lower health of one creature comes first.
    if (std::int32_t r = three(other.params[PARAM_HEALTH].base, params[PARAM_HEALTH].base)) return r;
    const std::uint32_t a = owner != nullptr && owner->atom != nullptr ? owner->atom->uid() : 0;
    const std::uint32_t b = other.owner != nullptr && other.owner->atom != nullptr ? other.owner->atom->uid() : 0;
    // The sign of the uids' difference, without the wrap of subtracting them.
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Builds attacks from the comma list under "attacks", where each name points at a subfolder. A bad
// entry is reported and skipped, so later attacks move up and an index counts only those made.
// Without the key, default_attack decides whether the unit gets a plain moveattack.
void arena_actor_logic_params_s::load_attacks(const servlib::storage_folder_c* folder, bool default_attack,
                                              const char* unit_name) {
    const char* who = unit_name != nullptr ? unit_name : "";
    const servlib::storage_item_base_c* list = folder != nullptr ? folder->find_item("attacks") : nullptr;
    if (list == nullptr) {
        if (default_attack)
            add_attack(aa_attack_c::create_by_type("moveattack", owner, nullptr));
        return;
    }
    const std::string names = get_text_key(*folder, "attacks");
    attack_group_list_s groups;
    // groups is a local, so the outer list must be current again before returning. Saving it also
    // lets one load run inside another.
    attack_group_list_s* outer = attack_group_list_s::current();
    attack_group_list_s::set_current(&groups);
    // Names are not trimmed here: "a, b" looks for a folder called " b".
    for (const std::string& name : param_split(names, false)) {
        const servlib::storage_folder_c* definition = folder->find_folder(name.c_str());
        if (definition == nullptr) {
            GAchtung("attack definition not found: %s, %s", who, name.c_str());
            continue;
        }
        std::string type = get_text_key(*definition, "class");
        if (type.empty()) type = name;
        std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type(type.c_str(), owner, definition);
        if (!made) {
            DAchtung("unknown attack: %s, %s", who, type.c_str());
            continue;
        }
        add_attack(std::move(made));
    }
    // Comes after the loop, when the unit's attacks have all been created.
    groups.link_chains();
    attack_group_list_s::set_current(outer);
}

// Null is ignored, so the result of create_by_type can be passed straight in and the list gains no
// empty entry.
void arena_actor_logic_params_s::add_attack(std::unique_ptr<aa_attack_c> attack) {
    if (attack) attacks.push_back(std::move(attack));
}

// The result has the form current_attack uses; -1 stands for null or an attack that is not in this
// list.
std::int32_t arena_actor_logic_params_s::get_attack_index(const aa_attack_c* attack) const {
    if (attack == nullptr) return -1;
    for (std::size_t i = 0; i < attacks.size(); ++i)
        if (attacks[i].get() == attack) return static_cast<std::int32_t>(i);
    return -1;
}

// Goes by type_name and gives the first match, while charge_attacks goes by name.
aa_attack_c* arena_actor_logic_params_s::find_attack_by_type(const char* type) const {
    if (type == nullptr) return nullptr;
    for (const std::unique_ptr<aa_attack_c>& a : attacks)
        if (a && a->type_name != nullptr && std::strcmp(a->type_name, type) == 0) return a.get();
    return nullptr;
}

// A null name charges every attack; a given one charges only the first attack that bears it.
void arena_actor_logic_params_s::charge_attacks(std::int32_t amount, const char* name) {
    if (name == nullptr) {
        for (const std::unique_ptr<aa_attack_c>& a : attacks)
            if (a) a->add_moves(amount);
        return;
    }
    for (const std::unique_ptr<aa_attack_c>& a : attacks)
        if (a && a->name == name) {
            a->add_moves(amount);
            return;
        }
}

// A current_attack outside the list, negative or too high, gives null, so callers must test the
// result.
aa_attack_c* arena_actor_logic_params_s::current_attack_record() const {
    if (current_attack < 0 || static_cast<std::size_t>(current_attack) >= attacks.size()) return nullptr;
    return attacks[static_cast<std::size_t>(current_attack)].get();
}

// Counts all but the top creature at full health: 5 creatures of 10 with top_health 4 make 4 * 10
// + 4 = 44. The sum runs in 64 bits and is clamped, so a huge stack stops at the 32-bit limit
// instead of wrapping.
std::int32_t arena_actor_logic_params_s::total_health() const {
    if (count < 1) return 0;
    const std::int64_t total = static_cast<std::int64_t>(count - 1) * get_health(*this) + top_health;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// ---- loading ------------------------------------------------------------------------------

void arena_actor_logic_params_s::load(std::int32_t kind, const servlib::storage_folder_c* folder, std::int32_t count_in,
                                      std::int8_t slot_in, bool default_attack, const char* unit_name) {
    // Loading goes in layers: defaults first, then the folder's keys over them, then the attacks,
    // and last the values derived from the result. A null folder leaves the defaults.
    slot = slot_in;
    // -1 stands for no known race. The index is stored in 8 signed bits, so the search below stops
    // after 127.
    race = -1;
    features.clear();
    if (folder != nullptr) {
        const std::vector<std::string> races = arena_race_names();
        const std::string name = get_text_key(*folder, "race");
        if (!races.empty() && !name.empty())
            for (std::size_t i = 0; i < races.size() && i < 128; ++i)
                if (races[i] == name) {
                    race = static_cast<std::int8_t>(i);
                    break;
                }
    }
    if (folder != nullptr) {
        const std::string names = get_text_key(*folder, "features");
        if (!names.empty()) {
            const servlib::str_array_c list(servlib::str_template_c<char>(param_config_text(u"features").c_str()), ',');
            servlib::str_array_c trimmed;
            // Element 0 is there even for an empty name, as param_split returns at least one
            // piece.
            for (std::uint32_t i = 0; i < list.count(); ++i) trimmed.add(servlib::str_template_c<char>(param_split(list[i].c_str(), true)[0].c_str()));
            servlib::bitset_from_names(features, trimmed, servlib::str_template_c<char>(names.c_str()));
        }
    }
    if (resistance_count > 0) {
        const servlib::storage_folder_c* values = folder != nullptr ? folder->find_folder("resistances") : nullptr;
        // Slots that already exist stay as they are, modificators included; only an empty list is
        // built from the folder.
        if (resistances.empty()) {
            resistances.reserve(static_cast<std::size_t>(resistance_count));
            for (std::int32_t i = 0; i < resistance_count; ++i) {
                std::int32_t base = 0;
                if (values != nullptr) {
                    if (const servlib::storage_item_base_c* item = values->find_item(damage_types_[static_cast<std::size_t>(i)].c_str()))
                        base = LuaRoundToInt(item->get_float());
                }
                resistances.emplace_back(base, -1000);
            }
        }
    }
    params[PARAM_INITIATIVE].base = 3;
    params[PARAM_HEALTH].base = 10;
    params[PARAM_DFACTOR].base = 100;
    for (std::int32_t i : {PARAM_DISSPEC, PARAM_DISRELOAD, PARAM_DISMOVE, PARAM_AUTOFIGHT, PARAM_KRIT, PARAM_MORAL,
                           PARAM_HITBACKPROTECT})
        params[i].base = 0;
    // Kind 13 starts without a hitback, but a "hitback" key below can still grant one.
    params[PARAM_HITBACK].base = kind == 13 ? 0 : 1;
    level = 1;
    ooc = 0;
    // Clears bits 0 to 25, since the keys below are ORed in and would mix with old values. Higher
    // bits stay.
    rule_word &= ~(0xFFFFu | (0x3FFu << 16));
    leadership_value = 0;
    cost = 1;
    unit_flags &= ~(0x7u | UNIT_FLAG_REALDEATH | UNIT_FLAG_IMMOVE | UNIT_FLAG_OUT_OF_ARMY | UNIT_FLAG_SMALL |
                    UNIT_FLAG_OUT_OF_CONTROL | UNIT_FLAG_TRANSFORMED);
    unit_flags |= UNIT_FLAG_TAKEDMG | UNIT_FLAG_HITPOINTBAR;
    skip_counter = -100;
    script_health = 0;
    morale.clear();
    startspell.clear();
    state_flags &= ~STATE_LEADERSHIP_EXCEEDED;

    if (folder != nullptr) {
        const servlib::storage_folder_c& f = *folder;
        features_label = get_wtext_key(f, "features_label");
        features_hints = get_wtext_key(f, "features_hints");
        // A unit's feature text always starts with the features icon.
        if (!features_label.empty() && !features_hints.empty() && g_core != nullptr && g_core->language) {
            servlib::servlang_base_c& language = *g_core->language;
            servlib::lang_str_t text;
            language.get_label(text, features_label.c_str());
            // Looking for an image tag first keeps a later load of the same label from adding the
            // icon again.
            if (std::u16string_view(text.c_str(), text.length()).find(u"<image") == std::u16string_view::npos) {
                servlib::lang_str_t iconed(u"<image=features_icon.png>");
                iconed += text;
                language.remove_label(features_label.c_str());
                language.set_label(nullptr, features_label.c_str(), iconed);
            }
        }
        params[PARAM_INITIATIVE].base = get_int_key(f, "initiative", 3);
        params[PARAM_HEALTH].base = get_int_key(f, "hitpoint", 10);
        params[PARAM_KRIT].base = get_int_key(f, "krit", 0);
        params[PARAM_AUTOFIGHT].base = get_int_key(f, "autofight", 0);
        params[PARAM_DISMOVE].base = get_int_key(f, "dismove", 0);
        params[PARAM_SKIPMOVE].base = get_int_key(f, "skipmove", 0);
        // Four bits are kept, so 17 becomes 1. Without the mask a larger value would spill into
        // neighbouring bits.
        rule_word |= (static_cast<std::uint32_t>(get_int_key(f, "totradius", 0)) & 0xFu) << RULE_TOTRADIUS_SHIFT;
        rule_word |= (static_cast<std::uint32_t>(get_int_key(f, "tottype", 0)) & 0xFu) << RULE_TOTTYPE_SHIFT;
        if (get_int_key(f, "rareshop", 0) != 0) rule_word |= RULE_RARESHOP;
        if (get_int_key(f, "arenaonly", 0) != 0) rule_word |= RULE_ARENAONLY;
        // An absent key gives 100, not the 0 set above for a unit without a folder.
        ooc = static_cast<std::uint8_t>(get_int_key(f, "ooc", 100) & 0xFF);
        rule_word |= static_cast<std::uint32_t>(get_int_key(f, "knockout", 0)) & 0xFFu;
        rule_word |= (static_cast<std::uint32_t>(get_int_key(f, "loststack", 0)) & 0xFFu) << RULE_LOSTSTACK_SHIFT;
        level = static_cast<std::uint8_t>(get_int_key(f, "level", 1) & 0xFF);
        leadership_value = get_int_key(f, "leadership", 0);
        // Only bit 0 counts: 2 turns the bar off just as 0 does.
        if ((get_int_key(f, "hitpointbar", 1) & 1) == 0) unit_flags &= ~UNIT_FLAG_HITPOINTBAR;
        params[PARAM_SPEED].base = get_int_key(f, "speed", 2);
        params[PARAM_ATTACK].base = get_int_key(f, "attack", 2);
        params[PARAM_DEFENSE].base = get_int_key(f, "defense", 2);
        params[PARAM_DEFENSEUP].base = get_int_key(f, "defenseup", defenseup_default());
        cost = get_int_key(f, "cost", 1);
        unit_flags |= static_cast<std::uint32_t>(get_int_key(f, "movetype", 0)) & UNIT_FLAG_MOVETYPE_MASK;
        // An absent key falls back to the slot's present value, which carries the default for the
        // unit's kind from above. The mask keeps 0 to 3.
        params[PARAM_HITBACK].base = get_int_key(f, "hitback", params[PARAM_HITBACK].effective()) & 3;
        params[PARAM_HITBACKPROTECT].base = get_int_key(f, "hitbackprotect", 0) != 0 ? 1 : 0;
        if (get_int_key(f, "realdeath", 0) != 0) unit_flags |= UNIT_FLAG_REALDEATH;
        if (get_int_key(f, "immove", 0) != 0) unit_flags |= UNIT_FLAG_IMMOVE;
        if (get_int_key(f, "takedmg", 1) == 0) unit_flags &= ~UNIT_FLAG_TAKEDMG;
        morale = get_text_key(f, "morale");
        startspell = get_text_key(f, "startspell");
        transformto = get_text_key(f, "transformto");
        each_turn_script = get_text_key(f, "each_turn_script");
        // Keys count from 1 and the array from 0: "repl_label1" fills repl_labels[0].
        for (int i = 0; i < 4; ++i) repl_labels[i] = get_text_key(f, ("repl_label" + std::to_string(i + 1)).c_str());
        for (const auto& [key, list] : {std::pair{"posthitmaster", &master_hits}, std::pair{"posthitslave", &slave_hits}}) {
            const std::string text = get_text_key(f, key);
            // Splitting empty text would add an entry with an empty function name.
            if (text.empty()) continue;
            // Entries from the folder are endless, as end_turn leaves a duration of -100 alone.
            for (std::string& piece : param_split(text, false)) list->push_back(posthit_entry_s{-100, std::move(piece), {}, 0});
        }
    }
    // Must come before the thrower test, which looks at the attacks made here.
    load_attacks(folder, default_attack, unit_name);
    // A thrower has a ranged base attack, unless "thrower" says otherwise.
    state_flags &= ~STATE_THROWER;
    for (const auto& a : attacks)
        if (a != nullptr && a->has_flag(ATTACK_BASE_ATTACK) && !a->has_flag(ATTACK_MOVEATTACK)) state_flags |= STATE_THROWER;
    // A present key decides alone, by its bit 0: a "thrower" of 0 takes the state away even from a
    // unit with a ranged base attack.
    if (folder != nullptr && folder->find_item("thrower") != nullptr) {
        state_flags &= ~STATE_THROWER;
        if ((get_int_key(*folder, "thrower", 0) & 1) != 0) state_flags |= STATE_THROWER;
    }

    // Health and speed are read through their slots, so this has to follow the loading of their
    // bases.
    top_health = params[PARAM_HEALTH].effective();
    count = count_in;
    initial_count = count_in;
    movement_left = get_speed();
    // With both bits set, an end_turn before the first start_round already counts durations down.
    state_flags |= STATE_TURN_TAKEN | STATE_DURATIONS_PENDING;
}
