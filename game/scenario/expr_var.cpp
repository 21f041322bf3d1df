/*
 * Backs the variables of expressions with live game state: hero parameters, unit variables, item
 * counters, armies, scrolls, quest variables, global values and random numbers. A storage folder's
 * name selects the kind, expr_var_create builds the matching object and its load reads the keys,
 * which save writes back under the same names. Afterwards get and set find their target anew from
 * the context or the scenario port on each call, so no unit or quest pointer is kept between
 * calls. Kinds that read the game put the default into value_ first, so a missing unit, quest or
 * item leaves that default as the result.
 */
#include "game/scenario/expr_var.h"

#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/logic/army.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/servlib/maths/random.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace {

// Indexed by kind, so the order has to follow the kind numbers of expr_var_c. The same strings
// name the saved folders and are matched again on loading, so changing one makes existing data of
// that kind unreadable.
const char* const kPrefixes[expr_var_c::kKinds] = {"herp", "lu_var", "lu_itm", "lu_cp",  "lu_sc",
                                                   "itm_cp", "q_var", "gvar",   "rndid", "con"};

// The save methods write their text and unsigned fields through these two helpers. The keys must
// stay equal to those the load methods read, or a value is lost between a save and the next load.
void add_str(storage_folder_c& f, const char* key, const storage_name_t& value) {
    f.add(new servlib::storage_str_c(key, value));
}
void add_uint(storage_folder_c& f, const char* key, std::uint32_t value) {
    f.add(new servlib::storage_uint_c(key, value));
}

// The unit's integer variable: created empty when missing, then set with
// change notification.
void set_unit_int(logic_unit_c& unit, const storage_name_t& name, std::int32_t value) {
    // Only a missing variable is created here; an existing one is kept and just takes the new
    // value.
    logic_var_c* var = unit.vars().find(name);
    if (var == nullptr) {
        unit.vars().put(std::make_unique<logic_var_c>(name, 0u), name);
        // put takes over the new variable, so its pointer has to be looked up again. If the lookup
        // still finds nothing, the write is dropped.
        var = unit.vars().find(name);
        if (var == nullptr) return;
    }
    var->set_int(&unit, value);
}

// Leaves *value untouched when the variable is missing or holds no value. Callers therefore
// preload *value with their default and can ignore the result; the preloaded number is also what
// get_int receives as its own default.
bool get_unit_int(const logic_unit_c& unit, const storage_name_t& name, std::int32_t* value) {
    const logic_var_c* var = unit.vars().find(name);
    if (var == nullptr || var->value() == nullptr) return false;
    *value = var->get_int(*value);
    return true;
}

// Kinds that name a unit through a selector ("lu") and one text key.
class expr_var_lu_base_c : public expr_var_c {
public:
    // This class adds the selector to load but has no save of its own, so the derived classes must
    // write the selector under "lu" themselves.
    void load(const storage_folder_c& folder) override {
        expr_var_c::load(folder);
        selector_.load(folder.find_item("lu"));
    }

protected:
    // Resolves the selector against the context on each call and may give null, which callers have
    // to check. The flag is only there because get_lu takes one; its result is not used.
    logic_unit_c* unit(const condition_ctx_s& context) const {
        bool single = true;
        return selector_.get_lu(&single, context);
    }
    luselected_s selector_;
};

// The hero's army counts its first seven slots here.
constexpr int kHeroArmySlots = 7;

// What each hero parameter reads and writes.
enum hero_access_e { hero_none, hero_var, hero_count, hero_limit, hero_stored, hero_army_leadership, hero_army_empty };
// The name is a unit variable for hero_var and an item for the count, limit and stored accesses.
// It stays empty where the access needs no name.
struct hero_param_s {
    hero_access_e access;
    const char* name;
};
// The row number is the "hp" value of the data, so rows must not be moved or removed. For example,
// 6 is the mana count, 7 the mana limit and 22 the stored intellect. The numeric cases in set
// refer to the same rows and have to change together with them.
const hero_param_s kHeroParams[23] = {
    {hero_none, ""},                {hero_var, "level"},       {hero_var, "hrank"},        {hero_count, "intellect"},
    {hero_count, "money"},          {hero_count, "crystals"},  {hero_count, "mana"},       {hero_limit, "mana"},
    {hero_count, "rage"},           {hero_limit, "rage"},      {hero_count, "experience"}, {hero_limit, "experience"},
    {hero_count, "leadership"},     {hero_count, "defense"},   {hero_count, "attack"},     {hero_count, "rune_might"},
    {hero_count, "rune_mind"},      {hero_count, "rune_magic"}, {hero_count, "booksize"},  {hero_army_leadership, ""},
    {hero_none, ""},                {hero_army_empty, ""},     {hero_stored, "intellect"},
};

// Hero parameters need no selector: the hero comes from the scenario port, and the context passed
// to get and set is ignored.
class expr_var_herp_c final : public expr_var_c {
public:
    std::uint32_t kind_id() const override { return kind_herp; }
    void load(const storage_folder_c& folder) override {
        expr_var_c::load(folder);
        param_ = folder.get_uint("hp");
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        add_uint(*f, "hp", param_);
        return f;
    }
    std::int32_t get(const condition_ctx_s&, std::int32_t default_value) override {
        value_ = default_value;
        // The table has rows 0 to 22, so this test must come before param_ is used as an index.
        if (param_ > 22) {
            GAchtung("Unknown hero param: %i", static_cast<int>(param_));
            return value_;
        }
        // The class is asked from the port and not from the hero unit, so it is handled before the
        // hero lookup and does not depend on that unit being there.
        if (param_ == 0) {
            std::int32_t cls = 0;
            if (scenario_port().hero_class(&cls)) value_ = cls;
            return value_;
        }
        logic_unit_c* hero = scenario_port().hero_unit();
        if (hero == nullptr) return value_;
        const hero_param_s& p = kHeroParams[param_];
        // Variables go through get_unit_int, which keeps the default when the hero lacks the
        // variable. The item accesses overwrite the default with whatever the unit reports.
        switch (p.access) {
            case hero_var: get_unit_int(*hero, p.name, &value_); break;
            case hero_count: value_ = hero->item_count_by_name(p.name); break;
            case hero_limit: value_ = hero->item_limit_by_name(p.name); break;
            case hero_stored: value_ = hero->item_base_count_by_name(p.name); break;
            // The army object is attached to the hero just for this one reading and goes away at
            // the end of the case.
            case hero_army_leadership: {
                army_c army;
                army.attach(hero);
                value_ = army.leadership_total();
                break;
            }
            case hero_army_empty: {
                army_c army;
                army.attach(hero);
                value_ = army.count_empty_slots(kHeroArmySlots);
                break;
            }
            // No record of the game keeps the hero's children yet: the
            // default stays.
            default: break;
        }
        return value_;
    }
    // value_ takes the new number before any check, so it changes even when the parameter is
    // refused or there is no hero.
    void set(const condition_ctx_s&, std::int32_t value) override {
        value_ = value;
        // These rows are read-only: each logs its message and returns before the hero is touched.
        // Row 0 must be stopped here, since the range test below lets it pass.
        switch (param_) {
            case 0: GAchtung("%s", "cant change hero class"); return;
            case 1: GAchtung("%s", "cant change hero level via expression"); return;
            case 11: GAchtung("%s", "cant change hero exp via expression"); return;
            case 19: GAchtung("%s", "cant change hero army leadership via expression"); return;
            case 20: GAchtung("%s", "cant change hero children count via expression"); return;
            case 21: GAchtung("%s", "cant change hero empty slots count via expression"); return;
            default: break;
        }
        if (param_ > 22) {
            GAchtung("Unknown hero param: %i", static_cast<int>(param_));
            return;
        }
        logic_unit_c* hero = scenario_port().hero_unit();
        if (hero == nullptr) return;
        const hero_param_s& p = kHeroParams[param_];
        // The rank is a unit variable and not an item, so it has to leave before the item template
        // lookup below.
        if (param_ == 2) {
            // A fresh integer variable takes the old one's place and watchers.
            const storage_name_t name("hrank");
            hero->vars().put(std::make_unique<logic_var_c>(name, 0u), name);
            if (logic_var_c* var = hero->vars().find(name)) var->set_int(hero, value);
            return;
        }
        // With a count of 500, setting 650 adds 150, while setting 400 changes nothing. The
        // difference is taken in 64 bits because a large value minus a negative count would not
        // fit in 32, and it is then capped at INT32_MAX.
        if (param_ == 10) {
            // Experience only grows, by what the value is above the count.
            const std::int64_t gain = static_cast<std::int64_t>(value) - hero->item_count_by_name("experience");
            if (gain > 0) hero->add_experience(static_cast<std::int32_t>(std::min<std::int64_t>(gain, INT32_MAX)));
            return;
        }
        // The rows that get this far are named after items, and the counter is set through the
        // item's template. Without a template the write is dropped.
        const item_builder_c* item = item_template_find(p.name);
        if (item == nullptr) return;
        // The third argument chooses the count (0) or the limit (1), and the last one is true only
        // for the stored count that get reads with item_base_count_by_name.
        switch (p.access) {
            case hero_count: hero->item_counter_set(item, value, 0, false); break;
            case hero_limit: hero->item_counter_set(item, value, 1, false); break;
            case hero_stored: hero->item_counter_set(item, value, 0, true); break;
            default: break;
        }
    }

private:
    std::uint32_t param_ = 0;
};

class expr_var_lu_var_c final : public expr_var_lu_base_c {
public:
    std::uint32_t kind_id() const override { return kind_lu_var; }
    void load(const storage_folder_c& folder) override {
        expr_var_lu_base_c::load(folder);
        var_ = folder.get_str("vn");
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        selector_.save(*f, "lu");
        add_str(*f, "vn", var_);
        return f;
    }
    // Reading never creates the variable: without a unit, or when the unit lacks the variable, the
    // default is returned.
    std::int32_t get(const condition_ctx_s& context, std::int32_t default_value) override {
        value_ = default_value;
        if (logic_unit_c* u = unit(context)) get_unit_int(*u, var_, &value_);
        return value_;
    }
    // Unlike get, this creates the variable on the unit when it is missing.
    void set(const condition_ctx_s& context, std::int32_t value) override {
        value_ = value;
        if (logic_unit_c* u = unit(context)) set_unit_int(*u, var_, value);
    }

private:
    storage_name_t var_;
};

// Kinds whose values live in item counters, the army, the spell book and
// the item in use: one text key each ("lu_itm" reads "cn", or "ln" for the
// counter's limit).
class expr_var_keyed_c final : public expr_var_lu_base_c {
public:
    // The key is kept as a pointer and not copied, so it must outlive the object; expr_var_create
    // passes string literals.
    expr_var_keyed_c(std::uint32_t kind, const char* key, bool has_selector)
        : kind_(kind), key_(key), has_selector_(has_selector) {}
    std::uint32_t kind_id() const override { return kind_; }
    void load(const storage_folder_c& folder) override {
        if (has_selector_)
            expr_var_lu_base_c::load(folder);
        else
            expr_var_c::load(folder);
        // "cn" wins when both keys are present; "ln" is read only without it and switches the
        // object to the counter's limit. The other branch resets limit_, so loading the same
        // object again does not keep the old mode.
        if (kind_ == kind_lu_itm && folder.find_item("cn") == nullptr) {
            limit_ = true;
            text_ = folder.get_str("ln");
        } else {
            limit_ = false;
            text_ = folder.get_str(key_);
        }
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        if (has_selector_) selector_.save(*f, "lu");
        // Writes the key that was loaded, so a limit variable comes back as a limit and not as a
        // count.
        add_str(*f, kind_ == kind_lu_itm && limit_ ? "ln" : key_, text_);
        return f;
    }
    std::int32_t get(const condition_ctx_s& context, std::int32_t default_value) override {
        value_ = default_value;
        // The item in use is a use record of the item scripts, which this
        // game does not make yet: "itm_cp" keeps the default.
        if (!has_selector_) return value_;
        logic_unit_c* u = unit(context);
        if (u == nullptr) return value_;
        const char* name = text_.c_str();
        switch (kind_) {
            // The same text names the item in both modes; limit_ only decides which number of its
            // counter is read.
            case kind_lu_itm: value_ = limit_ ? u->item_limit_by_name(name) : u->item_count_by_name(name); break;
            case kind_lu_cp: {
                army_c army;
                army.attach(u);
                value_ = army.count_unit(name, army_c::kSlots);
                break;
            }
            case kind_lu_sc: value_ = u->book_scroll_charges(name); break;
            default: break;
        }
        return value_;
    }
    void set(const condition_ctx_s& context, std::int32_t value) override {
        value_ = value;
        if (!has_selector_) return;
        logic_unit_c* u = unit(context);
        if (u == nullptr) return;
        const char* name = text_.c_str();
        // Several writes below treat the hero differently. With no hero unit in the game the
        // comparison is false, as u is not null here.
        const bool is_hero = u == scenario_port().hero_unit();
        switch (kind_) {
            case kind_lu_itm: {
                const item_builder_c* item = item_template_find(name);
                if (item == nullptr) return;
                if (limit_) {
                    u->item_counter_set(item, value, 1, false);
                } else {
                    // A unit that is not the hero holds exactly the count set.
                    if (!is_hero) u->item_counter_set(item, 0, 1, false);
                    u->item_counter_set(item, value, 0, false);
                }
                // A box that hands out this item shows the count it holds.
                if (!is_hero) {
                    // "ctaken" holds the name of the item handed out. "count" follows only when
                    // that name equals this item's exactly, including case; a missing or empty
                    // variable leaves "count" alone.
                    const logic_var_c* taken = u->vars().find("ctaken");
                    if (taken != nullptr && taken->value() != nullptr &&
                        std::strcmp(taken->value()->get_str().c_str(), name) == 0)
                        set_unit_int(*u, "count", value);
                }
                break;
            }
            case kind_lu_cp: {
                army_c army;
                army.attach(u);
                // The write covers the first seven slots for the hero and army_c::kSlots for other
                // units, while get counts over army_c::kSlots for both.
                army.set_unit_total(name, value, is_hero ? kHeroArmySlots : army_c::kSlots, true);
                break;
            }
            case kind_lu_sc:
                u->book_set_scroll(name, value);
                // Comes after the scroll change, so that the reload works on the book's new
                // content.
                ic_book_c::reload_owner(u);
                break;
            default: break;
        }
    }

private:
    std::uint32_t kind_;
    const char* key_;
    bool has_selector_;
    bool limit_ = false;
    storage_name_t text_;
};

class expr_var_q_var_c final : public expr_var_c {
public:
    std::uint32_t kind_id() const override { return kind_q_var; }
    void load(const storage_folder_c& folder) override {
        expr_var_c::load(folder);
        quest_ = folder.get_uint("qu");
        var_ = folder.get_str("vn");
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        add_uint(*f, "qu", quest_);
        add_str(*f, "vn", var_);
        return f;
    }
    std::int32_t get(const condition_ctx_s&, std::int32_t default_value) override {
        value_ = default_value;
        // Both the quest and its unit must exist; otherwise the default stays.
        if (quest_c* quest = running_quest())
            if (logic_unit_c* u = quest->unit()) get_unit_int(*u, var_, &value_);
        return value_;
    }
    // The quest takes a step with the changed variable.
    void set(const condition_ctx_s&, std::int32_t value) override {
        value_ = value;
        quest_c* quest = running_quest();
        logic_unit_c* u = quest != nullptr ? quest->unit() : nullptr;
        if (u == nullptr) return;
        set_unit_int(*u, var_, value);
        // Reached only after the variable was written. The bit is added with OR, so other flags of
        // the quest stay as they are.
        quest->flags |= quest_c::kUpdated;
    }

private:
    // The quest of the running pool (the game's, while its UI runs).
    quest_c* running_quest() const {
        // The pool is only asked for while the UI exists. The quest is searched by its number each
        // time, so one that is not in the pool gives null instead of a stale pointer.
        if (!scenario_port().ui_exists()) return nullptr;
        quest_pool_c* pool = running_quest_pool();
        return pool != nullptr ? pool->find(quest_) : nullptr;
    }

    std::uint32_t quest_ = 0;
    storage_name_t var_;
};

class expr_var_gvar_c final : public expr_var_c {
public:
    std::uint32_t kind_id() const override { return kind_gvar; }
    void load(const storage_folder_c& folder) override {
        expr_var_c::load(folder);
        path_ = folder.get_str("vn");
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        add_str(*f, "vn", path_);
        return f;
    }
    // Walks the path one part at a time. For "a/b/c" it finds folder a at the top level, then
    // folder b inside it, and reads c as an integer. A part that is missing, or an inner part that
    // is no folder, ends the walk with the default.
    std::int32_t get(const condition_ctx_s&, std::int32_t default_value) override {
        value_ = default_value;
        scenario_port_c& port = scenario_port();
        if (!port.ui_exists()) return value_;
        const storage_folder_c* folder = port.global_values();
        if (folder == nullptr) return value_;
        const char* p = path_.c_str();
        std::string name;
        for (;;) {
            const char* slash = std::strchr(p, '/');
            // Copies just the current part: in "ab/cd" the slash is 2 characters on, which gives
            // "ab". The last part has no slash and runs to the end of the string.
            name.assign(p, slash != nullptr ? static_cast<std::size_t>(slash - p) : std::strlen(p));
            const servlib::storage_item_base_c* item = folder->find_item(name.c_str());
            if (item == nullptr) return value_;
            if (slash == nullptr) {
                value_ = item->get_int(value_);
                return value_;
            }
            // The kind must be checked before the cast below, since a plain value can carry the
            // name of an inner part.
            if (item->kind() != servlib::storage_kind_folder) return value_;
            folder = static_cast<const storage_folder_c*>(item);
            p = slash + 1;
        }
    }
    // The whole path names one float item at the top level; the cache keeps
    // the value read at the start of the evaluation.
    void set(const condition_ctx_s&, std::int32_t value) override {
        scenario_port_c& port = scenario_port();
        if (!port.ui_exists()) return;
        storage_folder_c* folder = port.global_values();
        if (folder == nullptr) return;
        folder->sort(false);
        // Old items of this name go first, so that the add below does not leave a second one
        // beside them.
        folder->remove_all(path_.c_str());
        // The integer is stored as a float, which holds every whole number exactly only up to
        // 16777216 in size; larger ones may be rounded.
        folder->add(new servlib::storage_float_c(path_, static_cast<float>(value)));
        // Requested only once the new value is in the folder.
        port.request_medal_check();
    }

private:
    storage_name_t path_;
};

class expr_var_rndid_c final : public expr_var_c {
public:
    std::uint32_t kind_id() const override { return kind_rndid; }
    void load(const storage_folder_c& folder) override {
        expr_var_c::load(folder);
        source_ = folder.get_uint("ood");
        aud_ = folder.get_uint("aud");
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = expr_var_c::save();
        add_uint(*f, "ood", source_);
        add_uint(*f, "aud", aud_);
        return f;
    }
    std::int32_t get(const condition_ctx_s&, std::int32_t default_value) override {
        value_ = default_value;
        // The low byte of source_ picks where the number comes from, and bit 0x100 picks how it is
        // made. So 0x100 mixes the location's seed and 0 draws from its running state. Sources 1
        // and 2 log a message and keep the default, and others keep it silently.
        switch (source_ & 0xFFu) {
            case 0: {
                std::uint32_t* seed = nullptr;
                std::uint32_t* state = nullptr;
                if (!scenario_port().location_random(&seed, &state)) break;
                if ((source_ & 0x100u) != 0)
                    value_ = static_cast<std::int32_t>(expr_random_mix(*seed));
                else
                    value_ = static_cast<std::int32_t>(servlib::rand_below(state, 0x100000000ull));
                break;
            }
            case 1: GAchtung("%s", "emb rndid: Sorry, not yet ready :("); break;
            case 2: GAchtung("%s", "actor rndid: Sorry, not yet ready :("); break;
            default: break;
        }
        return value_;
    }
    // Nothing is stored, so value_ keeps the number the last get produced.
    void set(const condition_ctx_s&, std::int32_t) override {
        DAchtung("rndid %s is const per expression", name_.c_str());
    }

private:
    std::uint32_t source_ = 0;
    std::uint32_t aud_ = 0;
};

}  // namespace

// Scrambles the bits with unsigned arithmetic that wraps at 32 bits. Each step can be undone, so
// different inputs never give the same result. An input of 0 becomes 0xFFFFFFFF after the first
// step, 0xF8000000 after the second, and ends as 0xAC85E9BD. Changing a constant or the order of
// steps changes the numbers that existing seeds lead to.
std::uint32_t expr_random_mix(std::uint32_t x) {
    x = x + ~(x << 16);
    x = x ^ (x >> 5);
    x = x * 9u;
    x = x ^ (x >> 13);
    x = x + ~(x << 9);
    x = x ^ (x >> 17);
    return x;
}

// A kind outside the table gives an empty string instead of reading past its end.
const char* expr_var_c::prefix(std::uint32_t kind) { return kind < kKinds ? kPrefixes[kind] : ""; }

void expr_var_c::load(const storage_folder_c& folder) { name_ = folder.get_str("nam"); }

// Creates the folder that the derived save methods extend, so they call this first. The virtual
// kind_id supplies the name by which expr_var_create recognizes the kind later.
std::unique_ptr<storage_folder_c> expr_var_c::save() const {
    auto f = std::make_unique<storage_folder_c>(prefix(kind_id()));
    add_str(*f, "nam", name_);
    return f;
}

// Changes only value_. With a constant of 5, setting 9 leaves 9 in value_ until the next get puts
// 5 back.
void expr_var_const_c::set(const condition_ctx_s&, std::int32_t value) { value_ = value; }

std::int32_t expr_var_const_c::get(const condition_ctx_s&, std::int32_t) { return value_ = constant_; }

void expr_var_const_c::load(const storage_folder_c& folder) {
    expr_var_c::load(folder);
    constant_ = folder.get_int("c");
}

std::unique_ptr<storage_folder_c> expr_var_const_c::save() const {
    auto f = expr_var_c::save();
    f->add(new servlib::storage_int_c("c", constant_));
    return f;
}

// The four keyed kinds share one class and differ in their text key and in whether they carry a
// unit selector. The object returned is not loaded yet, and an unknown kind gives null, which
// callers have to check.
std::unique_ptr<expr_var_c> expr_var_create(std::uint32_t kind) {
    switch (kind) {
        case expr_var_c::kind_herp: return std::make_unique<expr_var_herp_c>();
        case expr_var_c::kind_lu_var: return std::make_unique<expr_var_lu_var_c>();
        case expr_var_c::kind_lu_itm: return std::make_unique<expr_var_keyed_c>(kind, "cn", true);
        case expr_var_c::kind_lu_cp: return std::make_unique<expr_var_keyed_c>(kind, "cp", true);
        case expr_var_c::kind_lu_sc: return std::make_unique<expr_var_keyed_c>(kind, "sc", true);
        case expr_var_c::kind_itm_cp: return std::make_unique<expr_var_keyed_c>(kind, "na", false);
        case expr_var_c::kind_q_var: return std::make_unique<expr_var_q_var_c>();
        case expr_var_c::kind_gvar: return std::make_unique<expr_var_gvar_c>();
        case expr_var_c::kind_rndid: return std::make_unique<expr_var_rndid_c>();
        case expr_var_c::kind_const: return std::make_unique<expr_var_const_c>();
        default: return nullptr;
    }
}

// Finds the kind by the folder's name, compared exactly; the index in kPrefixes is the kind number
// itself. A name that matches no prefix gives null.
std::unique_ptr<expr_var_c> expr_var_create(const storage_folder_c& folder) {
    for (std::uint32_t k = 0; k < expr_var_c::kKinds; ++k) {
        if (std::strcmp(folder.name().c_str(), kPrefixes[k]) != 0) continue;
        auto var = expr_var_create(k);
        // An empty folder still yields an object of its kind, with its fields left as constructed.
        if (var && folder.count() > 0) var->load(folder);
        return var;
    }
    return nullptr;
}
