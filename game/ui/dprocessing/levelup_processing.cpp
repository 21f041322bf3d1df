#include "game/ui/dprocessing/levelup_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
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
#include <sstream>
#include <string>
#include <vector>

namespace lvu_local {

game_ui_port_c* ui() { return g_core != nullptr ? g_core->ui.get() : nullptr; }

servlib::storage_wstr_t wide(const std::string& text) {
    const std::u16string w = ui_shell::widen(text.c_str());
    return servlib::storage_wstr_t(w.c_str());
}

std::string script_name() {
    const servlib::bp_str_t* name = game_config().config_table().get_par(u"levelup_script");
    if (name == nullptr || name->length() == 0) return "calc_levelup";
    return ui_shell::narrow(name->c_str());
}

// Amount plus limit amount of the first bonus of that name, without
// overflowing.
std::int32_t bonus_value(const levelup_bonus_list& bonuses, const std::string& name) {
    for (const levelup_bonus& b : bonuses)
        if (b.name == name)
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(
                static_cast<std::int64_t>(b.amount) + b.limit_amount, INT32_MIN, INT32_MAX));
    return 0;
}

// A choice button's click: the processor takes the choice.
class my_listener final : public gui_listener_c {
public:
    my_listener(levelup_processing_c* processor, std::int32_t choice, const char* own, const char* other)
        : processor_(processor), choice_(choice), own_(own), other_(other) {}
    bool answer() override {
        if (processor_.target != nullptr) processor_.get<levelup_processing_c>()->choose(choice_, own_, other_);
        return false;
    }

private:
    servlib::hook_s processor_;
    std::int32_t choice_;
    const char* own_;
    const char* other_;
};

}  // namespace lvu_local


levelup_processing_c::levelup_processing_c(const std::string& spirit, float delay,
                                           std::unique_ptr<servlib::timer_subscriber_c> next, std::int32_t next_id)
    : next_delay_(delay), next_(next.release()), next_id_(next_id), spirit_(spirit) {
    escape_blocked = true;
    confirm_blocked = false;
    if (hero_mode()) bonuses_ = collect_bonuses();
}

levelup_processing_c::~levelup_processing_c() {
    // Never confirmed: the queue's next step goes with the dialog.
    if (auto* next = next_.get<servlib::timer_subscriber_c>()) {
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
    if (!ran) DAchtung("levelup_bonus: LUA function execution failed: %s", function.c_str());
    return list;
}

void levelup_processing_c::start(game_form_c& form) {
    applied_ = false;
    if (game_ui_port_c* port = lvu_local::ui()) {
        port->set_flag_bits(game_ui_port_c::kLevelupFlag, true);
        port->set_pause_flags(game_ui_port_c::kLevelupPause, true);
    }
    if (form.frame != nullptr) {
        float bounds[4];
        form.frame->get_bounds(bounds);
        const std::int32_t w = gui_virtual_width(), h = gui_virtual_height();
        const float point[2] = {
            static_cast<float>(w / 2),
            static_cast<float>(game_form_c::get_resolution_offset(hero_mode() ? "level_up" : "sp_level_up") + h / 2)};
        form.frame->center_at(bounds, point);
    }
    form_.set_target(&form);
    gui_frameobject_c* ok = form.find_control("b_ok");
    auto* b1 = dynamic_cast<gui_button_c*>(form.find_control("b_1"));
    auto* b2 = dynamic_cast<gui_button_c*>(form.find_control("b_2"));
    if (ok != nullptr && b1 != nullptr && b2 != nullptr) ok->disable();
    if (b1 != nullptr) b1->set_extra_object(std::make_unique<lvu_local::my_listener>(this, 1, "b_1", "b_2"));
    if (b2 != nullptr) b2->set_extra_object(std::make_unique<lvu_local::my_listener>(this, 2, "b_2", "b_1"));
    if (!hero_mode()) return;
    gui_frameobject_c* background = form.find_control("lvubg");
    if (background == nullptr || form.frame == nullptr) return;
    elapsed_ = 0.0;
    const float x = std::trunc(background->x), y = std::trunc(background->y);
    runes_ = gui_picture_c::create_from_texture_file(form.frame, "lvlup_runes_alpha.ogm", x, y, true, true, false);
    frame_animation_ =
        gui_picture_c::create_from_texture_file(form.frame, "lvlup_frame_add.ogm", x, y, true, true, false);
    for (gui_picture_c* p : {runes_, frame_animation_})
        if (p != nullptr) p->gui_flags |= GUI_FRIGID;
}

void levelup_processing_c::choose(std::int32_t choice, const char* own, const char* other) {
    choice_ = choice;
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    if (gui_frameobject_c* ok = form->find_control("b_ok")) ok->enable();
    auto* mine = dynamic_cast<gui_button_c*>(form->find_control(own));
    if (mine == nullptr || (mine->gui_flags & GUI_PRESSED_LOOK) != 0) return;
    mine->press_visual();
    if (auto* theirs = dynamic_cast<gui_button_c*>(form->find_control(other))) theirs->release_visual();
}

void levelup_processing_c::tick() {
    if (elapsed_ >= kCountUpSeconds) return;
    elapsed_ += g_core != nullptr ? g_core->frame_dt : 0.0;
    auto* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    for (const char* name : {"levelup_counter1", "levelup_counter2", "levelup_counter3"})
        if (gui_frameobject_c* counter = form->find_control(name)) counter->refresh();
}

servlib::storage_wstr_t levelup_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (!hero_mode()) return lvu_local::wide("");
    if (t.rfind("rune", 0) == 0) {
        const std::int32_t v = lvu_local::bonus_value(bonuses_, t);
        if (elapsed_ < kCountUpSeconds)
            return lvu_local::wide(
                std::to_string(static_cast<std::int64_t>(static_cast<double>(v) * elapsed_ / kCountUpSeconds)));
        return lvu_local::wide(std::to_string(v));
    }
    if (t == "lead") return lvu_local::wide(std::to_string(lvu_local::bonus_value(bonuses_, "leadership")));
    return lvu_local::wide("");
}

std::string levelup_processing_c::picture(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (hero_mode() && t == "_hero") {
        if (auto* game = dynamic_cast<UI_Game_c*>(lvu_local::ui())) return game->get_hero_face(u"face", false);
    }
    return {};
}

bool levelup_processing_c::on_close(std::int32_t reason) {
    if (reason == game_form_c::kCloseDestroyed) {
        if (auto* form = form_.get<game_form_c>(); form != nullptr && form->frame != nullptr) {
            for (gui_picture_c* p : {runes_, frame_animation_})
                if (p != nullptr) form->frame->delete_object(p);
        }
        runes_ = frame_animation_ = nullptr;
        return true;
    }
    if (applied_) return true;
    applied_ = true;
    logic_unit_c* hero = logic_hero_lu();
    if (hero != nullptr && hero_mode()) {
        game_ui_port_c* port = lvu_local::ui();
        std::vector<std::string> picks;
        if (port != nullptr) picks = split_fields(port->get_game_var("herolups"), '|');
        for (const levelup_bonus& b : bonuses_) {
            if (b.option != 0 && b.option != choice_) continue;
            if (b.limit_amount > 0) hero->item_add_limit_by_name(b.name.c_str(), b.limit_amount);
            if (b.amount > 0) hero->item_add_amount_by_name(b.name.c_str(), b.amount);
            if (b.option == choice_) picks.insert(picks.begin(), b.name);
        }
        if (port != nullptr) port->set_game_var("herolups", join_fields(picks, '|').c_str());
        bonuses_.clear();
    }
    if (auto* next = next_.get<servlib::timer_subscriber_c>(); next != nullptr && g_core != nullptr) {
        g_core->realtime_timers.subscribe(next, static_cast<double>(next_delay_) + 0.001,
                                          static_cast<std::uint32_t>(next_id_), true);
        next_.clear();
    }
    return true;
}

interface_info_container_c* UI_Game_c::make_levelup_processor(const levelup_entry_s& entry, float delay,
                                                              std::unique_ptr<servlib::timer_subscriber_c> next) {
    if (!entry.name.empty()) return game_ui_port_c::make_levelup_processor(entry, delay, std::move(next));
    (void)delay;
    return new levelup_processing_c(entry.name, 0.0f, std::move(next), 0);
}
