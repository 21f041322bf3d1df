/*
 * Runs the level-up dialog from its construction to its confirmation, in one of two modes fixed by
 * whether the spirit name is empty. The constructor prepares what is offered, either script-made
 * bonuses or three drawn upgrades; start() then wires the form's buttons to listeners that store
 * the pick in choice_. While the dialog is up, text() and picture() answer the form's tags from
 * that prepared state, and tick() drives the counting numbers. on_close() hands the result to the
 * hero once, guarded by applied_, and passes the queued next step to the core's timers.
 */
#include "game/ui/dprocessing/levelup_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_text.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/seed_mix.h"
#include "game/logic/logic_server.h"
#include "engine/zv/gui_listener.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace lvu_local {

// Null until the core exists, so callers test the result before using it.
game_ui_port_c* ui() { return g_core != nullptr ? g_core->ui.get() : nullptr; }

servlib::storage_wstr_t wide(const std::string& text) {
    const std::u16string w = ui_shell::widen(text.c_str());
    return servlib::storage_wstr_t(w.c_str());
}

std::string script_name() {
    const servlib::bp_str_t* name = game_config().config_table().get_par(u"levelup_script");
    // A missing parameter and an empty one both fall back to the built-in name.
    if (name == nullptr || name->length() == 0) return "calc_levelup";
    return ui_shell::narrow(name->c_str());
}

// Amount plus limit amount of the first bonus of that name, without
// overflowing.
std::int32_t bonus_value(const levelup_bonus_list& bonuses, const std::string& name) {
    // The first match wins, so a later bonus with the same name is not added in. The sum is made
    // in 64 bits and then clamped: 2147483647 plus 1 gives 2147483647 instead of wrapping to a
    // negative number.
    for (const levelup_bonus& b : bonuses)
        if (b.name == name)
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(
                static_cast<std::int64_t>(b.amount) + b.limit_amount, INT32_MIN, INT32_MAX));
    // An unknown name counts as 0, which is also what the dialog then shows for it.
    return 0;
}

// A choice button's click: the processor takes the choice.
class my_listener final : public gui_listener_c {
public:
    my_listener(levelup_processing_c* processor, std::int32_t choice, const char* own, const char* other)
        : processor_(processor), choice_(choice), own_(own), other_(other) {}
    bool answer() override {
        // The click may come after the processor is gone, so the hook's target is tested before
        // the call.
        if (processor_.target != nullptr) processor_.get<levelup_processing_c>()->choose(choice_, own_, other_);
        return false;
    }

private:
    servlib::hook_s processor_;
    std::int32_t choice_;
    // Plain pointers that are not copied here: the names passed in must outlive the listener.
    // start() passes string literals.
    const char* own_;
    const char* other_;
};

// A choice button of the three-button layout: the processor takes index + 1.
class my_listener_of_three final : public gui_listener_c {
public:
    my_listener_of_three(levelup_processing_c* processor, std::int32_t index) : processor_(processor), index_(index) {}
    bool answer() override {
        if (processor_.target != nullptr) processor_.get<levelup_processing_c>()->choose_of_three(index_);
        return false;
    }

private:
    servlib::hook_s processor_;
    std::int32_t index_;
};

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    // The separator depends on the text gathered so far, not on the position: {"a", "b"} gives
    // "a\r\nb", while an empty first line leaves no break before the second.
    for (const std::string& line : lines) out += (out.empty() ? "" : "\r\n") + line;
    return out;
}

// The spirit's configuration block: "pet", else its block under "spirits".
const servlib::block_par_c* spirit_block(const std::string& spirit) {
    const servlib::block_par_c& table = game_config().config_table();
    // The pet's block sits at the top level of the table, so it is looked up before "spirits" is
    // considered.
    if (spirit == "pet") return table.get_block(u"pet");
    const servlib::block_par_c* spirits = table.get_block(u"spirits");
    return spirits != nullptr ? spirits->get_block(ui_shell::widen(spirit.c_str()).c_str()) : nullptr;
}

std::uint32_t session_seed() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    // Without a server or session data the seed is 0, and the draw then depends on the level and
    // the spirit alone.
    return data != nullptr ? data->session_seed() : 0;
}

}  // namespace lvu_local

// The same three inputs must give the same state, or reopening the dialog would offer different
// upgrades. The byte layout is therefore part of the contract: changing the order or width of the
// fields changes the draws.
std::uint32_t levelup_option_seed(std::int32_t level, std::string_view spirit, std::uint32_t session_seed) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(8 + spirit.size());
    const auto put32 = [&](std::uint32_t v) {
        // Bytes are taken by shifting, lowest first, so the buffer does not depend on the
        // machine's byte order. Level 3 becomes 03 00 00 00, and with the spirit "pet" the whole
        // buffer is 4 + 3 + 4 = 11 bytes.
        for (int i = 0; i < 4; ++i) buffer.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(level));
    buffer.insert(buffer.end(), spirit.begin(), spirit.end());
    put32(mix(session_seed));
    return spread(servlib::calc_crc(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
}

void levelup_draw_options(std::vector<std::string>& options, std::uint32_t state, bool keep_first) {
    const std::size_t n = options.size();
    // With fewer than four entries nothing is drawn and the order stays as it came.
    if (n < 4) return;
    for (std::size_t place = keep_first ? 1 : 0; place < 3; ++place) {
        // The bound shrinks with the place, so place + r stays inside the list: with 5 options at
        // place 1 the draw is below 4, and the furthest partner is 1 + 3 = 4, the last entry. An r
        // of 0 leaves the entry where it is.
        const std::uint32_t r = servlib::rand_below(&state, n - place);
        if (r != 0) std::swap(options[place], options[place + r]);
    }
}

std::u16string levelup_rewrite_lvu(std::u16string text, std::u16string_view prefix) {
    for (const std::u16string_view which : {std::u16string_view(u"old."), std::u16string_view(u"new.")}) {
        const std::u16string from = u"<lvu=" + std::u16string(which);
        const std::u16string to = u"<lvu=" + std::u16string(prefix) + u"." + std::u16string(which);
        // The search resumes behind the inserted text, so a replacement is not scanned again. With
        // the prefix "left", "<lvu=old.x>" becomes "<lvu=left.old.x>".
        for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}


levelup_processing_c::levelup_processing_c(const std::string& spirit, float delay,
                                           std::unique_ptr<servlib::timer_subscriber_c> next, std::int32_t next_id)
    : next_delay_(delay), next_(next.release()), next_id_(next_id), spirit_(spirit) {
    ignore_escape = true;
    ignore_enter = false;
    // hero_mode() reads spirit_, which the initialiser list has already set. A hero's level-up
    // needs no drawn options, so it returns before prepare_spirit().
    if (hero_mode()) {
        bonuses_ = collect_bonuses();
        return;
    }
    prepare_spirit();
}

void levelup_processing_c::log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Lines longer than 1023 characters are cut to fit the buffer, which stays terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_.emplace_back(line);
}

void levelup_processing_c::prepare_spirit() {
    logic_unit_c* hero = logic_hero_lu();
    // The level being reached, not the present one: a spirit at level 4 is prepared for 5. Without
    // a hero the level is 1 and the upgrade text is empty.
    const std::int32_t level = (hero != nullptr ? hero->spirit_level(spirit_.c_str()) : 0) + 1;
    const std::string upgrades = hero != nullptr ? hero->spirit_upgrade_text(spirit_.c_str()).c_str() : "";
    log("Spirit [%s] new level: %i", spirit_.c_str(), level);
    log("Upgrades: %s", upgrades.c_str());
    // The options keep pointers to folders inside parameters_, so it must be cleared and filled
    // before they are looked up below, and left alone while options_ is in use.
    parameters_.clear();
    std::vector<servlib::str_c> found;
    const bool keep_first =
        atom_spirit_c::prepare_level_up(nullptr, spirit_.c_str(), level, found, upgrades.c_str(), parameters_);
    std::vector<std::string> options;
    for (const servlib::str_c& option : found) options.emplace_back(option.c_str());
    // Nothing to offer: options_ keeps its blank entries with null folders, and the messages
    // gathered in log_ go out with the report.
    if (options.empty()) {
        DAchtung("Spirit levelup error! %i upgrades found (less then 2)\nonly found:\n%s\nupgrade log:\n%s",
                 0, lvu_local::join_lines(options).c_str(), lvu_local::join_lines(log_).c_str());
        return;
    }
    // Short lists are padded with the first option so that three places can be read: one option
    // "a" gives a, a, a; two give a, b, a; three keep their order, and the extra copies go unread.
    if (options.size() <= 3) {
        options.push_back(options.front());
        options.push_back(options.front());
    } else {
        // At least four options remain here, which is what levelup_draw_options() needs to draw at
        // all. Only the first three places are used afterwards.
        levelup_draw_options(options, levelup_option_seed(level, spirit_, lvu_local::session_seed()), keep_first);
    }
    for (std::size_t k = 0; k < options_.size(); ++k) {
        const std::string& text = options[k];
        // "bite.fast" splits into ability "bite" and upgrade "fast", with "bite" as the old folder
        // and "bite.fast" as the new one. Without a dot the whole text is the ability, the upgrade
        // is empty and both lookups use the same key.
        const std::size_t dot = text.find('.');
        levelup_option& option = options_[k];
        option.ability = text.substr(0, dot);
        option.upgrade = dot == std::string::npos ? std::string() : text.substr(dot + 1);
        option.old_parameters = parameters_.find_folder(option.ability.c_str());
        option.new_parameters = parameters_.find_folder(text.c_str());
    }
}

levelup_processing_c::~levelup_processing_c() {
    // Never confirmed: the queue's next step goes with the dialog.
    if (auto* next = next_.get<servlib::timer_subscriber_c>()) {
        // The hook lets go first, so that it no longer refers to the object being deleted.
        next_.clear();
        delete next;
    }
}

levelup_bonus_list levelup_processing_c::collect_bonuses() {
    levelup_bonus_list list;
    list.reserve(5);
    const std::string function = lvu_local::script_name();
    lua_funcset_c* lua = logic_game_lua();
    bool ran = false;
    if (lua != nullptr) {
        logic_unit_c* hero = logic_hero_lu();
        std::unique_ptr<lu_storage_c> scratch_registry;
        std::unique_ptr<logic_unit_c> stand_in;
        // The script needs a unit as its context even when there is no hero, so a temporary one is
        // lent to it for this call.
        if (hero == nullptr) {
            scratch_registry = std::make_unique<lu_storage_c>();
            stand_in = std::make_unique<logic_unit_c>(scratch_registry.get());
            hero = stand_in.get();
        }
        lua->push_logic_context(hero);
        const lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
        lua->push_context_ptr(lua_context_e::LEVELUP, &list);
        const lua_context_scope_c list_scope(*lua, lua_context_e::LEVELUP);
        bool result = false;
        ran = lua->CallGetBoolean(result, function.c_str());
    }
    // Also reached when there is no Lua state at all, since ran then stays false. The list is
    // returned either way.
    if (!ran) DAchtung("levelup_bonus: LUA function execution failed: %s", function.c_str());
    return list;
}

void levelup_processing_c::start(game_form_c& form) {
    // Starting the dialog again makes it confirmable again.
    applied_ = false;
    if (game_ui_port_c* port = lvu_local::ui()) {
        port->set_flag_bits(game_ui_port_c::kLevelupFlag, true);
        port->set_pause_flags(game_ui_port_c::kLevelupPause, true);
    }
    if (form.frame != nullptr) {
        float bounds[4];
        form.frame->get_bounds(bounds);
        const std::int32_t w = gui_virtual_width(), h = gui_virtual_height();
        // The middle of the virtual screen, moved vertically by an offset that is looked up
        // separately for each mode. A screen height of 768 with an offset of -20 gives 364.
        const float point[2] = {
            static_cast<float>(w / 2),
            static_cast<float>(game_form_c::get_resolution_offset(hero_mode() ? "level_up" : "sp_level_up") + h / 2)};
        form.frame->center_at(bounds, point);
    }
    // Must come before the align_text_in_rect() calls below, which reach the form through this
    // hook and would otherwise return without doing anything.
    form_.set_target(&form);
    gui_frameobject_c* ok = form.find_control("b_ok");
    auto* b1 = dynamic_cast<gui_button_c*>(form.find_control("b_1"));
    auto* b2 = dynamic_cast<gui_button_c*>(form.find_control("b_2"));
    // Confirming has to wait for a pick, but only if both buttons exist to make one. On a form
    // without them "b_ok" is left as it is.
    if (ok != nullptr && b1 != nullptr && b2 != nullptr) ok->disable();
    if (b1 != nullptr) b1->set_extra_object(std::make_unique<lvu_local::my_listener>(this, 1, "b_1", "b_2"));
    if (b2 != nullptr) b2->set_extra_object(std::make_unique<lvu_local::my_listener>(this, 2, "b_2", "b_1"));
    if (!hero_mode()) {
        // A form with a third button gets the three-button listeners on all of them, set after the
        // two-button ones above. The index advances even when a button is missing, so "b_3" stays
        // choice 3.
        if (form.find_control("b_3") != nullptr) {
            std::int32_t index = 0;
            for (const char* name : {"b_1", "b_2", "b_3"}) {
                if (auto* button = dynamic_cast<gui_button_c*>(form.find_control(name)))
                    button->set_extra_object(std::make_unique<lvu_local::my_listener_of_three>(this, index));
                ++index;
            }
        }
        align_text_in_rect("xright_info", "lvu_xright_b_rect");
        logic_unit_c* hero = logic_hero_lu();
        if (auto* skin = dynamic_cast<gui_picture_c*>(form.find_control("pet_levelup_skin")); skin != nullptr && hero != nullptr)
            skin->SetTextureByName(("hero_pet_" + std::string(hero->pet_picture_id().c_str()) + "_norm.png").c_str(), true,
                                   false);
        for (const auto& [text, rect] : {std::pair<const char*, const char*>{"lvu_spirit_get", "spirit_oblast"},
                                         {"left_info", "lvu_left_brect"},
                                         {"right_info", "lvu_right_b_rect"},
                                         {"name_right", "name_right_brect"},
                                         {"name_left", "name_left_brect"}})
            align_text_in_rect(text, rect);
        return;
    }
    gui_frameobject_c* background = form.find_control("lvubg");
    if (background == nullptr || form.frame == nullptr) return;
    // The numbers count up from zero each time the animated background is set up.
    elapsed_ = 0.0;
    // Whole coordinates, taken from the background, so that both animations lie exactly over it.
    const float x = std::trunc(background->x), y = std::trunc(background->y);
    // Both pictures are created in the frame, and on_close() removes them from it; the pointers
    // kept here do not own them.
    runes_ = gui_picture_c::create_from_texture_file(form.frame, "lvlup_runes_alpha.ogm", x, y, true, true, false);
    frame_animation_ =
        gui_picture_c::create_from_texture_file(form.frame, "lvlup_frame_add.ogm", x, y, true, true, false);
    for (gui_picture_c* p : {runes_, frame_animation_})
        if (p != nullptr) p->gui_flags |= GUI_FRIGID;
}

void levelup_processing_c::choose(std::int32_t choice, const char* own, const char* other) {
    // Stored before any control is looked up, so the choice counts even when the form or a button
    // is missing.
    choice_ = choice;
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    if (gui_frameobject_c* ok = form->find_control("b_ok")) ok->enable();
    auto* mine = dynamic_cast<gui_button_c*>(form->find_control(own));
    // A button already held needs no change, and its partner was released when it was pressed.
    if (mine == nullptr || (mine->gui_flags & GUI_PRESSED_LOOK) != 0) return;
    mine->press_visual();
    if (auto* theirs = dynamic_cast<gui_button_c*>(form->find_control(other))) theirs->release_visual();
}

void levelup_processing_c::choose_of_three(std::int32_t index) {
    choice_ = index + 1;
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    if (gui_frameobject_c* ok = form->find_control("b_ok")) ok->enable();
    static constexpr const char* kButtons[3] = {"b_1", "b_2", "b_3"};
    // An index outside 0 to 2 yields no own button, so the loop below would release all three.
    auto* mine = index >= 0 && index < 3 ? dynamic_cast<gui_button_c*>(form->find_control(kButtons[index])) : nullptr;
    if (mine != nullptr && (mine->gui_flags & GUI_PRESSED_LOOK) != 0) return;
    for (std::int32_t k = 0; k < 3; ++k) {
        auto* button = dynamic_cast<gui_button_c*>(form->find_control(kButtons[k]));
        if (button == nullptr) continue;
        const bool own = k == index;
        if (own)
            button->press_visual();
        else
            button->release_visual();
        // The face shows the held picture on the own button, the focused
        // one on the others.
        const std::string face =
            button->picture(own ? gui_button_c::STATE_DISABLED : gui_button_c::STATE_FOCUSED).texture_name();
        // Only the normal state's texture is replaced. The disabled and focused pictures serve as
        // the sources and stay intact, so the faces can be switched back and forth.
        button->picture(gui_button_c::STATE_NORMAL).SetTextureByName(face.c_str(), true, false);
    }
}

void levelup_processing_c::align_text_in_rect(const char* text_name, const char* rect_name) {
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    gui_frameobject_c* text_control = form->find_control(text_name);
    if (text_control == nullptr) return;
    // Done before the text's font texture is read for its height.
    text_control->refresh();
    auto* text = dynamic_cast<gui_text_c*>(text_control);
    // A missing control is tolerated and skips the alignment, but one of the wrong type, or a text
    // without a font texture, is fatal.
    if (text == nullptr || text->font_texture() == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    gui_frameobject_c* rect_control = form->find_control(rect_name);
    if (rect_control == nullptr) return;
    auto* rect = dynamic_cast<gui_picture_c*>(rect_control);
    if (rect == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Half of the spare height goes above the text: a rectangle at y 100 with height 40 and a
    // texture 16 high puts the text at 100 + 12 = 112. The x position is kept.
    text->set_position(text->x, rect->y + (rect->h - static_cast<float>(text->font_texture()->tex_height())) * 0.5f);
}

std::u16string levelup_processing_c::upgrade_text(const std::string& key, std::string_view prefix) const {
    const std::string name = "lvu_" + key;
    const std::u16string wide_name = ui_shell::widen(name.c_str());
    const servlib::lang_str_t* found =
        g_core != nullptr && g_core->language ? g_core->language->find_text(wide_name.c_str()) : nullptr;
    if (found == nullptr) {
        DAchtung("Label not found: %s", name.c_str());
        return wide_name;
    }
    servlib::lang_str_t expanded = *found;
    // Labels are expanded before the rewrite, so that parameter references brought in by nested
    // labels get the prefix too.
    g_core->language->expand_labels(expanded);
    return levelup_rewrite_lvu(std::u16string(expanded.c_str(), expanded.length()),
                               ui_shell::widen(std::string(prefix).c_str()));
}

// Answers the form's tags and also the parameter references written by levelup_rewrite_lvu():
// "left.new.x" reads item "x" of the first option's new folder, "rite" the second's and "xrht" the
// third's. A missing folder or item gives an empty text.
servlib::storage_wstr_t levelup_processing_c::spirit_text(const std::string& t) const {
    static constexpr const char* kPrefixes[3] = {"left", "rite", "xrht"};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string prefix = std::string(kPrefixes[k]) + ".";
        if (t.rfind(prefix, 0) != 0) continue;
        const std::string rest = t.substr(prefix.size());
        const servlib::storage_folder_c* folder = nullptr;
        std::string parameter;
        if (rest.rfind("old.", 0) == 0) {
            folder = options_[k].old_parameters;
            parameter = rest.substr(4);
        } else if (rest.rfind("new.", 0) == 0) {
            folder = options_[k].new_parameters;
            parameter = rest.substr(4);
        } else {
            // Neither old nor new: the search stops, and since no tag below begins with such a
            // prefix, the answer is empty.
            break;
        }
        const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item(parameter.c_str()) : nullptr;
        return item != nullptr ? item->get_wstr() : lvu_local::wide("");
    }
    if (t == "spirit_name") {
        // Returns a label tag and not the finished name: for the spirit "pet" it is built from
        // "spirit_pet".
        const servlib::lang_str_t tag =
            servlib::make_label_tag(servlib::lang_str_t(ui_shell::widen(("spirit_" + spirit_).c_str()).c_str()));
        return servlib::storage_wstr_t(std::u16string(tag.c_str(), tag.length()).c_str());
    }
    if (t == "spirit_level") {
        logic_unit_c* hero = logic_hero_lu();
        // One above the present level, as in prepare_spirit(), and added in 64 bits so that it
        // cannot overflow.
        const std::int64_t level = (hero != nullptr ? hero->spirit_level(spirit_.c_str()) : 0) + std::int64_t{1};
        return lvu_local::wide(std::to_string(level));
    }
    static constexpr const char* kAttackTags[3] = {"spirit_attack_left", "spirit_attack_right", "spirit_attack_xright"};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string base = kAttackTags[k];
        // For ability "bite" and upgrade "fast", the plain tag shows the label "lvu_bite_name" and
        // the "_info" one shows "lvu_bite_fast_info".
        if (t == base) return servlib::storage_wstr_t(upgrade_text(options_[k].ability + "_name", kPrefixes[k]).c_str());
        if (t == base + "_info")
            return servlib::storage_wstr_t(
                upgrade_text(options_[k].ability + "_" + options_[k].upgrade + "_info", kPrefixes[k]).c_str());
    }
    return lvu_local::wide("");
}

std::string levelup_processing_c::spirit_picture(const std::string& t) const {
    const servlib::block_par_c* block = lvu_local::spirit_block(spirit_);
    if (t == "_sp_face") {
        const servlib::bp_str_t* face = block != nullptr ? block->get_par(u"lu_face") : nullptr;
        return face != nullptr ? ui_shell::narrow(face->c_str()) : std::string();
    }
    static constexpr std::string_view kAttack = "_sp_attack_";
    if (t.size() > kAttack.size() && t.compare(0, kAttack.size(), kAttack) == 0) {
        // The last character selects the option, '1' to '3' for entries 0 to 2. The range check
        // keeps the index inside options_.
        const char d = t.back();
        if (d < '1' || d > '3') return {};
        const std::string& ability = options_[static_cast<std::size_t>(d - '1')].ability;
        const servlib::bp_str_t* value =
            block != nullptr ? block->get_par(ui_shell::widen(ability.c_str()).c_str()) : nullptr;
        if (value == nullptr) return "unknown_picture.png";
        const std::string text = ui_shell::narrow(value->c_str());
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos) return {};
        // The picture is the part between the first and second slash, or everything after the
        // first if there is no second: "x/icon.png/y" gives "icon.png".
        const std::size_t end = text.find('/', slash + 1);
        return text.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
    }
    return {};
}

void levelup_processing_c::apply_spirit(logic_unit_c& hero, close_reason_e reason) {
    // The level goes up first, so that the value read back next is the new level, which the
    // following calls pass on.
    hero.serv_upgrade_spirit(spirit_.c_str(), 1, "", logic_unit_c::kSpiritAddLevel);
    const std::int32_t level = hero.spirit_level(spirit_.c_str());
    // Choices 1 and 3 map to the first and third option. Everything else, kNoChoice included,
    // takes the second.
    std::size_t index = choice_ == 1 ? 0 : choice_ == 3 ? 2 : 1;
    if (reason == close_auto) {
        const int value = servlib::crt_random().next();
        // An automatic close overrides the pick with a random one of the first two options; the
        // third is not drawn. A value of 16383 gives 0.49998 and the first option, 16384 gives
        // 0.50002 and the second.
        index = static_cast<double>(value) / 32767.0 < 0.5 ? 0 : 1;
        hero.serv_upgrade_spirit(spirit_.c_str(), level, "", logic_unit_c::kSpiritSetExperience);
    }
    // Joins the two halves again into the "ability.upgrade" form that prepare_spirit() split.
    const std::string upgrade = options_[index].ability + "." + options_[index].upgrade;
    hero.serv_upgrade_spirit(spirit_.c_str(), level, upgrade.c_str(), 0);
}

void levelup_processing_c::tick() {
    // Once the time is up the counters are no longer refreshed. The step that crosses the limit
    // still refreshes them, and text() then returns the full value.
    if (elapsed_ >= kCountUpSeconds) return;
    elapsed_ += g_core != nullptr ? g_core->frame_dt : 0.0;
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    for (const char* name : {"levelup_counter1", "levelup_counter2", "levelup_counter3"})
        if (gui_frameobject_c* counter = form->find_control(name)) counter->refresh();
}

servlib::storage_wstr_t levelup_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (!hero_mode()) return spirit_text(t);
    if (t.rfind("rune", 0) == 0) {
        const std::int32_t v = lvu_local::bonus_value(bonuses_, t);
        // The shown number grows in proportion to the time and is cut to a whole one: a bonus of 7
        // after 0.75 of the 1.5 seconds shows 3.
        if (elapsed_ < kCountUpSeconds)
            return lvu_local::wide(
                std::to_string(static_cast<std::int64_t>(static_cast<double>(v) * elapsed_ / kCountUpSeconds)));
        return lvu_local::wide(std::to_string(v));
    }
    // The tag and the bonus have different names here, unlike the "rune" tags, which are used as
    // bonus names directly.
    if (t == "lead") return lvu_local::wide(std::to_string(lvu_local::bonus_value(bonuses_, "leadership")));
    return lvu_local::wide("");
}

std::string levelup_processing_c::picture(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (hero_mode() && t == "_hero") {
        if (auto* game = dynamic_cast<UI_Game_c*>(lvu_local::ui())) return game->get_hero_face(u"face", false);
    }
    if (!hero_mode()) return spirit_picture(t);
    return {};
}

bool levelup_processing_c::on_close(close_reason_e reason) {
    // Destruction only tidies up and gives nothing to the hero. The pictures are deleted through
    // the frame while the form still has one; otherwise the pointers are just dropped.
    if (reason == close_destroyed) {
        if (auto* form = form_.get<game_form_c>(); form != nullptr && form->frame != nullptr) {
            for (gui_picture_c* p : {runes_, frame_animation_})
                if (p != nullptr) form->frame->delete_object(p);
        }
        runes_ = frame_animation_ = nullptr;
        return true;
    }
    if (applied_) return true;
    // Set before anything is given, so that a second close finds it true and cannot hand out the
    // bonuses or the spirit's level twice.
    applied_ = true;
    logic_unit_c* hero = logic_hero_lu();
    if (hero != nullptr && hero_mode()) {
        game_ui_port_c* port = lvu_local::ui();
        std::vector<std::string> picks;
        // Without a UI port the bonuses are still given; only the record of the picks is left out.
        if (port != nullptr) picks = split_fields(port->get_game_var("herolups"), '|');
        for (const levelup_bonus& b : bonuses_) {
            // Option 0 marks a fixed bonus. With choice 2, bonuses of options 0 and 2 are given
            // and those of option 1 are skipped.
            if (b.option != 0 && b.option != choice_) continue;
            // The limit is raised first, so that the amount is added with the new limit already in
            // place. Zero and negative values are passed over.
            if (b.limit_amount > 0) hero->item_add_limit_by_name(b.name.c_str(), b.limit_amount);
            if (b.amount > 0) hero->item_add_amount_by_name(b.name.c_str(), b.amount);
            // Each name goes to the front, so two bonuses "a" and "b" of the picked option end up
            // as "b|a" ahead of the older entries.
            if (b.option == choice_) picks.insert(picks.begin(), b.name);
        }
        if (port != nullptr) port->set_game_var("herolups", join_fields(picks, '|').c_str());
        clear_bonuses();
    } else if (hero != nullptr) {
        apply_spirit(*hero, reason);
    }
    if (auto* next = next_.get<servlib::timer_subscriber_c>(); next != nullptr && g_core != nullptr) {
        // From here on the step belongs to the timers. The hook must be cleared right after, or
        // the destructor would delete a step that is still scheduled; without a core it stays
        // owned and is deleted there.
        g_core->realtime_timers.subscribe(next, static_cast<double>(next_delay_) + 0.001,
                                          static_cast<std::uint32_t>(next_id_), true);
        next_.clear();
    }
    return true;
}

interface_info_container_c* UI_Game_c::make_levelup_processor(const levelup_entry_s& entry, float delay,
                                                              std::unique_ptr<servlib::timer_subscriber_c> next) {
    (void)delay;
    // An empty entry name makes this a hero level-up. With a delay of zero, the next step is
    // scheduled 0.001 seconds after the confirmation.
    return new levelup_processing_c(entry.name, 0.0f, std::move(next), 0);
}
