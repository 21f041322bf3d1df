// The credits ("game_credits"): the credits text of the language tables
// scrolling upward without end over the layout, the logo in the player's
// language and a star effect over each "stars_<i>" control. A text taller
// than one texture holds is cut by whole lines into pieces of at most
// kPieceLimit pixels, one text picture each, stacked in screen pixels;
// scrolling moves the pictures, never draws text again. Any key or click
// closes the screen.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>
#include <vector>

class gui_picture_c;

namespace credits {

inline constexpr std::int32_t kPieceLimit = 1024;
inline constexpr std::int32_t kDefaultSpeed = 40;

// The pieces of a credits text measured at `height` pixels in `lines`
// lines: the whole text when it fits; else each piece holds at most
// kPieceLimit / (height / lines) lines (one at least) and starts with the
// text's first line (the part before the first "<br>", which carries the
// formatting). A text without lines or without "<br>" is one piece.
std::vector<std::u16string> split_text(const std::u16string& text, std::int32_t height, std::int32_t lines);

// One frame of scrolling: the remainder grows by speed x dt; once it is a
// pixel or more it is rounded to whole pixels (ties to even), answered and
// dropped to 0. Otherwise 0 is answered and the remainder kept.
std::int32_t scroll_step(float& remainder, std::int32_t speed, float dt);

// "credits_speed" of the game configuration: a missing or empty value gives
// kDefaultSpeed, one that is not a whole number 0.
std::int32_t configured_speed();

}  // namespace credits

class game_form_credits_c final : public front_form_c {
public:
    game_form_credits_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    // The menu theme plays again.
    ~game_form_credits_c() override;

    void tick() override;
    void create_frame(const char* layout) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;

    // Advances the scroll by dt seconds (tick passes the core's frame time).
    void scroll(float dt);

    const std::vector<gui_picture_c*>& pieces() const { return pieces_; }
    float total_height() const { return total_height_; }
    float scrolled() const { return scrolled_; }
    std::int32_t speed() const { return speed_; }

private:
    // The logo, the text pieces and the music.
    void fill();
    void build_pieces();

    float remainder_ = 0.0f;
    std::int32_t speed_ = credits::kDefaultSpeed;
    float scrolled_ = 0.0f;
    float total_height_ = 0.0f;
    // Owned by the frame.
    std::vector<gui_picture_c*> pieces_;
};

// Fills the registry slot of "game_credits".
void register_credits_form();
