/*
 * Shows a long text as a column of text pictures and moves that column up by whole pixels. The
 * constructor reads the speed and calls fill, which sets the logo and has build_pieces measure the
 * text, cut it with split_text and stack one picture per piece. From then on each tick goes
 * through scroll, where scroll_step turns elapsed time into pixels and the same shift is applied
 * to every picture. The pictures belong to the frame, so pieces_ must be emptied before the frame
 * is replaced and filled again afterwards.
 */
#include "game/ui/forms/form_credits.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/sound/music_manager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

namespace credits {

namespace {

constexpr std::u16string_view kBreak = u"<br>";

}  // namespace

// Cuts after every per_piece-th break and puts the first line's text before each piece. A text of
// 3000 pixels in 100 lines has lines of 30 pixels, so 1024 / 30 gives 34 lines to a piece. The
// average height is used, so the limit holds for lines of roughly equal height.
std::vector<std::u16string> split_text(const std::u16string& text, std::int32_t height, std::int32_t lines) {
    if (height <= kPieceLimit || lines <= 0) return {text};
    const std::size_t first = text.find(kBreak);
    if (first == std::u16string::npos) return {text};
    // A line taller than a piece still makes pieces of one line each.
    const std::int32_t line_height = std::max<std::int32_t>(1, height / lines);
    const std::int32_t per_piece = std::max<std::int32_t>(1, kPieceLimit / line_height);
    const std::u16string prefix = text.substr(0, first);
    const std::u16string_view body = std::u16string_view(text).substr(first + kBreak.size());
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    std::int32_t counted = 0;
    // start marks where the current piece begins and at where the search goes on. A piece keeps
    // its closing break, and when the last break also fills a piece, start reaches the end and no
    // empty piece follows.
    while (start < body.size()) {
        const std::size_t tag = body.find(kBreak, at);
        if (tag == std::u16string_view::npos) {
            pieces.push_back(prefix + std::u16string(body.substr(start)));
            break;
        }
        at = tag + kBreak.size();
        if (++counted == per_piece) {
            pieces.push_back(prefix + std::u16string(body.substr(start, at - start)));
            start = at;
            counted = 0;
        }
    }
    // Reached with no pieces when nothing follows the first break; the first line then stands
    // alone, so the result is never empty.
    if (pieces.empty()) pieces.push_back(prefix);
    return pieces;
}

// At speed 40 and 0.016 s a frame the remainder goes 0.64, then 1.28: the first call answers 0,
// the second answers 1 and sets it back to 0. A negative speed only takes the remainder further
// below 1, so the text stands still.
std::int32_t scroll_step(float& remainder, std::int32_t speed, float dt) {
    remainder += static_cast<float>(speed) * dt;
    // Written as a negated comparison so that a NaN remainder also answers 0 and never reaches the
    // integer cast.
    if (!(remainder >= 1.0f)) return 0;
    // Ties go to the even pixel count; the fraction is dropped.
    const float step = std::nearbyint(remainder);
    remainder = 0.0f;
    // 2147483520 is the largest float below 2^31; casting anything larger to a 32-bit integer
    // would be undefined.
    return step >= 2147483520.0f ? 2147483520 : static_cast<std::int32_t>(step);
}

std::int32_t configured_speed() {
    game_config_c* config = g_game_config();
    if (config == nullptr) return kDefaultSpeed;
    const servlib::bp_str_t* value = config->config_table().get_par(u"credits_speed");
    if (value == nullptr || value->length() == 0) return kDefaultSpeed;
    // Decimal only: anything else stops the scrolling.
    std::int64_t speed = 0;
    // One leading sign is skipped here and applied at the end. A sign with no digits after it
    // answers 0.
    std::uint32_t at = value->c_str()[0] == u'-' || value->c_str()[0] == u'+' ? 1 : 0;
    if (at == value->length()) return 0;
    for (; at < value->length(); ++at) {
        const char16_t c = value->c_str()[at];
        if (c < u'0' || c > u'9') return 0;
        // Clamped after every digit, so a long row of digits stays at INT32_MAX and the 64-bit
        // product cannot overflow.
        speed = std::min<std::int64_t>(speed * 10 + (c - u'0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(value->c_str()[0] == u'-' ? -speed : speed);
}

}  // namespace credits

game_form_credits_c::game_form_credits_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description) {
    speed_ = credits::configured_speed();
    fill();
}

game_form_credits_c::~game_form_credits_c() {
    if (qx::MusicManager* music = qx::MusicManager::instance()) music->playTheme(u"menu_music");
    // The pictures go with the frame.
    pieces_.clear();
}

// The old pointers are dropped first because their pictures belong to the frame being replaced.
// The processor hears of the new frame before fill looks up controls in it.
void game_form_credits_c::create_frame(const char* layout) {
    pieces_.clear();
    game_form_generic_c::create_frame(layout);
    if (form_custom_processing_c* linked = processor()) linked->frame_rebuilt(*this);
    fill();
}

// Needs a frame with a "logo" picture; a layout without one is a fatal error. The language falls
// back to "eng", which gives "start_qxlogo_eng.png".
void game_form_credits_c::fill() {
    pieces_.clear();
    total_height_ = 0.0f;
    remainder_ = 0.0f;
    auto* logo = dynamic_cast<gui_picture_c*>(find_control("logo"));
    if (logo == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    const app_config_c* app = g_app_config();
    const std::string language = app != nullptr && app->language[0] != '\0' ? app->language : "eng";
    logo->SetTextureByName(("start_qxlogo_" + language + ".png").c_str(), true, false);
    build_pieces();
    front_screen::start_star_effects(*this);
    if (qx::MusicManager* music = qx::MusicManager::instance()) {
        music->stop(0.5f);  // fades out while the menu theme is asked for
        music->playTheme(u"menu_music");
    }
}

// Each early return leaves pieces_ empty and the total height 0, as fill set them, so the screen
// stays up with nothing to scroll.
void game_form_credits_c::build_pieces() {
    auto* pane = dynamic_cast<gui_multitext_c*>(find_control("text_credits"));
    if (pane == nullptr || g_core == nullptr || !g_core->language) return;
    const servlib::lang_str_t* found = g_core->language->find_text(u"credits1");
    if (found == nullptr) return;
    const std::u16string text(found->c_str(), found->length());
    const auto width = static_cast<std::int32_t>(pane->w);
    gui_font_texture_c measure;
    std::int32_t text_w = 0, text_h = 0;
    const std::int32_t lines = measure.measure_text(frame, gui_font_texture_c::first_font(), text, text_w, text_h,
                                                    width, false);
    // Control positions are in layout units and the pictures are placed in screen pixels, hence
    // the scale. Rounding keeps the start on a whole pixel: y 101 at scale 1.5 is 151.5, which
    // becomes 152.
    const float s = gui_get_scale();
    const float left = std::nearbyint(pane->x * s);
    const float top = std::nearbyint(pane->y * s);
    float offset = 0.0f;
    for (const std::u16string& piece : credits::split_text(text, text_h, lines)) {
        draw_text_s request;
        request.frame = frame;
        request.text = piece;
        request.x = pane->x;
        request.y = pane->y;
        request.width = width;
        gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, false, nullptr);
        // A piece without a picture adds nothing to the offset, so the next one takes its place
        // and leaves no gap.
        if (picture == nullptr) continue;
        const gui_int_rect_s texture = picture->get_texture_rect();
        picture->set_screen_space(left, top + offset, left + static_cast<float>(texture.x1),
                                  top + static_cast<float>(texture.y1) + offset);
        // The pane stays in the frame as the anchor for the drawing order, and scroll looks it up
        // again each time.
        frame->insert_object_before(picture, pane);
        frame->refresh_object_order();
        pieces_.push_back(picture);
        // Rounded per piece, so the offset stays a whole number and each following piece starts on
        // a whole pixel.
        offset += std::nearbyint(picture->h * s);
    }
    total_height_ = offset;
    remainder_ = 0.0f;
}

void game_form_credits_c::tick() { scroll(g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f); }

void game_form_credits_c::scroll(float dt) {
    // Without the text pane neither the remainder nor the scroll position changes.
    if (frame == nullptr || dynamic_cast<gui_multitext_c*>(frame->find_object("text_credits", false)) == nullptr)
        return;
    const std::int32_t step = credits::scroll_step(remainder_, speed_, dt);
    scrolled_ += static_cast<float>(step);
    // Past the end the text starts over where it began.
    const float move = scrolled_ > total_height_ ? total_height_ : -static_cast<float>(step);
    if (scrolled_ > total_height_) scrolled_ = 0.0f;
    if (move == 0.0f) return;
    // Top and bottom get the same shift, so heights stay as they were and the pieces remain
    // stacked without being measured again.
    for (gui_picture_c* piece : pieces_) {
        const float* r = piece->screen_rect();
        piece->set_screen_space(r[0], r[1] + move, r[2], r[3] + move);
    }
}

bool game_form_credits_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    return front_screen::on_input_close(*this, down, virtual_key);
}

namespace {

game_form_c* make_credits(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_credits_c(processor, name, kind, param, description);
}

}  // namespace

void register_credits_form() { game_form_registry::set_factory("game_credits", &make_credits); }
