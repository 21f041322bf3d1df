// The game UI's keyboard and mouse: window messages turned into input
// events, offered to the open forms in input order; the held-keys table
// that sends each release to the form that took the press; the double-click
// clock; the global save/load keys and the developer hot keys.
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/sound/sound_manager.h"
#include "engine/zv/log.h"
#include "game/core/core_files.h"
#include "game/core/form_processing.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/screenshot.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/sound/music_manager.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_rule_tables.h"
#include "game/logic/logic_unit.h"
#include "game/ui/ui_text.h"
#include "platform/win/clock.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ui_input_impl {

constexpr std::uint32_t kWmKeyDown = 0x0100;
constexpr std::uint32_t kWmSysKeyDown = 0x0104;
constexpr std::uint32_t kWmMouseMove = 0x0200;
constexpr std::uint32_t kWmLButtonDown = 0x0201;
constexpr std::uint32_t kWmLButtonUp = 0x0202;
constexpr std::uint32_t kWmRButtonDown = 0x0204;
constexpr std::uint32_t kWmRButtonUp = 0x0205;
constexpr std::uint32_t kWmMouseWheel = 0x020A;
constexpr std::uintptr_t kVkSnapshot = 44;

// Scan codes of the global and developer keys.
constexpr std::int32_t kScanEscape = 1;
constexpr std::int32_t kScanF3 = 61;

// The high bit of the answer tells that the key is down at this moment. The low bit, which Windows
// may set for an earlier press, is masked off.
bool held(int vk) { return (platform::GetAsyncKeyState(vk) & 0x8000) != 0; }

// Counts the dispatches under way while a form answers an event.
struct nesting_s {
    // A reference to the owner's counter, so the destructor lowers the same counter on every way
    // out of the scope, an exception included. Copying is deleted because a copy would lower it
    // twice.
    std::uint32_t& depth;
    explicit nesting_s(std::uint32_t& d) : depth(d) { ++depth; }
    ~nesting_s() { --depth; }
    nesting_s(const nesting_s&) = delete;
    nesting_s& operator=(const nesting_s&) = delete;
};

// The one-second debug line of the hot keys.
void show_info(const char* label, const char* text, float seconds = 1.0f) {
    if (g_core != nullptr) new helper_screen_info_text_c(label, text, seconds, 0xFFFFFFFFu);
}

// A developer mute: the bit set means muted; the volume goes to 1 or 0.
void toggle_mute(std::uint32_t& word, std::uint32_t bit, const char* label, void (*set_volume)(float)) {
    // The text shown is the new state of the sound, not of the mute. With the bit clear, the
    // volume goes to 0, the bit is set and "OFF" appears; the next call sets the volume to 1,
    // clears the bit and shows "ON".
    const bool muted = (word & bit) != 0;
    set_volume(muted ? 1.0f : 0.0f);
    word = muted ? word & ~bit : word | bit;
    show_info(label, muted ? "ON" : "OFF");
}

// A plain function, as the message list holds its address. The UI is looked up again for each
// message, so one that arrives while there is no UI is dropped.
void key_callback(const zv::MessageData_s* m) {
    if (UI_Game_c* ui = game_ui(); ui != nullptr && m != nullptr)
        ui->on_key_message(m->message, m->wParam, static_cast<std::intptr_t>(m->lParam));
}

void mouse_callback(const zv::MessageData_s* m) {
    if (UI_Game_c* ui = game_ui(); ui != nullptr && m != nullptr) ui->on_mouse_message(m->message, m->wParam);
}

}  // namespace ui_input_impl

using namespace ui_input_impl;

void UI_Game_c::install_input_callbacks() {
    // Removing first keeps a second install from leaving each callback in its list twice, which
    // would deliver each message twice.
    remove_input_callbacks();
    input::KeyMessageList().Add(&key_callback);
    input::MouseMessageList().Add(&mouse_callback);
}

void UI_Game_c::remove_input_callbacks() {
    input::KeyMessageList().Remove(&key_callback);
    input::MouseMessageList().Remove(&mouse_callback);
}

// Every form overrides input: a guessed call of the base's body in the
// dispatch these callers take in would only add a compare to every event.
#if defined(__GNUC__) && !defined(__clang__)
#define UI_INPUT_NO_GUESSED_CALLS [[gnu::optimize("no-devirtualize-speculatively")]]
#else
#define UI_INPUT_NO_GUESSED_CALLS
#endif

UI_INPUT_NO_GUESSED_CALLS void UI_Game_c::on_key_message(std::uint32_t message, std::uintptr_t virtual_key, std::intptr_t key_data) {
    if (g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) g_core->state |= CORE_STATE_DEV_MODE_USED;
    // Print Screen is handled before presses and releases are told apart and does not reach the
    // forms. The state of Ctrl is passed on to the screenshot call.
    if (virtual_key == kVkSnapshot) {
        TakeScreenShot(held(platform::VK_CONTROL), false);
        return;
    }
    const auto data = static_cast<std::uint32_t>(key_data);
    // Bits 16 to 22 of the key data become the low seven bits, and the extended-key flag, bit 24,
    // becomes bit 7. F3 with 0x003D0001 gives 61; the keypad's Enter with 0x011C0001 gives 0x1C |
    // 0x80 = 156, apart from the main Enter's 28.
    const std::int32_t scan = static_cast<std::int32_t>(((data >> 16) & 0x7F) | ((data >> 17) & 0x80));
    on_input(message == kWmKeyDown || message == kWmSysKeyDown, static_cast<std::int32_t>(virtual_key), scan);
}

UI_INPUT_NO_GUESSED_CALLS std::intptr_t UI_Game_c::on_mouse_message(std::uint32_t message, std::uintptr_t first_param) {
    switch (message) {
    case kWmMouseMove:
        double_click_clock = 0;
        on_mouse_move();
        return 0;
    case kWmLButtonDown: {
        // Zero means that no first press is waiting. The difference from zero is then the tick
        // count itself, which is stored; at the next press the same subtraction gives the time
        // between the two. A press at 1000 stores 1000, and one at 1300 gives 300, a double click
        // if the system limit is 500. The unsigned subtraction stays right when the tick count
        // wraps.
        const std::uint32_t clock = double_click_clock;
        const std::uint32_t d = platform::GetTickCount() - clock;
        if (clock == 0) {
            double_click_clock = d;
            return on_input(true, 1, kMouseLeftParam);
        }
        // Cleared whether or not the second press came in time, so a third press starts a new
        // count instead of pairing with the second. Moves, the right button and the wheel clear
        // the clock too.
        double_click_clock = 0;
        if (d > platform::GetDoubleClickTime()) return on_input(true, 1, kMouseLeftParam);
        // The double click is sent as a press and a release together, so its record in the held
        // table does not wait for a later window message.
        on_input(true, kDoubleClickKey, kDoubleClickParam);
        return on_input(false, kDoubleClickKey, kDoubleClickParam);
    }
    case kWmLButtonUp:
        return on_input(false, 1, kMouseLeftParam);
    case kWmRButtonDown:
    case kWmRButtonUp:
        double_click_clock = 0;
        return on_input(message == kWmRButtonDown, 2, kMouseRightParam);
    case kWmMouseWheel: {
        double_click_clock = 0;
        // The wheel's step is the signed high word, so the cast to 16 bits restores the sign:
        // 0xFF88 becomes -120. The step travels as the event's parameter, where key events carry a
        // scan code.
        const auto delta = static_cast<std::int16_t>((first_param >> 16) & 0xFFFF);
        // The sign is written apart because the number is printed as unsigned. The negation is
        // done in int, so even -32768 has a positive counterpart.
        ZV_LOG(zv::LOG_DEBUG, u"QXLOG", u"UI_Game_c", u"Mouse scroll: delta " << (delta < 0 ? u"-" : u"") << zv::Dec{static_cast<std::uint64_t>(delta < 0 ? -delta : delta)});
        return on_input(true, 4, delta);
    }
    default:
        return static_cast<std::intptr_t>(message);
    }
}

bool UI_Game_c::on_mouse_move() {
    bool over = false;
    // hover() stands left of the || so that each form in the walk is called even after one has
    // answered true. Swapping the operands would leave the later forms without their hover update.
    for (game_form_c* form : walk_forms(false)) over = form->hover() || over;
    return over;
}

// Closes the gap by moving the later records down one place, which keeps the order of the presses.
// The index must be below held_count_; with an empty table the count would wrap below zero.
void UI_Game_c::remove_held_key(std::size_t index) {
    for (std::size_t i = index; i + 1 < held_count_; ++i) {
        held_key_s& to = held_keys_[i];
        const held_key_s& from = held_keys_[i + 1];
        // The hook is moved only when the target differs, which spares the work in the common case
        // where one form holds several keys.
        if (to.form.target != from.form.target) to.form.set_target(from.form.target);
        to.key = from.key;
    }
    --held_count_;
    held_keys_[held_count_].key = 0;  // its hook stays for the next record
}

void UI_Game_c::forget_form_keys(game_form_c* form) {
    // The records of a dying form go without keeping the press order: the
    // last record fills each gap (and is looked at again in its new place).
    drop_quick_input();
    // The short ways are dropped before this search because arm_quick_input may have set
    // held_count_ to zero with a key still down. With the records F, G, F and F dying, the last F
    // fills place 0 and is found again, then G fills it, and one record is left.
    for (std::size_t i = 0; i < held_count_;) {
        if (held_keys_[i].form.target != form) {
            ++i;
            continue;
        }
        const std::size_t last = --held_count_;
        if (i != last) held_keys_[i] = held_keys_[last];
        // Unlike remove_held_key, this clears the hook, since the form it may point at is going
        // away.
        held_keys_[last].form.clear();
        held_keys_[last].key = 0;
    }
}

// Keeps whether 3 and D are both down. The two keys are asked again only when the platform's
// version word has changed since the last read, so most events cost one atomic load.
void UI_Game_c::read_stereo_keys() {
    const std::atomic<std::uint32_t>& word = platform::KeyStateVersionWord();
    const std::uint32_t version = word.load(std::memory_order_acquire);
    if (!stereo_keys_read_ || version != stereo_keys_version_) {
        // The version is taken before the keys, so a change between the two
        // reads is seen at the next event.
        stereo_keys_version_ = version;
        stereo_keys_read_ = true;
        stereo_keys_down_ =
            (platform::GetKeyState(0x33) & 0x8000) != 0 && (platform::GetKeyState(0x44) & 0x8000) != 0;
    }
    // While the pair is down, dispatch_in_general turns events into a stereo toggle. The short
    // ways are therefore given a word and a version of their own here, instead of the live word
    // and the version just read.
    if (stereo_keys_down_) {
        quick_version_word_ = &unread_key_state_;
        quick_version_ = kUnreadKeyStateVersion - 1;
    } else {
        quick_version_word_ = &word;
        quick_version_ = stereo_keys_version_;
    }
}

// Answers true even without a config, so an event that arrives while the pair is down counts as
// taken and is not offered to the forms.
bool UI_Game_c::toggle_stereo_mode() {
    if (game_config_c* config = g_game_config()) config->EnableStereoMode = !config->EnableStereoMode;
    return true;
}

// The long way for an event: the short ways are dropped before the dispatch, which may change the
// forms and the held table, and armed again from the state it leaves behind. A dispatch begun
// inside a form's counted input leaves the arming to the outer one.
[[gnu::noinline]] bool UI_Game_c::on_input_in_general(bool down, std::int32_t key, std::int32_t parameter) {
    const bool outermost = input_depth() == 0;
    drop_quick_input();
    // Read once, before the dispatch. If a form switches developer mode while it answers, the
    // change counts from the next event.
    const bool developer = g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0;
    if (developer) g_core->state |= CORE_STATE_DEV_MODE_USED;
    const bool answer = dispatch_in_general(down, key, parameter, developer);
    if (outermost) arm_quick_input();
    return answer;
}

bool UI_Game_c::dispatch_in_general(bool down, std::int32_t key, std::int32_t parameter, bool developer) {
    read_stereo_keys();
    if (stereo_keys_down_) return toggle_stereo_mode();
    if (down) return on_press_in_general(key, parameter, developer);
    return on_release_in_general(key, parameter, developer);
}

void UI_Game_c::arm_quick_input() {
    // Nested dispatches may have armed the short ways meanwhile: the state
    // is read afresh.
    drop_quick_input();
    input_depth_ = 0;
    // With bit 0x8 set, a release must first close the forms of that mode, which
    // on_release_in_general does. An armed release can stand for one record only, so two or more
    // held keys need the table. In these cases, and during teardown, nothing is armed.
    if ((form_mode_word_ & 0x8) != 0 || held_count_ > 1 || (flags() & kTearingDown) != 0) return;
    game_form_c* form = active_form_known_ ? active_form_ : UI_Game_c::get_active_form();
    if (form == nullptr) return;
    // This hook is what quick_press_answered and after_first_answer read to learn whether the form
    // outlived its own input, so it must be on the form before a press is armed.
    if (asked_form_.target != form) asked_form_.set_target(form);
    held_key_s& record = held_keys_[0];
    if (held_count_ == 1) {
        // The held key's release goes the short way only when the next press
        // may reuse its record.
        if (record.form.target != form) return;
        // The record keeps its hook on the form while its key moves to quick_release_. Once the
        // release is done, the next press finds record 0 already pointing at the right form.
        armed_form_ = form;
        quick_release_ = record.key;
        held_count_ = 0;  // the armed release stands for the record
        return;
    }
    // No key is held, so record 0 is hooked to the form ahead of time. If the form takes the
    // press, quick_press_answered has only the key and the count to write.
    if (record.form.target != form) record.form.set_target(form);
    armed_form_ = form;
    quick_press_ = form;
}

[[gnu::noinline]] bool UI_Game_c::on_release_in_general(std::int32_t key, std::int32_t parameter, bool developer) {
    // Done before the search, because closing forms may take records out of the table.
    if ((form_mode_word_ & 0x8) != 0) close_forms_with_mode(0x8);
    for (std::size_t i = 0; i < held_count_; ++i) {
        if (held_keys_[i].key != key) continue;
        // The form is fetched and the record removed before the form is called. Its input may
        // dispatch further events that move the records, and the index would then point at another
        // key. If the form has died, the release ends here with false and is not passed on to
        // unclaimed_input.
        auto* form = held_keys_[i].form.get<game_form_c>();
        remove_held_key(i);
        return form != nullptr && form->input(false, key, parameter);
    }
    return unclaimed_input(false, key, parameter, developer);
}

// Finishes a press that went the short way, after the active form has answered it. A refused press
// goes on to the forms below; a taken one is put in the held table. Either way the short ways are
// armed again.
[[gnu::noinline]] bool UI_Game_c::quick_press_answered(bool took, std::int32_t key, std::int32_t parameter) {
    input_depth_ = 0;
    offered_ = {key, parameter};
    bool answer = true;
    if (!took) {
        answer = after_first_answer(false);
    } else {
        servlib::hook_target_c* taker = asked_form_.target;
        held_key_s& record = held_keys_[0];
        // The prepared record is usable only while the table is empty and its hook matches the
        // form asked. If the form died taking the key, both hooks are null and still match, so the
        // key is held by nobody and its release is swallowed.
        if (held_count_ != 0 || record.form.target != taker) {
            answer = hold_key(offered_.key, taker);
        } else {
            record.key = offered_.key;
            held_count_ = 1;
        }
    }
    arm_quick_input();
    return answer;
}

[[gnu::noinline]] bool UI_Game_c::after_first_answer(bool took) {
    // Only presses outside developer mode go the short way.
    const offered_press_s event = offered_;
    servlib::hook_target_c* taker = asked_form_.target;
    // A null taker means that the form closed itself without taking the press. That ends the walk,
    // so the forms below are not asked.
    if (!took && (taker == nullptr || !offer_press_below(event.key, event.parameter, taker)))
        return unclaimed_input(true, event.key, event.parameter, false);
    if (event.key == 4)  // the wheel holds nothing
        return unclaimed_input(true, event.key, event.parameter, false);
    return hold_key(event.key, taker);
}

[[gnu::noinline]] bool UI_Game_c::hold_key(std::int32_t key, servlib::hook_target_c* taker) {
    // Nothing ran between the answer and the record: the taker is the live
    // form, or null when it died taking the key (its release then reaches
    // nobody). Events dispatched from inside the form's input may have
    // filled the table meanwhile: the press then stays taken, unheld.
    if (held_count_ >= kHeldKeyLimit) {
        Warning("Too many keys pressed simultaneously");
        return true;
    }
    held_key_s& record = held_keys_[held_count_];
    // Records past the count keep their old hooks after remove_held_key, so a form that takes one
    // key after another often finds its hook in place.
    if (record.form.target != taker) record.form.set_target(taker);
    record.key = key;
    ++held_count_;
    return true;
}

[[gnu::noinline]] bool UI_Game_c::on_press_in_general(std::int32_t key, std::int32_t parameter, bool developer) {
    // A held key's repeated presses are answered here without reaching the form, so a form sees
    // one press and one release for each hold.
    for (std::size_t i = 0; i < held_count_; ++i)
        if (held_keys_[i].key == key) return true;  // auto-repeat stays with the form
    // Checked before any form is asked, so that no form acts on a press whose release could not be
    // sent back to it.
    if (held_count_ >= kHeldKeyLimit) {
        Warning("Too many keys pressed simultaneously");
        return false;
    }
    servlib::hook_target_c* taker = nullptr;
    // on_mouse_message sends the wheel as a press of key 4 and has no release for it. A record
    // would stay in the table, and the repeat check above would then swallow each later wheel
    // step.
    if (!offer_press(key, parameter, taker) || key == 4)  // the wheel holds nothing
        return unclaimed_input(true, key, parameter, developer);
    return hold_key(key, taker);
}

// On true, taker is the form that took the press, or null if it died doing so. On false, taker is
// left as it was.
bool UI_Game_c::offer_press(std::int32_t key, std::int32_t parameter, servlib::hook_target_c*& taker) {
    // The active form first (it takes most input), then the rest of the
    // input walk; a form that closes itself ends the walk. A hook on the
    // form being asked tells whether it survived its own input.
    game_form_c* first = active_form_known_ ? active_form_ : UI_Game_c::get_active_form();
    if (first == nullptr) return false;
    // An event dispatched from inside a form's input (a nested loop running
    // messages) must not move the UI's hook under the outer event.
    if (input_depth() != 0) return offer_press_nested(first, key, parameter, taker);
    // The UI's own hook stays on the form between events.
    if (asked_form_.target != first) asked_form_.set_target(first);
    bool took = false;
    {
        // The count is raised just for this one call. It is back down before the forms below are
        // asked, so an event they dispatch counts as an outermost one and may move asked_form_ and
        // arm the short ways.
        const nesting_s asking(input_depth_);
        took = first->input(true, key, parameter);
    }
    if (took) {
        taker = asked_form_.target;
        return true;
    }
    return asked_form_.target != nullptr && offer_press_below(key, parameter, taker);
}

[[gnu::noinline]] bool UI_Game_c::offer_press_nested(game_form_c* first, std::int32_t key, std::int32_t parameter,
                                                   servlib::hook_target_c*& taker) {
    // A hook of its own for the nested event, so that asked_form_ keeps watching the form that the
    // outer event is still waiting for.
    const servlib::hook_s alive(first);
    if (first->input(true, key, parameter)) {
        taker = alive.target;
        return true;
    }
    return alive.target != nullptr && offer_press_below(key, parameter, taker);
}

[[gnu::noinline]] bool UI_Game_c::offer_press_below(std::int32_t key, std::int32_t parameter, servlib::hook_target_c*& taker) {
    const std::vector<game_form_c*> order = walk_forms(false);
    // All the forms are hooked before the first is asked, because one form's input may destroy
    // others further down and their plain pointers would then dangle.
    std::vector<servlib::hook_s> hooks(order.begin(), order.end());
    // Starts at 1 because the caller has already asked the active form, which comes first in the
    // walk.
    for (std::size_t i = 1; i < hooks.size(); ++i) {
        auto* f = hooks[i].get<game_form_c>();
        // A form that died before its turn ends the walk rather than being skipped, just as one
        // that dies during its own input does.
        if (f == nullptr) break;
        const servlib::hook_s still(f);
        if (f->input(true, key, parameter)) {
            taker = still.target;
            return true;
        }
        if (still.target == nullptr) break;
    }
    return false;
}

[[gnu::noinline]] bool UI_Game_c::unclaimed_input(bool down, std::int32_t key, std::int32_t parameter, bool developer) {
    if (down) {
        // Escape and F3 open the save/load form only with no modifier down and only after the
        // forms have declined the press, so a form can keep either key for itself. This works
        // outside developer mode too.
        const bool modifiers = held(platform::VK_SHIFT) || held(platform::VK_CONTROL) || held(platform::VK_MENU);
        if (!modifiers && (parameter == kScanEscape || parameter == kScanF3)) {
            close_form("menu");
            open_form(nullptr, 0, "save_load", nullptr, 0, 0);
            return true;
        }
    }
    if (!developer) return false;
    if (!down) return key == 1;
    return developer_hot_key(parameter);
}

void UI_Game_c::developer_troops(std::int32_t digit) {
    servlib::block_par_c troops;
    if (!read_block_file("troops.txt", troops)) return;
    const std::uint32_t count = troops.block_count();
    if (count == 0) return;
    const std::u16string wanted = ui_shell::widen(std::to_string(digit + 1).c_str());
    const std::int32_t last = troop_choice_[static_cast<std::size_t>(digit)];
    for (std::uint32_t step = 1; step <= count; ++step) {
        // The search starts just after the block chosen last time and wraps round. With 5 blocks
        // and a last choice of 2, the order is 3, 4, 0, 1, 2, so repeated presses step through the
        // blocks that share a name, and the same one comes up again only when no other fits.
        const std::uint32_t index = (static_cast<std::uint32_t>(last + 1) + step - 1) % count;
        const servlib::bp_str_t* name = troops.get_block_name(index);
        const servlib::block_par_c* block = troops.get_block_at(index);
        if (name == nullptr || block == nullptr || std::u16string(name->c_str(), name->length()) != wanted) continue;
        std::vector<std::pair<std::string, std::int32_t>> slots;
        for (std::uint32_t p = 0; p < block->par_count() && slots.size() < army_c::kSlots; ++p) {
            const servlib::bp_str_t* unit = block->get_par_name(p);
            const servlib::bp_str_t* value = block->get_par_at(p);
            if (unit == nullptr || value == nullptr) continue;
            // Text that is not a number gives 0, and entries without a positive count are left out
            // without using up a slot.
            const std::int32_t n = std::atoi(ui_shell::narrow(std::u16string(value->c_str(), value->length())).c_str());
            if (n > 0) slots.emplace_back(ui_shell::narrow(std::u16string(unit->c_str(), unit->length())), n);
        }
        // A matching block without usable troops does not end the search; the next block of that
        // name is tried.
        if (slots.empty()) continue;
        troop_choice_[static_cast<std::size_t>(digit)] = static_cast<std::int32_t>(index);
        session_port_c* session = g_core->session.get();
        logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
        if (hero == nullptr) return;
        army_c army;
        army.attach(hero);
        // Slots count from 1. All are cleared first, since the new list may be shorter than the
        // old army and the troops beyond its end would otherwise stay.
        for (int i = 1; i <= army_c::kSlots; ++i) army.clear_slot(i, false);
        int slot = 1;
        for (const auto& [unit, n] : slots) army.set_slot(slot++, unit.c_str(), n, false);
        // Written back once, after the last slot is set, and before the panel is refreshed, so the
        // panel does not show a half-filled army.
        army.write_back();
        if (map_form_port_c* map = get_map_form()) map->refresh_hero_panel();
        return;
    }
}

void UI_Game_c::run_item_hotkey(std::int32_t digit, bool decrease, logic_unit_c* hero) {
    servlib::block_par_c items;
    if (hero == nullptr || !read_block_file("items.txt", items)) return;
    const std::int32_t step = decrease ? -1 : 1;
    for (std::uint32_t index = 0; index < items.block_count(); ++index) {
        const servlib::bp_str_t* name_text = items.get_block_name(index);
        const servlib::block_par_c* block = items.get_block_at(index);
        const servlib::bp_str_t* hotkey = block != nullptr ? block->get_par(u"hotkey") : nullptr;
        if (name_text == nullptr || hotkey == nullptr) continue;
        const std::vector<std::int32_t> values =
            ui_rules::parse_int_list(std::u16string_view(hotkey->c_str(), hotkey->length()));
        // The search goes on after a match, so one digit may change several items.
        if (values.empty() || values[0] != digit) continue;
        const std::string name = ui_shell::narrow(std::u16string(name_text->c_str(), name_text->length()));
        const std::int32_t amount = values.size() > 1 ? values[1] : 0;
        // The list holds the digit, the amount and the limit. With 3 and 100 the limit is left out
        // and follows the amount, so both change by 100; with 3, 100 and 0 only the amount
        // changes.
        const std::int32_t limit = values.size() > 2 ? values[2] : amount;
        if (name == "experience") {
            if (decrease) {
                // Experience can only be added. The return also leaves out any matching items
                // further down the file.
                show_info("items", "cant decrease experience", 3.0f);
                return;
            }
            // Experience has no separate limit, so one of the two numbers is added, not both: the
            // limit if it is not zero, else the amount.
            hero->add_experience(limit != 0 ? limit : amount);
        } else {
            if (amount != 0) hero->item_add_amount_by_name(name.c_str(), amount * step);
            if (limit != 0) hero->item_add_limit_by_name(name.c_str(), limit * step);
        }
        const std::int32_t shown = (limit != 0 ? limit : amount) * step;
        const std::int32_t now = hero->item_count_by_name(name.c_str());
        const std::string notice = std::string(decrease ? "decrease <" : "increase <") + name + "> by " +
                                   std::to_string(shown) + "; now " + std::to_string(now);
        show_info("items", notice.c_str(), 3.0f);
    }
}

// Reached only in developer mode, which on_input_in_general grants only when there is a core, so
// g_core is used here without a null check. The answer tells whether the key was taken.
bool UI_Game_c::developer_hot_key(std::int32_t scan_code) {
    const bool shift = held(platform::VK_SHIFT), ctrl = held(platform::VK_CONTROL), alt = held(platform::VK_MENU);
    const bool ctrl_only = ctrl && !shift && !alt;
    const bool all = ctrl && shift && alt;
    game_config_c* config = g_game_config();
    switch (scan_code) {
    case 12:
    case 13:
        if (!ctrl_only || config == nullptr || !config->EnableStereoMode) return false;
        // Each press changes the eye distance by a factor of 1.1, and growth stops at 0.5: 0.48
        // would become 0.528 and is cut to 0.5.
        config->StereoEyesDist = scan_code == 12 ? config->StereoEyesDist / 1.1f
                                                 : std::min(config->StereoEyesDist * 1.1f, 0.5f);
        return true;
    case 31:
        if (!all) return false;
        // The lambda must stay without captures, because toggle_mute takes a plain function
        // pointer. The mute bit changes even when there is no sound manager to set.
        toggle_mute(g_core->state, CORE_STATE_DEV_SOUNDS_OFF, "sounds", [](float volume) {
            if (qx::SoundManager* sm = qx::SoundManager::instance()) sm->setEffectsVolume(volume);
        });
        return true;
    case 50:
        if (!all) return false;
        toggle_mute(g_core->flags, CORE_DEV_MUSIC_OFF, "music", [](float volume) {
            if (qx::MusicManager* mm = qx::MusicManager::instance()) mm->setVolume(volume);
        });
        return true;
    case 35:
        if (!ctrl_only) return false;
        g_core->flags ^= CORE_PASSFIELD_DISPLAY;
        return true;
    case 32:
        if (ctrl_only) {
            g_core->set_cursor("uiarrow", false);
            open_form_by_name("dentry");
            return true;
        }
        // Alt alone with this key counts as taken although nothing is done.
        return alt && !ctrl && !shift;
    case 71: case 72: case 75: case 76: case 77: case 79: case 80: case 81: case 82:
        stat_add("m_fat_cat", 1);
        g_core->set_cursor("uiarrow", false);
        open_form_by_name("dentry");
        return true;
    case 230:
        return true;
    default:
        break;
    }
    if (scan_code >= 2 && scan_code <= 11 && g_core->hero_atom != nullptr) {
        // Scan codes 2 to 10 are the keys 1 to 9 and 11 is the key 0, so code 4 gives 3 and code
        // 11 gives 0.
        const std::int32_t digit = scan_code == 11 ? 0 : scan_code - 1;
        if (ctrl_only) {
            developer_troops(digit);
            return true;
        }
        // Alt does not choose a different command here; it turns the increase into a decrease. The
        // key counts as taken even without a hero, when run_item_hotkey does nothing.
        if (ctrl && shift) {
            session_port_c* session = g_core->session.get();
            run_item_hotkey(digit, alt, session != nullptr ? session->get_hero_lu() : nullptr);
            return true;
        }
    }
    return false;
}
