// The hero window's skills page: one of three pages of the hero's skill
// tree drawn by a redraw posted to the core's next timer tick, a slot button
// per skill (enabled while its next level can be learned), the arrows of its
// dependencies, its caption and level, and the learning of a level by a
// click on the slot.
#include "game/ui/forms/form_hero_window.h"

#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/gui_listener.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"

#include <cmath>
#include <memory>
#include <string>

// ---- the page's arithmetic ------------------------------------------------------------------

namespace hero_skills_page {

// Column difference is tested before rows, so a dependency in another column gets a side arrow
// however many rows lie between. In the same column the row gap chooses: a skill in row 2
// depending on row 0 has gap 2 and takes the long arrow at y - 154, while gap 1 takes the short
// one at y - 47. A dependency in the same row or further down returns false and leaves picture, ax
// and ay untouched.
bool arrow_for(std::int32_t x, std::int32_t y, std::int32_t column, std::int32_t dependency_column, std::int32_t row,
               std::int32_t dependency_row, const char*& picture, std::int32_t& ax, std::int32_t& ay) {
    if (dependency_column > column) {
        picture = "hero_skills_arrow4.png";
        ax = x + 44;
        ay = y - 46;
    } else if (dependency_column < column) {
        picture = "hero_skills_arrow3.png";
        ax = x - 48;
        ay = y - 46;
    } else if (row - dependency_row > 1) {
        picture = "hero_skills_arrow2.png";
        ax = x + 14;
        ay = y - 154;
    } else if (row - dependency_row == 1) {
        picture = "hero_skills_arrow1.png";
        ax = x + 14;
        ay = y - 47;
    } else {
        return false;
    }
    return true;
}

// Centres the text on its background, which starts at x - 10, y + 62. For x 100, y 200, a text of
// 60 by 20 and a background 80 wide, tx is 90 + 10 = 100 and the tall form puts the text at 262 +
// 5 = 267. A height of exactly 15 still counts as a single line and is not centred vertically.
caption_layout_s caption_layout(float x, float y, float text_w, float text_h, float background_w) {
    const float bx = x - 10.0f;
    const float by = y + 62.0f;
    const float tx = bx + (background_w - text_w) * 0.5f;
    if (text_h > 15.0f) return {"hero_skills_wordsbg2.png", true, tx, by + (30.0f - text_h) * 0.5f};
    return {"hero_skills_wordsbg1.png", false, tx, y + 62.0f};
}

// Adds or strips the "_av" ending so that it matches learnable: "red" becomes "red_av" and back
// again. A label already in the wanted state is returned unchanged, so repeated redraws never
// stack endings. The size test must come first, because size() - 3 would wrap around for shorter
// labels.
std::u16string tab_hint_label(const std::u16string& label, bool learnable) {
    const bool marked = label.size() >= 3 && label.compare(label.size() - 3, 3, u"_av") == 0;
    if (marked && !learnable) return label.substr(0, label.size() - 3);
    if (!marked && learnable) return label + u"_av";
    return label;
}

// The level is the number already learned and also the index of the next level's record, so level
// 2 asks for the third record and 5 has nothing left to learn. The runes are in the order might,
// mind, magic, the same as the record's costs that learn_skill deducts. Holding exactly the cost
// is enough.
bool can_learn_skill_level(const skill_c& skill, const skill_view_c& entries, std::int32_t level,
                           const std::int32_t (&runes)[3]) {
    if (level < 0 || level >= 5) return false;
    if (!entries.can_learn(skill, level)) return false;
    // The cast is sound only because negative levels were turned away above; -1 would otherwise
    // become a huge unsigned index.
    if (static_cast<std::uint32_t>(level) >= skill.level_count()) return false;
    const skill_level_c* record = skill.level(level);
    if (record == nullptr) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (static_cast<std::int64_t>(runes[i]) < static_cast<std::int64_t>(record->runes[i])) return false;
    return true;
}

}  // namespace hero_skills_page

// The redraw waiting for the core's next timer tick: it remembers the page
// in "hsheet" when asked for, holds the window by hook (a window closed
// before the tick is left alone) and frees itself when it ran or was dropped.
class game_form_hero_window_delayed_c final : public servlib::timer_subscriber_c {
public:
    explicit game_form_hero_window_delayed_c(game_form_hero_window_c* form) { form_.set_target(form); }
    ~game_form_hero_window_delayed_c() override {
        auto* form = form_.get<game_form_hero_window_c>();
        // Compares before clearing, because on_timer has already let go of this object and the
        // window may have posted a newer redraw meanwhile; that newer pointer must survive.
        if (form != nullptr && form->pending_redraw_ == this) form->pending_redraw_ = nullptr;
    }
    void set_page(std::int32_t page_in) {
        page = page_in;
        // The page is stored one higher than its index, so a stored 0 stays distinct from page 0;
        // current_redraw_page subtracts the 1 again.
        if (UI_Game_c* ui = game_ui()) ui->stat_set("hsheet", page + 1);
    }
    void set_level_up_effect(std::int32_t x, std::int32_t y) {
        show_level_up_effect = true;
        effect_x = x;
        effect_y = y;
    }
    void on_timer(std::uint32_t) override {
        // Takes ownership of itself first, so both the early return and the normal end free the
        // object.
        std::unique_ptr<game_form_hero_window_delayed_c> self(this);
        auto* form = form_.get<game_form_hero_window_c>();
        if (form == nullptr) return;
        // Cleared before drawing, so that a redraw requested while this one runs gets a new object
        // instead of writing into one about to be freed.
        form->pending_redraw_ = nullptr;
        form->redraw_page(page, show_level_up_effect, effect_x, effect_y);
    }
    // The destructor also takes the pointer out of the window, so a dropped redraw does not block
    // later requests.
    void on_timer_removed() override { delete this; }

private:
    servlib::hook_s form_;
    std::int32_t page = 0;
    std::int32_t effect_x = 0, effect_y = 0;
    bool show_level_up_effect = false;
};

namespace form_hero_skills_impl {

// Indexed by page number, which is also the group of the skills shown on that page.
constexpr const char* skp_kTabs[3] = {"hero_skills_red_sheet", "hero_skills_green_sheet", "hero_skills_blue_sheet"};
// Must agree with the bound in can_learn_skill_level: levels 0 to 4 can still rise, 5 is complete.
constexpr std::int32_t skp_kMaxLevel = 5;
// What one shown skill makes at most (slot, arrows of a few dependencies,
// caption background, caption, level text): the list is sized for a page
// up front and grows past it.
constexpr std::size_t skp_kTrackedReserve = 128;

// Null while there is no core or no session, so callers have to test the result before changing
// the hero.
logic_unit_c* skp_hero_unit() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

std::u16string skp_wide(const std::string& text) { return ui_shell::widen(text.c_str()); }

// A slot button's click: learns the entry's next level.
class level_up_listener_c final : public gui_listener_c {
public:
    // Keeps the index of the entry in the full skill list, not its place on the page, and the
    // slot's corner, which later positions the level-up effect. The window is held by hook, so a
    // click that outlives it does nothing.
    level_up_listener_c(game_form_hero_window_c* form_in, std::int32_t page_in, std::size_t entry_in, std::int32_t x,
                        std::int32_t y)
        : page(page_in), entry(entry_in), cell_x(x), cell_y(y) {
        form.set_target(form_in);
    }
    bool answer() override {
        if (auto* window = form.get<game_form_hero_window_c>()) window->learn_skill(page, entry, cell_x, cell_y);
        return false;
    }

private:
    servlib::hook_s form;
    std::int32_t page;
    std::size_t entry;
    std::int32_t cell_x, cell_y;
};

}  // namespace form_hero_skills_impl

using namespace form_hero_skills_impl;

// Requests made before the tick merge into one object: the last page wins, and a level-up effect
// set by an earlier request stays, since set_page does not touch it. The request counter rises
// even when nothing can be posted.
void game_form_hero_window_c::post_page_redraw(std::int32_t page) {
    ++posted_redraws_;
    // Without the core's queue nothing would run or free it.
    if (g_core == nullptr) return;
    if (pending_redraw_ == nullptr) {
        auto redraw = std::make_unique<game_form_hero_window_delayed_c>(this);
        pending_redraw_ = redraw.get();
        // From here the queued object frees itself; pending_redraw_ only observes it and is reset
        // by the object's own code.
        g_core->post_deferred(redraw.release());
    }
    pending_redraw_->set_page(page);
}

// Gives the remembered page, or the hero's class as the page when none is stored: a stored 3 gives
// page 2, while a stored 0 gives -1 and falls back. Without a UI the answer is page 1.
std::int32_t game_form_hero_window_c::current_redraw_page() const {
    const UI_Game_c* ui = game_ui();
    if (ui == nullptr) return 1;
    const std::int32_t page = const_cast<UI_Game_c*>(ui)->stat_get("hsheet") - 1;
    return page >= 0 ? page : ui->start_params.hero_class;
}

// ---- tracked objects -------------------------------------------------------------------------

void game_form_hero_window_c::track(gui_frameobject_c* object) {
    // Null is accepted so that callers can pass the result of a create call straight in.
    if (object == nullptr) return;
    if (tracked_objects.capacity() == 0) tracked_objects.reserve(skp_kTrackedReserve);
    tracked_objects.emplace_back();
    tracked_objects.back().set_target(object);
}

// Counts only objects that still exist; hooks whose object has gone stay in the list until the
// next redraw empties it.
std::size_t game_form_hero_window_c::tracked_count() const {
    std::size_t n = 0;
    for (const servlib::hook_s& hook : tracked_objects)
        if (hook.target != nullptr) ++n;
    return n;
}

void game_form_hero_window_c::delete_tracked_objects() {
    for (servlib::hook_s& hook : tracked_objects) {
        // The pointer is read and the hook cleared before the frame removes the object, so the
        // hook no longer refers to it during removal. Objects that vanished on their own are
        // skipped.
        auto* object = hook.get<gui_frameobject_c>();
        hook.clear();
        if (object == nullptr) continue;
        if (frame != nullptr) frame->remove_object(object);
    }
    tracked_objects.clear();
}

// ---- the redraw ------------------------------------------------------------------------------

void game_form_hero_window_c::redraw_page(std::int32_t page, bool level_up_effect, std::int32_t effect_x,
                                          std::int32_t effect_y) {
    // The old page goes first, even when there is no frame, so the list never mixes objects of two
    // redraws.
    delete_tracked_objects();
    if (frame == nullptr) return;
    drawn_page_ = page;
    gui_frameobject_c* background = find_control("hero_skills_red_bg");
    if (background == nullptr) return;
    // The origin of the skill grid, inset from the background picture: a background at x 100.4
    // rounds to 100 and gives 144. All slots, arrows and captions are placed from this point.
    const auto base_x = static_cast<std::int32_t>(std::lround(background->x)) + 44;
    const auto base_y = static_cast<std::int32_t>(std::lround(background->y)) + 45;

    // The table is created once and kept, while the view on it is rebuilt for every redraw from
    // the hero as it is now. The slot buttons made below carry indices into this new view.
    if (!skill_table_) skill_table_ = std::make_unique<skills_ref_s>();
    skill_entries_ = std::make_unique<skill_view_c>(skill_table_->table(), skp_hero_unit());
    std::array<std::int32_t, 3> rune_counts{};
    read_runes(rune_counts);
    const std::int32_t runes[3] = {rune_counts[0], rune_counts[1], rune_counts[2]};

    draw_skills(page, base_x, base_y, runes);
    const auto& entries = skill_entries_->entries();

    if (level_up_effect)
        if (const servlib::block_par_c* block = game_config().config_table().get_block(u"level_up_effect")) {
            // The 100 by 100 animation is centred on the 61 by 62 slot: for a slot at x 200 it
            // spans 180 to 280, with its middle at 230 against the slot's 230.5. It is tracked
            // like the rest, so the next redraw removes it.
            auto* animation = new gui_animation_c(block, static_cast<float>(effect_x - 20),
                                                  static_cast<float>(effect_y - 20), frame);
            animation->set_position(static_cast<float>(effect_x - 20), static_cast<float>(effect_y - 20));
            animation->size_to(100.0f, 100.0f);
            animation->current = 0;
            animation->anim_flags |= gui_animation_c::ANIM_PLAYING;
            animation->set_name("level_up_effect");
            frame->add_object(animation, true);
            track(animation);
        }

    // What the redraw made goes over the layout's own controls.
    for (servlib::hook_s& hook : tracked_objects)
        if (auto* object = hook.get<gui_frameobject_c>()) {
            // Detaching and adding again follows the order of tracking, so the order in which the
            // draw methods call track decides how these objects are arranged among themselves.
            frame->detach_object(object);
            frame->add_object(object, true);
        }
    frame->refresh_object_order();
    // The objects under the pointer have just been replaced, so the hover state is worked out
    // afresh.
    hover();

    for (std::int32_t p = 0; p < 3; ++p) {
        const std::string name = "effect_skill_page_" + std::to_string(p);
        // These tab effects are not in the tracked list and have to be found by name. The search
        // repeats because several may share a name, and detaching before deleting keeps the next
        // search from finding a freed object.
        while (FrameObject_c* old = frame->find_object(name.c_str())) {
            frame->detach_object(old);
            delete old;
        }
    }

    bool learnable[3] = {false, false, false};
    for (const skill_view_c::entry_s& entry : entries) {
        const std::int32_t p = entry.skill->group;
        // A negative level marks an entry that is not shown. The group is range-checked before it
        // indexes learnable, and a page already known to be learnable needs no further test.
        if (entry.level < 0 || p < 0 || p > 2 || learnable[p]) continue;
        learnable[p] = hero_skills_page::can_learn_skill_level(*entry.skill, *skill_entries_, entry.level, runes);
    }
    for (std::int32_t p = 0; p < 3; ++p) {
        gui_frameobject_c* tab = find_control(skp_kTabs[p]);
        if (tab == nullptr) continue;
        // Only the tabs of the other pages get the effect; the hint below is updated for the drawn
        // page's tab as well.
        if (p != page && learnable[p]) {
            const std::string name = "effect_skill_page_" + std::to_string(p);
            form_effects(*this).add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
                frame, std::trunc(tab->x + tab->w * 0.5f), std::trunc(tab->y + tab->h * 0.5f), skp_wide(name), nullptr));
        }
        const std::u16string hint = tab->hint();
        constexpr std::u16string_view open = u"<label=";
        // Only a button whose hint is exactly one label tag is rewritten. The opening is 7
        // characters, so "<label=tab>" with 11 yields 11 - 7 - 1 = 3 characters, "tab", and turns
        // into "<label=tab_av>" when that page has something to learn.
        if (dynamic_cast<gui_button_c*>(tab) == nullptr || hint.size() < open.size() + 1 ||
            hint.compare(0, open.size(), open) != 0 || hint.back() != u'>')
            continue;
        const std::u16string label = hint.substr(open.size(), hint.size() - open.size() - 1);
        const std::u16string wanted = hero_skills_page::tab_hint_label(label, learnable[p]);
        if (wanted != label) tab->set_hint((u"<label=" + wanted + u">").c_str());
    }
}

// Runs three full passes instead of finishing one skill at a time, so that all slots are created
// and tracked before the first arrow, and all arrows before the first caption. redraw_page keeps
// that order when it adds the objects again.
void game_form_hero_window_c::draw_skills(std::int32_t page, std::int32_t base_x, std::int32_t base_y,
                                          const std::int32_t (&runes)[3]) {
    const auto& entries = skill_entries_->entries();
    const auto on_page = [page](const skill_view_c::entry_s& entry) {
        return entry.level >= 0 && entry.skill->group == page;
    };
    // Pass 1: the slot buttons.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const skill_view_c::entry_s& entry = entries[i];
        if (!on_page(entry)) continue;
        const skill_c& skill = *entry.skill;
        // Levels 1 to 3 show the picture of the same index; level 0 and levels above 3 show
        // picture 0.
        const std::string& picture = entry.level >= 1 && entry.level <= 3 ? skill.pictures[static_cast<std::size_t>(entry.level)]
                                                                          : skill.pictures[0];
        // Passes i, the index in the whole list, because learn_skill and show_skill_hint look
        // entries up there and not among those on the page.
        draw_block(page, hero_skills_page::cell_x(base_x, skill.pos[0]), hero_skills_page::cell_y(base_y, skill.pos[1]),
                   entry.level, hero_skills_page::can_learn_skill_level(skill, *skill_entries_, entry.level, runes),
                   picture, i);
    }
    // Pass 2: the arrows of the dependencies.
    for (const skill_view_c::entry_s& entry : entries) {
        if (!on_page(entry)) continue;
        const skill_c& skill = *entry.skill;
        for (const skill_c* dependency : skill.dependencies)
            draw_arrow(hero_skills_page::cell_x(base_x, skill.pos[0]), hero_skills_page::cell_y(base_y, skill.pos[1]),
                       skill.pos[0], dependency->pos[0], skill.pos[1], dependency->pos[1]);
    }
    // Pass 3: the captions and levels, each caption's tags answered for its
    // own skill.
    for (const skill_view_c::entry_s& entry : entries) {
        if (!on_page(entry)) continue;
        const skill_c& skill = *entry.skill;
        gen_text_c::publish_for_skill(skill);
        draw_caption(hero_skills_page::cell_x(base_x, skill.pos[0]), hero_skills_page::cell_y(base_y, skill.pos[1]),
                     skill.name_label, entry.level);
    }
}

void game_form_hero_window_c::draw_block(std::int32_t page, std::int32_t x, std::int32_t y, std::int32_t level,
                                         bool can_learn, const std::string& picture, std::size_t entry) {
    const std::string slot = level == 0 ? "hero_skill_slot_0_" : "hero_skill_slot_1_";
    gui_button_gt_desc_s desc;
    desc.frame = frame;
    desc.x = x;
    desc.y = y;
    desc.w = 61;
    desc.h = 62;
    desc.normal = slot + "normal.png";
    desc.focused = slot + "onmouse.png";
    desc.pressed = slot + "onpress.png";
    desc.disabled = slot + "disabled.png";
    desc.underlay = picture;
    desc.listener = std::make_unique<level_up_listener_c>(this, page, entry, x, y);
    gui_button_gt_c* button = gui_button_gt_c::create(desc, true);
    if (button == nullptr) return;
    track(button);
    // learn_skill does not compare the runes with the cost again, so this is where an unaffordable
    // or locked level is kept from being clicked.
    if (!can_learn) button->disable();
    // show_skill_hint finds the slot by this name, so both must build it the same way.
    button->set_name(("skill_" + std::to_string(entry)).c_str());
    button->set_sound(gui_button_c::SOUND_CLICK, "skill_upgrade_button");
}

void game_form_hero_window_c::draw_arrow(std::int32_t x, std::int32_t y, std::int32_t column,
                                         std::int32_t dependency_column, std::int32_t row, std::int32_t dependency_row) {
    const char* picture = nullptr;
    std::int32_t ax = 0, ay = 0;
    if (!hero_skills_page::arrow_for(x, y, column, dependency_column, row, dependency_row, picture, ax, ay)) return;
    track(gui_picture_c::create(frame, picture, static_cast<float>(ax), static_cast<float>(ay), true, nullptr));
}

// The text is created first because its measured height selects the background and its width the
// centring; only then is it moved to its final place. Without a text there is no background, but
// the level number is still drawn.
void game_form_hero_window_c::draw_caption(std::int32_t x, std::int32_t y, const std::u16string& caption,
                                           std::int32_t level) {
    draw_text_s request;
    request.frame = frame;
    request.text = caption;
    request.width = 80;
    request.x = static_cast<float>(x - 9);
    request.y = static_cast<float>(y + 62);
    gui_picture_c* text = gui_font_texture_c::create_draw_text(request, true, nullptr);
    if (text != nullptr) {
        // The limit of 15 and the height of 30 set below are repeated in caption_layout and have
        // to change together with it.
        const bool tall = text->h > 15.0f;
        gui_picture_c* back = gui_picture_c::create(frame, tall ? "hero_skills_wordsbg2.png" : "hero_skills_wordsbg1.png",
                                                    static_cast<float>(x - 10), static_cast<float>(y + 62), true, nullptr);
        if (back != nullptr) {
            if (tall) back->set_size(back->w, 30.0f);
            const hero_skills_page::caption_layout_s place = hero_skills_page::caption_layout(
                static_cast<float>(x), static_cast<float>(y), text->w, text->h, back->w);
            text->set_position(place.text_x, place.text_y);
            // The background is tracked before the text, although it was created after it, so that
            // it is also added again before the text in redraw_page.
            track(back);
        }
        track(text);
    }
    // Reuses the request with its frame and width; only text and position change. An unlearned
    // skill shows no number.
    if (level > 0) {
        request.text = u"<label=skill_levels_present>" + skp_wide(std::to_string(level));
        request.x = static_cast<float>(x + 47);
        request.y = static_cast<float>(y + 45);
        track(gui_font_texture_c::create_draw_text(request, true, nullptr));
    }
}

// ---- learning --------------------------------------------------------------------------------

void game_form_hero_window_c::learn_skill(std::int32_t page, std::size_t entry_index, std::int32_t cell_x,
                                          std::int32_t cell_y) {
    logic_unit_c* hero = skp_hero_unit();
    if (!skill_entries_ || hero == nullptr) return;
    auto& entries = const_cast<std::vector<skill_view_c::entry_s>&>(skill_entries_->entries());
    if (entry_index >= entries.size()) {
        DAchtung("get: out of range of array");
        return;
    }
    skill_view_c::entry_s& entry = entries[entry_index];
    // The current level is the index of the record to pay for, so it must be read before the level
    // is raised: at level 0 the cost comes from record 0.
    const skill_level_c* record = entry.skill->level(entry.level);
    if (record == nullptr) {
        DAchtung("get: out of range of array");
        return;
    }
    // The costs are stored as might, mind, magic and are taken by adding negative amounts; each is
    // made signed before it is negated.
    hero->item_add_amount_by_name("rune_magic", -static_cast<std::int32_t>(record->runes[2]));
    hero->item_add_amount_by_name("rune_might", -static_cast<std::int32_t>(record->runes[0]));
    hero->item_add_amount_by_name("rune_mind", -static_cast<std::int32_t>(record->runes[1]));
    ++entry.level;
    hovered_skill_ = -1;
    skill_entries_->apply();
    if (UI_Game_c* ui = game_ui()) ui->set_hero_skill(entry.skill, entry.skill->name.c_str(), entry.level);
    // This runs inside the click of a slot button that the redraw will remove, so the drawing has
    // to wait for the tick instead of happening here.
    post_page_redraw(page);
    // Still null when there is no core to post to.
    if (pending_redraw_ != nullptr) pending_redraw_->set_level_up_effect(cell_x, cell_y);
    if (UI_Game_c* ui = game_ui()) ui->refresh_army_slots();
}

// Raises every skill as far as the view allows without taking runes. Each pass lifts an entry by
// one level at most, and passes repeat until one changes nothing, so an entry refused early is
// tried again after others have risen. The cap of 5 guarantees an end: a lone skill that is always
// accepted takes five passes plus a sixth that finds nothing.
void game_form_hero_window_c::learn_all_skills() {
    logic_unit_c* hero = skp_hero_unit();
    if (hero == nullptr) return;
    if (!skill_table_) skill_table_ = std::make_unique<skills_ref_s>();
    skill_entries_ = std::make_unique<skill_view_c>(skill_table_->table(), hero);
    auto& entries = const_cast<std::vector<skill_view_c::entry_s>&>(skill_entries_->entries());
    bool any = false;
    for (bool changed = true; changed;) {
        changed = false;
        for (skill_view_c::entry_s& entry : entries) {
            if (entry.level < 0 || entry.level >= skp_kMaxLevel) continue;
            if (!skill_entries_->can_learn(*entry.skill, entry.level) || entry.skill->level(entry.level) == nullptr)
                continue;
            ++entry.level;
            hovered_skill_ = -1;
            skill_entries_->apply();
            if (UI_Game_c* ui = game_ui()) {
                ui->set_hero_skill(entry.skill, entry.skill->name.c_str(), entry.level);
                ui->refresh_army_slots();
            }
            changed = any = true;
        }
    }
    // One redraw covers all the raised levels, and none is posted when nothing changed.
    if (any) post_page_redraw(current_redraw_page());
}

// Opens the hint for entry k of the full list, next to its slot. A skill without a slot in the
// frame, such as one on another page, gets no hint.
void game_form_hero_window_c::show_skill_hint(std::int32_t k) {
    if (!skill_entries_) return;
    const auto& entries = skill_entries_->entries();
    if (k < 0 || static_cast<std::size_t>(k) >= entries.size()) {
        DAchtung("get: out of range of array");
        return;
    }
    const skill_c* skill = entries[static_cast<std::size_t>(k)].skill;
    gui_frameobject_c* slot = find_control(("skill_" + std::to_string(k)).c_str());
    UI_Game_c* ui = game_ui();
    if (skill == nullptr || slot == nullptr || ui == nullptr) return;
    // Published before the hint is requested, so that the tags in its texts are answered for this
    // skill, as with the captions.
    gen_text_c::publish_for_skill(*skill);
    // The request takes the slot's corners, not its size: a slot at 144, 145 measuring 61 by 62 is
    // passed as 144, 145, 205, 207.
    hint_request_s request(skill->hint_header, skill->hint_text, static_cast<std::int32_t>(slot->x),
                           static_cast<std::int32_t>(slot->y), static_cast<std::int32_t>(slot->x + slot->w),
                           static_cast<std::int32_t>(slot->y + slot->h), u"");
    ui->open_form(new hint_processing_c(std::move(request)), 0, "skill_hint", "");
}
