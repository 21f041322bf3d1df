// The generation of box records: a resource amount, an item or a scroll
// chosen by the variant's lists and rules, units from the variant's offer,
// an empty box, or the box kept whole to be rolled when opened.
#include "game/army/box_content.h"

#include "game/army/army_generation.h"
#include "game/army/army_items.h"
#include "game/army/box_text.h"
#include "game/army/box_variant.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/economy_table.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/army/item_use.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <lua.h>
}

using servlib::storage_folder_c;

namespace {

// Rolls what a box will hold and keeps the result in records. A resource record draws an amount,
// scales it, runs the box's hook on it, picks a label and then rounds money. Item and scroll
// records gather weighted candidates, from names listed in the variant and from its rules over the
// template table, and draw one of them. Item rolls can share a folder, where "box" counts what was
// given per name and "ass" holds names not to be repeated. Draws go through one state pointer, so
// the order of steps decides what a seed yields.
game_ui_port_c* content_ui() { return GameUiExists() && g_core != nullptr && g_core->ui ? g_core->ui.get() : nullptr; }

std::int32_t content_amount(std::uint32_t* state, const std::string& spec, float default_value) {
    return LuaRoundToInt(
        servlib::random_float_from_spec(state, servlib::str_template_c<char>(spec.c_str()), default_value));
}

// The context's own state comes first, then the embryo state in force, then a static word that
// starts at 0 and carries on from call to call. The answer is therefore never null.
std::uint32_t* content_state(const embryo_generation_context_s& context) {
    static std::uint32_t fallback = 0;
    if (context.state != nullptr) return context.state;
    std::uint32_t* state = embryo_rng_state();
    return state != nullptr ? state : &fallback;
}

// Bits of the listed names in a name table; "*" sets every bit.
std::uint32_t content_names_mask(const std::vector<std::string>& listed, const std::vector<std::string>& names) {
    std::uint32_t mask = 0;
    for (const std::string& piece : listed) {
        if (piece == "*") return 0xFFFFFFFFu;
        // Names past the 32nd have no bit and cannot match, and an empty slot in the table is
        // passed over even for an empty listed piece. With the names "a", "b", "c", listing "a"
        // and "c" gives 1 | 4 = 5.
        for (std::size_t i = 0; i < names.size() && i < 32; ++i)
            if (!names[i].empty() && names[i] == piece) mask |= 1u << i;
    }
    return mask;
}

// Bits of listed numbers, each value v setting bit v - shift; "*" all.
std::uint32_t content_number_mask(const std::vector<std::string>& listed, std::uint32_t shift, bool& all) {
    all = false;
    std::uint32_t mask = 0;
    for (const std::string& piece : listed) {
        if (piece == "*") {
            all = true;
            return 0xFFFFFFFFu;
        }
        std::uint32_t v = 0;
        // The test against shift comes before the subtraction because the unsigned difference
        // would wrap, and 32 or more would be an undefined shift. With shift 1, "3" sets bit 2,
        // while "0", "33" and a piece that is no number are skipped.
        if (!servlib::str_to_uint(piece.c_str(), v) || v < shift || v - shift >= 32) continue;
        mask |= 1u << (v - shift);
    }
    return mask;
}

std::vector<std::string> content_propbit_names() {
    std::vector<std::string> out;
    // Holds the names when there is no game UI to ask. It dies with this call, which is why the
    // names are copied out as strings.
    servlib::str_array_c loaded;
    const servlib::str_array_c* names = &loaded;
    if (game_ui_port_c* ui = content_ui()) {
        names = ui->propbit_names();
    } else {
        item_prop_names_load(loaded);
    }
    if (names != nullptr)
        for (std::uint32_t i = 0; i < names->count(); ++i) out.emplace_back(names->get(i).c_str());
    return out;
}

// The bit is signed and wide so that callers can pass level - 1 unchecked: a level of 0 gives -1,
// which is in no mask, not even the full one.
bool content_bit(std::uint32_t mask, std::int64_t bit) { return bit >= 0 && bit < 32 && (mask & (1u << bit)) != 0; }

const item_table_c* content_table() { return army_item_templates().table(); }

// One entry of the draw. The count is what the box would give, and listed entries keep the default
// weight of 100 while rule entries may take theirs from the economy row.
struct box_candidate_s {
    const item_builder_c* item = nullptr;
    std::int32_t count = 0;
    // The "box" count as it would stand once this entry is taken. It stays 0 for entries without a
    // limit, and a total of 0 is not written back.
    std::int64_t total = 0;
    std::int32_t weight = 100;
    std::uint32_t maxcount = 0;  // the object's, read once
    // Set for listed items when the variant's cmc is off: the limit pass then keeps them whatever
    // their maxcount.
    bool exempt = false;
};

// A negative weight counts as 0. Sums must be built with this same function, or the running total
// in content_pick would not end at the given sum.
std::uint64_t content_weight(const box_candidate_s& c) { return static_cast<std::uint32_t>(std::max(c.weight, 0)); }

// The weighted pick over the candidates' weights, whose sum is given (as
// embryo_weighted_pick does over a list of them).
std::int32_t content_pick(std::uint32_t* state, const std::vector<box_candidate_s>& candidates, std::uint64_t sum) {
    if (sum == 0) return -1;
    // With weights 100 and 50 the sum is 150; a draw of 120 is not below 100 but is below 150, so
    // index 1 wins. An entry of weight 0 leaves the running total as it was and cannot win.
    const std::uint64_t r = servlib::rand_below(state, sum);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        running += content_weight(candidates[i]);
        if (r < running) return static_cast<std::int32_t>(i);
    }
    return -1;
}

}  // namespace

emb_loc_specific_data_s box_economy_row(std::uint32_t difficulty) {
    if (g_core != nullptr && g_core->ui) return g_core->ui->economy_table().find_table_row(difficulty);
    return emb_loc_specific_data_s();
}

storage_folder_c& box_pregen_folder() {
    // Stands in when there is no logic server or its world is of another type. Being static, it
    // keeps its counts from one call to the next.
    static storage_folder_c fallback("gd");
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (auto* world = dynamic_cast<army_embryo_world_c*>(server->embryo_world())) return world->general();
    return fallback;
}

// ---- label tiers, hooks, money --------------------------------------------------------------

std::u16string pregen_label_tier(embpg_bcommon_pregen_s& record, std::int32_t amount, const char* key) {
    // Both the search and its texts hang on the item, so a record must have its item set before
    // this is called.
    if (record.item == nullptr) return {};
    const storage_folder_c& tiers = record.item->atoms();
    const servlib::storage_item_base_c* best = nullptr;
    std::int64_t distance = 100000000;
    for (std::uint32_t i = 0; i < tiers.count(); ++i) {
        const servlib::storage_item_base_c* tier = tiers.get(i);
        if (tier == nullptr) break;
        std::int32_t n = 0;
        // A tier whose name is no number has the threshold 0. Scroll records search with amount 0,
        // so such a tier is an exact match for them.
        if (!servlib::str_to_int(tier->name().c_str(), n)) n = 0;
        if (n == amount) {
            best = tier;
            break;
        }
        const std::int64_t above = static_cast<std::int64_t>(n) - amount;
        // The first tier is taken whatever its side, and its distance is what later ones must
        // beat. For tiers 10, 50, 100 and amount 40, tier 10 sets 30, then 50 wins with 10. For
        // amount 30 both are 20 away and 10 stays, and for 200 no tier lies above, so 10 stays
        // too.
        if (best == nullptr || (above > 0 && above < distance)) {
            best = tier;
            distance = above < 0 ? -above : above;
        }
    }
    // The record's label fields are left untouched on this way out, so a refresh that finds no
    // tier keeps the earlier texts.
    if (best == nullptr || best->kind() != servlib::storage_kind_folder) return {};
    const auto& folder = static_cast<const storage_folder_c&>(*best);
    record.label = boxtext::stored_str(folder, "atom");
    record.taken_label = boxtext::stored_wstr(folder, key);
    record.lu_template = boxtext::stored_str(folder, "lu");
    return boxtext::stored_wstr(folder, (std::string("ffo") + key).c_str());
}

void pregen_amount_script(embpg_bcommon_pregen_s& record, const std::string& function, const char* counter,
                          std::int32_t& amount) {
    if (function.empty()) return;
    lua_funcset_c* lua = logic_game_lua();
    bool ok = false;
    if (lua != nullptr) {
        lua_State* state = lua->GetLuaStateMachine();
        const int top = lua_gettop(state);
        logic_unit_c* hero = logic_hero_lu();
        // Declared ahead of the context scopes so that it is destroyed after them: the pushed OBJ
        // context points at this local.
        item_use_ctx_s use(hero, record.item, 0, true, 1);
        lua->push_logic_context(hero);
        lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
        lua->push_context_ptr(lua_context_e::OBJ, &use);
        lua_context_scope_c obj_scope(*lua, lua_context_e::OBJ);
        LuaStack_c stack(state);
        if (stack.GetGlobalFunction(function.c_str())) {
            lua_pushstring(state, counter);
            lua_pushnumber(state, static_cast<lua_Number>(amount));
            // The type is checked strictly, so a string that looks like a number is not accepted
            // and counts as a failed call.
            if (lua->Call(2, 1) && lua_type(state, -1) == LUA_TNUMBER) {
                amount = LuaRoundToInt(LuaToFloat(lua_tonumber(state, -1)));
                ok = true;
            }
        }
        // Drops whatever the contexts, the function and its answer left on the stack, on success
        // and failure alike.
        lua_settop(state, top);
    }
    if (!ok) GAchtung("LUA function execution failed: %s", function.c_str());
}

void pregen_round_money(embpg_bpregen_s& record) {
    if (record.item == nullptr || std::strcmp(record.item->name().c_str(), "money") != 0) return;
    // The coefficient is applied before the step is chosen, so the scaled amount decides how
    // coarse the rounding is.
    if (game_ui_port_c* ui = content_ui())
        record.amount = LuaRoundToInt(static_cast<float>(record.amount) * ui->money_coefficient());
    const std::int32_t a = record.amount;
    // 1234 has step 50, so lower is 1200 and the amount becomes 1250. 999 has step 10 and becomes
    // 1000, while 1200 is already a multiple and stays.
    const std::int32_t step = a < 1000 ? 10 : a < 2000 ? 50 : a < 10000 ? 100 : 500;
    const std::int32_t lower = a / step * step;
    // The sum is made in 64 bits and capped, since adding a step of 500 near the top of the 32-bit
    // range would overflow.
    if (lower != a) record.amount = static_cast<std::int32_t>(std::min<std::int64_t>(
                        static_cast<std::int64_t>(lower) + step, std::numeric_limits<std::int32_t>::max()));
}

// ---- resource records ------------------------------------------------------------------------

embpg_bpregen_s::embpg_bpregen_s(const embryo_box_c& box, const box_variant_s& variant, std::uint32_t kind_pick,
                                 const embryo_generation_context_s& context, bool label, bool experience) {
    // kind_pick counts the filled resource slots, not all of them. With slots 0, 6 and 10 filled,
    // a pick of 1 lands on slot 6. A pick past the last filled slot leaves row at -1, and the
    // amount, hook and label steps are skipped.
    std::int32_t row = -1;
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i) {
        if (variant.resources[i].empty()) continue;
        if (kind_pick == 0) {
            row = static_cast<std::int32_t>(i);
            break;
        }
        --kind_pick;
    }
    if (row >= 0) {
        float c = 1.0f;
        if (game_ui_port_c* ui = content_ui()) {
            // The row is returned by value; binding it to a const reference keeps the copy alive
            // to the end of this block.
            const emb_loc_specific_data_s& economy = box_economy_row(context.difficulty);
            // The case numbers are slots of the variant's resources and also indexes into
            // kBoxResourceKind, so a change in the order of that table has to be carried over
            // here. Slots without a case keep the factor 1.
            switch (row) {
                case 0: c = economy.k_lead; break;
                case 1: c = economy.k_money; break;
                case 10: c = economy.k_mana; break;
                case 11: c = economy.k_rage; break;
                case 6:
                    c = economy.k_exp;
                    if (experience) c *= ui->exp_coefficient();
                    break;
                default: break;
            }
        }
        const std::string spec = box_variant_resource_text(variant, static_cast<std::uint32_t>(row), false);
        const float value =
            servlib::random_float_from_spec(content_state(context), servlib::str_template_c<char>(spec.c_str()), 0.0f);
        // Scaling comes before rounding: 3.4 at a factor of 1.5 is 5.1 and gives 5, where rounding
        // first would give 3 * 1.5 = 4.5 and then 4.
        amount = LuaRoundToInt(value * c);
        // Set before the hook and the label search, as both read the record's item.
        item = box_item_template(kBoxResourceKind[row].name);
        limited = kBoxResourceKind[row].limit;
        // The hook sees the scaled amount and may replace it, so it runs before the label is
        // picked. Money is rounded after both, so here its tier follows the unrounded amount.
        pregen_amount_script(*this, box.upds, limited != 0 ? "limit" : "count", amount);
        if (label) ffo_label = pregen_label_tier(*this, amount, limited != 0 ? "limlabel" : "label");
    }
    pregen_round_money(*this);
}

// A record for a known amount: nothing is drawn and no hook runs, but the label and the money
// rounding apply as they do for a rolled one.
embpg_bpregen_s::embpg_bpregen_s(const item_builder_c* resource, std::int32_t value, bool limit) {
    item = resource;
    amount = value;
    limited = limit ? 1 : 0;
    ffo_label = pregen_label_tier(*this, amount, limited != 0 ? "limlabel" : "label");
    pregen_round_money(*this);
}

void embpg_bpregen_s::refresh_label() { ffo_label = pregen_label_tier(*this, amount, limited != 0 ? "limlabel" : "label"); }

// ---- item records ----------------------------------------------------------------------------

embpg_biregen_s::embpg_biregen_s(const box_variant_s& variant, storage_folder_c* pregen_folder, std::uint32_t flags,
                                 const embryo_generation_context_s& context) {
    std::uint32_t* state = content_state(context);
    // Names found in this folder are barred from the roll, for listed and rule items alike.
    // Without the folder nothing is barred.
    storage_folder_c* ass = pregen_folder != nullptr ? pregen_folder->find_folder("ass") : nullptr;
    const auto assorted = [&](const item_builder_c* candidate) {
        return ass != nullptr && ass->find_item(candidate->name().c_str()) != nullptr;
    };
    // The candidate list's storage is kept between rolls: a rule may admit
    // every template of the table.
    thread_local std::vector<box_candidate_s> pool;
    // Taken out by a move, so a roll begun on this thread while this one runs would not share the
    // list. It still holds the last roll's entries, hence the clear, which keeps the memory.
    std::vector<box_candidate_s> candidates = std::move(pool);
    candidates.clear();
    // The list is flat, a name followed by its amount pattern, and a last name without a pattern
    // is ignored. An item listed twice makes two entries and so has twice the chance.
    for (std::size_t i = 0; i + 1 < variant.items.size(); i += 2) {
        const item_builder_c* listed = box_item_template(variant.items[i]);
        // Tested before the amount is read, so a skipped name makes no call on the random state.
        if (listed == nullptr || listed->category() != item_kind_object || assorted(listed)) continue;
        box_candidate_s c;
        c.item = listed;
        c.count = content_amount(state, variant.items[i + 1], 0.0f);
        c.maxcount = listed->object() != nullptr ? listed->object()->maxcount : 0;
        c.exempt = !variant.cmc;
        candidates.push_back(c);
    }

    // Keeps bits 16 to 25. A listed name counts only when its place in the name table is in that
    // range, and "*" is cut down to the same ten bits.
    const std::uint32_t type_mask = content_names_mask(variant.ir_type, content_propbit_names()) & 0x3FF0000u;
    bool all_levels = false;
    // Read with shift 0 but tested below with level - 1, so a listed 0 admits level 1 and a listed
    // 1 admits level 2.
    const std::uint32_t level_mask = content_number_mask(variant.ir_level, 0, all_levels);
    const std::uint32_t race_mask = content_names_mask(variant.ir_race, army_race_names());
    // An empty mask in any of the three switches the whole rule off, leaving just the listed
    // items.
    if (type_mask != 0 && level_mask != 0 && race_mask != 0 && content_table() != nullptr) {
        const emb_loc_specific_data_s& economy = box_economy_row(context.difficulty);
        std::int32_t level_weight[emb_loc_specific_data_s::kProfitLevels + 1] = {};
        // Worked out once per roll instead of once per template. Under "*" the economy row sets
        // the odds between levels; listed levels all weigh 100.
        for (std::int32_t level = 1; level <= emb_loc_specific_data_s::kProfitLevels; ++level)
            level_weight[level] = all_levels ? economy.profit_for_level(level) : 100;
        for (const item_builder_c* t = content_table()->first(); t != nullptr; t = t->next()) {
            const item_object_data_s* object = t->object();
            if (object == nullptr || t->category() != item_kind_object) continue;
            const std::uint32_t props = object->props;
            // A template with bit 2 or bit 7 of its props is left out whatever its type, and the
            // rest need at least one of the wanted type bits.
            if ((props & 0x84u) != 0 || (props & type_mask) == 0) continue;
            const std::uint32_t level = object->level;
            if (!content_bit(level_mask, static_cast<std::int64_t>(level) - 1)) continue;
            // An item with a negative race has no bit to test, so it is admitted just when the
            // mask is full, as "*" makes it.
            if (object->race >= 0 ? !content_bit(race_mask, object->race) : race_mask != 0xFFFFFFFFu) continue;
            if (ass != nullptr && assorted(t)) continue;
            box_candidate_s c;
            c.item = t;
            c.count = 1;
            c.weight = level <= static_cast<std::uint32_t>(emb_loc_specific_data_s::kProfitLevels)
                           ? level_weight[level]
                           : (all_levels ? economy.profit_for_level(static_cast<std::int32_t>(level)) : 100);
            // Such an entry could never be drawn, yet keeping it would clear allow_over in the
            // limit pass and shut out the entries that are over their limit.
            if (c.weight <= 0) continue;
            c.maxcount = object->maxcount;
            candidates.push_back(c);
        }
    }

    // Takes the place of a missing folder, so the counts begin at 0 and are forgotten when this
    // roll ends.
    storage_folder_c scratch("gd");
    storage_folder_c& gd = pregen_folder != nullptr ? *pregen_folder : scratch;
    storage_folder_c* box = gd.find_folder("box");
    if (box == nullptr) {
        box = new storage_folder_c("box");
        gd.add(box);
    }
    // Bit 4 of the flags lets items already at their limit be used as a last resort. The first
    // entry that can be kept clears it, since the fallback is then not needed.
    bool allow_over = (flags & 4) != 0;
    std::vector<box_candidate_s> fallback;
    std::uint64_t kept_weight = 0;
    std::size_t i = 0;
    // Three outcomes per entry. With maxcount 5 and 3 already given, a count of 1 is kept with
    // total 4, and a count of 4 is cut to 2 with total 5. With 5 given there is no room and the
    // entry is removed.
    while (i < candidates.size()) {
        box_candidate_s& c = candidates[i];
        const std::int64_t maxcount = c.maxcount;
        if (c.exempt || maxcount == 0) {
            allow_over = false;
            kept_weight += content_weight(c);
            ++i;
            continue;
        }
        const std::int64_t generated = box->get_int(c.item->name().c_str(), 0);
        const std::int64_t t = static_cast<std::int64_t>(c.count) + generated;
        if (t <= maxcount) {
            c.total = t;
            allow_over = false;
            kept_weight += content_weight(c);
            ++i;
            continue;
        }
        if (maxcount - generated > 0) {
            c.count = static_cast<std::int32_t>(maxcount - generated);
            c.total = maxcount;
            allow_over = false;
            kept_weight += content_weight(c);
            ++i;
            continue;
        }
        if (allow_over) {
            // Copied before the removal below, which overwrites the slot that c refers to. The
            // copy gives a single item and takes the count one past what was given.
            box_candidate_s over = c;
            over.count = 1;
            over.total = generated + 1;
            fallback.push_back(over);
        }
        // The last entry fills the gap and i stays put, so the moved entry is checked next.
        // Advancing here would let it skip its limit.
        candidates[i] = candidates.back();
        candidates.pop_back();
    }
    // No entry was within its limit. The sum is built anew because the fallback's weights were not
    // added in the loop.
    if (candidates.empty()) {
        candidates.swap(fallback);
        kept_weight = 0;
        for (const box_candidate_s& c : candidates) kept_weight += content_weight(c);
    }

    if (!candidates.empty()) {
        const std::int32_t k = content_pick(state, candidates, kept_weight);
        if (k >= 0) {
            const box_candidate_s& chosen = candidates[static_cast<std::size_t>(k)];
            item = chosen.item;
            // A pattern that came out negative gives one item, while a result of 0 stays 0.
            count = chosen.count < 0 ? 1 : chosen.count;
            // The entry's presence is what bars the name in later rolls; its value is not looked
            // at here.
            if (ass != nullptr) ass->add(new servlib::storage_int_c(item->name().c_str(), 0));
            if (chosen.total > 0) {
                // The total already includes the earlier count, so the old entry is replaced and
                // not added to.
                box->remove_all(item->name().c_str());
                box->add(new servlib::storage_int_c(
                    item->name().c_str(),
                    static_cast<std::int32_t>(std::min<std::int64_t>(chosen.total, std::numeric_limits<std::int32_t>::max()))));
            }
        }
    }
    // Handed back for the next roll, after the last use of chosen, which refers into this list.
    pool = std::move(candidates);
    // Bit 1 of the flags asks for the labels. The tier is searched by the object's level in place
    // of an amount, and the returned text is not used for items.
    if ((flags & 1) != 0 && item != nullptr)
        pregen_label_tier(*this, item->object() != nullptr ? static_cast<std::int32_t>(item->object()->level) : 0,
                          "label");
}

void embpg_biregen_s::refresh_label() {
    if (item != nullptr)
        pregen_label_tier(*this, item->object() != nullptr ? static_cast<std::int32_t>(item->object()->level) : 0,
                          "label");
}

// Compares the count in the world's folder with the template's limit: with maxcount 2 it turns
// true once 2 have been given. A limit of 0 means unlimited, and a missing folder or entry counts
// as none given.
bool embpg_biregen_s::is_exhausted() const {
    if (item == nullptr || item->object() == nullptr || item->object()->maxcount == 0) return false;
    const storage_folder_c* box = box_pregen_folder().find_folder("box");
    const std::int64_t generated = box != nullptr ? box->get_int(item->name().c_str(), 0) : 0;
    return generated >= static_cast<std::int64_t>(item->object()->maxcount);
}

// ---- scroll records --------------------------------------------------------------------------

embpg_bsregen_s::embpg_bsregen_s(const box_variant_s& variant, bool label, const embryo_generation_context_s& context) {
    std::uint32_t* state = content_state(context);
    std::vector<box_candidate_s> candidates;
    for (std::size_t i = 0; i + 1 < variant.items.size(); i += 2) {
        const item_builder_c* listed = box_item_template(variant.items[i]);
        if (listed == nullptr || listed->spell() == nullptr) continue;
        box_candidate_s c;
        c.item = listed;
        c.count = content_amount(state, variant.items[i + 1], 1.0f);
        candidates.push_back(c);
    }
    // Drawn once after the listed amounts, even when the rule below is off, and shared by all the
    // rule's scrolls. A listed scroll that wins replaces it with its own amount.
    count = content_amount(state, variant.sr_count, 1.0f);

    bool all_schools = false;
    std::uint32_t school_mask = content_number_mask(variant.sr_school, 0, all_schools);
    // "*" leaves out bit 4, which the test below reads as school 5. Schools are listed from 0, so
    // an explicit 4 still admits it.
    if (all_schools) school_mask = ~(1u << 4);
    bool all_levels = false;
    // Shift 1 matches the level - 1 of the test, so here a listed number is the level itself.
    const std::uint32_t level_mask = content_number_mask(variant.sr_level, 1, all_levels);
    if (school_mask != 0 && level_mask != 0 && content_table() != nullptr) {
        const emb_loc_specific_data_s& economy = box_economy_row(context.difficulty);
        for (const item_builder_c* t = content_table()->first(); t != nullptr; t = t->next()) {
            const item_spell_data_s* spell = t->spell();
            // Hidden and rare spells are kept out of the rule alone; naming one in the variant's
            // items still makes it a candidate.
            if (spell == nullptr || spell->hide || spell->rare) continue;
            if (!content_bit(school_mask, static_cast<std::int64_t>(spell->school) - 1)) continue;
            if (!content_bit(level_mask, static_cast<std::int64_t>(spell->level) - 1)) continue;
            box_candidate_s c;
            c.item = t;
            c.count = count;
            c.weight = all_levels ? economy.profit_for_level(spell->level) : 100;
            if (c.weight <= 0) continue;
            candidates.push_back(c);
        }
    }
    std::uint64_t sum = 0;
    for (const box_candidate_s& c : candidates) sum += content_weight(c);
    const std::int32_t k = candidates.empty() ? -1 : content_pick(state, candidates, sum);
    if (k >= 0) {
        item = candidates[static_cast<std::size_t>(k)].item;
        count = candidates[static_cast<std::size_t>(k)].count;
    }
    if (label && item != nullptr) pregen_label_tier(*this, 0, "label");
}

void embpg_bsregen_s::refresh_label() {
    if (item != nullptr) pregen_label_tier(*this, 0, "label");
}

// ---- units, empty, on demand -----------------------------------------------------------------

embpg_units_s::embpg_units_s(const std::string& box_atom, const box_variant_s& variant, std::uint32_t* state) {
    label = !box_atom.empty() ? box_atom : variant.atom;
    // The offer call has no parameter for the random state, so the scope that carries it must be
    // open first.
    embryo_rng_scope_c scope(state);
    unit_offer_generate(variant.units, units);
}

embpg_empty_s::embpg_empty_s(const std::string& box_atom, const box_variant_s& variant) {
    label = !box_atom.empty() ? box_atom : variant.atom;
}

embpg_box_ondemand_s::embpg_box_ondemand_s(embryo_box_c& box, const std::string& box_atom, std::uint32_t value) {
    label = box_atom;
    const std::uint32_t kept = box.flags;
    // Cleared while the box is written, so that the stored definition is taken from a box without
    // the mark. When it is opened, delivery_roll handles common and unit records, not a further
    // on-demand one. The caller's box gets its flags back right after.
    box.flags &= ~embryo_box_c::kOnDemand;
    box.write_storage(definition);
    box.flags = kept;
    // Kept because the roll happens later, when the box's own generation context is gone.
    difficulty = value;
}

// ---- reward texts ----------------------------------------------------------------------------

namespace {

std::u16string content_reward_text(const item_builder_c* item, std::int32_t mode, std::int32_t value,
                                   const char* function) {
    std::u16string text;
    lua_funcset_c* lua = logic_game_lua();
    bool ok = false;
    if (lua != nullptr && function != nullptr && function[0] != '\0') {
        lua_State* state = lua->GetLuaStateMachine();
        const int top = lua_gettop(state);
        logic_unit_c* hero = logic_hero_lu();
        std::unique_ptr<lu_storage_c> scratch;
        logic_unit_c* unit = hero;
        if (unit == nullptr) {
            // Without a hero a temporary unit gives the script its Logic context. Its owner is
            // declared outside the scope object and so outlives it.
            scratch = std::make_unique<lu_storage_c>();
            unit = scratch->insert_unit(std::make_unique<logic_unit_c>(scratch.get(), servlib::storage_name_t("reward")));
        }
        lua->push_logic_context(unit);
        lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
        LuaStack_c stack(state);
        if (stack.GetGlobalFunction(function)) {
            std::string name = item != nullptr ? item->name().c_str() : "";
            if (name.size() > 255) name.resize(255);
            lua_pushstring(state, name.c_str());
            lua_pushnumber(state, mode);
            lua_pushnumber(state, value);
            if (lua->Call(3, 1) && lua_type(state, -1) == LUA_TSTRING) {
                // Copied at once, since Lua's pointer is good only while the value is on the
                // stack, which lua_settop clears.
                std::string result = lua_tostring(state, -1);
                if (result.size() > 2047) result.resize(2047);
                text = boxtext::widen(result);
                ok = true;
            }
        }
        lua_settop(state, top);
    }
    // An empty function name is reported here as well, unlike in pregen_amount_script, which takes
    // it to mean that no hook is wanted.
    if (!ok) DAchtung("[reward_text] LUA function execution failed: %s", function != nullptr ? function : "");
    return text;
}

}  // namespace

std::u16string embpg_bpregen_s::reward_text(const char* function) const {
    // The script tells the records apart by this number: 0 for an amount, 1 for a limit, 2 for an
    // item and 3 for a scroll.
    return content_reward_text(item, limited != 0 ? 1 : 0, amount, function);
}
std::u16string embpg_biregen_s::reward_text(const char* function) const {
    return content_reward_text(item, 2, count, function);
}
std::u16string embpg_bsregen_s::reward_text(const char* function) const {
    return content_reward_text(item, 3, count, function);
}
