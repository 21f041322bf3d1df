/*
 * Builds the popup that describes an army, with a title, an optional hero panel and a grid of unit
 * pictures. The constructor reads the layout table and takes a snapshot of the army's filled slots
 * and leadership. start() then places everything at the mouse position from top to bottom, because
 * the measured size of one part decides where the next one goes, adds the background once the
 * extent is known, and finally shifts the whole frame into the GUI. Most captions are label tags;
 * text() and picture() answer tags from the snapshot and from the unit's enemy hero. The unit
 * itself is looked up again on use and may be gone by then.
 */
#include "game/ui/dprocessing/army_infobox_processing.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/popup_layout.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <lua.h>

namespace army_infobox_impl {

// The conversion failure's report names this code by a fixed path and line.
constexpr const char* kArmyInfoSource = "source/ui/game/dprocessing/dprocess_army_infobox";
constexpr int kArmyInfoFormLine = 110;

using popup_layout::round_even;

std::u16string label_tag(const std::u16string& name) { return u"<label=" + name + u">"; }
std::u16string label_tag(const std::string& name) { return label_tag(ui_shell::widen(name.c_str())); }

// A missing key and an empty value both give an empty text, so callers cannot tell them apart.
// par_int() reads its number through here too.
std::u16string par_text(const servlib::block_par_c& block, const char16_t* key) {
    const servlib::bp_str_t* value = block.get_par(key);
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

float par_float(const servlib::block_par_c& block, const char16_t* key) {
    const servlib::bp_str_t* value = block.get_par(key);
    return value != nullptr ? value->to_float() : 0.0f;
}

std::int32_t par_int(const servlib::block_par_c& block, const char16_t* key) {
    return popup_layout::leading_int(par_text(block, key));
}

session_port_c* infobox_session() { return g_core != nullptr ? g_core->session.get() : nullptr; }

logic_unit_c* infobox_hero() {
    session_port_c* s = infobox_session();
    return s != nullptr ? s->get_hero_lu() : nullptr;
}

actor_c* find_actor(std::uint32_t id) {
    session_port_c* s = infobox_session();
    std::vector<std::unique_ptr<actor_c>>* actors = s != nullptr ? s->actors() : nullptr;
    // Id 0 stands for no actor and is never searched for.
    return id != 0 && actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
}

// The hero record that stands for the actor.
const hero_c* actor_hero(const actor_c& actor) {
    session_port_c* s = infobox_session();
    const hero_list_c* heroes = s != nullptr ? s->hero_list() : nullptr;
    if (heroes == nullptr) return nullptr;
    // The link runs from the hero record to the actor through au, so the list is searched; the
    // first match wins, and an actor without a record gives null.
    for (const auto& hero : *heroes)
        if (hero != nullptr && hero->au == actor.id()) return hero.get();
    return nullptr;
}

// A texture's size: a registered image's, else the image file's own.
void texture_size(const std::string& name, std::int32_t& w, std::int32_t& h) {
    gui_picture_c::natural_size_of(name.c_str(), w, h);
}

gui_picture_c* make_text(gui_frame_c* frame, const std::u16string& text, std::int32_t wrap, float x, float y) {
    return gui_font_texture_c::create_draw_text({frame, text, wrap, x, y}, true, nullptr);
}

float bottom(const FrameObject_c* object) { return object != nullptr ? object->y + object->h : 0.0f; }
float right(const FrameObject_c* object) { return object != nullptr ? object->x + object->w : 0.0f; }

// Whether the unit stands for a hostile army: its own flag, or a map army.
bool hostile_unit(logic_unit_c* unit) {
    if (unit->test_flags(0x20)) return true;
    client_c* bound = unit->client();
    return bound != nullptr && (unit->flags() & 0x2000) != 0 &&
           logic_world_port().client_atom_kind(*bound) == logic_unit_c::kMapKindArmy;
}

}  // namespace army_infobox_impl

namespace aii = army_infobox_impl;

// ---- relative strength ----------------------------------------------------------------------

std::u16string army_strength_entry(const std::u16string& list, double ratio) {
    // Reads entries of the form label=threshold and takes the first whose threshold lies above the
    // ratio, so thresholds must ascend. With "a=0.5,b=1.5,c", a ratio of 0.3 gives a, 1.0 gives b,
    // and 1.5 gives c because the comparison is strict. An entry without "=" takes whatever
    // reaches it and hides those after it; a list without one can end in an empty result.
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(u',', start);
        if (end == std::u16string::npos) end = list.size();
        const std::u16string entry = list.substr(start, end - start);
        const std::size_t eq = entry.find(u'=');
        if (eq == std::u16string::npos) return entry;
        // A ratio of NaN (no leadership on either side) takes no threshold.
        if (static_cast<double>(servlib::bp_str_t(entry.substr(eq + 1).c_str()).to_float()) > ratio)
            return entry.substr(0, eq);
        start = end + 1;
    }
    return {};
}

std::u16string army_relative_strength_text(std::int32_t leadership, logic_unit_c* unit) {
    if (unit == nullptr) return {};
    // A friendly army gets its fixed label before the hero is looked at, so it needs neither a
    // hero nor the config list.
    if (logic_var_c* mmt = unit->vars().find("mmt"))
        if (std::strcmp(mmt->eval_lua(unit).c_str(), "FRIEND") == 0) return u" <label=army_frendly>";
    logic_unit_c* hero = aii::infobox_hero();
    if (hero == nullptr) return {};
    army_c hero_army;
    hero_army.attach(hero);
    // A hero without leadership makes the ratio infinite (NaN over an empty
    // army): only an entry without threshold takes it.
    double ratio = static_cast<double>(leadership) / static_cast<double>(hero_army.leadership_total());
    const servlib::block_par_c& config = game_config().config_table();
    // An enemy hero makes the army count for more, in proportion to his level: with level 5, a
    // divisor of 10 from the config and a ratio of 0.8, the result is (0.5 + 1) * 0.8 = 1.2.
    // Without the config value or the hero record the plain ratio stands.
    if (const actor_c* enemy = aii::find_actor(unit->get_ehero())) {
        const servlib::bp_str_t* k = config.get_par(u"enemy_hero_level_leadk");
        const hero_c* record = aii::actor_hero(*enemy);
        if (k != nullptr && record != nullptr)
            ratio = (static_cast<double>(record->le) / static_cast<double>(k->to_float()) + 1.0) * ratio;
    }
    const servlib::bp_str_t* list = config.get_par(u"rel_strength");
    if (list == nullptr) return {};
    const std::u16string label = army_strength_entry(std::u16string(list->c_str(), list->length()), ratio);
    // The leading space separates this label from the title label it is appended to.
    return label.empty() ? std::u16string() : u" " + aii::label_tag(label);
}

// ---- Lua count text ------------------------------------------------------------------------

bool army_lua_count_text(lua_funcset_c* lua, const char* function, float number, std::string& out) {
    if (lua == nullptr || function == nullptr) return false;
    lua_State* state = lua->GetLuaStateMachine();
    if (state == nullptr) return false;
    // Calls the function with one number and accepts nothing but a string as its result. On
    // failure out keeps its old value, so the caller must look at the return value first.
    LuaStack_c stack(state);
    const int top = stack.GetTop();
    bool ok = false;
    if (stack.GetGlobalFunction(function)) {
        stack.PushNumber(number);
        if (lua->Call(1, 1) && stack.IsString(-1)) {
            // Copied before the stack is reset, since the characters belong to a Lua value that
            // may be collected once it leaves the stack.
            out.assign(stack.GetString(-1), stack.GetStringLength(-1));
            ok = true;
        }
    }
    // Restores the height found on entry on both the good and the failed path, whatever the call
    // left behind, so repeated texts do not fill the Lua stack.
    lua_settop(state, top);
    return ok;
}

// ---- unit blocks ------------------------------------------------------------------------

army_block_s army_block_create(gui_frame_c* frame, std::int32_t x, std::int32_t y, float overhang,
                               const std::string& unit, const std::string& base, const std::u16string& caption) {
    army_block_s block;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    block.unit = gui_picture_c::create(frame, (unit + ".png").c_str(), fx, fy, true, nullptr);
    if (block.unit != nullptr) block.unit->picture_flags |= GUI_PICTURE_CUT_BOTTOM;
    block.base = gui_picture_c::create(frame, base.c_str(), fx, fy, true, nullptr);
    const float wp = block.base != nullptr ? block.base->w : 0.0f;
    const float hp = block.base != nullptr ? block.base->h : 0.0f;
    if (block.unit != nullptr) {
        // The unit picture takes the size of the base, which is known only after the base has been
        // created. If either picture is missing the block is still built; without a base the size
        // counts as 0.
        block.unit->set_size(wp, hp);
        block.unit->set_flags(FRAME_STATE_MOUSE_OPAQUE, true);
    }
    // The caption may reach past the picture by overhang times its width on both sides. With a
    // base 60 wide and an overhang of 0.25, it starts 15 left of x and wraps at 90. block.left is
    // therefore the caption's edge, not the picture's.
    const float left = fx - overhang * wp;
    block.caption = aii::make_text(frame, caption, aii::round_even(2.0f * overhang * wp + wp), left, fy + hp + 5.0f);
    block.left = aii::round_even(left);
    block.top = y;
    block.right = block.caption != nullptr ? aii::round_even(aii::right(block.caption)) : aii::round_even(left);
    block.bottom = block.caption != nullptr ? aii::round_even(aii::bottom(block.caption)) : aii::round_even(fy + hp + 5.0f);
    return block;
}

// ---- processor -------------------------------------------------------------------------

army_infobox_processing_c::army_infobox_processing_c(logic_unit_c* unit, bool as_hint)
    : unit_(unit), as_hint_(as_hint) {
    ignore_escape = ignore_enter = true;
    game_config_c& config = game_config();
    config.config_table();  // loads the tables when they are not loaded
    const servlib::block_par_c& table = config.army_info;
    base_block_ = ui_shell::narrow(aii::par_text(table, u"base_block"));
    line_ = ui_shell::narrow(aii::par_text(table, u"line"));
    ext_space_min_ = aii::par_float(table, u"ext_space_min");
    ext_space_max_ = aii::par_float(table, u"ext_space_max");
    min_win_size_ = aii::par_int(table, u"min_win_size");
    max_win_size_ = aii::par_int(table, u"max_win_size");
    side_indent_ = aii::par_int(table, u"side_indent");
    top_indent_ = aii::par_int(table, u"top_indent");

    army_c view;
    view.attach(unit);
    // Taken before the two changes below, so the strength in the title rests on the army as it is
    // and not on what this view lets the player see.
    leadership_ = view.leadership_total();
    view.merge_stacks();  // in this view only: nothing is written back
    view.apply_explorer_view();
    for (int i = 1; i <= army_c::kSlots; ++i) {
        std::string name;
        std::int32_t count = 0;
        view.get_slot(i, &name, &count);
        // Empty slots are dropped, so a position in filled_ is not a slot number: with slots 1 and
        // 4 filled, the entries are 0 and 1. The tags count these entries from 1.
        if (!name.empty()) filled_.emplace_back(std::move(name), count);
    }
}

form_custom_processing_c* army_infobox_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

bool army_infobox_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) release();  // the form's reference; may be the last
    return true;
}

logic_unit_c* army_infobox_processing_c::unit() const { return unit_.get<logic_unit_c>(); }

servlib::storage_wstr_t army_infobox_processing_c::text(const char* tag) {
    const std::u16string t = ui_shell::widen(tag != nullptr ? tag : "");
    const auto slot = [&]() -> const std::pair<std::string, std::int32_t>* {
        // The number after the underscore counts from 1: "name_2" reads filled_[1]. A number out
        // of range gives null, and the tag then falls through to the marked text at the end.
        const std::int32_t k = servlib::bp_str_t(t.c_str()).GetIntPar(1, u"_");
        return k >= 1 && k <= static_cast<std::int32_t>(filled_.size()) ? &filled_[static_cast<std::size_t>(k - 1)]
                                                                       : nullptr;
    };
    const auto starts = [&](const char16_t* prefix) { return t.rfind(prefix, 0) == 0; };
    const auto out = [](const std::u16string& text) { return servlib::storage_wstr_t(text.c_str()); };
    if (starts(u"name"))
        if (const auto* s = slot()) return out(s->first == "unknown_troop" ? u"" : aii::label_tag("cpn_" + s->first));
    if (starts(u"count"))
        if (const auto* s = slot()) {
            // The snapshot's count also says how it may be shown. Zero is an unknown number, and a
            // negative one is handed to the script with its sign removed, so -5 asks for the text
            // for 5. If the script gives no string, the plain number is shown, minus sign
            // included.
            const std::int32_t c = s->second;
            if (c == 0) return out(u"???");
            if (c < 0) {
                session_port_c* ses = aii::infobox_session();
                std::string text;
                if (army_lua_count_text(ses != nullptr ? ses->lua_state() : nullptr, "armyinfo_count_text",
                                        -static_cast<float>(c), text))
                    return out(ui_shell::widen(text.c_str()));
            }
            return out(ui_shell::widen(std::to_string(c).c_str()));
        }
    logic_unit_c* owner = unit();
    const std::uint32_t id = owner != nullptr ? owner->get_ehero() : 0;
    if (starts(u"evil_name")) {
        // The failures have texts of their own, which tell a unit without a hero id from an id
        // without an actor and from an actor without a hero record.
        if (id == 0) return out(u"zero hero");
        const actor_c* actor = aii::find_actor(id);
        const std::u16string number = ui_shell::widen(std::to_string(id).c_str());
        if (actor == nullptr) return out(u"hero [" + number + u"] not found");
        if (const hero_c* hero = aii::actor_hero(*actor))
            return out(aii::label_tag(std::u16string(hero->h.c_str(), hero->h.length())));
        return out(u"hero [" + number + u"] without actor");
    }
    // The order must match the values array below, since one index serves both: entry 2, "int",
    // reads hero->in. The match is by prefix, so a new name must not begin with an earlier one.
    static constexpr const char16_t* kStats[] = {u"attack", u"level", u"int", u"mana", u"defense"};
    for (std::size_t i = 0; i < std::size(kStats); ++i) {
        if (!starts(kStats[i])) continue;
        const actor_c* actor = aii::find_actor(id);
        const hero_c* hero = actor != nullptr ? aii::actor_hero(*actor) : nullptr;
        if (hero == nullptr) return out(u"?");
        const std::uint32_t values[] = {hero->atk, hero->le, hero->in, hero->ma, hero->de};
        return out(ui_shell::widen(std::to_string(values[i]).c_str()));
    }
    return out(u"?ari?" + t + u"?");
}

std::string army_infobox_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::strncmp(tag, "_u_", 3) == 0) {
        // The tag begins with an underscore, so its first part is empty and the number is part 2,
        // where text() has it as part 1: "_u_3" gives the picture of filled_[2].
        const std::int32_t k = servlib::str_c(tag).GetIntPar(2, "_");
        if (k >= 1 && k <= static_cast<std::int32_t>(filled_.size()))
            return filled_[static_cast<std::size_t>(k - 1)].first + ".png";
    }
    return "unknown_picture.png";
}

void army_infobox_processing_c::start(game_form_c& form) {
    // Both the info box and the hint can carry this content; what is needed from them is the frame
    // of their common base. A form of another kind is fatal.
    game_form_generic_c* box = dynamic_cast<game_form_infobox_c*>(&form);
    if (box == nullptr) box = dynamic_cast<game_form_hint_c*>(&form);
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", aii::kArmyInfoSource, aii::kArmyInfoFormLine);
    gui_frame_c* frame = box->frame;
    logic_unit_c* owner = unit();
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(filled_.size(), army_c::kSlots));
    // Leaves the form without content when the unit has gone since the constructor ran or no slot
    // was filled. The code below relies on n being at least 1.
    if (frame == nullptr || owner == nullptr || n < 1) return;

    std::int32_t ax = 0, ay = 0;
    popup_mouse_position(ax, ay);
    const float fax = static_cast<float>(ax), fay = static_cast<float>(ay);
    const float side = static_cast<float>(side_indent_);
    std::int32_t wb = 0, hb = 0;
    aii::texture_size(base_block_, wb, hb);
    const float fwb = static_cast<float>(wb);

    const servlib::storage_name_t face = owner->get_face();
    const bool has_hero = face.length() != 0;
    const bool hostile = aii::hostile_unit(owner);
    const std::string frame_picture = hostile ? "hint_hero2.png" : "hint_hero3.png";
    std::int32_t pw = 0, ph = 0;
    if (has_hero) aii::texture_size(frame_picture, pw, ph);

    // Title.
    std::string title_label;
    std::int32_t wt = 0;
    if (has_hero) {
        title_label = hostile ? "army_evil_hero" : "army_neutral_hero";
        wt = pw - 45;
    } else {
        title_label = n == 1 ? "army_otryad_one" : "army_otryad";
        // One, two or four units need at most two columns and get the narrow window; other numbers
        // get the wide one. The setting counts base pictures: 3 of them, 64 wide, with side
        // margins of 10 make 212.
        const std::int32_t m = (n == 1 || n == 2 || n == 4) ? min_win_size_ : max_win_size_;
        wt = m * wb + 2 * side_indent_;
    }
    // The title comes first because its measured width, not the requested wt, sets the length of
    // the lines and the centre of the grid. Without it there is nothing to align to, and the
    // layout stops.
    title = aii::make_text(frame, aii::label_tag(title_label) + army_relative_strength_text(leadership_, owner), wt,
                      fax + side, fay + static_cast<float>(top_indent_));
    if (title == nullptr) return;
    const float tw = title->w, tx = title->x, ty = title->y;

    const auto make_line = [&](float y) {
        gui_picture_c* line = gui_picture_c::create(frame, line_.c_str(), fax + side, y, true, nullptr);
        if (line != nullptr) line->set_size(tw, line->h);
        return line;
    };
    gui_picture_c* first_line = make_line(static_cast<float>(aii::round_even(aii::bottom(title) + 8.0f)));
    std::int32_t y0 = first_line != nullptr ? aii::round_even(aii::bottom(first_line) + 8.0f)
                                            : aii::round_even(aii::bottom(title) + 8.0f) + 8;

    // Block step and the span of a full row.
    std::int32_t bw = 0, wa = 0;
    // bw is the step from one picture to the next, gap included; wa is the width of a row, so the
    // gap after the last picture is taken off. With a base of 64 and ext_space_max_ 0.25 the gap
    // is 32, bw is 96, and two columns span 192 - 32 = 160. Wider numbers use the smaller gap, so
    // that three or four columns fit.
    if (n == 2 || (n == 4 && !has_hero)) {
        bw = aii::round_even(fwb + 2.0f * ext_space_max_ * fwb);
        wa = 2 * bw - aii::round_even(2.0f * ext_space_max_ * fwb);
    } else if (n == 1) {
        bw = aii::round_even(fwb + 2.0f * ext_space_min_ * fwb);
        wa = aii::round_even(static_cast<float>(bw) - 2.0f * ext_space_min_ * fwb);
    } else {
        bw = aii::round_even(fwb + 2.0f * ext_space_min_ * fwb);
        const std::int32_t k = has_hero && n >= 4 ? 4 : 3;
        wa = k * bw - aii::round_even(2.0f * ext_space_min_ * fwb);
    }

    if (has_hero) {
        if (gui_picture_c* portrait = gui_picture_c::create(frame, face.c_str(), fax + 21.0f,
                                                            static_cast<float>(y0 + 2), true, nullptr))
            portrait->set_size(82.0f, 100.0f);
        const float px = fax - 8.0f, py = static_cast<float>(y0);
        gui_picture_c::create(frame, frame_picture.c_str(), px, py, true, nullptr);
        // Centres the name in a strip 27 high: a text 17 high moves down by 5. This needs the
        // text's real height, so it is created first and moved afterwards.
        if (gui_picture_c* name = aii::make_text(frame, aii::label_tag(std::string("army_evil_hero_name")), 230, px + 121.0f,
                                            py + 8.0f))
            name->set_position(name->x, name->y + (27.0f - name->h) * 0.5f);
        aii::make_text(frame, aii::label_tag(std::string("army_evil_hero_level")), 230, px - 19.0f, py + 89.0f);
        static constexpr const char* kStats[] = {"army_hero_attack", "army_hero_defense", "army_hero_intellect",
                                                 "army_hero_mana"};
        static constexpr float kStatX[] = {112.0f, 169.0f, 227.0f, 285.0f};
        std::int32_t s = 0;
        for (std::size_t i = 0; i < 4; ++i)
            if (gui_picture_c* stat = aii::make_text(frame, aii::label_tag(std::string(kStats[i])), 56, px + kStatX[i],
                                                py + 86.0f))
                s = std::max(s, static_cast<std::int32_t>(std::trunc(stat->h)));
        // The line must clear both the frame picture and the tallest stat text, which starts 86
        // below py; 94 is that offset plus the usual space of 8. With py 50, ph 110 and s 20 the
        // candidates are 168 and 164, so the line goes to 168.
        const std::int32_t ly = std::max(aii::round_even(py) + ph + 8, static_cast<std::int32_t>(std::trunc(py)) + 94 + s);
        gui_picture_c* second_line = make_line(static_cast<float>(ly));
        y0 = (second_line != nullptr ? aii::round_even(aii::bottom(second_line)) : ly) + 8;
    }

    // Grid.
    const std::int32_t columns = has_hero ? 4 : 3;
    // Splits the units into full rows and a rest. Without a hero, a single full row is given up
    // and everything goes to the rest, which has layouts of its own: 4 units become two rows of
    // two, and 5 become three above two. With a hero, 5 units are one row of four and a rest of 1.
    std::int32_t rows = (n - n % columns) / columns, rest = n % columns;
    if (!has_hero && rows < 2) {
        rows = 0;
        rest = n;
    }
    const std::int32_t xg = aii::round_even(tx + (tw - static_cast<float>(wa)) * 0.5f);
    // The y for the next row. place() raises it while a row is still being filled, so the loops
    // copy it before they begin; otherwise the blocks of one row would step downwards.
    std::int32_t yn = y0;
    std::int32_t number = 0;
    std::int32_t x_min = xg;
    // Takes the units in snapshot order and raises the number before the caption is made, so the
    // first block is labelled army_u1. The calls below must add up to n, or filled_ is read past
    // its end.
    const auto place = [&](std::int32_t x, std::int32_t y) {
        x_min = std::min(x_min, x);
        const auto& [unit_name, count] = filled_[static_cast<std::size_t>(number)];
        (void)count;
        ++number;
        blocks.push_back(army_block_create(frame, x, y, ext_space_min_, unit_name, base_block_,
                                           aii::label_tag("army_u" + std::to_string(number))));
        if (yn < blocks.back().bottom) yn = blocks.back().bottom + 5;
    };
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t y = yn;
        for (std::int32_t j = 0; j < columns; ++j) place(xg + j * bw, y);
    }
    std::int32_t x0 = xg;
    // With a hero there are four columns and the rest is at most 3, so the layouts for 4 and 5
    // belong to armies without one, and no full rows stand above them.
    if (rest == 4) {
        const std::int32_t y = yn;
        place(xg, y);
        place(xg + bw, y);
        const std::int32_t y2 = yn;
        place(xg, y2);
        place(xg + bw, y2);
    } else if (rest == 5) {
        const std::int32_t y = yn;
        for (std::int32_t j = 0; j < 3; ++j) place(xg + j * bw, y);
        const std::int32_t y2 = yn;
        // Centres the lower pair under the title by its own width, two steps less one gap. With bw
        // 80 and a gap of 16 the pair is 144 wide, and under a title of 212 it starts 34 in.
        const std::int32_t x4 = aii::round_even(
            tx + (tw - (2.0f * static_cast<float>(bw) - 2.0f * ext_space_min_ * fwb)) * 0.5f);
        place(x4, y2);
        place(x4 + bw, y2);
    } else if (rest > 0) {
        if (rows > 0) {
            // Centres a short last row under the full rows in steps of half a block. One unit
            // moves by bw under three columns and by 1.5 bw under four; two move by half a block
            // or a whole one; three occur only under four columns and move by half. Without full
            // rows xg already fits, because wa was computed for this number of units.
            if (rest == 1) x0 = xg + bw + (has_hero ? aii::round_even(0.5f * static_cast<float>(bw)) : 0);
            else if (rest == 2) x0 = xg + (has_hero ? bw : aii::round_even(static_cast<float>(bw) / 2.0f));
            else x0 = xg + aii::round_even(0.5f * static_cast<float>(bw));
        }
        const std::int32_t y = yn;
        for (std::int32_t j = 0; j < rest; ++j) place(x0 + j * bw, y);
    }

    // Content: the background spans every block, from the leftmost unit
    // picture to the rightmost caption, so a last row shifted under full
    // rows never leaves the wider rows outside it.
    std::int32_t r_max = std::numeric_limits<std::int32_t>::min(), b_max = y0;
    for (const army_block_s& b : blocks) {
        // A caption shorter than its picture ends left of the picture.
        r_max = std::max(r_max, b.right);
        if (b.base != nullptr) r_max = std::max(r_max, aii::round_even(b.base->x + b.base->w));
        b_max = std::max(b_max, b.bottom);
    }
    // The wider of title and grid decides, plus a margin on both sides: a title of 212 over a grid
    // of 230 with side margins of 10 gives 250. The height runs from the top of the title to the
    // lowest caption.
    const std::int32_t ww = std::max(aii::round_even(tw), r_max - x_min) + 2 * side_indent_;
    const std::int32_t hh = aii::round_even(static_cast<float>(b_max) - ty) + 2 * top_indent_;
    // An army wider than its title is centred under it and so starts left of
    // the title: the background starts with it, one margin before.
    const std::int32_t bx = std::min(ax, x_min - side_indent_);
    // Created last, since its size depends on the blocks, and so it joins the frame after the
    // objects it spans; the order has to be refreshed for that reason.
    background = new gui_resizing_picture_c(bx, ay, ww, hh, frame, 1);
    frame->add_object(background, false);
    frame->refresh_object_order();

    // The right side stays 5 inside the GUI, and so does the left (first).
    const std::int32_t gw = gui_virtual_width();
    // With a GUI width of 1024, bx 900 and ww 200, the right edge would be 1100; dx becomes -81
    // and brings it to 1019. The left check comes second and overrides the first, so a popup too
    // wide for both keeps its left side visible.
    float dx = bx + ww > gw - 5 ? static_cast<float>(gw - bx - ww - 5) : 0.0f;
    if (static_cast<float>(bx) + dx < 5.0f) dx = static_cast<float>(5 - bx);
    // The popup normally stands above the mouse: with ay 300 and hh 200 it covers 100 to 300. If
    // its top would come closer than 5 to the edge, as with ay 150, the top is put at 5 instead
    // and the popup reaches below the mouse.
    const float dy = ay - hh < 5 ? static_cast<float>(5 - ay) : static_cast<float>(-hh);
    const float origin[2] = {dx, dy};
    // The objects were placed in absolute coordinates around the mouse, so moving the frame by
    // this offset shifts them together and keeps their layout.
    frame->set_position(origin);
}
