/*
 * Shows the loading screen: a background, a logo, a tip and a progress ring with a ball at each of
 * its two moving ends. Both the constructor and create_frame finish in set_up, which reads the
 * configuration through read_loading_block, fills the layout's pictures, creates the ring and
 * resets progress to zero. set_progress then turns a value from 0 to 1 into an angle held in
 * shader_. That angle places the two balls and also reaches the ring's pixel program through bind,
 * so the balls and the drawn arc stay in step.
 */
#include "game/ui/forms/form_loading.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kLoadingPi = 3.1415927f;

// Tries a whole number first, then a decimal. A missing block, a missing key or text that neither
// parser accepts gives the fallback.
float loading_number(const servlib::block_par_c* block, const char16_t* key, float fallback) {
    const servlib::bp_str_t* text = block != nullptr ? block->get_par(key) : nullptr;
    if (text == nullptr) return fallback;
    std::int32_t whole = 0;
    if (servlib::wstr_to_int(text->c_str(), whole)) return static_cast<float>(whole);
    double value = 0.0;
    if (!servlib::parse_unsigned_decimal_w(text->c_str(), value)) return fallback;
    const float narrowed = static_cast<float>(value);
    // A value can fit a double and still be too large for a float, such as 1e39; the check after
    // narrowing catches that.
    return std::isfinite(narrowed) ? narrowed : fallback;
}

std::string loading_text(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* text = block != nullptr ? block->get_par(key) : nullptr;
    return text != nullptr ? ui_shell::narrow(std::u16string(text->c_str(), text->length())) : std::string();
}

// A uniform pick among the block's plain values; nothing from an empty one.
std::string loading_pick(const servlib::block_par_c* block, std::uint32_t* random_state) {
    // Without a random state nothing is picked, which is what happens when the form is set up with
    // no core.
    if (block == nullptr || random_state == nullptr) return {};
    std::vector<const servlib::bp_str_t*> values;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next())
        if (e->value() != nullptr) values.push_back(e->value());
    if (values.empty()) return {};
    const std::uint32_t index = servlib::rand_below(random_state, values.size());
    return ui_shell::narrow(std::u16string(values[index]->c_str(), values[index]->length()));
}

// The screen opens on every load with the same few pictures, read from files:
// the first open enters each one it decoded into the interface texture
// registry under its name, so later opens find it there (the picture's own
// lookup comes first) instead of decoding the file again. The registry keeps
// them until the GUI stops.
void keep_in_registry(const gui_picture_c* picture) {
    if (picture == nullptr || gui_texture_manager == nullptr) return;
    const gui_picture_piece_list_c* own = picture->pieces();
    const std::string& name = picture->texture_name();
    // The entry built below holds exactly one piece with one texture, so a picture made of several
    // pieces, or one without a name to file it under, is left out.
    if (own == nullptr || own->count() != 1 || name.empty()) return;
    const gui_picture_piece_s* read = own->at(0);
    if (read->texture == nullptr || read->texture_index >= 0) return;  // a registry sheet already
    if (gui_texture_manager->find_pieces(name.c_str()) != nullptr) return;
    gui_picture_piece_list_c* entered = gui_texture_manager->acquire_pieces(name.c_str());
    if (entered->count() == 0) {
        auto piece = std::make_unique<gui_picture_piece_s>();
        // The size inside the texture is used for both sizes of the new piece, so the entry covers
        // the picture as it was read.
        piece->in_tex_size[0] = piece->texture_size[0] = read->in_tex_size[0];
        piece->in_tex_size[1] = piece->texture_size[1] = read->in_tex_size[1];
        read->texture->get_owner()->addRef();  // the registry's piece holds one reference of its own
        piece->texture = read->texture;
        entered->append(std::move(piece));
    }
    // Pairs with acquire_pieces above and has to run whether or not a piece was added.
    entered->release();
}

// A picture control shown by name, entered into the registry once read.
void show_picture(gui_picture_c* picture, const std::string& name) {
    if (picture->SetTextureByName(name.c_str(), true, false)) keep_in_registry(picture);
}

// May return null if the picture cannot be created; set_progress checks each of the three pictures
// for that.
gui_picture_c* loading_ball(gui_frame_c* frame, const std::string& picture, float x, float y,
                            gui_frameobject_c* below, gui_shader_binder_c* shader) {
    gui_picture_c* made = gui_picture_c::create(frame, picture.c_str(), x, y, false, shader);
    if (made != nullptr) {
        keep_in_registry(made);
        frame->insert_object_before(made, below);
    }
    return made;
}

}  // namespace

// ---- the ring's shader ---------------------------------------------------------------------

void loading_ps_shader::set_value(float value) {
    // Maps 0 to 1 onto -pi/2 to pi/2. At 0 the sine is -1 and the cosine 0, at 0.5 they are 0 and
    // 1, and at 1 the sine is 1. Values outside the range stop at its ends.
    angle = std::clamp(value, 0.0f, 1.0f) * kLoadingPi - kLoadingPi / 2.0f;
    sine = std::sin(angle);
    cosine = std::cos(angle);
}

bool loading_ps_shader::constants(float u0, float v0, float u1, float v1, std::int32_t tw, std::int32_t th,
                                  std::array<float, 8>& out) const {
    // The sizes and both coordinate spans end up as divisors below, so an empty picture is refused
    // here.
    if (tw <= 0 || th <= 0 || u1 == u0 || v1 == v0) return false;
    const float w = static_cast<float>(tw);
    const float h = static_cast<float>(th);
    // The program measures in the picture's texture coordinates, so the
    // ring's sizes go in as u per texture pixel, and the vertical distance
    // is scaled from v units into u units (its sign follows v's direction).
    const float per_texel = (u1 - u0) / w;
    const float ball = ball_size * per_texel;
    // The order is the program's constant layout, two groups of four floats. With u and v both
    // from 0 to 1 on a 256 by 128 picture, one pixel is 1/256 in u, a radius of 145 becomes about
    // 0.566, the centre in u is 255/512, half a pixel short of the middle, and the vertical scale
    // is (1/256) / (1/128) = 0.5.
    out = {cosine,
           sine,
           radius * per_texel,
           ball * ball,
           u0 + (u1 - u0) * (w - 1.0f) / (2.0f * w),
           v0 + (v1 - v0) * (h - 1.0f) / (2.0f * h),
           per_texel / ((v1 - v0) / h),
           1.0f};
    return true;
}

void loading_ps_shader::bind(float u_left, float v_top, float u_right, float v_bottom, std::int32_t width,
                             std::int32_t height) {
    std::array<float, 8> c{};
    // On refusal nothing is bound, so the shader and constants set earlier stay in force.
    if (!constants(u_left, v_top, u_right, v_bottom, width, height, c)) return;
    RenderSetBuiltinShader(kShader);
    // The count is in registers of four floats, so 2 covers the eight values.
    RenderSetPixelShaderConstantF(0, c.data(), 2);
}

// ---- the form ------------------------------------------------------------------------------

loading_choice_s read_loading_block(const servlib::block_par_c& config, std::int32_t gui_width,
                                    std::uint32_t* random_state, std::uint32_t bars_index) {
    loading_choice_s choice;
    choice.tip_y = loading_number(&config, u"tip_y", 760.0f);
    // "bars" may be missing: the helpers accept a null block and give the default sizes and empty
    // names.
    const servlib::block_par_c* bars = config.get_block(u"bars");
    choice.radius = loading_number(bars, u"radius", 145.0f);
    choice.ball_size = loading_number(bars, u"ballsize", 11.0f);
    // The chosen ring; an index past the sub-blocks gives no ring.
    const servlib::block_par_c* chosen = bars != nullptr ? bars->get_block_at(bars_index) : nullptr;
    choice.has_bar = chosen != nullptr;
    choice.ring = loading_text(chosen, u"image");
    choice.left = loading_text(chosen, u"left");
    choice.right = loading_text(chosen, u"right");
    choice.border = loading_text(chosen, u"border");

    const std::string path = loading_pick(config.get_block(u"backgrounds"), random_state);
    // Either kind of slash ends the folder part, which is dropped. For "art/forest.png" and a
    // width of 1920 the stem is "forest" and the extension ".png", giving "forest_1920.png" as the
    // sized name and "forest.png" as the plain one.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    // The sized name is never empty, since it gets the underscore and width even without a pick;
    // this flag is what tells set_up not to try it.
    choice.background_picked = !path.empty();
    choice.background_sized = stem + "_" + std::to_string(gui_width) + extension;
    choice.background_file = file;
    const servlib::block_par_c* centers = config.get_block(u"centers");
    choice.has_centers = centers != nullptr;
    // This pick draws on the same random state after the background's, so swapping the two would
    // change which pictures a given state yields.
    choice.centre = loading_pick(centers, random_state);
    return choice;
}

game_form_loading_c::game_form_loading_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    // set_up can return before it reaches set_progress, so the angle is given a defined value
    // first.
    shader_.set_value(0.0f);
    if (g_core != nullptr) g_core->set_cursor("busy", true);
    set_up();
}

game_form_loading_c::~game_form_loading_c() {
    if (g_core != nullptr) {
        // The constructor set "busy" with its second argument true; the cursor is unlocked before
        // "uiarrow" replaces it.
        g_core->unlock_cursor();
        g_core->set_cursor("uiarrow", false);
    }
    // The ring's picture was given a pointer to shader_, a member of this form, so the frame is
    // destroyed here while that member still exists.
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    if (g_core != nullptr) g_core->flags |= kCoreInputPause;
}

std::int32_t game_form_loading_c::update_cursor(std::int32_t) {
    if (g_core != nullptr) g_core->set_cursor((placement_flags & kPointerOver) != 0 ? "busy" : "nothing", false);
    return 2;
}

void game_form_loading_c::create_frame(const char* layout) {
    // These point at pictures in the frame about to be rebuilt. set_up may leave them unset, and
    // null is the state set_progress can handle.
    left_ = right_ = ring_ = nullptr;
    game_form_generic_c::create_frame(layout);
    if (form_custom_processing_c* linked = processor()) linked->frame_rebuilt(*this);
    // The new frame starts at zero progress, because set_up ends by resetting it; the earlier
    // value is not restored.
    set_up();
}

void game_form_loading_c::get_tag_picture(std::string& result, const char* control) {
    get_container_tag_picture(result, control, false);
}

// A layout may leave a control out, and callers then skip that part. A control of that name which
// is no picture is a fatal error.
gui_picture_c* game_form_loading_c::picture_control(const char* name) {
    gui_frameobject_c* control = find_control(name);
    if (control == nullptr) return nullptr;
    auto* picture = dynamic_cast<gui_picture_c*>(control);
    if (picture == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return picture;
}

void game_form_loading_c::set_up() {
    const servlib::block_par_c* config = game_config().config_table().get_block(u"loading");
    if (config == nullptr || frame == nullptr) return;
    // The ring's position when the layout has no "progressbar"; otherwise that control's corner,
    // cut to whole units, is used.
    ring_x_ = 486.0f;
    ring_y_ = 301.0f;
    if (gui_picture_c* bar = picture_control("progressbar")) {
        ring_x_ = std::trunc(bar->x);
        ring_y_ = std::trunc(bar->y);
        bar->SetTextureByName("", false, false);
    }
    const loading_choice_s choice =
        read_loading_block(*config, gui_virtual_width(), g_core != nullptr ? &g_core->random_state : nullptr,
                           g_core != nullptr ? g_core->bars_index : 0);
    const float tip_y = choice.tip_y;
    const app_config_c* app = g_app_config();
    // With no language set the logo becomes "loading_logo_eng.png".
    const std::string language = app != nullptr && app->language[0] != '\0' ? app->language : "eng";
    if (gui_picture_c* logo = picture_control("loading_logo"))
        show_picture(logo, "loading_logo_" + language + ".png");
    shader_.radius = choice.radius;
    shader_.ball_size = choice.ball_size;

    gui_picture_c* background = picture_control("loading_bg");
    if (background != nullptr) {
        background_ = choice.background_sized;
        // The variant made for the current interface width is tried first and the plain file is
        // the fallback. background_ ends up with the name tried last.
        if (!choice.background_picked || !background->SetTextureByName(choice.background_sized.c_str(), true, false)) {
            background_ = choice.background_file;
            background->SetTextureByName(choice.background_file.c_str(), true, false);
        }
        keep_in_registry(background);
    }
    if (choice.has_centers)
        if (gui_picture_c* centre = picture_control("loading_center"))
            show_picture(centre, choice.centre);
    if (!choice.border.empty())
        if (gui_picture_c* frame_picture = picture_control("progressbar_border"))
            show_picture(frame_picture, choice.border);
    // The background is needed here because the three pictures are inserted relative to it.
    if (background != nullptr && choice.has_bar) {
        left_ = loading_ball(frame, choice.left, ring_x_, ring_y_, background, nullptr);
        right_ = loading_ball(frame, choice.right, ring_x_, ring_y_, background, nullptr);
        ring_ = loading_ball(frame, choice.ring, ring_x_, ring_y_, background, &shader_);
        // One refresh after all three inserts is enough.
        frame->refresh_object_order();
    }

    // The tip: the session's tip label, else the first one.
    tip_label_ = u"load_screen_tips_0";
    UI_Game_c* ui = game_ui();
    if (ui != nullptr && g_core != nullptr && g_core->session)
        tip_label_ = !ui->tip.empty() ? ui->tip : ui->load_tips_label;
    std::u16string tip;
    const gui_module_c* module = gui_module_c::instance();
    // The resolved text only tests that the label leads to something; what gets drawn is the label
    // tag itself.
    if (module != nullptr && module->resolve_text(tip, tip_label_) && !tip.empty()) {
        gen_text_c::publish_for_logic_unit(nullptr);
        draw_text_s request;
        request.frame = frame;
        request.text = u"<label=" + tip_label_ + u">";
        request.width = 500;
        std::int32_t width = 0;
        // The call reports the text's real width, which centres it: 400 wide on a 1920 screen
        // gives x = 760.
        if (gui_picture_c* text = gui_font_texture_c::create_draw_text(request, true, &width))
            text->set_position((static_cast<float>(gui_virtual_width()) - static_cast<float>(width)) * 0.5f, tip_y);
    }
    // Comes last because it needs the ring's picture and the radius set above.
    set_progress(0.0f);
}

void game_form_loading_c::set_progress(float progress) {
    progress_ = progress;
    shader_.set_value(progress);
    // Without a ring there is no centre to measure from, so the balls are left alone too.
    if (ring_ == nullptr) return;
    const float centre_x = ring_->x + ring_->w * 0.5f;
    const float centre_y = ring_->y + ring_->h * 0.5f;
    // The balls fade over the last 7 percent: up to 0.93 they are opaque, at 0.965 the fade is 0.5
    // and the opacity 127, at 1 they are gone. The ring itself is not faded.
    const float fade = std::clamp((progress - 0.93f) / 0.07f, 0.0f, 1.0f);
    const std::int32_t opacity = static_cast<std::int32_t>((1.0f - fade) * 255.0f);
    // With a radius of 145, progress 0 gives dx 0 and dy -145, so both balls sit together at
    // centre_y + 145. At 0.5 they are 145 to either side of the centre, and at 1 they meet again
    // at centre_y - 145.
    const float dx = shader_.cosine * shader_.radius;
    const float dy = shader_.sine * shader_.radius;
    if (left_ != nullptr) {
        // Half the ball's size is taken off because positions refer to the corner. The shifts of 1
        // and 0.75 must match those of the right ball, or the pair loses its symmetry.
        left_->set_position(centre_x - 1.0f - dx - left_->w * 0.5f, centre_y - 0.75f - dy - left_->h * 0.5f);
        left_->set_rotation(shader_.cosine, shader_.sine);
        left_->set_alpha(opacity);
    }
    if (right_ != nullptr) {
        right_->set_position(centre_x - 1.0f + dx - right_->w * 0.5f, centre_y - 0.75f - dy - right_->h * 0.5f);
        // The negated sine turns this ball the opposite way, mirroring the left one.
        right_->set_rotation(shader_.cosine, -shader_.sine);
        right_->set_alpha(opacity);
    }
}

namespace form_loading_impl {

// The form is handed over as a raw pointer; nothing here keeps or deletes it.
game_form_c* make_loading(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_loading_c(processor, name, kind, param, description);
}

}  // namespace form_loading_impl

void register_loading_form() { game_form_registry::set_factory("loading", &form_loading_impl::make_loading); }
