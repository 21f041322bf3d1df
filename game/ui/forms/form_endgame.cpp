/*
 * Fills the end screen's controls and handles the two ways out of it. The constructor and
 * create_frame both end in fill, which sets the tip and the logo, loads the records table and
 * hands the selected row to show_summary. A click on "b_cansel" goes straight to leave_to_credits,
 * while "b_post_wallpaper" only hides controls and sets leave_pending_, which the next tick turns
 * into the same call. leave_to_credits closes this form, so its callers touch no member
 * afterwards.
 */
#include "game/ui/forms/form_endgame.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_records.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/module_core.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <array>
#include <cstring>

namespace {

// kPlainStyle is searched for inside the label texts and kScreenStyle put in its place. The match
// is character for character, so a label styled differently keeps its own look.
constexpr const char16_t* kPlainStyle = u"<font=ft1_14><color=0,0,0><align=left>";
constexpr const char16_t* kScreenStyle = u"<font=ft1_16b><color=255,255,255><align=center>";

// Gives an empty string when the core, its language table or the label is absent, so a summary
// line then becomes blank instead of failing.
std::u16string endgame_label(const char16_t* name) {
    if (g_core == nullptr || !g_core->language) return {};
    const servlib::lang_str_t* text = g_core->language->find_text(name);
    return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" ends after one pass. An empty pattern would match at every position
// and the loop would not end, hence the early return.
void endgame_replace_all(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::u16string endgame_number(std::int32_t value) { return ui_shell::widen(std::to_string(value).c_str()); }

}  // namespace

game_form_endgame_c::game_form_endgame_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description) {
    // The generic constructor builds its frame through build_frame, not create_frame, so the first
    // fill has to be made here.
    fill();
}

void game_form_endgame_c::create_frame(const char* layout) {
    game_form_generic_c::create_frame(layout);
    if (form_custom_processing_c* linked = processor()) linked->frame_rebuilt(*this);
    // A rebuilt frame has fresh controls with their layout texts. The fill comes after the
    // processor's turn, so its values are the ones that stand.
    fill();
}

void game_form_endgame_c::set_control_text(const char* control, const std::u16string& text) {
    auto* box = dynamic_cast<gui_text_c*>(find_control(control));
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    box->set_text(text);
}

void game_form_endgame_c::fill() {
    // "text_1" is required: a layout without it, or a form without a frame, ends in the fatal
    // error.
    auto* tips = dynamic_cast<gui_text_c*>(find_control("text_1"));
    if (tips == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    tips->set_label(u"load_screen_tips_55");
    // The logo is optional, so the frame is asked before the strict lookup. The language picks the
    // file, "eng" giving "wallpaper_qxlogo_eng.png"; a missing configuration or an empty language
    // also falls back to "eng".
    if (frame != nullptr && frame->find_object("logo_qx", false) != nullptr) {
        auto* logo = dynamic_cast<gui_picture_c*>(find_control("logo_qx"));
        if (logo == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        const app_config_c* app = g_app_config();
        const std::string language = app != nullptr && app->language[0] != '\0' ? app->language : "eng";
        logo->SetTextureByName(("wallpaper_qxlogo_" + language + ".png").c_str(), true, false);
    }
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    game_records_table_s& table = ui->records_table;
    table.load();
    // Valid rows are 0 to kRows - 1. The test must precede the cast below, which would turn -1
    // into a huge index.
    if (table.selslot < 0 || table.selslot >= game_records_table_s::kRows) return;
    show_summary(table.rows[static_cast<std::size_t>(table.selslot)]);
}

void game_form_endgame_c::show_summary(const game_record_s& record) {
    // The class number serves as the parameter name: class 2 reads "2" from "heroclasses". A
    // negative class, a missing block or a missing entry leaves the layout's text.
    if (record.hero_class >= 0) {
        const servlib::block_par_c* classes = game_config().config_table().get_block(u"heroclasses");
        const servlib::bp_str_t* name =
            classes != nullptr ? classes->get_par(endgame_number(record.hero_class).c_str()) : nullptr;
        if (name != nullptr)
            set_control_text("text_class", u"<font=ft1_20><color=255,255,255><align=right>" +
                                               std::u16string(name->c_str(), name->length()));
    }
    set_control_text("text_heroname", u"<font=ft1_20><color=255,255,255><align=left>" + record.hero_name);

    // Values go into the label first and the style is swapped last, so a matching style inside a
    // value would be swapped too. A null second value leaves "<par2>" as it stands.
    auto line = [&](const char* control, const char16_t* label, const std::u16string& first,
                    const std::u16string* second, std::u16string_view style, std::u16string_view own) {
        std::u16string text = endgame_label(label);
        endgame_replace_all(text, u"<par1>", first);
        if (second != nullptr) endgame_replace_all(text, u"<par2>", *second);
        endgame_replace_all(text, style, own);
        set_control_text(control, text);
    };
    const std::u16string experience = endgame_number(record.hero_experience);
    // With level 12 and experience 3400, "<par1>" becomes 12 and "<par2>" becomes 3400.
    line("text_level", u"rec_level", endgame_number(record.hero_level), &experience, kPlainStyle, kScreenStyle);
    line("text_score", u"rec_slot_ponts", endgame_number(record.score), nullptr,
         u"<font=ft1_15><color=255,215,54><shadow=on>", u"<font=ft1_16b><color=255,255,255><shadow=off>");
    static constexpr std::array<const char16_t*, 4> kLevels = {u"rec_level_easy", u"rec_level_normal",
                                                              u"rec_level_hard", u"rec_level_insane"};
    // Guards the index into kLevels. Difficulty 1 inserts the tag "<label=rec_level_normal>", not
    // a looked-up text; a value outside 0 to 3 skips the line.
    if (record.game_difficult >= 0 && record.game_difficult < 4)
        line("text_difficulty", u"rec_difficult",
             u"<label=" + std::u16string(kLevels[static_cast<std::size_t>(record.game_difficult)]) + u">", nullptr,
             kPlainStyle, kScreenStyle);
    line("text_days", u"rec_date", endgame_number(record.game_over_date), nullptr, kPlainStyle, kScreenStyle);
    line("text_kills", u"rec_enemy_killed", endgame_number(record.enemy_units_killed), nullptr, kPlainStyle,
         kScreenStyle);
    line("text_losses", u"rec_body_count", endgame_number(record.own_units_dead), nullptr, kPlainStyle,
         kScreenStyle);
}

// The UI pointer is local, so the credits can still be opened after the close has taken this form
// away.
void game_form_endgame_c::leave_to_credits() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The form is gone once closed.
    const std::string name = description_name();
    ui->close_form(name.c_str());
    ui->open_form_by_name("game_credits");
}

void game_form_endgame_c::tick() {
    if (!leave_pending_) return;
    // Cleared before leaving, because the member may no longer exist once leave_to_credits
    // returns.
    leave_pending_ = false;
    leave_to_credits();
}

bool game_form_endgame_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    return front_screen::on_input_close(*this, down, virtual_key);
}

bool game_form_endgame_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_cansel") == 0) {
        leave_to_credits();
        return true;
    }
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_post_wallpaper") == 0) {
        for (const char* name : {"b_post_wallpaper", "b_cansel", "text_question"}) {
            gui_frameobject_c* object = find_control(name);
            object->set_alpha(0);
            object->disable();
        }
        // The form stays open until its next tick. The controls are already disabled, so the
        // question cannot be answered again in between.
        leave_pending_ = true;
        return true;
    }
    return process_event(event, control);
}

namespace {

game_form_c* make_endgame(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_endgame_c(processor, name, kind, param, description);
}

}  // namespace

void register_endgame_form() { game_form_registry::set_factory("end_game", &make_endgame); }
