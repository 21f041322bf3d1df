/*
 * Fills and drives three achievement screens: the announcement dialog, the posting screen and the
 * paged achievements book. The two dialogs set the same pause bit in start and clear it from
 * on_close. In the book, fill_pages builds one spread of controls from the hero's medal list and
 * the page index kept in UI_Game_c. A click on a page button only queues an object for a core
 * tick; its exec_turn then sets the shown controls aside, builds the next spread and gives both to
 * the form to animate. Forms and the book are held by hooks, so code that fetches them tests for
 * null first.
 */
#include "game/ui/dprocessing/achievement_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "game/army/item_builder.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"
#include "engine/zv/log.h"

#include <utility>

// An unknown id gives an empty string, not null, so the result can go straight into a std::string.
// The order has to match kNetworks in add_element, where the index is passed on as the network id.
const char* social_network_name(std::int32_t network) {
    switch (network) {
    case 0: return "fb";
    case 1: return "tw";
    case 2: return "vk";
    default: return "";
    }
}

namespace new_achievement_impl {

// Does nothing when there is no UI object, so start and on_close can call it without a check of
// their own.
void achievement_pause(bool on) {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kAchievementPause, on);
}

// Wraps the key in label markup and does not look up its text: "titul_unlocked" becomes
// "<label=titul_unlocked>". Callers can therefore join several references in one string.
std::u16string label_ref(const std::string& name) { return u"<label=" + ui_shell::widen(name.c_str()) + u">"; }

// The dialog's control of that name and class; null when missing or of
// another class (that part of the dialog keeps its layout).
template <class T>
T* dialog_control(game_form_c& form, const char* name) {
    gui_frame_c* frame = form.frame;
    // A form without a frame is treated like a missing control: found is null, and dynamic_cast of
    // a null pointer gives null again.
    gui_frameobject_c* found = frame != nullptr ? gui_frameobject_c::find_child(frame, name, false, nullptr) : nullptr;
    return dynamic_cast<T*>(found);
}

void set_icon(game_form_c& form, const char* texture) {
    if (auto* icon = dialog_control<gui_picture_c>(form, "achievement_ico")) icon->SetTextureByName(texture, true, false);
}

void set_text(game_form_c& form, const char* name, const std::u16string& text) {
    if (auto* control = dialog_control<gui_text_c>(form, name)) control->set_text(text);
}

}  // namespace new_achievement_impl

namespace nai = new_achievement_impl;

// ---- new achievement --------------------------------------------------------------------------

new_achievement_processing_c::new_achievement_processing_c(std::int32_t kind, std::string subject,
                                                           std::unique_ptr<gui_listener_c> completion)
    : kind_(kind), subject_(std::move(subject)), completion_(std::move(completion)) {}

// The pause comes before the mode is handled, so it holds even when start_achievement returns
// early; on_close lifts it. The publish buttons are prepared for a kind the switch does not know,
// too.
void new_achievement_processing_c::start(game_form_c& form) {
    form_.set_target(&form);
    nai::achievement_pause(true);
    switch (kind_) {
    case mode_achievement: start_achievement(form); break;
    case mode_title: start_title(form); break;
    case mode_end_game: start_end_game(form); break;
    default: break;
    }
    update_publish_buttons(form);
}

// Looks the subject up by name in the hero's medal list, because the picture and the label come
// from the medal's definition. Without a hero or a matching entry it returns before the first
// control is set.
void new_achievement_processing_c::start_achievement(game_form_c& form) {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
    if (hero == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"new_achievement_processing_c::start_achievement",
               u"Hero not available, unable to process achievement");
        return;
    }
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    const item_builder_c* item = nullptr;
    for (const medal_entry_s& entry : medals)
        if (entry.def != nullptr && subject_ == entry.def->name().c_str()) {
            item = entry.def;
            break;
        }
    if (item == nullptr) return;
    // The gained picture in every case: the one the book shows for the
    // entry once it is gained.
    nai::set_icon(form, medal_entry_s{item, 1}.icon_name().c_str());
    const std::string name = item->name().c_str();
    const std::size_t cut = name.rfind('_');
    // Cuts the part after the last underscore: "achievement_butcher_1" gives
    // "achievement_butcher", and the description then refers to "reward_achievement_butcher". A
    // name without an underscore is used whole.
    const std::string base = cut == std::string::npos ? name : name.substr(0, cut);
    nai::set_text(form, "achievement_description", nai::label_ref("achievement_description") + nai::label_ref("reward_" + base));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("achievement_unlocked"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + item->label());
}

// The subject itself is the label key here, with "_desc" added for the description. No hero is
// needed, so this path has no early return.
void new_achievement_processing_c::start_title(game_form_c& form) {
    nai::set_icon(form, "fanfare_100x100.png");
    nai::set_text(form, "achievement_description", nai::label_ref("achievement_description") + nai::label_ref(subject_ + "_desc"));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("titul_unlocked"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + nai::label_ref(subject_));
}

// Works from fixed keys and ignores subject_, so the caller's subject has no effect in this mode.
void new_achievement_processing_c::start_end_game(game_form_c& form) {
    nai::set_icon(form, "endgame.png");
    nai::set_text(form, "achievement_description",
             nai::label_ref("achievement_description") + nai::label_ref("end_game_win_description"));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("end_gane_win"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + nai::label_ref("end_game_win_name"));
}

void new_achievement_processing_c::update_publish_buttons(game_form_c& form) {
    const bool steam = app_services_port().steam_available();
    for (const char* code : {"fb", "tw", "vk"}) {
        // The joined name is a temporary that lives until the end of this statement, which covers
        // the lookup. A layout without one of the buttons simply skips it.
        auto* button = nai::dialog_control<gui_button_c>(form, (std::string("b_publish_") + code).c_str());
        if (button == nullptr) continue;
        if (steam) {
            button->picture(gui_button_c::STATE_NORMAL)
                .SetTextureByName((std::string(code) + "_normal_32.png").c_str(), true, false);
        } else {
            // Without Steam the button is disabled as well as hidden. With Steam only the normal
            // state gets a picture here, for example "fb_normal_32.png".
            button->disable();
            button->hide();
        }
    }
}

bool new_achievement_processing_c::on_close(close_reason_e) {
    nai::achievement_pause(false);
    return true;
}

servlib::storage_wstr_t new_achievement_processing_c::text(const char*) { return {}; }

// Moving the listener into a local empties completion_ before answer() runs, so a nested or second
// call finds null and does nothing. The local also keeps the listener alive during its own
// answer(), even if that call destroys this processor.
void new_achievement_processing_c::notify_completion() {
    // Heard once: the listener goes with its call.
    if (const std::unique_ptr<gui_listener_c> listener = std::move(completion_)) listener->answer();
}

// ---- posting ----------------------------------------------------------------------------------

post_achievement_processing_c::post_achievement_processing_c(std::int32_t kind, std::string subject,
                                                             new_achievement_processing_c* source,
                                                             std::int32_t network)
    : kind_(kind), subject_(std::move(subject)), network_(network), source_(source) {}

void post_achievement_processing_c::start(game_form_c& form) {
    form_.set_target(&form);
    nai::achievement_pause(true);
}

bool post_achievement_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) return true;
    nai::achievement_pause(false);
    refresh_book();
    return true;
}

// Both parts are tested: book_ yields null once the book is gone, and refill_ stays null unless
// the Book constructor set it. The function pointer hides the concrete book type, so this class
// can trigger fill_pages without knowing that type.
void post_achievement_processing_c::refresh_book() {
    if (auto* book = book_.get<form_custom_processing_c>(); book != nullptr && refill_ != nullptr) refill_(*book);
}

servlib::storage_wstr_t post_achievement_processing_c::text(const char*) { return {}; }

// ---- the achievements book's pages --------------------------------------------------------------

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_texture_manager.h"
#include "game/army/item_builder.h"
#include "game/core/core_delayed_code.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/forms/form_achievements.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace achievement_pages_impl {

// The statistic's decimal text of a template parameter ("max"): 0 when
// absent or not a number.
std::int32_t param_int(const item_builder_c& item, const char* name) {
    // begin and end point at the characters of text, so it has to stay a named variable until the
    // parse is done.
    const servlib::storage_name_t text = item.get_param_str(name);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    std::int32_t value = 0;
    // from_chars stops at the first character that does not fit and still reports success, so
    // "20x" gives 20. An empty text, "x" or a number beyond 32 bits gives 0.
    if (std::from_chars(begin, end, value).ec != std::errc{}) return 0;
    return value;
}

// Runs once at the next core tick; the processor is held by hook.
class turn_achievement_delayed_c final : public core_delayed_code_c {
public:
    // Has to be created with new, because run() and on_timer_removed() both end in delete this.
    // The hook allows the book to close between click and tick: run() then finds null and only
    // frees itself.
    turn_achievement_delayed_c(achievement_processing_c* processor, std::int32_t direction)
        : processor_(processor), direction_(direction) {}
    void run() override {
        if (auto* p = processor_.get<achievement_processing_c>()) p->exec_turn(direction_);
        delete this;
    }
    void on_timer_removed() override { delete this; }

private:
    servlib::hook_s processor_;
    std::int32_t direction_;
};

// post_deferred takes the object over. Without a core nothing would run or free it, so it is
// deleted here and the turn is dropped.
void post_turn(achievement_processing_c* processor, std::int32_t direction) {
    auto* code = new turn_achievement_delayed_c(processor, direction);
    if (g_core != nullptr)
        g_core->post_deferred(code);
    else
        delete code;
}

// A page button's click: the turn at the next tick. The button keeps it.
class achievement_page_listener_c final : public gui_listener_c {
public:
    achievement_page_listener_c(achievement_processing_c* processor, std::int32_t direction)
        : processor_(processor), direction_(direction) {}
    // The turn is queued because exec_turn leads to update_page_buttons, which gives the button a
    // new listener in place of this one. Turning at once would replace the listener while its
    // answer() is still running.
    bool answer() override {
        if (auto* p = processor_.get<achievement_processing_c>()) post_turn(p, direction_);
        return false;
    }

private:
    servlib::hook_s processor_;
    std::int32_t direction_;
};

// A share button: the posting screen for that network, its processor
// registered as "pap". The listener keeps its own copy of the name.
class PostSocNetworkListener final : public gui_listener_c {
public:
    PostSocNetworkListener(std::string achievement, std::int32_t network)
        : achievement_(std::move(achievement)), network_(network) {}
    bool answer() override {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return false;
        auto* posting = new post_achievement_processing_c(0, achievement_, nullptr, network_);
        ui->register_info_container("pap", posting);
        // This gives up the creator's reference, yet posting is still passed to open_form below.
        // The registration under "pap" has to come first, since it is what keeps the object alive.
        posting->release();
        ui->open_form(posting, 0, "post_achievement", "");
        return false;
    }

private:
    std::string achievement_;
    std::int32_t network_;
};

// Achievements whose description ends in a count while they are not gained. Names are compared
// whole, so "achievement_butcher_2" would get only its condition text. counter_progress_text reads
// the parameters "var" and "max" of an entry listed here.
constexpr const char* kCounterAchievements[] = {
    "achievement_enemy_of_all_life_1", "achievement_cormorant_1",          "achievement_exterminator_1",
    "achievement_munchkin_1",          "achievement_butcher_1",            "achievement_heartless_1",
    "achievement_reliable_assistant_1", "achievement_mental_madman_1",     "achievement_jewelry_lover_1",
    "achievement_minion_of_valhalla_1", "achievement_favorite_valkyries_1", "achievement_inspired_1",
    "achievement_nice_player_1",       "achievement_true_warrior_1",       "achievement_mage_commander_1",
    "achievement_troubleseeker_1"};

// Shown under "achievement_winner_1" while it is not gained; kRelatedB goes with
// "achievement_adventurer_1" and kRelatedC with "achievement_nerd_1". The array order is the
// display order, and the size of five is fixed by the parameter type of related_list_text.
constexpr const char* kRelatedA[5] = {"achievement_enemy_of_all_life_1", "achievement_exterminator_1",
                                      "achievement_butcher_1", "achievement_true_warrior_1",
                                      "achievement_troubleseeker_1"};
constexpr const char* kRelatedB[5] = {"achievement_cormorant_1", "achievement_munchkin_1", "achievement_heartless_1",
                                      "achievement_jewelry_lover_1", "achievement_enemy_dead_1"};
constexpr const char* kRelatedC[5] = {"achievement_minion_of_valhalla_1", "achievement_mental_madman_1",
                                      "achievement_almost_sacred_1", "achievement_tovi_winner_1",
                                      "achievement_mage_commander_1"};

// Opens with a line break, so the progress stands on its own line below the condition.
const char* const kProgressColour = "<br><color=160,7,0>";

std::u16string label_ref(const std::string& key) { return u"<label=" + ui_shell::widen(key.c_str()) + u">"; }

}  // namespace achievement_pages_impl


// Null when the form is gone, and also when start was given a form of another class, since the
// cast is checked.
game_form_achievements_c* achievement_processing_c::form() const {
    return dynamic_cast<game_form_achievements_c*>(form_.get<game_form_c>());
}

gui_frame_c* achievement_processing_c::frame() const {
    game_form_achievements_c* f = form();
    return f != nullptr ? f->frame : nullptr;
}

void achievement_processing_c::start(game_form_c& form) {
    // The lists are emptied before fill_pages, whose clearing step would otherwise ask this frame
    // to delete controls left from an earlier one.
    for (control_list* list : {&left_, &right_, &old_left_, &old_right_}) control_list_reset(*list);
    form_.set_target(&form);
    fill_pages();
}

bool achievement_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) delete this;  // the controls went with the frame
    return true;
}

// Touches only the shown lists; the old ones hold the outgoing spread of a turn. The lists are
// reset even when the frame is gone, so no pointer to a deleted control stays behind.
void achievement_processing_c::achievement_page_clear_controls() {
    if (gui_frame_c* f = frame())
        for (control_list* list : {&left_, &right_})
            for (gui_frameobject_c* object : *list)
                if (object != nullptr) f->delete_object(object);
    control_list_reset(left_), control_list_reset(right_);
    update_page_buttons();
}

// Clearing comes first, so when "bg" or the hero is missing the spread is left empty, with the
// page buttons already brought up to date.
void achievement_processing_c::fill_pages() {
    achievement_page_clear_controls();
    gui_frame_c* f = frame();
    UI_Game_c* ui = game_ui();
    if (f == nullptr || ui == nullptr) return;
    FrameObject_c* bg = f->find_object("bg", true);
    if (bg == nullptr) return;
    // Entries are placed relative to the background, rounded to whole units: with "bg" at (100,
    // 50) the first entry stands at (230, 239).
    const std::int32_t x0 = static_cast<std::int32_t>(std::lround(bg->x)) + 130;
    const std::int32_t y0 = static_cast<std::int32_t>(std::lround(bg->y)) + 189;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (hero == nullptr) return;
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    // Spread 0 starts at entry 15 and spread 4 at 15 + 6 * 4 = 39. The 64-bit arithmetic keeps an
    // extreme page index from overflowing.
    const std::int64_t first = kFirstEntry + std::int64_t{kPerSpread} * ui->achievement_page;
    const std::int64_t count = static_cast<std::int64_t>(medals.size());
    std::int32_t x = x0, y = y0, placed = 0;
    control_list* target = &left_;
    // Ends at six entries or at the end of the list, whichever comes first: with 18 medals spread
    // 0 shows entries 15, 16 and 17, and the right page stays empty.
    for (std::int64_t i = std::max<std::int64_t>(first, 0); i < count && i < first + kPerSpread; ++i) {
        add_element(x, y, medals[static_cast<std::size_t>(i)], *target);
        y += 158;
        // The left column stands at y0, y0 + 158 and y0 + 316. After the third entry the column
        // restarts at y0, 460 further right, and controls go to the right page's list. placed
        // keeps rising, so the switch happens once per spread.
        if (++placed == 3) x = x0 + 460, y = y0, target = &right_;
    }
}

// Each control made here must go into list: clearing deletes only what the lists hold, so an
// unlisted control would stay on the frame after a refill.
void achievement_processing_c::add_element(std::int32_t x, std::int32_t y, const medal_entry_s& entry,
                                           control_list& list) {
    gui_frame_c* f = frame();
    if (f == nullptr || entry.def == nullptr) return;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // The pictures keep their file's name also when the file is missing.
    if (gui_picture_c* border = gui_picture_c::create(f, "achievement_elem_border.png", fx, fy, true, nullptr)) {
        border->set_name("achievement_elem_border.png");
        list.push_back(border);
    }
    const std::string icon_name = entry.icon_name();
    if (gui_picture_c* icon = gui_picture_c::create(f, icon_name.c_str(), fx + 28, fy + 38, true, nullptr)) {
        icon->set_name(icon_name.c_str());
        list.push_back(icon);
    }
    if (gui_picture_c* title = text_picture(u"<color=103,51,0><font=ft1_18>" + entry.def->label(), 250, fx + 170, fy))
        list.push_back(title);
    // Only a gained entry can be shared, and only while Steam is available; otherwise the three
    // buttons are not created at all.
    if (entry.level > 0 && app_services_port().steam_available()) {
        static constexpr const char* kNetworks[] = {"fb", "tw", "vk"};
        for (std::int32_t n = 0; n < 3; ++n) {
            const std::string c = kNetworks[n];
            gui_button_states_desc_s desc;
            desc.frame = f;
            // With a step of 24 the buttons stand at x + 28, x + 52 and x + 76, leaving a gap of 8
            // between them.
            desc.x = fx + 28 + 24 * n, desc.y = fy + 111, desc.w = 16, desc.h = 16;
            // The profile flag of the network changes only the normal picture; the other three
            // states look the same either way.
            desc.normal = c + (app_services_port().profile_flag(static_cast<std::uint32_t>(n)) ? "_normal_16.png"
                                                                                                : "_inactive_16.png");
            desc.focused = c + "_mouseover_16.png";
            desc.pressed = c + "_presson_16.png";
            desc.disabled = c + "_used_16.png";
            desc.extra = std::make_unique<achievement_pages_impl::PostSocNetworkListener>(entry.def->name().c_str(), n);
            if (gui_button_c* button = gui_button_c::create(desc, true)) {
                button->set_name(("post_to_" + c).c_str());
                list.push_back(button);
            }
        }
    }
    if (gui_picture_c* text =
            text_picture(u"<font=ft1_14><color=64,0,64><align=left>" + description_text(entry), 230, fx + 150, fy + 30))
        list.push_back(text);
}

// Draws only when no kept text has the same markup and wrap width. Position is not compared,
// because each call makes its own picture and shares just the piece list. The linear search stays
// short, as the kept texts are limited to kDrawnTextLimit.
gui_picture_c* achievement_processing_c::text_picture(const std::u16string& text, std::int32_t width, float x,
                                                      float y) {
    gui_frame_c* f = frame();
    if (f == nullptr) return nullptr;
    for (const drawn_text_s& drawn : drawn_texts_) {
        if (drawn.width != width || drawn.text != text) continue;
        // The same picture create_draw_text makes, over the kept texture.
        auto* picture = new gui_picture_c(true);
        picture->set_size(drawn.w, drawn.h);
        picture->set_piece_list(drawn.pieces);
        picture->set_position(x, y);
        picture->gui_flags |= GUI_FRIGID;
        picture->set_owner_frame(f);
        picture->set_name("create_draw_text");
        f->add_object(picture, true);
        f->refresh_object_order();
        return picture;
    }
    gui_picture_c* picture = gui_font_texture_c::create_draw_text({f, text, width, x, y}, true, nullptr);
    // A null picture or one without a piece list leaves nothing to share, so it goes back to the
    // caller without being kept.
    if (picture == nullptr || picture->pieces() == nullptr) return picture;
    // The kept texts are dropped before the new one is added, so the 81st distinct text starts a
    // fresh set and is not lost with the others.
    if (drawn_texts_.size() >= kDrawnTextLimit) forget_drawn_texts();
    // This reference belongs to drawn_texts_ and lets the texture outlast the picture when a
    // refill deletes it. forget_drawn_texts gives it back.
    picture->pieces()->add_ref();
    drawn_texts_.push_back({text, width, picture->w, picture->h, picture->pieces()});
    return picture;
}

// Releasing and clearing belong together: an entry left in place after its release would let
// text_picture reuse a piece list that is no longer held.
void achievement_processing_c::forget_drawn_texts() {
    for (drawn_text_s& drawn : drawn_texts_) drawn.pieces->release();
    drawn_texts_.clear();
}

// The references are counted by hand, so destroying the vector alone would not give them back.
achievement_processing_c::~achievement_processing_c() { forget_drawn_texts(); }

// For "achievement_butcher_1" the label is "reward_achievement_butcher" once gained and
// "reward_achievement_butcher_cond" before that. A gained entry returns early, so related names
// and progress appear only for entries still open.
std::u16string achievement_processing_c::description_text(const medal_entry_s& entry) {
    if (entry.def == nullptr) return {};
    const std::string name = entry.def->name().c_str();
    const std::size_t cut = name.rfind('_');
    const std::string base = cut == std::string::npos ? name : name.substr(0, cut);
    if (entry.level > 0) return achievement_pages_impl::label_ref("reward_" + base);
    std::u16string text = achievement_pages_impl::label_ref("reward_" + base + "_cond");
    if (name == "achievement_winner_1") return text + related_list_text(achievement_pages_impl::kRelatedA);
    if (name == "achievement_adventurer_1") return text + related_list_text(achievement_pages_impl::kRelatedB);
    if (name == "achievement_nerd_1") return text + related_list_text(achievement_pages_impl::kRelatedC);
    if (name == "achievement_big_gun_1") {
        // Level 1 is used when there is no hero or no "level" variable. At level 7 with a "max" of
        // "30" the added text is "<br><color=160,7,0>7:30".
        std::int32_t level = 1;
        if (logic_unit_c* hero = army_dialogs_impl::hero_unit())
            if (const logic_var_c* var = hero->vars().find("level")) level = var->get_int(0);
        return text + ui_shell::widen((achievement_pages_impl::kProgressColour + std::to_string(level) + ":" +
                                       entry.def->get_param_str("max").c_str())
                                          .c_str());
    }
    for (const char* counted : achievement_pages_impl::kCounterAchievements)
        if (name == counted)
            return text + ui_shell::widen((achievement_pages_impl::kProgressColour + counter_progress_text(*entry.def)).c_str());
    return text;
}

// With a "max" of "100" a statistic of 37 gives "37:100" and one of 250 gives "100:100". The value
// stays 0 when the item names no "var" or there is no UI object. The part after the colon is the
// parameter as written, not the parsed number.
std::string achievement_processing_c::counter_progress_text(const item_builder_c& item) {
    const std::int32_t max = achievement_pages_impl::param_int(item, "max");
    const servlib::storage_name_t var = item.get_param_str("var");
    std::int32_t value = 0;
    if (var.c_str()[0] != '\0')
        if (UI_Game_c* ui = game_ui()) value = ui->stat_get(var.c_str());
    return std::to_string(std::min(value, max)) + ":" + item.get_param_str("max").c_str();
}

// Walks the names and not the medals, so the text follows the array's order whatever the order of
// the hero's list. A name the list lacks is skipped, and without a hero the text is empty.
std::u16string achievement_processing_c::related_list_text(const char* const (&names)[5]) {
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (hero == nullptr) return {};
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    std::u16string text;
    for (std::int32_t k = 0; k < 5; ++k) {
        const auto found = std::find_if(medals.begin(), medals.end(), [&](const medal_entry_s& e) {
            return e.def != nullptr && std::strcmp(e.def->name().c_str(), names[k]) == 0;
        });
        if (found == medals.end()) continue;
        // A level below 1 counts as not gained and is grey; a gained one gets the colour
        // add_element uses for titles.
        text += found->level < 1 ? u"<color=127,127,127>" : u"<color=103,51,0>";
        text += found->def->label();
        if (k < 4) text += u", ";
    }
    return text;
}

// Runs as part of each clearing, so a refill brings the buttons in line with the page index. That
// index must therefore be changed before fill_pages is called.
void achievement_processing_c::update_page_buttons() {
    gui_frame_c* f = frame();
    UI_Game_c* ui = game_ui();
    if (f == nullptr || ui == nullptr) return;
    const std::int32_t page = ui->achievement_page;
    const game_form_achievements_c* book = form();
    // A turn direction of -1 means that no turn is running.
    const bool turning = book != nullptr && book->turn_direction() != -1;
    if (auto* prev = dynamic_cast<gui_button_c*>(gui_frameobject_c::find_child(f, "prev_page", true, nullptr))) {
        prev->set_extra_object(std::make_unique<achievement_pages_impl::achievement_page_listener_c>(this, 0));
        // exec_turn sets the direction before it refills, so during a turn "prev_page" is not
        // shown again here, though it is still hidden on reaching spread 0.
        if (page == 0)
            prev->hide();
        else if (!turning)
            prev->show();
    }
    if (auto* next = dynamic_cast<gui_button_c*>(gui_frameobject_c::find_child(f, "next_page", true, nullptr))) {
        next->set_extra_object(std::make_unique<achievement_pages_impl::achievement_page_listener_c>(this, 1));
        page >= kLastSpread ? next->hide() : next->show();
    }
}

// Only a button that exists and is hidden blocks the turn. If the control is missing or of another
// class the turn is still queued, and exec_turn keeps the page in range.
void achievement_processing_c::turn_page(std::int32_t direction) {
    gui_frame_c* f = frame();
    if (f == nullptr) return;
    gui_frameobject_c* button =
        gui_frameobject_c::find_child(f, direction == 0 ? "prev_page" : "next_page", true, nullptr);
    if (dynamic_cast<gui_button_c*>(button) != nullptr && !button->visible()) return;
    achievement_pages_impl::post_turn(this, direction);
}

void achievement_processing_c::exec_turn(std::int32_t direction) {
    game_form_achievements_c* book = form();
    UI_Game_c* ui = game_ui();
    // The running turn is tested at the tick and not at the click, because two clicks can be
    // queued before the first turn starts. The second is then dropped here.
    if (book == nullptr || ui == nullptr || book->turn_direction() != -1) return;
    book->set_turn_direction(direction);
    // With the old lists emptied first, the swaps leave left_ and right_ empty. The clearing in
    // fill_pages then finds nothing to delete, and the outgoing controls survive for the
    // animation.
    control_list_reset(old_left_), control_list_reset(old_right_);
    std::swap(left_, old_left_);
    std::swap(right_, old_right_);
    // The page never leaves 0..4, whatever reaches the tick.
    ui->achievement_page = direction != 0 ? std::min(ui->achievement_page + 1, kLastSpread)
                                          : std::max(ui->achievement_page - 1, 0);
    fill_pages();
    // By now left_ and right_ hold the new spread, and the old lists hold the one being turned
    // away.
    book->render_page(direction, left_, right_, old_left_, old_right_);
}
