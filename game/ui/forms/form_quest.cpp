/*
 * Shows the quests as a snapshot and redraws that snapshot when something changes. Quests in the
 * pool are copied into entries_, refresh_list turns a window of six entries into frame objects,
 * and build_stages fills the text pane for the entry at selected_. Keys, row clicks and scrolling
 * mostly set bits in state_, and tick() acts on them once per frame; the history switch and the
 * list slider rebuild and redraw at once. selected_ is an index into the current entries_, so
 * entries must be rebuilt before a quest is looked up in them. setup() must run first on a new
 * frame, because it makes the bars and finds the pane that the rest uses.
 */
#include "game/ui/forms/form_quest.h"

#include "game/actions/action_ui.h"
#include "game/scenario/quest.h"
#include "game/scenario/quest_info.h"
#include "game/scenario/quest_pool.h"
#include "game/ui/forms/form_chat.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/gui_listener.h"
#include "game/core/module_core.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace {

// One unit less than kRowPitch (23), which leaves a gap of one unit between neighbouring rows.
constexpr float kQuestRowHeight = 22.0f;

// The caller passes its own __LINE__, since the macro used here would report this helper. Because
// the function does not return, callers may use the checked pointer right after the test.
[[noreturn]] void quest_bad_conversion(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

std::u16string quest_wide(const servlib::storage_wstr_t& text) { return std::u16string(text.c_str(), text.length()); }

// A template of the "quest" templates filled with the text; the text itself
// when the template is missing or empty.
std::u16string quest_template(const char16_t* name, const std::u16string& text) {
    // Each level of the lookup passes null on to the next, so a missing block at either level ends
    // in the same fallback as a missing entry: the plain text comes back.
    const servlib::block_par_c* templates = game_config().config_table().get_block(u"templates");
    const servlib::block_par_c* quest = templates != nullptr ? templates->get_block(u"quest") : nullptr;
    const servlib::bp_str_t* frame = quest != nullptr ? quest->get_par(name) : nullptr;
    if (frame == nullptr || frame->length() == 0) return text;
    servlib::lang_str_t built;
    action_language().build_text(built, servlib::lang_str_t(frame->c_str(), frame->length()),
                                 servlib::lang_str_t(text.c_str(), static_cast<std::uint32_t>(text.size())), true);
    return std::u16string(built.c_str(), built.length());
}

// The label tag of a "journal_labels" entry ("<label=" + value + ">").
std::u16string journal_label_tag(const char16_t* key) {
    // A missing block or key still yields a well-formed tag, with an empty name: "<label=>".
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"journal_labels");
    const servlib::bp_str_t* value = labels != nullptr ? labels->get_par(key) : nullptr;
    const std::u16string name = value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
    return u"<label=" + name + u">";
}

// Without a GUI module the text stays empty, so the caller's line merely lacks the word.
std::u16string quest_label(const char16_t* name) {
    std::u16string text;
    if (const gui_module_c* module = gui_module_c::instance()) module->resolve_text(text, name);
    return text;
}

void register_quest_container(std::uint32_t quest_id) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The creating reference is released after the registry has its own, which leaves the registry
    // as the remaining holder. Releasing before the registration could destroy the object too
    // early.
    auto* info = new quest_info_c(quest_id);  // the registry takes its own reference
    ui->register_info_container("qst", info);
    info->release();
}

// Holds the journal; the row click selects its quest.
class quest_select_listener_c final : public gui_listener_c {
public:
    // Keeps the quest's id rather than its index, because entries_ may be rebuilt in another order
    // while the row is on screen. The form is reached through a hook that is tested at each click.
    quest_select_listener_c(game_form_quest_c& form, std::uint32_t quest_id) : form_(&form), quest_id_(quest_id) {}
    bool answer() override {
        // select_quest only marks the list as due. The row buttons are deleted later from tick(),
        // so the button that is calling here is not destroyed in the middle of its own click.
        if (auto* form = form_.get<game_form_quest_c>()) form->select_quest(quest_id_);
        return false;
    }

private:
    servlib::hook_s form_;
    std::uint32_t quest_id_;
};

game_form_c* make_quest(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description) {
    return new game_form_quest_c(processor, name, kind, param, description);
}

// Empty when there is no pool. Null slots are dropped here because journal_entries reads through
// each pointer without a test.
std::vector<const quest_c*> running_quests() {
    std::vector<const quest_c*> out;
    if (quest_pool_c* pool = running_quest_pool())
        for (std::size_t i = 0; i < pool->count(); ++i)
            if (const quest_c* quest = pool->at(i)) out.push_back(quest);
    return out;
}

}  // namespace

// Walks the pool once per group, so pool order survives inside a group. Take running side quest A,
// completed storyline B with etm 5, failed side quest C with etm 9 and running storyline D: the
// result is D, A, and with the history C, B. Other code relies on running quests coming first:
// select_quest tests only the front entry, and hiding the history just cuts off the tail.
std::vector<quest_entry> journal_entries(const std::vector<const quest_c*>& pool, bool history) {
    std::vector<const quest_c*> listed;
    auto take = [&](bool finished, bool storyline) {
        for (const quest_c* quest : pool) {
            if ((quest->flags & quest_c::kListed) == 0 || quest->sta == quest_c::kClosed) continue;
            // Both sides are booleans, so the comparison skips a quest whose finished state
            // differs from the wanted one. Completed and failed count alike as finished.
            if ((quest->sta != quest_c::kActive) != finished) continue;
            if (((quest->flags & quest_c::kStoredBit2) != 0) != storyline) continue;
            listed.push_back(quest);
        }
    };
    take(false, true);
    take(false, false);
    if (history) {
        // Marks where the finished quests begin, so that the sort below leaves the running ones in
        // their place.
        const std::size_t running = listed.size();
        take(true, true);
        take(true, false);
        // Has to be a stable sort: the storyline quests were taken first, and only a stable sort
        // keeps them ahead of others with the same etm.
        std::stable_sort(listed.begin() + static_cast<std::ptrdiff_t>(running), listed.end(),
                         [](const quest_c* a, const quest_c* b) { return a->etm > b->etm; });
    }
    // Names, tasks and stage labels are copied as strings, so drawing later does not touch the
    // quest objects again.
    std::vector<quest_entry> entries;
    for (const quest_c* quest : listed) {
        quest_entry entry;
        entry.quest_id = quest->uid;
        entry.name = quest_wide(quest->name);
        entry.task = quest_wide(quest->task);
        entry.state = quest->sta;
        entry.contract = quest->tkact != 0;
        entry.storyline = (quest->flags & quest_c::kStoredBit2) != 0;
        for (const quest_stage_s& stage : quest->stages)
            entry.stages.push_back({stage.state, stage.uid, quest_wide(stage.label)});
        entries.push_back(std::move(entry));
    }
    return entries;
}

game_form_quest_c::game_form_quest_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                     const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    UI_Game_c* ui = game_ui();
    if (ui != nullptr) {
        ui->show_journal_notice(false);
        ui->set_pause_flags(kPause, true);
    }
    if (frame == nullptr) quest_bad_conversion(__LINE__);
    // Must precede open_content(), which reads the history bit when it collects the entries. The
    // stored value means "hidden", hence the negation; without a UI the history is shown. The bars
    // do not exist yet, so set_history skips its scrolling part.
    set_history(ui == nullptr || !ui->stat_get_bool("qhs"));
    open_content();
}

// The rows are deleted through the frame while it still exists, as the base class is destroyed
// only after this body. The pause bit set by the constructor is cleared here, whichever way the
// journal was closed.
game_form_quest_c::~game_form_quest_c() {
    if (frame != nullptr) {
        clear_rows();
        frame->refresh_object_order();
    }
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, false);
}

// The order matters: setup() resets the selection and makes the bars, the entries must exist
// before an id can be looked up, and the drawing needs both. The tracked quest is read as the
// argument before select_quest resets it to 0. The forced refresh scrolls a selection beyond the
// first six rows into view.
void game_form_quest_c::open_content() {
    setup();
    rebuild_entries();
    select_quest(game_ui() != nullptr ? game_ui()->tracked_quest : 0);
    refresh_list(true);
}

void game_form_quest_c::create_frame(const char* layout) {
    // The row pointers belong to the present frame, so they are deleted and forgotten before the
    // base class builds the next one. Afterwards the content is opened anew, with the tracked
    // quest deciding the selection.
    clear_rows();
    game_form_generic_c::create_frame(layout);
    if (frame == nullptr) quest_bad_conversion(__LINE__);
    open_content();
}

void game_form_quest_c::setup() {
    // Asks for the controls up front, so a layout that lacks one shows it when the journal opens
    // and not at a later redraw or click.
    for (const char* required : {"quests_rect", "quest_sc_bg", "quest_sc_up", "quest_sc_down", "task_sc_bg",
                                 "task_sc_up", "task_sc_down", "stages_view", "hit_history_on_off", "history_on",
                                 "history_off", "b_ok"})
        front_screen::require_control(frame, required);
    static const char* const kScrollPieces[8] = {
        "quests_scroll_center2_normal.png",       "quests_scroll_center2_onmouse.png",
        "quests_scroll_center2_lines_normal.png", "quests_scroll_center2_lines_onmouse.png",
        "quests_scroll_top_normal.png",           "quests_scroll_top_onmouse.png",
        "quests_scroll_bottom_normal.png",        "quests_scroll_bottom_onmouse.png"};
    const gui_frameobject_c& list_track = front_screen::require_control(frame, "quest_sc_bg");
    // Range and visible count both start at six, which means nothing to scroll; refresh_list puts
    // in the real count. The bar takes the place and size of the track control.
    quests_bar_ = gui_slider_vertical_c::create(frame, list_track.x, list_track.y, list_track.w, list_track.h,
                                                kRowsShown, kRowsShown, kRowsShown, "", kScrollPieces);
    // frame_event recognises the bar's changes by this name, so the two must be changed together.
    // The same holds for "stages_slider" below.
    if (quests_bar_ != nullptr) quests_bar_->set_name("quests_slider");
    const gui_frameobject_c& stages_track = front_screen::require_control(frame, "task_sc_bg");
    // The track height is only a starting range. Once a quest's stages are laid out, build_stages
    // replaces it with a range that ends at 100, which tick() reads as a percentage.
    const auto h = static_cast<std::int32_t>(stages_track.h);
    stages_bar_ = gui_slider_vertical_c::create(frame, stages_track.x, stages_track.y, stages_track.w, stages_track.h,
                                                h, h, h, "", kScrollPieces);
    if (stages_bar_ != nullptr) stages_bar_->set_name("stages_slider");
    stages_view_ = dynamic_cast<gui_multitext_c*>(&front_screen::require_control(frame, "stages_view"));
    if (stages_view_ == nullptr) quest_bad_conversion(__LINE__);
    // Stage texts may carry a side section ("mtc" begin and end) that the
    // pane lays in a narrow left column beside the rest.
    stages_view_->set_side_column_mode(true);
    stages_view_->clear();
    // Makes the first tick show the right history button and bring the pane to the bar's position.
    state_ |= kHistoryButtons | kListScrolled | kStagesScrolled;
    selected_ = -1;
}

void game_form_quest_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c& object = front_screen::require_control(frame, control);
    enable ? object.enable() : object.disable();
}

// ---- entries and selection -------------------------------------------------------------------------

void game_form_quest_c::rebuild_entries() { entries_ = journal_entries(running_quests(), (state_ & kHistoryShown) != 0); }

// Sets the selection and tracked quest from scratch, then looks for the id. A running match
// becomes tracked, while a finished match is selected with tracking left at 0. An unknown id, 0
// included when no entry has it, falls back to the first running quest. Nothing is drawn here; the
// due bits leave that to tick() or to a refresh that follows.
void game_form_quest_c::select_quest(std::uint32_t quest_id) {
    UI_Game_c* ui = game_ui();
    selected_ = -1;
    if (ui != nullptr) ui->set_tracked_quest(0);
    state_ |= kListDue;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].quest_id != quest_id) continue;
        selected_ = static_cast<std::int32_t>(i);
        state_ |= kStagesDue;
        if (entries_[i].state == quest_c::kActive && ui != nullptr) ui->set_tracked_quest(quest_id);
        return;
    }
    // Running quests come first, so a front entry that is not running means there is none at all,
    // and the selection stays at -1.
    if (!entries_.empty() && entries_.front().state == quest_c::kActive) {
        selected_ = 0;
        if (ui != nullptr) ui->set_tracked_quest(entries_.front().quest_id);
        state_ |= kStagesDue;
    }
}

// Stops at both ends without wrapping, and a refused step sets no bits. With nothing selected
// (-1), a step down gives 0, while a step up gives -2 and is refused.
void game_form_quest_c::step_selection(std::int32_t direction) {
    const std::int32_t next = selected_ + direction;
    if (next < 0 || next >= static_cast<std::int32_t>(entries_.size())) return;
    selected_ = next;
    // A finished quest is only looked at: the tracked quest stays.
    const quest_entry& entry = entries_[static_cast<std::size_t>(next)];
    if (entry.state == quest_c::kActive)
        if (UI_Game_c* ui = game_ui()) ui->set_tracked_quest(entry.quest_id);
    // kIntoView asks the next refresh to scroll just far enough to show the new row. A mouse click
    // does not need it, as the clicked row is already visible.
    state_ |= kListDue | kStagesDue | kIntoView;
}

// Only flips the bit, saves it and rewinds the list. entries_ still holds the old choice
// afterwards, so a caller has to rebuild and refresh, as switch_history and the constructor do.
void game_form_quest_c::set_history(bool on) {
    if (UI_Game_c* ui = game_ui()) ui->stat_set("qhs", on ? 0 : 1);
    state_ |= kHistoryButtons | kStagesDue;
    state_ = on ? state_ | kHistoryShown : state_ & ~kHistoryShown;
    if (quests_bar_ != nullptr) {
        quests_bar_->scroll_to_top();
        quests_bar_->set_range(kRowsShown, static_cast<std::int32_t>(entries_.size()));
        quests_bar_->set_visible_count(kRowsShown);
    }
}

// ---- the list --------------------------------------------------------------------------------------

void game_form_quest_c::clear_rows() {
    // The frame destroys the objects, so the list must be emptied with them or the next call would
    // delete them twice. With an empty list the frame is not touched, which lets create_frame call
    // this first.
    for (FrameObject_c* object : row_objects_) frame->delete_object(object);
    row_objects_.clear();
}

void game_form_quest_c::show_controls(std::initializer_list<const char*> names, gui_frameobject_c* bar, bool show) {
    for (const char* name : names) {
        gui_frameobject_c& control = front_screen::require_control(frame, name);
        show ? control.show() : control.hide();
    }
    if (bar != nullptr) show ? bar->show() : bar->hide();
}

// Redraws from entries_ without rebuilding it: old rows go, a selection that fell off the end is
// repaired, the first row is chosen, then rows and stages are built. A true argument puts a
// selection beyond the sixth row at the bottom of the window even if it was visible already.
void game_form_quest_c::refresh_list(bool force_into_view) {
    clear_rows();
    frame->refresh_object_order();
    const auto count = static_cast<std::int32_t>(entries_.size());
    const bool bar = count > kRowsShown;
    show_controls({"quest_sc_up", "quest_sc_down", "quest_sc_bg"}, quests_bar_, bar);
    // Happens when the history is hidden while a finished quest is selected, as its index lies
    // past the remaining running ones. Selecting again also marks the stages as due, so
    // build_stages below fills the pane in this same call.
    if (selected_ >= count) {
        stages_view_->clear();
        if (count > 0)
            select_quest(entries_.front().quest_id);
        else
            selected_ = -1;
    }
    const gui_frameobject_c& rect = front_screen::require_control(frame, "quests_rect");
    const float x = std::trunc(rect.x), y = std::trunc(rect.y);
    if (quests_bar_ != nullptr) {
        quests_bar_->set_range(kRowsShown, count);
        quests_bar_->set_visible_count(kRowsShown);
    }
    first_row_ = 0;
    if (bar && quests_bar_ != nullptr) {
        const std::int32_t span = count - kRowsShown;
        // The bar's position, from 0 to 1, picks the first row. With 10 quests the span is 4, so a
        // position of 0.5 gives row 2 and shows entries 2 to 7.
        first_row_ = static_cast<std::int32_t>(std::lround(static_cast<float>(span) * quests_bar_->position()));
        bool moved = false;
        if (force_into_view && selected_ >= kRowsShown) {
            first_row_ = selected_ - (kRowsShown - 1);
            moved = true;
        } else if ((state_ & kIntoView) != 0 && selected_ >= 0) {
            // Moves as little as possible: a selection below the window becomes its last row, one
            // above becomes its first. With the window at 0 to 5, stepping to 6 gives first row 1.
            if (selected_ > first_row_ + kRowsShown - 1) {
                first_row_ = selected_ - (kRowsShown - 1);
                moved = true;
            }
            if (selected_ < first_row_) {
                first_row_ = selected_;
                moved = true;
            }
        }
        first_row_ = std::clamp(first_row_, 0, span);
        // Writes the row back to the bar, since the next refresh derives the row from the bar
        // again: row 3 of span 4 is stored as 0.75, which rounds back to 3. The span is at least 1
        // here because the bar is used only for more than six entries.
        if (moved) quests_bar_->set_position_fraction(std::clamp(static_cast<float>(first_row_) / span, 0.0f, 1.0f));
    }
    const float bar_width = front_screen::require_control(frame, "quest_sc_bg").w;
    for (std::int32_t i = first_row_, row = 0; i < count && row < kRowsShown; ++i, ++row)
        build_row(entries_[static_cast<std::size_t>(i)], x, y + kRowPitch * static_cast<float>(row), bar, rect.w,
                  bar_width);
    // Comes before the overflow test below, which needs the new text to be laid out in the pane.
    build_stages();
    state_ &= ~kIntoView;
    show_controls({"task_sc_up", "task_sc_down", "task_sc_bg"}, stages_bar_, stages_view_->is_overflowing());
}

void game_form_quest_c::build_row(const quest_entry& entry, float x, float y, bool bar_shown, float width,
                                  float bar_width) {
    register_quest_container(entry.quest_id);
    // Without a bar the row also takes the space the bar would have covered.
    const float row_width = bar_shown ? width : width + bar_width;
    gui_button_states_desc_s desc;
    desc.frame = frame;
    desc.x = x;
    desc.y = y;
    desc.w = row_width;
    desc.h = kQuestRowHeight;
    desc.focused = desc.pressed = desc.disabled = "quests_text_selection.png";
    desc.extra = std::make_unique<quest_select_listener_c>(*this, entry.quest_id);
    gui_button_c* button = gui_button_c::create(desc, true);
    if (button == nullptr) quest_bad_conversion(__LINE__);
    button->set_name("quest_row");
    // The selected row is drawn through the disabled state, whose picture is the same highlight as
    // for focus and press.
    if (selected_ >= 0 && entries_[static_cast<std::size_t>(selected_)].quest_id == entry.quest_id) button->disable();
    row_objects_.push_back(button);

    std::u16string text;
    const char* icon = nullptr;
    // Storyline wins over contract when a quest is both.
    auto pick = [&](const char* storyline, const char* contract, const char* usual) {
        return entry.storyline ? storyline : entry.contract ? contract : usual;
    };
    if (entry.state == quest_c::kActive) {
        text = quest_template(u"quest_run", entry.name);
        icon = pick("quests_icon_storyline_current.png", "quests_icon_contract_current.png",
                    "quests_icon_usual_current.png");
    } else if (entry.state == quest_c::kCompleted) {
        text = quest_template(u"quest_success", entry.name) + u" " + quest_label(u"quests_done");
        icon = pick("quests_icon_storyline_completed.png", "quests_icon_contract_comleted.png",
                    "quests_icon_usual_comleted.png");
    } else if (entry.state == quest_c::kFailed) {
        text = quest_template(u"quest_fail", entry.name) + u" " + quest_label(u"quests_fail");
        icon = pick("quests_icon_storyline_fail.png", "quests_icon_contract_fail.png", "quests_icon_usual_fail.png");
    }
    // A state outside the three known ones leaves the row as a bare button, without icon or text.
    if (icon == nullptr) return;
    float icon_width = 0.0f;
    if (gui_picture_c* picture = gui_picture_c::create(frame, icon, x + 10.0f, y, true, nullptr)) {
        icon_width = picture->w;
        // The height is known only once the picture exists, so it is centred in a second step. A
        // 16 unit icon in a 22 unit row moves down by 3.
        picture->set_position(x + 10.0f, y + std::trunc((kQuestRowHeight - picture->h) * 0.5f));
        picture->gui_flags |= GUI_FRIGID;
        row_objects_.push_back(picture);
    }
    draw_text_s request;
    request.frame = frame;
    request.text = text;
    request.width = std::max(static_cast<std::int32_t>(row_width - icon_width - 2.0f), 1);
    request.x = x + icon_width + 20.0f;
    request.y = y;
    std::int32_t drawn = 0;
    if (gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, true, &drawn)) {
        picture->set_position(picture->x, y + std::trunc((kQuestRowHeight - picture->h) * 0.5f));
        picture->gui_flags |= GUI_FRIGID;
        row_objects_.push_back(picture);
    }
}

// Runs at each refresh but works only when the stages are due. Scrolling the quest list therefore
// neither lays the text out again nor rewinds the pane.
void game_form_quest_c::build_stages() {
    if ((state_ & kStagesDue) == 0) return;
    state_ &= ~kStagesDue;
    stages_view_->clear();
    stage_pieces_.clear();
    if (stages_bar_ != nullptr) stages_bar_->scroll_to_top();
    // Tested after the clearing, so that without a selection the pane ends up empty.
    if (selected_ < 0 || selected_ >= static_cast<std::int32_t>(entries_.size())) return;
    const quest_entry& entry = entries_[static_cast<std::size_t>(selected_)];
    // Each row has registered its own quest by now, so the selected one is registered again to be
    // the latest before its text is set.
    register_quest_container(entry.quest_id);
    param = "quest_" + std::to_string(entry.quest_id);
    stage_pieces_.push_back(journal_label_tag(u"current_stage"));
    // Groups the stages as done, failed, running and keeps the quest's order within a group.
    // Running A, done B, failed C, done D come out as B, D, C, A. Stages in another state are left
    // out.
    for (const auto& [state, name] : {std::pair<std::int32_t, const char16_t*>{3, u"qstage_done"},
                                      {2, u"qstage_fail"}, {1, u"qstage_run"}})
        for (const stage_entry& stage : entry.stages)
            if (stage.state == state) stage_pieces_.push_back(quest_template(name, stage.text));
    stage_pieces_.push_back(u" ");
    stage_pieces_.push_back(journal_label_tag(u"stages_underline"));
    const std::u16string task = quest_template(u"task", entry.task);
    // A contract joins heading, picture tag and task into one piece, while other quests hand over
    // heading and task separately.
    if (entry.contract) {
        stage_pieces_.push_back(journal_label_tag(u"main_task") + u"<qst=tka_pic_ext><br>" + task);
    } else {
        stage_pieces_.push_back(journal_label_tag(u"main_task"));
        stage_pieces_.push_back(task);
    }
    for (const std::u16string& piece : stage_pieces_) stages_view_->set_text(piece, false);
    if (stages_bar_ != nullptr) {
        const float view = stages_view_->view() != nullptr ? stages_view_->view()->h : 0.0f;
        const std::int32_t low = chat_scroll_low_index(static_cast<float>(stages_view_->content_height()), view);
        stages_bar_->set_range(low, 100);
        stages_bar_->set_visible_count(low);
    }
}

// ---- per frame, keys, events ----------------------------------------------------------------------

void game_form_quest_c::tick() {
    // The wheel movement is taken and zeroed on each tick, so turns made while an arrow is held or
    // the pointer is elsewhere are dropped and do not act later.
    const std::int32_t wheel = wheel_delta_;
    wheel_delta_ = 0;
    if ((state_ & (kUpHeld | kDownHeld)) != 0) {
        key_timer_ -= g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
        // A fresh press steps at once, the next step follows after 0.4 seconds, and further ones
        // 0.04 seconds apart, with at most one step per tick. Up wins when both arrows are held.
        if (key_timer_ <= 0.0f || (state_ & kStepNow) != 0) {
            step_selection((state_ & kUpHeld) != 0 ? -1 : 1);
            if ((state_ & kStepNow) != 0) {
                state_ &= ~kStepNow;
                key_timer_ = 0.4f;
            } else {
                key_timer_ = 0.04f;
            }
        }
    } else if ((placement_flags & kPointerOver) != 0 && wheel != 0) {
        // One step per tick however far the wheel turned; a negative turn moves down the list.
        step_selection(wheel < 0 ? 1 : -1);
    }
    if ((state_ & kHistoryButtons) != 0) {
        state_ &= ~kHistoryButtons;
        const bool shown = (state_ & kHistoryShown) != 0;
        gui_frameobject_c& on = front_screen::require_control(frame, "history_on");
        gui_frameobject_c& off = front_screen::require_control(frame, "history_off");
        shown ? on.show() : on.hide();
        shown ? off.hide() : off.show();
    }
    state_ &= ~kListScrolled;
    if ((state_ & kStagesScrolled) != 0) {
        state_ &= ~kStagesScrolled;
        if (selected_ >= 0 && stages_bar_ != nullptr)
            stages_view_->set_scroll_percent(static_cast<float>(stages_bar_->get_value()));
    }
    if ((state_ & kListDue) != 0) {
        // Cleared before the refresh, because a repaired selection in refresh_list sets the bit
        // again and that request must survive until the next tick.
        state_ &= ~kListDue;
        rebuild_entries();
        refresh_list(false);
    }
}

bool game_form_quest_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (virtual_key == kKeyWheel) {
        // For the wheel, the scan code parameter carries the amount turned. Amounts add up until
        // tick() takes them.
        wheel_delta_ += scan_code;
        return true;
    }
    if (down && (scan_code == kScanEscape || scan_code == kScanQ) && !modifier_held()) {
        close_self();
        return true;
    }
    if (virtual_key == kKeyUp || virtual_key == kKeyDown) {
        const std::uint32_t held = virtual_key == kKeyUp ? kUpHeld : kDownHeld;
        state_ = down ? state_ | kStepNow | held : state_ & ~held;
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_quest_c::frame_event(control_events_e event, const char* control) {
    const std::string_view name = control != nullptr ? control : "";
    // A quick second press arrives as a double click, so both count and rapid clicks on an arrow
    // are not lost.
    const bool press = event == GUI_EVENT_LEFT_DOWN || event == GUI_EVENT_DOUBLE_CLICK;
    if (press && (name == "quest_sc_up" || name == "quest_sc_down")) {
        if (quests_bar_ != nullptr) quests_bar_->step(name == "quest_sc_up");
        state_ |= kListScrolled;
        return true;
    }
    if (press && (name == "task_sc_up" || name == "task_sc_down")) {
        if (stages_bar_ != nullptr) stages_bar_->step(name == "task_sc_up");
        state_ |= kStagesScrolled;
        return true;
    }
    // set_history changes only the bit, so the entries are collected again before they are drawn.
    auto switch_history = [&](bool on) {
        set_history(on);
        rebuild_entries();
        refresh_list(false);
        return true;
    };
    if (press && name == "hit_history_on_off") return switch_history((state_ & kHistoryShown) == 0);
    if (event == GUI_EVENT_VALUE_CHANGED && name == "quests_slider") {
        rebuild_entries();
        refresh_list(false);
        state_ |= kListScrolled;
        return true;
    }
    if (event == GUI_EVENT_VALUE_CHANGED && name == "stages_slider") {
        state_ |= kStagesScrolled;
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "b_ok") {
        query_close(close_ok);  // closes the journal when allowed
        return true;
    }
    // The buttons show the present state, so clicking "history_on" turns the history off and the
    // other way round.
    if (event == GUI_EVENT_CLICK && name == "history_on") return switch_history(false);
    if (event == GUI_EVENT_CLICK && name == "history_off") return switch_history(true);
    return process_event(event, control);
}

void register_quest_form() { game_form_registry::set_factory("quests_journal", &make_quest); }
