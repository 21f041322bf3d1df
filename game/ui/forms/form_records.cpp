/*
 * Presents the saved game records: a column of slots, and two pages of detail for the chosen one.
 * The table in the UI object is loaded by the constructor, fill_slots writes the column,
 * select_row marks a slot and show_page fills the visible page; each of these ends by calling the
 * next, so a change made early in the chain reaches the screen. The fillers take the chosen record
 * from row(), and get_tag_text answers text tags from the same record. selected_row_ and page_
 * hold the position. Mouse events change them directly, while arrow keys set bits in held_ that
 * tick() turns into timed steps.
 */
#include "game/ui/forms/form_records.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_records.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kBookmarkSuffix = "_bookmark_onmouse";
// Must equal the length of the suffix above, since records_bookmark_page cuts this many characters
// off the end of a name.
constexpr std::size_t kBookmarkSuffixLength = 17;
// Rows count from 0 here, while the control names in the layout count from 1.
constexpr std::int32_t kLastRow = game_records_table_s::kRows - 1;
// The layout has a picture and a level picture for each of these, numbered from 1; a record may
// fill fewer.
constexpr std::int32_t kMedalSlots = 15;
constexpr std::int32_t kKeyLeft = 37;
constexpr std::int32_t kKeyUp = 38;
constexpr std::int32_t kKeyRight = 39;
constexpr std::int32_t kKeyDown = 40;

// Takes 64 bits so that differences of two 32-bit counters can be passed without overflow.
std::u16string records_decimal(std::int64_t value) { return ui_shell::widen(std::to_string(value).c_str()); }

// Every placeholder replaced.
std::u16string with_par(std::u16string text, std::u16string_view placeholder, const std::u16string& value) {
    // The search goes on behind the inserted value, so a value that itself contains the
    // placeholder is not expanded again and the loop ends. "Score <par1>" with 250 becomes "Score
    // 250".
    for (std::size_t at = text.find(placeholder); at != std::u16string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Only writes a reference by name into the text; records_label_text, in contrast, fetches the
// label's text at once.
std::u16string label_ref(const std::u16string& name) { return u"<label=" + name + u">"; }

// The class's name in "heroclasses"; empty for a negative class or a
// missing entry.
std::string class_name(std::int32_t hero_class) {
    if (hero_class < 0) return {};
    game_config_c& config = game_config();
    // The tables have to be loaded before the block is looked up. The key is the class number in
    // decimal, so class 2 is found under "2".
    config.load_tables();
    const servlib::block_par_c* classes = config.config_table().get_block(u"heroclasses");
    if (classes == nullptr) return {};
    const servlib::bp_str_t* name = classes->get_par(records_decimal(hero_class).c_str());
    return name != nullptr ? ui_shell::narrow(std::u16string(name->c_str(), name->length())) : std::string();
}

std::string with_number(const char* prefix, std::int32_t n) { return prefix + std::to_string(n); }

// The leading decimal integer (optional sign), 0 when there is none,
// clamped to 32 bits.
std::int32_t leading_int(const std::string& text) {
    // strtoll stops at the extremes of its own type on overflow, so the clamp below still gives
    // the nearest 32-bit value.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

game_form_c* make_records(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_records_c(processor, name, kind, param, description);
}

}  // namespace

// A null label, no language or an unknown label gives an empty text, so a missing entry blanks a
// line and the form goes on.
std::u16string records_label_text(const char* label) {
    if (g_core == nullptr || !g_core->language || label == nullptr) return {};
    const servlib::servlang_label_s* found = g_core->language->find_label(ui_shell::widen(label).c_str());
    return found != nullptr ? std::u16string(found->text.c_str(), found->text.length()) : std::u16string();
}

std::int32_t records_slot_row(const char* control) {
    if (control == nullptr || std::strncmp(control, "slot", 4) != 0) return -1;
    const char* rest = control + 4;
    const std::int32_t n = leading_int(rest);
    // Writing the number back and comparing accepts only the plain form. "slot3" gives row 2,
    // while "slot03" and "slot1_icon" read as 3 and 1 but differ from the rest of the name and
    // give -1.
    if (n < 1 || n > game_records_table_s::kRows || std::to_string(n) != rest) return -1;
    return n - 1;
}

// Turns a bookmark's control name into a page counted from 0: "2_bookmark_onmouse" gives 1. A name
// without the suffix gives no value. One with the suffix but no leading number gives -1, so
// callers must still check that the page exists.
std::optional<std::int32_t> records_bookmark_page(const char* control) {
    if (control == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(control);
    if (length < kBookmarkSuffixLength || std::strcmp(control + length - kBookmarkSuffixLength, kBookmarkSuffix) != 0)
        return std::nullopt;
    // The smallest number has no page before it: it stays the smallest.
    const std::int32_t n = leading_int(std::string(control, length - kBookmarkSuffixLength));
    return n == INT32_MIN ? n : n - 1;
}

game_form_records_c::game_form_records_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    if (frame != nullptr) {
        // The objects' centre at the GUI's centre (halves truncated), moved by
        // the layout's offset at this GUI size.
        float bounds[4] = {};
        frame->get_bounds(bounds);
        const float point[2] = {std::trunc(gui_virtual_width() * 0.5f),
                                std::trunc(gui_virtual_height() * 0.5f) +
                                    static_cast<float>(game_form_c::get_resolution_offset("records"))};
        frame->center_at(bounds, point);
        // Both bookmarks start faded; a hover brightens one later.
        for (std::int32_t n = 1; n <= 2; ++n)
            front_screen::require_control(frame, (std::to_string(n) + kBookmarkSuffix).c_str()).set_alpha(kFaded);
    }
    UI_Game_c* ui = game_ui();
    if (ui != nullptr) {
        // The table must be loaded before fill_slots reads its rows. The saved slot is taken only
        // if it is a valid row; otherwise the selection keeps its initial value.
        ui->records_table.load();
        if (ui->records_table.selslot >= 0 && ui->records_table.selslot <= kLastRow)
            selected_row_ = ui->records_table.selslot;
    }
    if (frame != nullptr) fill_slots();
}

game_form_records_c::~game_form_records_c() { level_bar_.reset(); }

// Lets the fillers read fields without tests: without a UI, or with a row out of range, they get a
// shared empty record. The reference points into the table, so it is meant for use within one call
// and not for keeping.
const game_record_s& game_form_records_c::row() const {
    static const game_record_s empty;
    const UI_Game_c* ui = game_ui();
    if (ui == nullptr || selected_row_ < 0 || selected_row_ > kLastRow) return empty;
    return ui->records_table.rows[static_cast<std::size_t>(selected_row_)];
}

void game_form_records_c::set_control_text(const char* control, const std::u16string& text) {
    // A control of another type stops the program here with the place of the failure, so a layout
    // mistake does not pass unnoticed.
    auto* label = dynamic_cast<gui_text_c*>(&front_screen::require_control(frame, control));
    if (label == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    label->set_text(text);
}

void game_form_records_c::set_control_picture(const char* control, const std::string& picture) {
    auto* image = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, control));
    if (image == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    image->SetTextureByName(picture.c_str(), true, false);
}

void game_form_records_c::create_frame(const char* layout) {
    // The bar was made on the present frame, so it is dropped before the base class builds
    // another.
    level_bar_.reset();
    game_form_generic_c::create_frame(layout);
    // The processor is told once the new frame exists and before it is filled. fill_slots then
    // restores the chosen row and page, which are kept in the form and not in the frame.
    if (processor() != nullptr) processor()->frame_rebuilt(*this);
    if (frame != nullptr) fill_slots();
}

// Makes the level bar at the place of an anchor control, writes icon, points and name for each
// slot, then selects the current row again, which also fills the page. The bar has to exist before
// that last step, because the hero page sets its progress.
void game_form_records_c::fill_slots() {
    level_bar_.reset();
    const gui_frameobject_c& anchor = front_screen::require_control(frame, "1_progress_pos");
    level_bar_ = std::make_unique<gui_filler_c>(std::trunc(anchor.x), std::trunc(anchor.y), frame, 2,
                                                "lvl_progressbar01.png", "lvl_progressbar01.png", 1.0f, 0.0f);
    // The same for all slots, so both labels are fetched once before the loop.
    const std::u16string points = records_label_text("rec_slot_ponts");
    const std::u16string name_prefix = records_label_text("rec_slot_heroname");
    const UI_Game_c* ui = game_ui();
    for (std::int32_t r = 0; r <= kLastRow; ++r) {
        static const game_record_s empty;
        const game_record_s& record = ui != nullptr ? ui->records_table.rows[static_cast<std::size_t>(r)] : empty;
        const std::int32_t n = r + 1;
        // Slot 1 sets "slot1_icon". A record with an unknown class has an empty class name and
        // asks for "Save_Load_icon_.png".
        set_control_picture((with_number("slot", n) + "_icon").c_str(),
                            "Save_Load_icon_" + class_name(record.hero_class) + ".png");
        set_control_text(("text_slot" + std::to_string(n) + "_points").c_str(),
                         with_par(points, u"<par1>", records_decimal(record.score)));
        set_control_text(("text_slot" + std::to_string(n) + "_heroname").c_str(), name_prefix + record.hero_name);
    }
    select_row(selected_row_);
}

// Marks the slot's button, then refreshes what depends on the record: medals, class icon and the
// visible page. It does not write the table's own selslot, so looking at other rows leaves the
// stored slot alone.
void game_form_records_c::select_row(std::int32_t r) {
    selected_row_ = r;
    for (std::int32_t n = 1; n <= game_records_table_s::kRows; ++n) {
        auto* button = dynamic_cast<gui_button_c*>(&front_screen::require_control(frame, with_number("slot", n).c_str()));
        if (button == nullptr) continue;
        if (n - 1 == r) {
            // The press is shown only if the button is not disabled yet, so selecting the same row
            // again does not repeat it. The chosen button stays disabled until another row
            // releases it.
            if (button->state() != gui_button_c::STATE_DISABLED) button->press_visual();
            button->disable();
        } else {
            button->release_selected();
        }
    }
    const game_record_s& record = row();
    // The medals are one string of alternating pictures and levels. From "a.png/2/b.png/1", slot 1
    // takes fields 0 and 1, slot 2 takes fields 2 and 3, and slot 3 would start at field 4, past
    // the end.
    const std::vector<std::string> medals = split_fields(record.medals, '/');
    for (std::int32_t i = 1; i <= kMedalSlots; ++i) {
        const std::size_t k = 2 * static_cast<std::size_t>(i - 1);
        // Slots past the end get an empty name, which replaces the picture left by the row shown
        // before.
        const std::string picture = k < medals.size() ? medals[k] : std::string();
        // A last picture without a level counts as level 0 and gets no level picture; level 2
        // would use "reward_lvl2.png".
        const std::int32_t stage = k + 1 < medals.size() ? leading_int(medals[k + 1]) : 0;
        if (auto* image = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, with_number("2_reward_", i).c_str())))
            image->SetTextureByName(picture.c_str(), true, false);
        if (auto* level = dynamic_cast<gui_picture_c*>(
                &front_screen::require_control(frame, with_number("2_reward_level_", i).c_str())))
            level->SetTextureByName(stage > 0 ? ("reward_lvl" + std::to_string(stage) + ".png").c_str() : "", true,
                                    false);
    }
    if (auto* icon = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "1_hero_class_icon"))) {
        if (UI_Game_c* ui = game_ui()) {
            // The face lookup reads the UI's hero class: the row's for the call.
            const std::int32_t saved = ui->start_params.hero_class;
            ui->start_params.hero_class = record.hero_class;
            icon->SetTextureByName(ui->get_hero_face(u"class_icon", false).c_str(), true, false);
            ui->start_params.hero_class = saved;
        }
    }
    // The page stays the same but now has to show the new record.
    show_page(page_);
}

// A control belongs to a page by the first character of its name, "1" or "2"; other names are left
// as they are. Only the page being shown is filled, and the other one is filled when it is opened,
// so its texts may be out of date until then.
void game_form_records_c::show_page(std::int32_t p) {
    page_ = p;
    // The bookmark was probably lit by the pointer that clicked it. Once its page is open it goes
    // back to the faded look.
    if (p == 0 || p == 1)
        front_screen::require_control(frame, (std::to_string(p + 1) + kBookmarkSuffix).c_str()).set_alpha(kFaded);
    for (std::int32_t i = 1; i <= 2; ++i) {
        const char prefix = static_cast<char>('0' + i);
        const bool shown = i - 1 == p;
        for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next()) {
            auto* control = dynamic_cast<gui_frameobject_c*>(object);
            if (control == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            const char* name = control->name();
            if (name == nullptr || name[0] != prefix) continue;
            // Bookmarks stay visible on both pages. Their flag runs opposite to that of the other
            // controls: it is set for the open page's bookmark and cleared for the one that leads
            // elsewhere.
            if (records_bookmark_page(name)) {
                control->gui_flags = shown ? control->gui_flags | GUI_FRIGID : control->gui_flags & ~GUI_FRIGID;
            } else if (shown) {
                control->show();
                control->gui_flags &= ~GUI_FRIGID;
            } else {
                control->hide();
                control->gui_flags |= GUI_FRIGID;
            }
        }
    }
    // The level bar is made by code and follows the hero page here, outside the walk over the
    // names.
    if (level_bar_) level_bar_->set_visible(p == 0);
    if (p == 0) fill_hero_page();
    if (p == 1) fill_battle_page();
}

void game_form_records_c::fill_hero_page() {
    const game_record_s& r = row();
    // The rank goes in first and the hero's name last, so a name that happens to contain "<par1>"
    // is shown as it is.
    set_control_text("1_text_heroname",
                     with_par(with_par(records_label_text("rec_heroname"), u"<par1>",
                                       label_ref(u"hero_rank_" + records_decimal(r.hero_rank))),
                              u"<par2>", r.hero_name));
    set_control_picture("1_portrait", r.hero_picture);
    set_control_picture("1_heraldry", r.hero_heraldry);
    const std::string klass = class_name(r.hero_class);
    // An unknown class blanks the line, where the template would otherwise show with nothing to
    // name.
    set_control_text("1_text_class",
                     klass.empty() ? std::u16string()
                                   : with_par(records_label_text("rec_class"), u"<par1>",
                                              records_label_text(("hero_class_" + klass).c_str())));
    set_control_text("1_text_level", with_par(with_par(records_label_text("rec_level"), u"<par1>", records_decimal(r.hero_level)),
                                              u"<par2>", records_decimal(r.hero_experience)));
    if (level_bar_) {
        const UI_Game_c* ui = game_ui();
        // Without a UI the table is empty and the factor is 1, so the calls below still get valid
        // arguments.
        const std::span<const std::int32_t> table =
            ui != nullptr ? std::span<const std::int32_t>(ui->rules.hero_exp) : std::span<const std::int32_t>();
        // Difficulties beyond the four that exist read as the nearest one.
        const float factor =
            ui != nullptr ? ui->rules.coefficient(difficulty_row_e::exp, std::clamp(r.game_difficult, 0, 3)) : 1.0f;
        const std::int32_t low = exp_table_level_threshold(table, r.hero_experience, factor);
        const std::int32_t high = exp_table_find_level(table, r.hero_experience, factor).next;
        // Experience equal to the next threshold would come out as a full bar, or as 0 of 0 if the
        // lower threshold is the same, so it is drawn as 999 of 1000. Zero experience takes the
        // ordinary path.
        if (r.hero_experience == high && r.hero_experience != 0)
            level_bar_->set_progress(1000, 999);
        else
            level_bar_->set_progress(static_cast<std::int32_t>(static_cast<std::int64_t>(high) - low),
                                     static_cast<std::int32_t>(static_cast<std::int64_t>(r.hero_experience) - low));
    }
    const auto par1 = [](const char* label, const std::u16string& value) {
        return with_par(records_label_text(label), u"<par1>", value);
    };
    set_control_text("1_text_date", par1("rec_date", records_decimal(r.game_over_date)));
    set_control_text("1_text_quest", par1("rec_quest", records_decimal(r.quests_completed)));
    set_control_text("1_text_wife_number", par1("rec_wife_number", records_decimal(r.hero_companion_count)));
    set_control_text("text_titul", par1("rec_titul", label_ref(u"itm_" + ui_shell::widen(r.hero_title.c_str()) + u"_name")));
    set_control_text("1_text_leadership", par1("rec_leadership", records_decimal(r.hero_leadership)));
    // Indexed by the stored difficulty, so the order must stay: 2 reads "rec_level_hard". A value
    // outside 0 to 3 shows the label alone with its placeholder unfilled, while the experience
    // factor above uses the nearest difficulty.
    static const char16_t* const kDifficulties[] = {u"rec_level_easy", u"rec_level_normal", u"rec_level_hard",
                                                    u"rec_level_insane"};
    set_control_text("1_text_difficult", r.game_difficult >= 0 && r.game_difficult <= 3
                                             ? par1("rec_difficult", label_ref(kDifficulties[r.game_difficult]))
                                             : records_label_text("rec_difficult"));
    // One key names both the control and the label: "attack" fills "1_text_attack" from
    // "rec_attack". For these the number is appended to the label instead of replacing a
    // placeholder, so their label texts need none.
    const std::pair<const char*, std::int32_t> suffixed[] = {
        {"attack", r.hero_attack},           {"defence", r.hero_defence},          {"intellect", r.hero_intellect},
        {"rage", r.hero_rage},               {"mana", r.hero_mana},                {"runes1", r.runes_might_received},
        {"runes2", r.runes_mind_received},   {"runes3", r.runes_magic_received}};
    for (const auto& [key, value] : suffixed)
        set_control_text(("1_text_" + std::string(key)).c_str(),
                         records_label_text(("rec_" + std::string(key)).c_str()) + records_decimal(value));
    set_control_text("1_text_money", par1("rec_money", records_decimal(r.res_money_received)));
    set_control_text("1_text_crystal", par1("rec_crystal", records_decimal(r.res_crystals_received)));
}

void game_form_records_c::fill_battle_page() {
    const game_record_s& r = row();
    // The same naming scheme as on the hero page, with prefix "2_text_", but these labels carry a
    // "<par1>" for the number. A new line needs a control and a label under the same key.
    const std::pair<const char*, std::int32_t> lines[] = {
        {"battle_num", r.battles_count},       {"enemy_killed", r.enemy_units_killed},
        {"body_count", r.own_units_dead},      {"heroes_killed", r.enemy_heroes_killed},
        {"bosses_killed", r.bosses_defeated},  {"damage_units", r.damage_army_share},
        {"damage_magic", r.damage_magic_share}, {"damage_pet", r.damage_pet_share}};
    for (const auto& [key, value] : lines)
        set_control_text(("2_text_" + std::string(key)).c_str(),
                         with_par(records_label_text(("rec_" + std::string(key)).c_str()), u"<par1>", records_decimal(value)));
    const std::u16string count = records_label_text("rec_units_count");
    const std::u16string percent = records_label_text("rec_units_percent");
    // Control names count from 1 and the array from 0, hence the k - 1 below.
    for (std::int32_t k = 1; k <= static_cast<std::int32_t>(game_record_s::kArmyEntries); ++k) {
        const effective_army_entry_s& entry = r.most_effective_army[static_cast<std::size_t>(k - 1)];
        set_control_picture(with_number("2_unit", k).c_str(), entry.name + ".png");
        // A count of zero or less leaves only the label, without a number.
        set_control_text(("2_text_unit" + std::to_string(k) + "_num").c_str(),
                         entry.bought > 0 ? count + records_decimal(entry.bought) : count);
        char share[32];
        // One decimal place, so 5 is written as "5.0". snprintf cuts a text too long for the
        // buffer and still terminates it.
        std::snprintf(share, sizeof share, "%3.1f", static_cast<double>(entry.share));
        set_control_text(("2_text_unit" + std::to_string(k) + "_percent").c_str(),
                         with_par(percent, u"<par1>", ui_shell::widen(share)));
    }
}

void game_form_records_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                       const std::u16string& argument) {
    // Cleared first, so another tag or an unknown argument yields an empty text and nothing left
    // over from the caller.
    result.clear();
    if (tag != u"custom") return;
    const game_record_s& r = row();
    // Play time is in seconds. For 7384, the hours are 2, and the minutes come from the remaining
    // 184 seconds, which gives 3.
    const std::int32_t hours = r.play_time / 3600;
    const std::pair<std::u16string_view, std::int64_t> values[] = {
        {u"qst_fail", r.quests_failed},
        {u"qst_run", r.quests_ready},
        {u"btl_win", static_cast<std::int64_t>(r.battles_count) - r.battles_loose},
        {u"btl_lose", r.battles_loose},
        {u"enm_ldp", r.enemy_units_lead},
        {u"own_ldp", r.own_units_lead},
        {u"arm_dmg", r.damage_army},
        {u"mag_dmg", r.damage_magic},
        {u"pet_dmg", r.damage_pet},
        {u"play_h", hours},
        {u"play_m", (static_cast<std::int64_t>(r.play_time) - 3600LL * hours) / 60},
    };
    for (const auto& [name, value] : values)
        if (argument == name) {
            result = records_decimal(value);
            return;
        }
}

// Puts both bookmarks back to the faded look when the pointer moves on to something that is not a
// bookmark.
void game_form_records_c::fade_bookmarks() {
    for (std::int32_t n = 1; n <= 2; ++n)
        front_screen::require_control(frame, (std::to_string(n) + kBookmarkSuffix).c_str()).set_alpha(kFaded);
}

bool game_form_records_c::frame_event(control_events_e event, const char* control) {
    const char* name = control != nullptr ? control : "";
    if (event == GUI_EVENT_CLICK && std::strcmp(name, "b_ok") == 0) {
        // Returns at once, since a successful close takes the form away and nothing of it may be
        // used afterwards.
        leave();
        return true;
    }
    if (event == GUI_EVENT_CLICK && std::strncmp(name, "slot", 4) == 0) {
        // Controls that merely begin with "slot" give -1. Their click is still taken as handled,
        // but the selection does not change.
        const std::int32_t r = records_slot_row(name);
        if (r >= 0) select_row(r);
        return true;
    }
    const std::optional<std::int32_t> bookmark = records_bookmark_page(name);
    if ((event == GUI_EVENT_LEFT_DOWN || event == GUI_EVENT_DOUBLE_CLICK) && bookmark) {
        // Only the two pages exist: any other number changes nothing.
        if (*bookmark == 0 || *bookmark == 1) show_page(*bookmark);
        return true;
    }
    if (event == GUI_EVENT_HOVERED && bookmark) {
        // The open page's bookmark is not lit, as clicking it leads nowhere new. With two pages,
        // that leaves only one that can be bright at a time.
        if (*bookmark != page_)
            if (auto* tab = dynamic_cast<gui_frameobject_c*>(frame->find_object(name, false))) tab->set_alpha(kLit);
        return true;
    }
    // Does not count as handled: after the fading, the base class still gets the hover.
    if (event == GUI_EVENT_HOVERED) fade_bookmarks();
    return process_event(event, name);
}

// If the close is refused, nothing else happens: no score is sent and no other form is touched.
// Once it succeeds, the victory splash is closed in either case, and the credits open only when
// the flag asked for the return to the main menu.
void game_form_records_c::leave() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    const bool after_victory = (ui->flags() & front_screen::kReturnToMainMenu) != 0;
    // The score sent is that of the table's own slot, not of the row last looked at, so browsing
    // the records does not change it.
    const std::int32_t selslot = ui->records_table.selslot;
    // An agreeing close takes this form away with it: nothing of it is read
    // after.
    if (!query_close(close_ok)) return;
    if (after_victory && selslot >= 0 && selslot <= kLastRow)
        app_services_port().submit_final_score(ui->records_table.rows[static_cast<std::size_t>(selslot)].score);
    ui->close_form("splash_victory");
    if (after_victory) ui->open_form_by_name("game_credits");
}

bool game_form_records_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    if (frame != nullptr && frame->on_mouse_button(down, virtual_key)) return true;
    const auto hold = [&](std::uint32_t bit) {
        // A press sets the key's bit and asks for an immediate step; a release clears only that
        // key's bit and leaves other held keys alone.
        held_ = down ? held_ | kFirstStep | bit : held_ & ~bit;
        return true;
    };
    switch (virtual_key) {
        case kKeyUp: return hold(kHeldUp);
        case kKeyDown: return hold(kHeldDown);
        case kKeyLeft:
            if ((held_ & kHeldLeft) != 0) return false;
            return hold(kHeldLeft);
        case kKeyRight: return hold(kHeldRight);
        case front_screen::kKeyEscape:
            // Escape acts on the press only. It closes the form by name and does not go through
            // leave(), so no score is sent and no credits follow.
            if (!down) return false;
            if (UI_Game_c* ui = game_ui()) {
                // Copied into a string of its own, because the description's text may go away
                // together with the form during the call.
                const std::string name = description_name() != nullptr ? description_name() : "";
                ui->close_form(name.c_str());
            }
            return true;
        default: return false;
    }
}

void game_form_records_c::tick() {
    // A key held at the end of its range is dropped, so it does not keep refilling the same row or
    // page. The limits are rows 0 to kLastRow and pages 0 to 1.
    if (selected_row_ <= 0) held_ &= ~kHeldUp;
    if (selected_row_ >= kLastRow) held_ &= ~kHeldDown;
    if (page_ <= 0) held_ &= ~kHeldLeft;
    if (page_ >= 1) held_ &= ~kHeldRight;
    if ((held_ & (kHeldUp | kHeldDown | kHeldLeft | kHeldRight)) == 0) return;
    key_repeat_timer_ -= static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
    // The first step after a press ignores the timer. Later ones wait until the frame times have
    // used it up.
    if (key_repeat_timer_ > 0.0f && (held_ & kFirstStep) == 0) return;
    // Each direction is tested on its own, so a row key and a page key held together both act in
    // the same tick.
    if ((held_ & kHeldUp) != 0) select_row(std::clamp(selected_row_ - 1, 0, kLastRow));
    if ((held_ & kHeldDown) != 0) select_row(std::clamp(selected_row_ + 1, 0, kLastRow));
    if ((held_ & kHeldLeft) != 0) show_page(std::clamp(page_ - 1, 0, 1));
    if ((held_ & kHeldRight) != 0) show_page(std::clamp(page_ + 1, 0, 1));
    // The wait after the first step differs from the one between repeats, so a short tap moves one
    // step while holding the key keeps moving.
    if ((held_ & kFirstStep) != 0) {
        held_ &= ~kFirstStep;
        key_repeat_timer_ = kFirstRepeat;
    } else {
        key_repeat_timer_ = kRepeat;
    }
}

// Ties the form name "game_records" to its factory; it has to run before a form of that name is
// asked for.
void register_records_form() { game_form_registry::set_factory("game_records", &make_records); }
