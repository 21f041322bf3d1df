// atom_chesspiece_c: the visible object of a unit stack on the battle arena
// (kind 12). It owns the unit's arena client (client_chesspiece_c, made by
// the arena through its port), keeps the stack's floating info above itself
// (a caption with the number of units and a health bar in the battle
// screen's frame), turns while it plays a turning animation, stands on the
// board's cells and carries the unit through its board life: alive, the
// corpse on top of its cell (soft dead), buried under a later corpse,
// brought back, or taken out of the battle (real death).
//
// (Other places call remove_from_battle remove_from_arena or remove,
// set_off_board set_off_cell, update_markers update_effect_indicator.)
#pragma once

#include <cstdint>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/atom_animated.h"

class client_c;
class gui_ffo_progressbar_c;
class gui_ffo_text_c;
struct arena_unit_numbers_s;

constexpr std::uint32_t ATOM_KIND_CHESSPIECE = 12;

// Atom flag-word bit of a chess piece: it turns with the current animation.
constexpr std::uint32_t ATOM_PIECE_TURNING = 0x10000000u;

// Piece flags.
enum : std::uint32_t {
    PIECE_CURSOR_WANTED = 0x10,  // "cursor" as soon as the piece stands in "idlemain"
    PIECE_OFF_BOARD = 0x20,      // the piece occupies no cell
};

// Board life of a piece.
enum : std::int32_t {
    CPS_ALIVE = 0,
    CPS_SOFT_DEAD = 1,  // the corpse on top of its cell
    CPS_BURIED = 2,     // a corpse under a later one
};

class atom_chesspiece_c : public atom_animated_c {
public:
    // The animated construction, kind 12, the client (given, or made by the
    // arena with main "receiver", "undef" when absent), main "blend" as the
    // opacity in the running game, board level 2.
    atom_chesspiece_c(const atom_create_params_s& params, std::unique_ptr<client_c> client = nullptr);
    ~atom_chesspiece_c() override;

    // The atom standing on the neighbouring cell the client faces (on the
    // board only); is_obstacle answers whether there is one.
    atom_c* obstacle_ahead();
    bool is_obstacle() override;
    bool can_dim() override;
    void add_to_world(void* world) override;
    void refresh_in_world() override;
    bool get_marker_matrix(float out[16]) override;
    void takt(float dt, bool flag) override;
    void update_info() override;
    void start(std::uint32_t start_flags) override;
    void set_highlight(int mode) override;
    void clear_highlights() override;
    bool clear_highlight(int mode) override;
    // The battle screen's pointer rests on the piece (or has left it): the
    // piece asks for "cursor" as its highlight does, unless it plays it.
    void set_pointer_hover(bool on);
    void play_prepared(anim_step_s& step) override;
    bool play_animation(const char* name, bool keep_if_same, bool option) override;
    bool on_animation_end() override;
    float get_base_scale() override;
    // Every model takes the second value (the units' detail bias), as
    // heroes, armies and characters do.
    void set_light_params(const float v[4]) override { set_models_light_bias(v[1]); }

    // ---- floating info -------------------------------------------------------------------------
    // Asks for fresh info on the next update_info while the piece is alive,
    // has units and is not hidden; otherwise removes it. Nothing while the
    // battle screen's info toggle is on.
    void update_floating_info();
    // Clears the request and removes the caption and the bar.
    void hide_floating_info();
    // The caption becomes the unit count, the markers are refreshed, the
    // bar shows the top unit's health of the effective maximum.
    void refresh_floating_info();
    // Passes the bonus, penalty and third counts to the caption.
    void update_markers();
    // Anchors both at the client's position; the bar 17 pixels higher.
    void anchor_floating_info();

    // ---- board life ----------------------------------------------------------------------------
    // An alpha mutator from the current opacity to target over seconds.
    void fade_to(float target, float seconds);
    void fade_in() { fade_to(1.1f, 1.0f); }
    void fade_under() { fade_to(0.2f, 1.0f); }
    void die();
    void bury();
    void revive();
    void remove_from_battle();
    void set_off_board(bool on);

    std::int32_t status() const { return status_; }
    std::uint32_t piece_flags() const { return piece_flags_; }
    float turn_from() const { return turn_from_; }
    float turn_to() const { return turn_to_; }
    gui_ffo_text_c* floating_text() const;
    gui_ffo_progressbar_c* floating_bar() const;
    // The client as a battle unit's (null without one).
    client_c* piece_client() const;

private:
    // The client's numbers; false without a client or when it is no battle
    // unit.
    bool numbers(arena_unit_numbers_s& out) const;
    // The current location as the arena (fatal otherwise).
    game_location_c* arena() const;
    void remove_floating_objects();
    void create_floating_objects(const arena_unit_numbers_s& numbers);
    void cursor_step();
    void turn_step();

    std::uint32_t piece_flags_ = 0;
    servlib::hook_s text_;
    servlib::hook_s bar_;
    float turn_from_ = 0.0f;
    float turn_to_ = 0.0f;
    std::int32_t status_ = CPS_ALIVE;
};

// The caption style of a side: 1 -> 2 (4 with the text style variant), 2 -> 3,
// 4 and 8 -> 1, 16 -> 5, any other 0 (no caption).
std::int32_t chesspiece_text_style(std::uint32_t side, bool variant);

// Fills the registry row of kind 12 ("chesspiece").
void atom_chesspiece_install();
