/*
 * Connects the two reserve buttons of a form with army slots 6 and 7 of the session's hero.
 * Queries read the army afresh, so slot contents are not cached here; the caller keeps the
 * selection, where 0 is none and 1 or 2 is a button. Refreshing redraws the controls from the army
 * and clears the selection, while highlighting only swaps button pictures. Clicks and right
 * presses are translated into events on the matching "hub_" control and passed to the caller's
 * forward function.
 */
#include "game/ui/forms/army_reserve_slots.h"

#include "game/core/form_processing.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"

#include <algorithm>
#include <cstring>

namespace reserve_slots {

namespace {

constexpr std::uint32_t kOverlayFlag = 2;

struct slot_s {
    std::string unit;
    std::int32_t count = 0;
};

// Without a core, session or hero the default slot comes back, so callers treat that case like an
// empty slot with count 0.
slot_s read(std::int32_t army_slot) {
    slot_s s;
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
    if (hero == nullptr) return s;
    army_c army;
    army.attach(hero);
    army.get_slot(army_slot, &s.unit, &s.count);
    return s;
}

std::string numbered(const char* prefix, std::int32_t n) { return prefix + std::to_string(n); }

// Null and empty names give '\0', which army_slot_of turns into 0, no slot.
char last_char(const char* control) {
    const std::size_t length = control != nullptr ? std::strlen(control) : 0;
    return length != 0 ? control[length - 1] : '\0';
}

}  // namespace

// The result tells whether the tag belongs to this function, not whether there is a picture: a
// known tag with a bad number, no hero or an empty slot returns true with picture empty.
bool army_tag_picture(const char* tag, logic_unit_c* hero, std::string& picture) {
    picture.clear();
    if (tag == nullptr) return false;
    const auto starts = [tag](const char* prefix) { return std::strncmp(tag, prefix, std::strlen(prefix)) == 0; };
    const bool reserve = starts("reserve_unit_");
    if (starts("hero_unit_") || reserve) {
        std::int32_t n = map_screen::tag_number(tag);
        // "reserve_unit_1" means army slot 6. A negative number is not shifted, since -1 + 5 would
        // pass the range check as slot 4.
        if (reserve) n = n >= 0 ? n + 5 : n;
        if (hero == nullptr || n < 1 || n > army_c::kSlots) return true;
        army_c army;
        army.attach(hero);
        std::string unit;
        std::int32_t count = 0;
        army.get_slot(n, &unit, &count);
        // The strip tags also begin with "hero_unit_", so they reach this branch and get the grey
        // pixel instead of the unit's picture.
        if (count >= 1) picture = starts("hero_unit_poloska_") ? std::string("greypixel.png") : unit + ".png";
        return true;
    }
    if (starts("hero_umorale_")) {
        const std::int32_t n = map_screen::tag_number(tag);
        UI_Game_c* ui = game_ui();
        if (hero == nullptr || ui == nullptr || n < 1 || n > static_cast<std::int32_t>(UI_Game_c::kArmyCacheSlots))
            return true;
        // The cache is brought up to date before reading; it counts from 0 while the tags count
        // from 1.
        ui->refresh_army_cache();
        bool special = false;
        std::int32_t morale = 0;
        if (ui->get_army_morale(n - 1, special, morale)) picture = ui->get_morale_picture(special, false, morale);
        return true;
    }
    return false;
}

// '1' gives 6 and '2' gives 7; 0 means that the character names no reserve slot.
std::int32_t army_slot_of(char digit) { return digit == '1' || digit == '2' ? digit - '0' + 5 : 0; }

std::int32_t slot_count(std::int32_t army_slot) { return read(army_slot).count; }

bool count_text(const std::u16string& tag, std::u16string& text) {
    static constexpr std::u16string_view kPrefix = u"reserve_count_";
    // A foreign tag leaves text as it was; an own tag clears it, and it stays empty for a count
    // below 1.
    if (tag.size() < kPrefix.size() || tag.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    text.clear();
    // Any last character picks army slot (character - '0' + 5); one outside
    // the army reads as an empty slot.
    const std::int32_t slot = static_cast<std::int32_t>(tag.back()) - '0' + 5;
    const std::int32_t count = slot >= 1 && slot <= army_c::kSlots ? slot_count(slot) : 0;
    if (count >= 1)
        for (const char c : std::to_string(count)) text += static_cast<char16_t>(c);
    return true;
}

// Brings count texts, strips and buttons in line with the army. Controls the form lacks are
// skipped one by one, so a missing button does not stop its text and strip from being updated.
void refresh(game_form_c& form, std::int32_t& selected) {
    for (std::int32_t n = 1; n <= 2; ++n) {
        const std::string ruc = numbered("ruc_", n);
        if (gui_frameobject_c* text = form.find_control(ruc.c_str())) {
            text->show();
            if (std::find(form.pending_refresh.begin(), form.pending_refresh.end(), ruc) == form.pending_refresh.end())
                form.pending_refresh.push_back(ruc);
        }
        const slot_s s = read(n + 5);
        const bool filled = s.count >= 1;
        if (gui_frameobject_c* strip = form.find_control(numbered("reserve_unit_poloska_", n).c_str()))
            filled ? strip->show() : strip->hide();
        auto* button = dynamic_cast<gui_button_gt_c*>(form.find_control(numbered("reserve_unit_", n).c_str()));
        if (button == nullptr) continue;
        button->show();
        button->overlay().SetTextureByName(filled ? (s.unit + ".png").c_str() : "", true, false);
        if (filled) button->overlay().gui_flags |= kOverlayFlag;
        button->enable();
    }
    selected = 0;
    // Runs after both slots are done, so the queued texts are handled together.
    form.refresh_pending();
}

// Marks the selected button by giving its normal state the focused picture; 0 gives both buttons
// their disabled picture instead. Only the selected button is touched, so moving the mark from 1
// to 2 needs a call with 0 in between.
void highlight(game_form_c& form, std::int32_t selected, bool missing_fatal) {
    const auto button_of = [&](std::int32_t n) -> gui_button_gt_c* {
        gui_frameobject_c* control = form.find_control(numbered("reserve_unit_", n).c_str());
        // missing_fatal concerns only an absent control; one of the wrong class is fatal either
        // way.
        if (control == nullptr && !missing_fatal) return nullptr;
        auto* button = dynamic_cast<gui_button_gt_c*>(control);
        if (button == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        return button;
    };
    const auto take = [](gui_button_gt_c& button, std::int32_t state) {
        const std::string name = button.picture(state).texture_name();
        button.picture(gui_button_c::STATE_NORMAL).SetTextureByName(name.c_str(), true, false);
    };
    if (selected != 0) {
        if (gui_button_gt_c* button = button_of(selected)) take(*button, gui_button_c::STATE_FOCUSED);
        return;
    }
    for (std::int32_t n = 1; n <= 2; ++n)
        if (gui_button_gt_c* button = button_of(n)) take(*button, gui_button_c::STATE_DISABLED);
}

// Only the last character is examined, so the caller must pass reserve controls alone.
// "reserve_unit_2" selects 2 and forwards a left press on "hub_7". True means the control was
// recognised, whatever forward returned.
bool click(const char* control, std::int32_t& selected,
           const std::function<bool(std::int32_t event, const char* name)>& forward) {
    const char digit = last_char(control);
    const std::int32_t slot = army_slot_of(digit);
    if (slot == 0) return false;
    // An empty slot leaves the earlier selection in place, but its click is still forwarded.
    if (slot_count(slot) > 0) selected = digit - '0';
    if (forward) forward(GUI_EVENT_LEFT_DOWN, numbered("hub_", slot).c_str());
    return true;
}

// Uses the same slot mapping as click but leaves the selection alone.
bool right_press(const char* control, const std::function<bool(std::int32_t event, const char* name)>& forward) {
    const std::int32_t slot = army_slot_of(last_char(control));
    if (slot == 0) return false;
    if (forward) forward(GUI_EVENT_RIGHT_DOWN, numbered("hub_", slot).c_str());
    return true;
}

}  // namespace reserve_slots
