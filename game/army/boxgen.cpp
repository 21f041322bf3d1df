/*
 * Runs a variant's Lua script and lets that script fill the variant through a set of callbacks.
 * exec_genbox_script opens a scope that records the variant and the random state, then
 * genbox_call_lua calls the named function; the callbacks find their target through boxgen_top,
 * not through their Lua arguments. Frames live in a static vector while the Lua set's context
 * stack holds only their indices, so the two must be pushed and popped together. Callbacks write
 * straight into the variant, and nothing is rolled back when the script later fails or answers
 * false.
 */
#include "game/army/boxgen.h"

#include "game/army/army_generation.h"
#include "game/army/army_items.h"
#include "game/army/box_content.h"
#include "game/army/box_text.h"
#include "game/army/box_variant.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/nameset.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace {

// Both pointers are borrowed from the caller of exec_genbox_script and must outlive the script
// call.
struct boxgen_frame_s {
    box_variant_s* variant = nullptr;
    std::uint32_t* state = nullptr;
};

// The records of the running scripts; the set's own stack holds their
// indices (its records are two words).
std::vector<boxgen_frame_s>& boxgen_frames() {
    static std::vector<boxgen_frame_s> frames;
    return frames;
}

// Null when there is no record, its index is out of range or a pointer is null; the callbacks then
// return no result to Lua. The answer points into the vector, so it must not be kept across a
// nested scope, whose push may move the frames.
boxgen_frame_s* boxgen_top(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    const lua_boxgen_record_s* record = set != nullptr ? set->top_boxgen() : nullptr;
    if (record == nullptr || record->first >= boxgen_frames().size()) return nullptr;
    boxgen_frame_s* frame = &boxgen_frames()[record->first];
    return frame->variant != nullptr && frame->state != nullptr ? frame : nullptr;
}

// A number rounded and written in decimal, else the value's text.
std::string boxgen_amount(lua_State* state, int index) {
    // Decides by the Lua type, not by the look of the text: the number 3 becomes "3", while a
    // string passes unchanged, so a script can hand over a preset text such as "*3". A nil or a
    // table has no text here and gives an empty string.
    if (lua_type(state, index) == LUA_TNUMBER)
        return std::to_string(LuaRoundToInt(LuaToFloat(lua_tonumber(state, index))));
    const char* text = lua_tostring(state, index);
    return text != nullptr ? std::string(text) : std::string();
}

std::int32_t boxgen_round(lua_State* state, int index) {
    return LuaRoundToInt(LuaToFloat(lua_tonumber(state, index)));
}

int boxgen_resource(lua_State* state, std::uint32_t limit) {
    boxgen_frame_s* frame = boxgen_top(state);
    if (frame == nullptr || lua_gettop(state) != 2) return 0;
    const char* kind = lua_tostring(state, 1);
    if (kind == nullptr) return 0;
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i) {
        // Name and limit must both match because "mana" and "rage" each have two slots: parcount
        // "mana" and parlimit "mana" fill different ones. An unknown kind falls out of the loop
        // and changes nothing.
        if (kBoxResourceKind[i].limit != limit || std::strcmp(kBoxResourceKind[i].name, kind) != 0) continue;
        frame->variant->resources[i] = boxgen_amount(state, 2);
        return 0;
    }
    return 0;
}

int boxgen_parcount(lua_State* state) { return boxgen_resource(state, 0); }
int boxgen_parlimit(lua_State* state) { return boxgen_resource(state, 1); }

// A listed pair: the name's count replaced, or the pair appended.
void boxgen_list(box_variant_s& variant, const std::string& name, const std::string& count) {
    // The bound is i + 1 < size, so an empty list or a last name without a count is not read past
    // its end. With items a, 1 a call for a, 3 leaves a, 3, while one for b, 2 leaves a, 1, b, 2.
    for (std::size_t i = 0; i + 1 < variant.items.size(); i += 2) {
        if (variant.items[i] != name) continue;
        variant.items[i + 1] = count;
        return;
    }
    // A last name without a count gets an empty one first; otherwise the new name would land in
    // the count position and misalign the pairs after it.
    if (variant.items.size() % 2 != 0) variant.items.emplace_back();
    variant.items.push_back(name);
    variant.items.push_back(count);
}

// "object"/"scroll" with a name: the template must be of that category.
int boxgen_listed(lua_State* state, boxgen_frame_s& frame, std::int32_t category) {
    if (lua_gettop(state) != 2) return 0;
    const char* name = lua_tostring(state, 1);
    const item_builder_c* item = name != nullptr ? box_item_template(name) : nullptr;
    // Keeps "object" from listing a spell and "scroll" from listing an object; a wrong or unknown
    // name is ignored without an error.
    if (item == nullptr || item->category() != category) return 0;
    boxgen_list(*frame.variant, name, boxgen_amount(state, 2));
    return 0;
}

int boxgen_object(lua_State* state) {
    boxgen_frame_s* frame = boxgen_top(state);
    if (frame == nullptr) return 0;
    if (lua_type(state, 1) != LUA_TNUMBER) return boxgen_listed(state, *frame, item_kind_object);
    // The level serves the trial roll only and is not stored; the variant keeps just the rules.
    const std::int32_t level = boxgen_round(state, 1);
    std::uint32_t mask = 0xFFFFFFFFu;
    if (lua_gettop(state) == 2) {
        const LuaStack_c stack(state);
        // When the typed read does not apply, the number goes through a signed 64-bit value, so
        // that -1 becomes 0xFFFFFFFF; converting a negative floating value straight to unsigned
        // would be undefined.
        if (!LuaFuncArgs_c::ArgumentTyped_t<std::uint32_t>::FromStack(stack, 2, mask))
            mask = static_cast<std::uint32_t>(static_cast<std::int64_t>(lua_tonumber(state, 2)));
    }
    box_variant_s& variant = *frame->variant;
    variant.ir_type = {"*"};
    variant.ir_level = {"*"};
    servlib::str_array_c names;
    for (const std::string& race : army_race_names()) names.add(servlib::storage_name_t(race.c_str()));
    servlib::str_template_c<char> joined;
    servlib::bits_to_names(joined, names, mask);
    variant.ir_race = boxtext::split(joined.c_str(), ',');
    bool found = false;
    {
        // The trial takes the variant itself, so the rules must be stored before it runs. Its item
        // is dropped with the block; only whether one was found matters.
        const embryo_generation_context_s context{frame->state, static_cast<std::uint32_t>(level)};
        const embpg_biregen_s trial(variant, &box_pregen_folder(), 1, context);
        found = trial.item != nullptr;
    }
    // Failure clears the rules instead of restoring them, so random item rules the variant had
    // before this call are gone too.
    if (!found) {
        variant.ir_type.clear();
        variant.ir_level.clear();
        variant.ir_race.clear();
    }
    lua_pushboolean(state, found ? 1 : 0);
    return 1;
}

int boxgen_scroll(lua_State* state) {
    boxgen_frame_s* frame = boxgen_top(state);
    if (frame == nullptr) return 0;
    box_variant_s& variant = *frame->variant;
    if (lua_gettop(state) == 0) {
        std::vector<const item_builder_c*> spells;
        // Without arguments, one spell of school 5 is drawn with equal odds and listed once. If
        // that spell is already listed, boxgen_list sets its count back to "1".
        if (const item_table_c* table = army_item_templates().table())
            for (const item_builder_c* t = table->first(); t != nullptr; t = t->next())
                if (t->spell() != nullptr && t->spell()->school == 5) spells.push_back(t);
        const bool added = !spells.empty();
        if (added) boxgen_list(variant, spells[servlib::rand_below(frame->state, spells.size())]->name().c_str(), "1");
        lua_pushboolean(state, added ? 1 : 0);
        return 1;
    }
    if (lua_type(state, 1) != LUA_TNUMBER) return boxgen_listed(state, *frame, item_kind_spell);
    const std::int32_t level = boxgen_round(state, 1);
    // The count is optional; leaving it out also wipes an earlier sr_count.
    variant.sr_count = lua_gettop(state) >= 2 ? boxgen_amount(state, 2) : std::string();
    variant.sr_school = {"*"};
    variant.sr_level = {"*"};
    bool found = false;
    {
        const embryo_generation_context_s context{frame->state, static_cast<std::uint32_t>(level)};
        const embpg_bsregen_s trial(variant, true, context);
        found = trial.item != nullptr;
    }
    if (!found) {
        variant.sr_school.clear();
        variant.sr_level.clear();
        variant.sr_count.clear();
    }
    lua_pushboolean(state, found ? 1 : 0);
    return 1;
}

int boxgen_rnd(lua_State* state) {
    boxgen_frame_s* frame = boxgen_top(state);
    if (frame == nullptr) return 0;
    std::int64_t n = 100;
    // Clamped at 0 before widening, since a negative value cast to unsigned 64 bits would become a
    // huge bound. An argument of 6 draws 0 to 5; any argument count other than one draws 0 to 99.
    if (lua_gettop(state) == 1) n = std::max<std::int32_t>(boxgen_round(state, 1), 0);
    lua_pushnumber(state, static_cast<lua_Number>(servlib::rand_below(frame->state, static_cast<std::uint64_t>(n))));
    return 1;
}

const luaL_Reg kBoxgenBodies[] = {
    {"parcount", &boxgen_parcount}, {"parlimit", &boxgen_parlimit}, {"object", &boxgen_object},
    {"scroll", &boxgen_scroll},     {"rnd", &boxgen_rnd},           {nullptr, nullptr},
};

// The record pushed for one call, popped with the frame on every way out.
class boxgen_scope_c {
public:
    boxgen_scope_c(lua_funcset_c& set, box_variant_s& variant, std::uint32_t* state) : set_(set) {
        // The frame goes in first because the record stores its index, size - 1.
        boxgen_frames().push_back({&variant, state});
        set_.push_context_pair(static_cast<std::uint32_t>(boxgen_frames().size() - 1), 0);
    }
    ~boxgen_scope_c() {
        // Undone in reverse order, so no record on the set's stack outlives the frame it indexes.
        set_.pop_context(lua_context_e::BOXGEN);
        boxgen_frames().pop_back();
    }
    boxgen_scope_c(const boxgen_scope_c&) = delete;
    boxgen_scope_c& operator=(const boxgen_scope_c&) = delete;

private:
    lua_funcset_c& set_;
};

}  // namespace

bool genbox_call_lua(lua_State* state, bool& result, const char* function, std::uint32_t argument) {
    LuaStateMachine_c* machine = LuaStateMachine_c::FromState(state);
    if (machine == nullptr || function == nullptr) return false;
    const int top = lua_gettop(state);
    LuaStack_c stack(state);
    if (!stack.GetGlobalFunction(function)) {
        lua_settop(state, top);
        return false;
    }
    LuaFuncArgs_c::ArgumentTyped_t<std::uint32_t>::PushValue(stack, argument);
    bool answered = false;
    // Only a real boolean counts as an answer: nil or a number leaves result untouched and returns
    // false.
    if (machine->Call(1, 1) && lua_type(state, -1) == LUA_TBOOLEAN) {
        result = lua_toboolean(state, -1) != 0;
        answered = true;
    }
    // Drops whatever the call left, so the caller's stack height is the same on success and
    // failure.
    lua_settop(state, top);
    return answered;
}

bool exec_genbox_script(box_variant_s& variant, std::uint32_t* state, const char* function, std::uint32_t argument) {
    lua_funcset_c* lua = logic_game_lua();
    bool result = false;
    bool answered = false;
    if (lua != nullptr && state != nullptr) {
        // The scope ends with this block, so the record is gone before a failure is reported.
        boxgen_scope_c scope(*lua, variant, state);
        answered = genbox_call_lua(lua->GetLuaStateMachine(), result, function, argument);
    }
    if (!answered) {
        DAchtung("[exec_genbox_script] LUA function execution failed: %s", function != nullptr ? function : "");
        return false;
    }
    return result;
}

void army_install_boxgen_set() { lua_funcset_c::install_set(lua_set_e::BOXGEN, kBoxgenBodies); }
