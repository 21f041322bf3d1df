/*
 * Runs the conversation screen: the speech in a scrolling text, the answers as buttons under it.
 * Lines arrive through set_conversation, the first being the speech and the rest answers; rebuild
 * turns them into controls, at once the first time and from tick afterwards. Keys, wheel and
 * arrows do not move the text themselves but set the scroll repeat or the wheel sum, which tick
 * turns into steps. The frame owns the controls, so the pointers kept here must be dropped
 * whenever the frame is replaced.
 */
#include "game/ui/forms/form_chat_screen.h"

#include "game/actions/chat_processing.h"
#include "game/logic/logic_unit.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/core/info_container.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Shared by the answer buttons and their texts; rebuild finds them again through dynamic_, not by
// this name.
constexpr const char* kChatDynamicName = "chat_dynamic";
constexpr std::uint32_t kChatTownScreenMode = 0x20;
constexpr float kChatTownDrop = 40.0f;

// The caller passes its own line, so the message points at the conversion that failed and not at
// this helper.
[[noreturn]] void chat_bad_conversion(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

// Control events go to the screen after the control scripts declined them.
class chat_frame_c final : public game_form_c::super_frame_c {
public:
    chat_frame_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override {
        if (form == nullptr) return false;
        if (super_frame_c::handle_event(event, control_name)) return true;
        auto* owner = dynamic_cast<game_form_chat_screen_c*>(form);
        if (owner == nullptr) chat_bad_conversion(__LINE__);
        return owner->frame_event(event, control_name != nullptr ? control_name : "");
    }
};

game_form_c* make_chat(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description) {
    return new game_form_chat_screen_c(processor, name, kind, param, description);
}

}  // namespace

game_form_chat_screen_c::game_form_chat_screen_c(form_custom_processing_c* processor, const char* name,
                                                 const char* kind, const std::string& param,
                                                 const servlib::block_par_c* description)
    : game_form_chat_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
    // The order matters: setup needs the frame's controls, and it asks the attached processor for
    // its display option and whether the screen can be cancelled.
    build_frame(form_layout_file(description));
    attach_processing(processor);
    setup();
}

game_form_chat_screen_c::~game_form_chat_screen_c() {
    // Destroying the frame takes the controls in dynamic_ and the scroll bar along, so they are
    // not deleted one by one. The pointer is cleared so that nothing later in the destruction
    // meets the old frame.
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    if (UI_Game_c* ui = game_ui()) ui->state_flags &= ~(kUiChatShown | kUiChatCleared);
}

void game_form_chat_screen_c::build_frame(const std::string& layout) {
    // An empty layout name leaves the frame null, which setup then treats as fatal.
    if (layout.empty()) return;
    frame = new chat_frame_c(this, layout.c_str());
    frame->refresh_objects(nullptr);
}

// Null both without a processor and with one of another class; setup tells the two apart and
// accepts only the first.
chat_processing_c* game_form_chat_screen_c::chat() const { return dynamic_cast<chat_processing_c*>(processor()); }

// Mirrors cancel: with a chat processor, cancelling means running its preselected answer, so
// without such an answer there is nothing to run. Without a chat processor the screen can be
// closed at will.
bool game_form_chat_screen_c::cancellable() const {
    const chat_processing_c* processor = chat();
    return processor == nullptr || processor->has_preselected();
}

gui_multitext_c& game_form_chat_screen_c::text() {
    // Looked up on each call instead of being stored, so it follows the frame when create_frame
    // replaces it.
    auto* view = dynamic_cast<gui_multitext_c*>(&front_screen::require_control(frame, "conversation"));
    if (view == nullptr) chat_bad_conversion(__LINE__);
    return *view;
}

void game_form_chat_screen_c::setup() {
    // Any other processor cannot run a conversation; a screen opened without
    // one still shows and closes.
    if (processor() != nullptr && chat() == nullptr) chat_bad_conversion(__LINE__);
    if (frame == nullptr) chat_bad_conversion(__LINE__);
    // The controls used later are demanded up front, so a layout that lacks one fails on opening
    // and not in the middle of a conversation. The call of text() below is made just for its check
    // of the class.
    for (const char* required :
         {"conversation", "bottom_pic", "dialog_top", "conv_scroll", "conv_scroll_up", "conv_scroll_down", "b_cancel"})
        front_screen::require_control(frame, required);
    text();

    // Over the town screen (or opened from it) the conversation sits
    // centred and lower.
    UI_Game_c* ui = game_ui();
    const bool from_town = chat() != nullptr && chat()->display_option() != 0;
    if (from_town || (ui != nullptr && (ui->form_mode_word() & kChatTownScreenMode) != 0)) {
        // Half of the width left over: a screen 1024 wide and a "dialog_top" of 600 move each
        // object right by 212. The shift is added to the current positions, so it may be applied
        // once per frame; create_frame calls setup again, but on newly built objects.
        const float dx = (static_cast<float>(gui_virtual_width()) - front_screen::require_control(frame, "dialog_top").w) * 0.5f;
        for (std::uint32_t i = 0; i < frame->object_count(); ++i)
            if (auto* object = dynamic_cast<gui_frameobject_c*>(frame->object(i)))
                object->set_position(object->x + dx, object->y + kChatTownDrop);
    }

    static const char* const kScrollPieces[8] = {
        "quests_scroll_center2_normal.png",       "quests_scroll_center2_onmouse.png",
        "quests_scroll_center2_lines_normal.png", "quests_scroll_center2_lines_onmouse.png",
        "quests_scroll_top_normal.png",           "quests_scroll_top_onmouse.png",
        "quests_scroll_bottom_normal.png",        "quests_scroll_bottom_onmouse.png"};
    // Read after the shift above, so the scroll bar is created at the place's final position.
    const gui_frameobject_c& place = front_screen::require_control(frame, "conv_scroll");
    scroll_bar_ = gui_slider_vertical_c::create(frame, place.x, place.y, place.w, place.h, 0, 100, 100, "",
                                                kScrollPieces);
    if (scroll_bar_ != nullptr) scroll_bar_->set_name("dialog_slider");
    gui_frameobject_c& cancel_button = front_screen::require_control(frame, "b_cancel");
    cancellable() ? cancel_button.enable() : cancel_button.disable();
}

// Replaces the frame and repeats the setup on the new one. Pointers into the old frame are cleared
// around its destruction, and a null layout counts as an empty name. The new frame holds neither
// speech nor answers, so the processor is asked to show itself again.
void game_form_chat_screen_c::create_frame(const char* layout) {
    dynamic_.clear();  // the old frame takes them along
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    scroll_bar_ = nullptr;
    build_frame(layout != nullptr ? layout : "");
    if (frame != nullptr) frame->set_active(true);
    setup();
    if (chat_processing_c* processor = chat()) processor->show();
}

void game_form_chat_screen_c::keep_control(const char* name) {
    if (name == nullptr) return;
    // A name already waiting is not added twice, so the list stays free of duplicates however
    // often a control is reported.
    if (std::find(pending_refresh.begin(), pending_refresh.end(), name) == pending_refresh.end())
        pending_refresh.emplace_back(name);
}

void game_form_chat_screen_c::set_conversation(std::vector<std::u16string> lines) {
    conversation_ = std::move(lines);
    // Only the first conversation is built at once. Later ones wait for tick, because rebuild
    // deletes the answer buttons and must not do so while the click of one of them is still being
    // handled. If several arrive before the next tick, the last one is shown.
    if ((state_ & kBuiltOnce) == 0) {
        state_ |= kBuiltOnce;
        rebuild();
        return;
    }
    state_ |= kRebuildDue;
}

void game_form_chat_screen_c::show_scroll_controls(bool show) {
    // The scroll bar may be null when its creation failed, hence the test in the loop; the two
    // arrows are required controls.
    for (gui_frameobject_c* control : {static_cast<gui_frameobject_c*>(scroll_bar_),
                                       &front_screen::require_control(frame, "conv_scroll_up"),
                                       &front_screen::require_control(frame, "conv_scroll_down")})
        if (control != nullptr) show ? control->show() : control->hide();
}

void game_form_chat_screen_c::rebuild() {
    ++rebuilds_;
    // The buttons and texts of the previous conversation are deleted through the frame before the
    // list is cleared, since the list holds plain pointers and clearing it frees nothing.
    for (FrameObject_c* object : dynamic_) frame->delete_object(object);
    dynamic_.clear();
    frame->refresh_object_order();

    gui_multitext_c& view = text();
    view.clear();
    view.set_text(conversation_.empty() ? std::u16string() : conversation_.front(), false);
    const float view_height = view.view() != nullptr ? view.view()->h : 0.0f;
    if (scroll_bar_ != nullptr) {
        scroll_bar_->scroll_to_top();
        // The same number serves as the lower end of the range and as the visible count: content
        // 300 in a view of 100 gives 33, so the range is 33 to 100.
        const std::int32_t low = chat_scroll_low_index(static_cast<float>(view.content_height()), view_height);
        scroll_bar_->set_range(low, 100);
        scroll_bar_->set_visible_count(low);
    }

    // The answers' texts first: their heights place the column.
    gui_frameobject_c& bottom = front_screen::require_control(frame, "bottom_pic");
    // These three lists run in step with each other and with the layout's places: index i stands
    // for line i + 1 of the conversation.
    std::vector<chat_answer_line_s> answers;
    std::vector<gui_picture_c*> texts;
    std::vector<float> heights;
    for (std::size_t i = 1; i < conversation_.size(); ++i) {
        answers.push_back(parse_chat_answer(conversation_[i]));
        draw_text_s request;
        request.frame = frame;
        request.text = answers.back().text;
        request.width = static_cast<std::int32_t>(chat_layout::kAnswerWidth);
        std::int32_t drawn = 0;
        // The text is drawn before its position is known, because the layout needs its height; it
        // is placed and added to the frame further down. Without a picture the height counts as 0,
        // and the answer still gets a button of the least height.
        gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, false, &drawn);
        texts.push_back(picture);
        heights.push_back(picture != nullptr ? picture->h : 0.0f);
    }
    const chat_answers_layout_s layout = layout_chat_answers(bottom.x, bottom.y, heights);
    chat_processing_c* processor = chat();
    bool end_answer_taken = false;
    for (std::size_t i = 0; i < layout.places.size(); ++i) {
        const chat_answer_place_s& place = layout.places[i];
        gui_button_states_desc_s desc;
        desc.frame = frame;
        desc.x = place.x;
        desc.y = place.button_y;
        desc.w = chat_layout::kAnswerWidth;
        desc.h = place.height;
        desc.focused = desc.pressed = desc.disabled = "dialog_highlight.png";
        chat_processing_c::chat_listener_c* listener = nullptr;
        if (processor != nullptr) {
            auto made = std::make_unique<chat_processing_c::chat_listener_c>(processor, answers[i].node, answers[i].answer);
            // The plain pointer is kept because ownership moves into the description and on to the
            // button, while preselect_end_answer still needs the listener afterwards.
            listener = made.get();
            desc.extra = std::move(made);
        }
        gui_button_c* button = gui_button_c::create(desc, true);
        if (button == nullptr) chat_bad_conversion(__LINE__);
        button->set_name(kChatDynamicName);
        button->set_sound(gui_button_c::SOUND_FOCUS, "");
        button->set_sound(gui_button_c::SOUND_CLICK, "dialog_click");
        dynamic_.push_back(button);
        // Listeners are offered in the order of the answers until the processor accepts one; later
        // ones are no longer offered.
        if (listener != nullptr && !end_answer_taken) end_answer_taken = processor->preselect_end_answer(*listener);
        if (gui_picture_c* picture = texts[i]) {
            picture->set_position(place.x, place.text_y);
            picture->set_name(kChatDynamicName);
            picture->gui_flags |= GUI_FRIGID;
            frame->add_object(picture, true);
            dynamic_.push_back(picture);
        }
    }
    frame->refresh_object_order();
    // A negative height means there are no answers, and the picture keeps its present size.
    if (layout.bottom_height >= 0.0f) bottom.set_size(bottom.w, layout.bottom_height);
    // This only hides the scroll controls; showing them again is left to tick, which checks on
    // each call whether the text can scroll.
    if (!view.is_overflowing()) show_scroll_controls(false);
}

void game_form_chat_screen_c::step_text(std::int32_t steps) {
    gui_multitext_c& view = text();
    // The text moves line by line and the scroll bar follows after each, with the fraction held
    // within 0 to 1.
    for (std::int32_t i = 0; i < std::abs(steps); ++i) {
        steps < 0 ? view.scroll_up_step() : view.scroll_down_step();
        if (scroll_bar_ != nullptr) scroll_bar_->set_position_fraction(std::clamp(view.get_scroll_fraction(), 0.0f, 1.0f));
    }
}

void game_form_chat_screen_c::tick() {
    // A waiting rebuild comes first, so the cancel button, the scroll limits and the steps below
    // work on the new conversation.
    if ((state_ & kRebuildDue) != 0) {
        state_ &= ~kRebuildDue;
        rebuild();
    }
    gui_frameobject_c& cancel_button = front_screen::require_control(frame, "b_cancel");
    cancellable() ? cancel_button.enable() : cancel_button.disable();

    gui_multitext_c& view = text();
    // At either end of the text the repeat is dropped before it is advanced, so a held key does
    // not pile up steps that cannot be made.
    if (!view.can_scroll_up() && repeat_.direction() == chat_scroll_repeat_c::kUp) repeat_.stop();
    if (!view.can_scroll_down() && repeat_.direction() == chat_scroll_repeat_c::kDown) repeat_.stop();
    show_scroll_controls((view.can_scroll_up() || view.can_scroll_down()) && view.is_overflowing());

    // Without a core the elapsed time is 0, yet a step already due from a press is still made.
    step_text(repeat_.advance(g_core != nullptr ? g_core->frame_dt : 0.0));
    // The sum is taken and cleared even while a key is held, so wheel turns made during that time
    // are dropped and not played back later.
    const std::int32_t wheel = wheel_delta_;
    wheel_delta_ = 0;
    if (key_held_) return;
    if ((placement_flags & kPointerOver) != 0 && wheel != 0) {
        // One line on the next frame.
        repeat_.press(wheel < 0 ? chat_scroll_repeat_c::kDown : chat_scroll_repeat_c::kUp);
        return;
    }
    // With no key held and no wheel turn over the form, the direction does not outlive the tick
    // that used it.
    repeat_.release();
}

// With a chat processor the screen does not close itself here: it runs the preselected answer or,
// without one, does nothing. Otherwise the button asks through query_close, while Escape closes
// the form by name directly.
void game_form_chat_screen_c::cancel(bool by_button) {
    chat_processing_c* processor = chat();
    if (processor != nullptr) {
        if (processor->has_preselected()) processor->run_preselected();
        return;
    }
    if (by_button) {
        query_close(close_cancel);  // closes the screen when allowed
        return;
    }
    // The name is copied to a local string, so it does not depend on the form while the form is
    // being closed.
    const std::string name = description_name();
    if (UI_Game_c* ui = game_ui()) ui->close_form(name.c_str());
}

bool game_form_chat_screen_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (virtual_key == kKeyWheel) {
        // For the wheel, the scan code carries the amount turned; turns add up until the next tick
        // takes them.
        wheel_delta_ += scan_code;
        return true;
    }
    if (down && virtual_key == kKeyEscape) {
        cancel(false);
        return true;
    }
    if (virtual_key == kKeyUp || virtual_key == kKeyDown) {
        if (down) {
            repeat_.press(virtual_key == kKeyUp ? chat_scroll_repeat_c::kUp : chat_scroll_repeat_c::kDown);
        } else {
            repeat_.release();
        }
        // While this is set, tick returns before its release, which is what keeps a held key
        // scrolling from frame to frame.
        key_held_ = down;
        return true;
    }
    return frame != nullptr && frame->on_mouse_button(down, virtual_key);
}

// Answers to the scroll arrows, the cancel button and the scroll bar; other events go on to
// process_event. A null control name is treated as empty and so matches none of the names.
bool game_form_chat_screen_c::frame_event(control_events_e event, const char* control) {
    const std::string_view name = control != nullptr ? control : "";
    const bool arrow = name == "conv_scroll_up" || name == "conv_scroll_down";
    if (event == GUI_EVENT_LEFT_DOWN && arrow) {
        repeat_.press(name == "conv_scroll_up" ? chat_scroll_repeat_c::kUp : chat_scroll_repeat_c::kDown);
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "b_cancel") {
        cancel(true);
        return true;
    }
    if (event == GUI_EVENT_CLICK && arrow) {
        repeat_.release();
        return true;
    }
    if (event == GUI_EVENT_VALUE_CHANGED) {
        gui_multitext_c& view = text();
        const float view_height = view.view() != nullptr ? view.view()->h : 0.0f;
        const float position = scroll_bar_ != nullptr ? std::clamp(scroll_bar_->position(), 0.0f, 1.0f) : 0.0f;
        // The height that does not fit in the view, times the bar's position, is the offset:
        // content 500, view 200 and position 0.5 give 150. Content shorter than the view gives 0.
        const float past = std::max(static_cast<float>(view.content_height()) - view_height, 0.0f);
        view.set_scroll_offset(static_cast<std::int32_t>(past * position));
        return true;
    }
    return process_event(event, control);
}

void game_form_chat_screen_c::activate(std::int32_t mode) {
    UI_Game_c* ui = game_ui();
    if (mode == 1) {
        if (frame != nullptr) frame->set_active(true);
        if (ui != nullptr) {
            ui->state_flags |= kUiChatShown;
            // No automatic save of the town under a conversation.
            if (game_form_c* town = ui->town_link.get<game_form_c>()) {
                // A linked town form has to be the building screen, as another class is fatal
                // here; without a linked form nothing is cancelled.
                auto* building = dynamic_cast<game_form_building_c*>(town);
                if (building == nullptr) chat_bad_conversion(__LINE__);
                building->cancel_autosave();
            }
        }
    }
    // This part runs for every mode, not just mode 1. tick accepts the wheel only while the
    // pointer flag is set.
    placement_flags |= kPointerOver;
    if (ui != nullptr) ui->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

std::int32_t game_form_chat_screen_c::update_cursor(std::int32_t) { return front_screen::pointer_cursor(*this); }

bool game_form_chat_screen_c::hover() { return front_screen::update_hover_state(*this, frame); }

void game_form_chat_screen_c::get_tag_picture(std::string& result, const char* control) {
    result = "unknown_picture.png";
    // The first three characters choose the info container and the rest is passed to it, so a name
    // needs at least four: "abc_x" asks container "abc" for "_x". Shorter names and unknown
    // containers keep the default picture.
    if (control == nullptr || std::strlen(control) < 4) return;
    const std::string tag(control, 3);
    UI_Game_c* ui = game_ui();
    if (interface_info_container_c* container = ui != nullptr ? ui->find_info_container(tag.c_str()) : nullptr)
        result = container->picture(control + 3);
}

void game_form_chat_screen_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c& object = front_screen::require_control(frame, control);
    enable ? object.enable() : object.disable();
}

gui_frameobject_c* game_form_chat_screen_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

void register_chat_form() { game_form_registry::set_factory("chat", &make_chat); }
