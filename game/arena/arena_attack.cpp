/*
 * Builds a unit's attacks or a spell from a data folder, keeps their damage, charges and reload,
 * and answers for whole chains of them. The constructor reads the folder and, if it names a group,
 * registers the attack in the current attack_group_list_s. That list must therefore be set before
 * the attacks are made, and link_chains run after the last one, because it sorts each group and
 * sets the next pointers. The static chain functions then start at a head and walk next():
 * calc_avcells gathers target cells, chain_applicable and chain_cursor question the members, and
 * execute strikes. Types are created through a small table of names whose creators are registered
 * at run time.
 */
#include "game/arena/arena_attack.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/str_array.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr const char* k_attack_source = "arena_actor_attack";

// Text of a child, any text kind (8-bit or wide); empty when absent or not
// text.
std::string attack_text(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return {};
    if (item->kind() != servlib::storage_kind_str && item->kind() != servlib::storage_kind_wstr) return {};
    return std::string(item->get_str().c_str());
}

std::u16string attack_wtext(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return {};
    if (item->kind() != servlib::storage_kind_str && item->kind() != servlib::storage_kind_wstr) return {};
    return std::u16string(item->get_wstr().c_str());
}

// A number of the utility library's syntax; unparsable text is 0.
std::int32_t attack_parse_int(const std::string& text) {
    std::int32_t value = 0;
    if (!servlib::str_to_int(text.c_str(), value)) return 0;
    return value;
}

// Adds through unsigned because signed overflow is undefined in C++; here it wraps, so 2147483647
// + 1 gives -2147483648. Damage totals and charge counts both rely on it.
std::int32_t attack_wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The name table is rebuilt from names on each call. Sets are later compared bit by bit in
// attack_bits_meet, so two sets are comparable only if made from the same name list.
void attack_bits_from_names(servlib::buf_granula_c& out, const std::vector<std::string>& names, const std::string& text) {
    servlib::str_array_c table;
    for (const std::string& n : names) table.add(servlib::str_template_c<char>(n.c_str()));
    servlib::bitset_from_names(out, table, servlib::str_template_c<char>(text.c_str()));
}

struct attack_type_row_s {
    const char* name;
    aa_attack_c::creator_t creator;
};

// The creators start null and are filled by set_creator. Until then create_by_type treats the type
// as not found, so registration has to come before the first attack is loaded.
attack_type_row_s g_attack_types[] = {
    {"moveattack", nullptr}, {"throw", nullptr}, {"respawn", nullptr}, {"scripted", nullptr}, {"spell", nullptr},
};

// Not owned. The attack constructor reads it while loading a "group" text, so the list it points
// to must outlive that loading or be replaced by null first.
attack_group_list_s* g_current_group_list = nullptr;

}  // namespace

std::vector<std::string> arena_feature_names() {
    const std::string text = arena_config_text(u"features");
    if (text.empty()) return {};
    return arena_split_list(text, true);
}

// ---- groups -------------------------------------------------------------------------------

attack_group_list_s* attack_group_list_s::current() { return g_current_group_list; }
// The former list is not remembered: a caller that nests loads must fetch current() first and put
// it back itself.
void attack_group_list_s::set_current(attack_group_list_s* list) { g_current_group_list = list; }

// Keeps the bare attack pointer, so the attack must stay at its address until link_chains has run.
// Groups are found by a linear search on the id and stand in the order in which their ids first
// appear.
void attack_group_list_s::add(std::int32_t group_id, std::int32_t order, aa_attack_c* attack) {
    for (group_s& g : groups)
        if (g.id == group_id) {
            g.members.push_back({attack, order});
            return;
        }
    group_s g;
    g.id = group_id;
    g.members.reserve(128);
    g.members.push_back({attack, order});
    groups.push_back(std::move(g));
}

// Members added with orders 2, 0, 1 end up linked 0, 1, 2, and the one with order 0 becomes the
// head. Nothing here takes a head flag away again, so run it once, when the groups are complete.
void attack_group_list_s::link_chains() {
    for (group_s& g : groups) {
        // Stable: equal orders keep the order of definition, so every run
        // (and every replay) builds the same chain.
        std::stable_sort(g.members.begin(), g.members.end(),
                         [](const member_s& a, const member_s& b) { return a.order < b.order; });
        if (g.members.empty()) continue;
        g.members.front().attack->flags |= ATTACK_CHAIN_HEAD;
        bool any_showdmg = false;
        for (const member_s& m : g.members) any_showdmg = any_showdmg || m.attack->has_flag(ATTACK_SHOWDMG);
        // get_damage_range stops at the first member with this flag and otherwise runs on to the
        // tail. Marking the head makes a group without any mark show the head's damage instead of
        // the last member's.
        if (!any_showdmg) g.members.front().attack->flags |= ATTACK_SHOWDMG;
        // The last member is given null explicitly, which also cuts any link it had before.
        for (std::size_t i = 0; i < g.members.size(); ++i)
            g.members[i].attack->set_next(i + 1 < g.members.size() ? g.members[i + 1].attack : nullptr);
    }
}

// ---- construction -------------------------------------------------------------------------

aa_attack_c::aa_attack_c(const char* type_name_in, client_arena_actor_c* owner_in,
                         const servlib::storage_folder_c* folder, bool base_attack_default)
    : owner(owner_in), type_name(type_name_in != nullptr ? type_name_in : ""), damage_types_(arena_damage_type_names()) {
    // One array holds both limits: for n damage types the minimum of type i is at i and its
    // maximum at n + i. With 3 types, type 1 uses slots 1 and 4. The getters, setters and
    // modificators all depend on this layout.
    damage_.resize(damage_types_.size() * 2);
    // Only a default: a "base_attack" item in the folder, read further down, overrides it either
    // way.
    if (base_attack_default) flags |= ATTACK_BASE_ATTACK;

    // Without a folder the damage stays as resize made it, and neither group nor head flag is set;
    // a caller that wants such an attack to head a chain has to mark it.
    if (folder == nullptr) {
        flags |= ATTACK_AD_FACTOR;
        return;
    }
    const std::size_t n = damage_types_.size();
    if (n > 0)
        if (const servlib::storage_folder_c* damage = folder->find_folder("damage"))
            for (std::size_t i = 0; i < n; ++i) {
                const std::string text = attack_text(*damage, damage_types_[i].c_str());
                std::int32_t min = 0, max = 0;
                if (!text.empty()) {
                    // "3,7" reads as 3 to 7, while "5" and "5," both read as 5 to 5. With no
                    // comma, substr(0, npos) takes the whole text as the minimum.
                    const std::size_t comma = text.find(',');
                    min = attack_parse_int(text.substr(0, comma));
                    max = comma == std::string::npos || comma + 1 >= text.size() ? min
                                                                                  : attack_parse_int(text.substr(comma + 1));
                }
                damage_[i].base = min;
                damage_[n + i].base = max;
            }

    const std::string group = attack_text(*folder, "group");
    // An attack outside any group is a chain of one and so its own head. A grouped one leaves the
    // flag to link_chains, which knows the order only once all members are there.
    if (group.empty()) {
        flags |= ATTACK_CHAIN_HEAD;
    } else if (attack_group_list_s* list = attack_group_list_s::current()) {
        // "4,2" means group 4, order 2; a bare "4" has order 0 and so shares its place with other
        // members of order 0, where the order of definition decides.
        const std::size_t comma = group.find(',');
        const std::int32_t id = attack_parse_int(group.substr(0, comma));
        const std::int32_t order = comma == std::string::npos ? 0 : attack_parse_int(group.substr(comma + 1));
        list->add(id, order, this);
    }

    if (const servlib::storage_folder_c* cond = folder->find_folder("conditions")) {
        conditions = std::make_unique<cl_filter_c>();
        conditions->load(*cond);
    }
    if (folder->get_uint("dontusenearenemy", 0) != 0) flags |= ATTACK_DONTUSENEARENEMY;
    if (const servlib::storage_folder_c* custom = folder->find_folder("custom_params")) custom_params.copy_from(*custom);
    picture = attack_text(*folder, "picture");
    picture_small = attack_text(*folder, "picture_small");
    device = attack_text(*folder, "device");
    // Assigned only if the item exists, because attack_wtext answers empty for a missing one and
    // would wipe the default that warning was built with.
    if (folder->find_item("warning") != nullptr) warning = attack_wtext(*folder, "warning");
    infohint = attack_wtext(*folder, "infohint");
    hinthead = attack_wtext(*folder, "hinthead");
    attack_id = attack_text(*folder, "attack_id");
    name = folder->name().c_str();
    hint = attack_wtext(*folder, "hint");
    hint_config = attack_wtext(*folder, "hint_config");

    // "axe/hand": the device and the point it hangs on; a leading "/" is
    // part of the name.
    const std::size_t slash = device.find('/');
    // "axe/hand" becomes device "axe" and device_point "hand". The point must be copied before the
    // resize cuts it off. "axe/" leaves the point empty, and spawn_device then places the effect
    // at the struck unit.
    if (slash != std::string::npos && slash != 0) {
        device_point = device.substr(slash + 1);
        device.resize(slash);
    }

    log_label = attack_wtext(*folder, "log_label");
    log_image = attack_wtext(*folder, "log_image");
    hint_gen_script = attack_text(*folder, "hint_gen_script");
    distance = folder->get_int("distance", 0);
    // Zero, whether written or from a missing item, becomes 1; other values, negative ones
    // included, are kept as read.
    if (distance == 0) distance = 1;
    if (folder->get_uint("ad_factor", 1) != 0) flags |= ATTACK_AD_FACTOR;
    if (folder->get_uint("ai_ignore", 0) != 0) flags |= ATTACK_AI_IGNORE;
    if (folder->get_uint("no_hint", 0) != 0) flags |= ATTACK_NO_HINT;
    if (folder->get_uint("always_hint", 0) != 0) flags |= ATTACK_ALWAYS_HINT;
    if (folder->get_uint("deadonly", 0) != 0) flags |= ATTACK_DEADONLY;
    if (folder->get_uint("endmove", 1) != 0) flags |= ATTACK_ENDMOVE;
    require_skill = attack_text(*folder, "require_skill");
    // An attack that requires a skill starts disabled unless the folder says otherwise, and
    // check_required_skill enables it later. An explicit "disabled" wins over this default, so
    // "disabled" 0 leaves it enabled from the start.
    if (folder->get_uint("disabled", require_skill.empty() ? 0u : 1u) != 0) flags |= ATTACK_DISABLED;

    moves = folder->get_int("moves", 0);
    // A missing "moves" and an explicit 0 both mean no limit. The marker is copied into moves_left
    // as well, and use, add_moves and exhaust test it there before doing any arithmetic.
    if (moves == 0) moves = ATTACK_MOVES_UNLIMITED;
    moves_left = moves;
    hide_moves = folder->get_int("hide_moves", 0) == 1 ? 1 : 0;
    reload = folder->get_int("reload", 0);
    reload_countdown = 0;
    // Three cases: a missing item keeps the constructor argument's choice, a nonzero value sets
    // the flag, and 0 clears it even if the argument had set it.
    if (folder->find_item("base_attack") != nullptr) {
        if (folder->get_int("base_attack", 0) != 0)
            flags |= ATTACK_BASE_ATTACK;
        else
            flags &= ~ATTACK_BASE_ATTACK;
    }
    if (folder->get_int("showdmg", 0) != 0) flags |= ATTACK_SHOWDMG;
    if (folder->get_int("nonextifenemy", 0) != 0) flags |= ATTACK_NONEXTIFENEMY;

    const std::vector<std::string> feature_names = arena_feature_names();
    for (const char* key : {"nfeatures", "features"}) {
        const std::string text = attack_text(*folder, key);
        if (text.empty()) continue;
        // The first letter of the key tells the two sets apart. The warning below comes only if no
        // bit at all was set by the text.
        servlib::buf_granula_c& bits = key[0] == 'n' ? nfeatures : features;
        attack_bits_from_names(bits, feature_names, text);
        if (attack_bits_empty(bits)) DAchtung("feature(s) not defined: %s", text.c_str());
    }
    script_highlight = attack_text(*folder, "script_highlight");
}

aa_attack_c::~aa_attack_c() {
    for (param_value_s& slot : damage_) slot.clear();
    next_.clear();
}

// ---- the type table -----------------------------------------------------------------------

bool aa_attack_c::set_creator(const char* type, creator_t creator) {
    // Replaces the creator of a type already in the table and answers false for a name that is
    // not; new types need a row in g_attack_types. A null creator makes the type unavailable
    // again.
    if (type == nullptr) return false;
    for (attack_type_row_s& row : g_attack_types)
        if (std::strcmp(row.name, type) == 0) {
            row.creator = creator;
            return true;
        }
    return false;
}

std::unique_ptr<aa_attack_c> aa_attack_c::create_by_type(const char* type, client_arena_actor_c* owner,
                                                         const servlib::storage_folder_c* folder) {
    // An absent type is answered with null silently, while an unknown name and a known one without
    // a creator both log the same message. Callers must be ready for null.
    if (type == nullptr || type[0] == 0) return nullptr;
    for (const attack_type_row_s& row : g_attack_types)
        if (std::strcmp(row.name, type) == 0 && row.creator != nullptr) return row.creator(owner, folder);
    DAchtung("Attack not found: %s", type);
    return nullptr;
}

// ---- base operations ----------------------------------------------------------------------

bool aa_attack_c::show_preview(game_location_arena_c* arena, const attack_selection_s& selection) {
    (void)arena, (void)selection;
    return false;
}

// Answers true when the charges have run out: from 2 it goes to 1 and answers false, from 1 to 0
// and answers true. The reload restarts even for an unlimited attack, which then returns before
// the count is touched. The mark set first keeps the next tick from charging the same use twice.
bool aa_attack_c::use() {
    use_counted_ = true;
    reload_countdown = reload;
    if (moves_left == ATTACK_MOVES_UNLIMITED) return false;
    moves_left = attack_wrap_add(moves_left, -1);
    return moves_left < 1;
}

float aa_attack_c::get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction) {
    (void)attacker_cell, (void)target_cell, (void)direction;
    // The neutral factor, which leaves a damage multiplied by it unchanged.
    return 1.0f;
}

// In a chain A, B, C where only B carries ATTACK_SHOWDMG, a call on A reports B's totals and a
// call on C reports C's. Minimum and maximum come from the same attack; the chain is not summed.
void aa_attack_c::get_damage_range(attack_damage_range_s& range) const {
    // Iterative: a chain is a list, and a long one must not deepen the stack.
    const aa_attack_c* a = this;
    while (!a->has_flag(ATTACK_SHOWDMG) && a->next() != nullptr) a = a->next();
    range.min = a->get_total_min_damage();
    range.max = a->get_total_max_damage();
}

// ---- damage table -------------------------------------------------------------------------

std::int32_t aa_attack_c::damage_type_index(const char* type) const {
    // The comparison is exact, case included. An unknown name gives -1, which the getters by type
    // refuse and answer with 0, so the result may be passed to them unchecked.
    if (type == nullptr) return -1;
    for (std::size_t i = 0; i < damage_types_.size(); ++i)
        if (damage_types_[i] == type) return static_cast<std::int32_t>(i);
    return -1;
}

namespace {
// The sign is tested before the cast, because -1 turned into size_t would become a huge number
// rather than a negative one.
bool attack_type_ok(std::int32_t type, std::size_t n) { return type >= 0 && static_cast<std::size_t>(type) < n; }
}  // namespace

std::int32_t aa_attack_c::get_min_damage(std::int32_t type) const {
    return attack_type_ok(type, damage_types_.size()) ? min_slot(type).effective() : 0;
}
std::int32_t aa_attack_c::get_max_damage(std::int32_t type) const {
    return attack_type_ok(type, damage_types_.size()) ? max_slot(type).effective() : 0;
}
// Reads the stored base and leaves out what effective() adds for get_min_damage, so the two can
// differ once modificators are attached.
std::int32_t aa_attack_c::get_base_min_damage(std::int32_t type) const {
    return attack_type_ok(type, damage_types_.size()) ? min_slot(type).base : 0;
}
std::int32_t aa_attack_c::get_base_max_damage(std::int32_t type) const {
    return attack_type_ok(type, damage_types_.size()) ? max_slot(type).base : 0;
}

std::int32_t aa_attack_c::get_total_min_damage() const {
    std::int32_t total = 0;
    // Covers only the first half of damage_, the minima; get_total_max_damage starts at n for the
    // other half.
    for (std::size_t i = 0; i < damage_types_.size(); ++i) total = attack_wrap_add(total, damage_[i].effective());
    return total;
}

std::int32_t aa_attack_c::get_total_max_damage() const {
    std::int32_t total = 0;
    const std::size_t n = damage_types_.size();
    for (std::size_t i = 0; i < n; ++i) total = attack_wrap_add(total, damage_[n + i].effective());
    return total;
}

// Replaces the bases and leaves attached modificators in place. An index out of range is ignored
// without a message, and the order of min and max is not checked.
void aa_attack_c::set_damage(std::int32_t type, std::int32_t min, std::int32_t max) {
    if (!attack_type_ok(type, damage_types_.size())) return;
    damage_[static_cast<std::size_t>(type)].base = min;
    damage_[damage_types_.size() + static_cast<std::size_t>(type)].base = max;
}

bool aa_attack_c::attach_damage_modificators(const char* type, param_modificator_s* min_node,
                                             param_modificator_s* max_node) {
    // The type is resolved before either node is attached, so a false answer means nothing was
    // changed. Either node may be null, which is how the two functions below attach to one limit
    // only.
    const std::int32_t index = damage_type_index(type);
    if (index < 0) {
        DAchtung("Resistance not found: %s", type != nullptr ? type : "");
        return false;
    }
    if (min_node != nullptr) damage_[static_cast<std::size_t>(index)].attach(min_node);
    if (max_node != nullptr) damage_[damage_types_.size() + static_cast<std::size_t>(index)].attach(max_node);
    return true;
}

void aa_attack_c::add_min_damage_modificator(const char* type, param_modificator_s* node) {
    attach_damage_modificators(type, node, nullptr);
}

void aa_attack_c::add_max_damage_modificator(const char* type, param_modificator_s* node) {
    attach_damage_modificators(type, nullptr, node);
}

// ---- charges ------------------------------------------------------------------------------

std::int32_t aa_attack_c::add_moves(std::int32_t amount) {
    if (moves_left == ATTACK_MOVES_UNLIMITED) return ATTACK_MOVES_UNLIMITED;
    // A nonzero amount is added without a cap at moves, and a negative one may take the count
    // below zero: with moves 3 and 1 left, add_moves(5) gives and returns 6.
    if (amount != 0) {
        moves_left = attack_wrap_add(moves_left, amount);
        return moves_left;
    }
    // Amount 0 means refill, and here the answer is the count before it: with moves 3 and 1 left,
    // the count becomes 3 and 1 is returned. A count at or above moves stays as it is.
    if (moves_left < moves) {
        const std::int32_t before = moves_left;
        moves_left = moves;
        return before;
    }
    return moves_left;
}

// An unlimited attack keeps its marker, since writing 0 over it would turn it into a limited one
// with no charges. Its reload restarts all the same.
void aa_attack_c::exhaust() {
    reload_countdown = reload;
    if (moves_left != ATTACK_MOVES_UNLIMITED) moves_left = 0;
}

// With 3 charges left, a strike that calls use leaves 2, and the tick after it only clears the
// mark. A further tick without a strike between calls use itself and leaves 1. The mark must be
// cleared last because use sets it.
void aa_attack_c::tick() {
    // The mark means "counted since the last tick, or since the owner's
    // turn began": an attack without "endmove" counts itself at the strike,
    // one with it leaves the count to here.
    if (!use_counted_) use();
    use_counted_ = false;
}

// ---- features and skills ------------------------------------------------------------------

bool attack_bits_meet(const servlib::buf_granula_c& a, const servlib::buf_granula_c& b) {
    // Bytes beyond the shorter set count as zero, so sets of different length can be compared and
    // an empty set meets nothing.
    const std::uint32_t n = std::min(a.size(), b.size());
    for (std::uint32_t i = 0; i < n; ++i)
        if ((a.bytes()[i] & b.bytes()[i]) != 0) return true;
    return false;
}

std::string attack_folder_text(const servlib::storage_folder_c& folder, const char* key) {
    return attack_text(folder, key);
}

// A set with no bytes counts as empty just like one whose bytes are all zero.
bool attack_bits_empty(const servlib::buf_granula_c& a) {
    for (std::uint32_t i = 0; i < a.size(); ++i)
        if (a.bytes()[i] != 0) return false;
    return true;
}

// One shared feature is enough; the attack need not have the whole set.
bool aa_attack_c::has_features(const servlib::buf_granula_c& set) const { return attack_bits_meet(features, set); }
bool aa_attack_c::has_nfeatures(const servlib::buf_granula_c& set) const { return attack_bits_meet(nfeatures, set); }

// "fire:3" asks for level 3 of the skill "fire"; without a colon the level is 0. The function only
// lifts ATTACK_DISABLED and does not set it again if the level drops later. Without a hero the
// flag stays as it was.
void aa_attack_c::check_required_skill() {
    if (require_skill.empty()) return;
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) return;
    const std::size_t colon = require_skill.find(':');
    const std::string skill = require_skill.substr(0, colon);
    const std::int32_t level = colon == std::string::npos ? 0 : attack_parse_int(require_skill.substr(colon + 1));
    if (hero->skill_level(skill.c_str()) >= level) flags &= ~ATTACK_DISABLED;
}

// ---- chains -------------------------------------------------------------------------------

bool aa_attack_c::chain_is_instant(aa_attack_c* head) {
    bool instant = false;
    // is_instant stands on the left of the || so that it is called on every member, even after one
    // has answered true.
    for (aa_attack_c* a = head; a != nullptr; a = a->next()) instant = a->is_instant() || instant;
    return instant;
}

bool aa_attack_c::chain_applicable(aa_attack_c* head, game_location_arena_c* arena, std::int32_t value,
                                   attack_selection_s& selection) {
    // The first member that accepts ends the walk. The selection is passed by reference, so each
    // member sees it as the one before left it.
    for (aa_attack_c* a = head; a != nullptr; a = a->next())
        if (a->check_selection(arena, value, selection)) return true;
    return false;
}

bool aa_attack_c::chain_cursor(aa_attack_c* head, std::string& cursor, game_location_arena_c* arena,
                               const attack_selection_s& selection) {
    if (head == nullptr) return false;
    // The followers are asked before the head, so a follower with a cursor of its own takes
    // precedence and the head's serves as the fallback.
    for (aa_attack_c* a = head->next(); a != nullptr; a = a->next())
        if (a->get_cursor(cursor, arena, selection)) return true;
    return head->get_cursor(cursor, arena, selection);
}

namespace {

client_arena_actor_c* attack_cell_unit(atom_c* atom) {
    if (atom == nullptr) return nullptr;
    const std::uint32_t kind = atom->kind();
    // Other atoms on a cell are not units and give null. A chesspiece or pawn whose client is no
    // arena actor breaks a rule the callers build on, hence the fatal error.
    if (kind != CELL_ATOM_CHESSPIECE && kind != CELL_ATOM_PAWN) return nullptr;
    auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_attack_source, __LINE__);
    return unit;
}

// Appends the cells of from that into does not hold yet; marks (by board
// index) hold into's cells, so a merge is linear.
void attack_merge(chessboard_cell_array_c& into, const chessboard_cell_array_c& from, std::vector<std::uint8_t>& marks) {
    // Gives the mark of a cell, or null if its index lies outside the marks, which also happens
    // when there is no board and the marks are empty.
    auto slot = [&marks](const chesscell_c* c) -> std::uint8_t* {
        return c->index >= 0 && static_cast<std::size_t>(c->index) < marks.size()
                   ? &marks[static_cast<std::size_t>(c->index)]
                   : nullptr;
    };
    for (chesscell_c* c : from) {
        std::uint8_t* mark = slot(c);
        if (mark != nullptr) {
            // The mark is set as the cell is added, so a cell listed twice in from is also added
            // only once. This holds only while marks matches into, so each target list needs marks
            // of its own.
            if (*mark != 0) continue;
            *mark = 1;
        } else if (std::find(into.begin(), into.end(), c) != into.end()) {
            continue;  // a cell off the board's index: the slow way
        }
        into.push_back(c);
    }
}

// Seeds the marks with what a list already holds; it must run before the first attack_merge into
// that list. Cells outside the index are skipped here and found by the search in attack_merge.
void attack_mark_all(const chessboard_cell_array_c& list, std::vector<std::uint8_t>& marks) {
    for (const chesscell_c* c : list)
        if (c->index >= 0 && static_cast<std::size_t>(c->index) < marks.size()) marks[static_cast<std::size_t>(c->index)] = 1;
}

bool attack_owner_dead_with_deadonly(const client_arena_actor_c* owner) {
    if (owner == nullptr || owner->logic_params == nullptr) return false;
    return owner->logic_params->count < 1 && owner->has_deadonly_attack();
}

}  // namespace

// Tests the direct neighbours only. The mask is a set of side bits, so a unit of any side in it
// counts; calc_avcells passes the hostility of the acting side.
bool aa_attack_c::enemy_adjacent(const chesscell_c* cell, std::uint32_t side_mask) {
    if (cell == nullptr) return false;
    for (chesscell_c* n : cell->neighbours) {
        if (n == nullptr) continue;
        client_arena_actor_c* unit = attack_cell_unit(n->get_atom());
        if (unit != nullptr && (unit->get_belligerent() & side_mask) != 0) return true;
    }
    return false;
}

chesscell_c* aa_attack_c::unit_cell(game_location_arena_c* arena, const client_arena_actor_c* unit) {
    if (arena == nullptr || unit == nullptr || unit->atom == nullptr || !arena->board) return nullptr;
    // Compares atoms, so a unit whose atom stands on several cells is answered with the first of
    // them in board order.
    for (const auto& c : arena->board->cells)
        if (c->atom == unit->atom) return c.get();
    return nullptr;
}

std::int32_t aa_attack_c::calc_avcells(aa_attack_c* head, game_location_arena_c* arena, std::uint32_t side,
                                       chessboard_cell_array_c& available, chessboard_cell_array_c* last,
                                       bool computer) {
    if (head == nullptr) return -1;
    // Both lists are emptied so that cells from an earlier call do not remain beside the -1.
    if (attack_owner_dead_with_deadonly(head->owner)) {
        available.clear();
        if (last != nullptr) last->clear();
        return -1;
    }
    attack_cell_query_s query;
    query.arena = arena;
    query.side = side;
    query.available = &available;
    query.last = last;
    // Without an owner cell enemy_adjacent stays 0 as well, so in a chain whose head has
    // ATTACK_NO_OWNER_CELL the flag ATTACK_NONEXTIFENEMY stops nothing.
    query.owner_cell = head->has_flag(ATTACK_NO_OWNER_CELL) ? nullptr : unit_cell(arena, head->owner);
    query.battle_data = arena != nullptr ? arena->battle_data() : nullptr;
    query.side_record = query.battle_data != nullptr ? query.battle_data->get_belligerent(side) : nullptr;
    query.computer = computer ? 1 : 0;
    query.enemy_adjacent = query.owner_cell != nullptr && query.side_record != nullptr &&
                                   enemy_adjacent(query.owner_cell, query.side_record->hostility)
                               ? 1
                               : 0;
    // The head writes straight into the caller's lists; only the followers go through scratch
    // lists and a merge. Its mode is the answer for the whole chain.
    const std::int32_t mode = head->calc_cells(query);
    if (head->has_flag(ATTACK_NONEXTIFENEMY) && query.enemy_adjacent != 0) return mode;
    if (head->next() == nullptr) return mode;

    // The path fields belong to the board's cells and are shared by all attacks. They are saved
    // after the head has run and put back after the followers, so the caller finds the head's
    // paths whatever a follower writes there.
    struct saved_path_s {
        std::int32_t distance;
        chesscell_c* came_from;
    };
    std::vector<saved_path_s> saved;
    if (arena != nullptr && arena->board) {
        saved.reserve(arena->board->cells.size());
        for (const auto& c : arena->board->cells) saved.push_back({c->path_distance, c->came_from});
    }
    chessboard_cell_array_c first_list, second_list;
    first_list.cells.reserve(128);
    second_list.cells.reserve(128);
    const std::size_t board_size = arena != nullptr && arena->board ? arena->board->cells.size() : 0;
    std::vector<std::uint8_t> available_marks(board_size, 0), last_marks(board_size, 0);
    attack_mark_all(available, available_marks);
    if (last != nullptr) attack_mark_all(*last, last_marks);
    for (aa_attack_c* a = head->next(); a != nullptr; a = a->next()) {
        first_list.clear();
        second_list.clear();
        query.available = &first_list;
        query.last = &second_list;
        const std::int32_t m = a->calc_cells(query);
        // A differing mode is only reported, and only in developer mode; the follower's cells are
        // merged in either case.
        if (m != mode && g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) {
            std::string text = "Incompatible selection mode of attacks:\n";
            text += head->type_name;
            text += "\n";
            text += a->type_name;
            if (head->owner == nullptr) {
                text += "\n(Attack is spell)";
            } else {
                text += "\n(See chesspiece ";
                text += head->owner->atom != nullptr ? head->owner->atom->name().c_str() : "";
                text += ")";
            }
            DAchtung("%s", text.c_str());
        }
        aa_attack_c* acting = a->resolve();
        // Set on all cells the follower lists, including those the merge then drops as already
        // known. Where two followers share a cell, the later one in the chain is recorded.
        for (chesscell_c* c : first_list) c->cell_attack = acting;
        for (chesscell_c* c : second_list) c->cell_attack = acting;
        attack_merge(available, first_list, available_marks);
        // A caller that passes no last list gets those cells in available, so none of the
        // followers' cells are lost.
        if (last != nullptr)
            attack_merge(*last, second_list, last_marks);
        else
            attack_merge(available, second_list, available_marks);
        // Tested after the merge: the follower with the flag still contributes its own cells, and
        // only those behind it are left out.
        if (a->has_flag(ATTACK_NONEXTIFENEMY) && query.enemy_adjacent != 0) break;
    }
    if (arena != nullptr && arena->board)
        for (std::size_t i = 0; i < saved.size() && i < arena->board->cells.size(); ++i) {
            arena->board->cells[i]->path_distance = saved[i].distance;
            arena->board->cells[i]->came_from = saved[i].came_from;
        }
    return mode;
}

bool aa_attack_c::execute(aa_attack_c* head, const attack_execute_params_s& params) {
    if (head == nullptr) return false;
    // The script hook runs once per chain, before any member acts. It gets the id of the owner's
    // cell, "-1" if the owner stands on none, and an empty text for an attack without owner.
    if (game_ui_port_c* ui = arena_game_ui()) {
        std::string cell_text;
        if (head->owner != nullptr) {
            game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
            const chesscell_c* cell = unit_cell(arena, head->owner);
            cell_text = std::to_string(cell != nullptr ? cell->id : -1);
        }
        ui->gcall("beforeatk", cell_text.c_str());
    }
    // The first member whose v_execute answers true ends the chain's turn; false means that none
    // did.
    for (aa_attack_c* a = head; a != nullptr; a = a->next())
        if (a->v_execute(params)) return true;
    return false;
}

atom_c* aa_attack_c::get_cell_target(aa_attack_c* attack, game_location_arena_c* arena, chesscell_c* cell,
                                     bool boss_test) {
    if (arena == nullptr) {
        arena = game_location_arena_c::current();
        if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_attack_source, __LINE__);
    }
    if (cell == nullptr) return nullptr;
    // An atom standing on the cell goes before the boss, even on a cell marked as the boss's.
    if (cell->atom != nullptr) return cell->atom;
    if ((cell->props & CELL_PROP_BOSS_MASK) == 0) return nullptr;
    location_arena_data_c* data = arena->battle_data();
    client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
    if (boss == nullptr) return nullptr;
    if (!boss_test) return boss->atom;
    // With boss_test the boss itself decides whether this attack reaches it through this cell;
    // without it a marked cell is enough.
    return boss->cell_attack_boss(attack != nullptr ? attack->owner : nullptr, attack, cell) ? boss->atom : nullptr;
}

std::unique_ptr<atom_c> aa_attack_c::spawn_device(float& lead_time, float transform[16], client_arena_actor_c* struck) {
    // The caller owns the returned effect. Each missing piece gives null, and lead_time is written
    // only on success, while transform may already have been overwritten when a later step fails.
    if (device.empty() || struck == nullptr || g_core == nullptr) return nullptr;
    const std::string row = client_arena_actor_c::get_unit_name(struck);
    if (row.empty()) return nullptr;
    // The effect depends on both the struck unit's name and the device, so one device can have a
    // different effect for each kind of unit.
    const hit_cell_s* entry = g_core->hit_cell(row.c_str(), device.c_str());
    if (entry == nullptr || entry->text.empty()) return nullptr;
    servlib::storage_folder_c* definition = g_core->find_atom_data(entry->text.c_str());
    if (definition == nullptr) return nullptr;
    game_location_c* world = game_location_arena_c::current();
    if (world == nullptr && struck->atom != nullptr) world = struck->atom->location();
    if (world == nullptr) return nullptr;

    atom_c* own = owner != nullptr ? owner->atom : nullptr;
    // The attacker's attach point is tried first. If the point, the atom or the lookup is missing,
    // the struck unit's own placement is used instead.
    bool placed = !device_point.empty() && own != nullptr && own->has_attach_points() &&
                  own->find_attach_point(servlib::str_c(device_point.c_str()), transform, nullptr);
    if (!placed) {
        atom_c* at = struck->atom;
        if (at == nullptr) return nullptr;
        if (const float* m = at->get_matrix()) {
            std::memcpy(transform, m, 16 * sizeof(float));
        } else {
            float position[4];
            at->get_position(position);
            atom_c::compose_transform(transform, position, at->scale(), at->angle_z(), at->angle_x(), at->angle_y());
        }
    }

    std::unique_ptr<atom_c> effect(atom_c::create(world, world->new_uid(), servlib::str_c(entry->text.c_str()),
                                                  definition, nullptr, nullptr, nullptr));
    if (!effect) return nullptr;
    const servlib::storage_folder_c* main = effect->main_folder();
    if (main != nullptr && main->find_item("spawnscale") != nullptr) {
        const float scale = main->get_float("spawnscale", 1.0f);
        // Scales the first twelve numbers, three rows of four, and leaves the last four alone. The
        // effect gets the same scale with its angles unchanged.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) transform[r * 4 + c] *= scale;
        effect->set_placement(scale, effect->angle_z(), effect->angle_x(), effect->angle_y());
    }
    lead_time = entry->value;
    return effect;
}
