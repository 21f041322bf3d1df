// The loading screen ("loading"): a background and a centre picture picked
// at random from the "loading" block, the loading logo in the player's
// language, a ring whose two balls climb its left and right halves as the
// progress grows (fading out over the last 7 %), and a tip text. The game
// UI's loading loop opens it, moves its progress and closes it; while it is
// open the game cursor is "busy" and locked.
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/gui/gui_picture.h"

#include <array>
#include <cstdint>
#include <string>

// The ring's pixel shader: the angle the progress gives and the ring's
// sizes, set as constants when the ring picture draws.
class loading_ps_shader final : public gui_shader_binder_c {
public:
    static constexpr std::int32_t kCombiner = 4;
    static constexpr std::int32_t kShader = 24;

    // angle = clamp(v, 0, 1) * pi - pi / 2, with its sine and cosine.
    void set_value(float value);
    // The constants c0 and c1 for the picture's texture coordinates (left,
    // top, right, bottom, as drawn) and its size in texture pixels: the
    // angle's cosine and sine, the radius and the squared ball size in u
    // units, then the ring's centre in (u, v) and the v-to-u scale. False
    // (nothing to draw) when the texture or the coordinates have no size.
    bool constants(float u0, float v0, float u1, float v1, std::int32_t tw, std::int32_t th,
                   std::array<float, 8>& out) const;
    // Binds shader 24 with the constants of the piece being drawn.
    void bind(float u_left, float v_top, float u_right, float v_bottom, std::int32_t width, std::int32_t height) override;

    float sine = -1.0f;
    float cosine = 0.0f;
    float angle = 0.0f;
    float radius = 145.0f;
    float ball_size = 11.0f;
};

// What the "loading" block chooses for one opening: the tip's height, the
// ring's sizes and pictures (the "bars" sub-block at the index; none past
// the last), the background
// picked from "backgrounds" with its GUI-width variant, and the centre
// picked from "centers". Values that are no finite number keep the default.
struct loading_choice_s {
    float tip_y = 760.0f;
    float radius = 145.0f;
    float ball_size = 11.0f;
    bool has_bar = false;
    std::string ring, left, right, border;
    std::string background_sized;  // "N_<width>.ext": tried first
    std::string background_file;   // "N.ext"
    bool background_picked = false;
    bool has_centers = false;
    std::string centre;
};
// Picks with the random state (null: picks nothing).
loading_choice_s read_loading_block(const servlib::block_par_c& config, std::int32_t gui_width,
                                    std::uint32_t* random_state, std::uint32_t bars_index = 0);

class game_form_loading_c : public game_form_generic_c {
public:
    // Core flag set when the screen closes: input is discarded a while.
    static constexpr std::uint32_t kCoreInputPause = 0x400000;

    game_form_loading_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    ~game_form_loading_c() override;

    // Moves the ring and the balls (the stored progress keeps the value).
    virtual void set_progress(float progress);
    float get_progress() const { return progress_; }

    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char* control) override;

    gui_picture_c* left_ball() const { return left_; }
    gui_picture_c* right_ball() const { return right_; }
    gui_picture_c* ring() const { return ring_; }
    const loading_ps_shader& shader() const { return shader_; }
    float ring_x() const { return ring_x_; }
    float ring_y() const { return ring_y_; }
    const std::string& background() const { return background_; }
    const std::u16string& tip_label() const { return tip_label_; }

private:
    void set_up();
    gui_picture_c* picture_control(const char* name);

    float progress_ = 0.0f;
    loading_ps_shader shader_;
    gui_picture_c* left_ = nullptr;   // owned by the frame
    gui_picture_c* right_ = nullptr;  // owned by the frame
    gui_picture_c* ring_ = nullptr;   // owned by the frame
    float ring_x_ = 486.0f;
    float ring_y_ = 301.0f;
    std::string background_;
    std::u16string tip_label_;
};

// Fills the registry slot of "loading".
void register_loading_form();
