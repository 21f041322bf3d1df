/*
 * Runs a battle unit's piece on the arena board: its place on the cells, its turning and cursor
 * animations, its floating count and health bar, and its death, burial, revival and removal. The
 * piece draws the unit's figures from its client through the arena port, which also does the work
 * on the board's cells. Other methods mostly leave wishes in flag bits, which update_info and
 * cursor_step carry out later. The status steers the rest: a living piece is placed and shows its
 * info, while die, bury and revive move it between states. Both die and revive need the piece to
 * stand in an arena location.
 */
#include "game/atoms/atom_chesspiece.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>

#include "engine/gui/floating_frameobject.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client.h"
#include "game/atoms/mutator.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/game_scene_objects.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "platform/window/input_view.h"

namespace atom_chesspiece_impl {

constexpr std::uint32_t kPieceReasonStarted = 0x1;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;

atom_c* make_piece(const atom_create_params_s& params) { return new atom_chesspiece_c(params); }

// The high bit of the key state means the key is down at this moment.
bool control_held() { return (platform::GetAsyncKeyState(platform::VK_CONTROL) & 0x8000) != 0; }

}  // namespace atom_chesspiece_impl


// Style 0 means no floating text: create_floating_objects then adds only the bar. The variant
// matters for side 1 alone, giving 4 instead of 2.
std::int32_t chesspiece_text_style(std::uint32_t side, bool variant) {
    switch (side) {
    case 1: return variant ? 4 : 2;
    case 2: return 3;
    case 4:
    case 8: return 1;
    case 16: return 5;
    default: return 0;
    }
}

atom_chesspiece_c::atom_chesspiece_c(const atom_create_params_s& params, std::unique_ptr<client_c> client)
    : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_CHESSPIECE;
    // The port is asked only when the caller passed no client. It may give none, which is why the
    // other methods test piece_client for null.
    if (!client) client = arena_port().make_chesspiece_client(this, receiver_name().c_str());
    if (client) set_client(std::move(client));
    blend_in_game();
    // The board's path search keeps pieces on level 2.
    state_flags = (state_flags & ~(3u << ATOM_STATE_APASS_SHIFT)) | (2u << ATOM_STATE_APASS_SHIFT);
}

atom_chesspiece_c::~atom_chesspiece_c() {
    remove_floating_objects();
    // A removed atom has left its location: the running arena is the
    // session's current location then.
    game_location_c* board = location_;
    if (board == nullptr && g_core != nullptr && g_core->session != nullptr) board = g_core->session->current_location();
    // The cells hold pointers to their atoms, so this piece must be taken off them before its
    // memory goes.
    if (board != nullptr && (board->flags & LOCATION_ARENA) != 0) arena_port().remove_atom_from_cells(board, this);
    text_.clear();
    bar_.clear();
}

gui_ffo_text_c* atom_chesspiece_c::floating_text() const {
    // The cast is unchecked: text_ must be filled only with the text styles, as
    // create_floating_objects does. An empty reference gives null.
    return static_cast<gui_ffo_text_c*>(static_cast<gui_floating_frameobject_c*>(text_.target));
}

gui_ffo_progressbar_c* atom_chesspiece_c::floating_bar() const {
    return static_cast<gui_ffo_progressbar_c*>(static_cast<gui_floating_frameobject_c*>(bar_.target));
}

client_c* atom_chesspiece_c::piece_client() const { return dynamic_cast<client_c*>(client()); }

// Fails without a client or when the port has no figures for it; the output may be read only after
// true.
bool atom_chesspiece_c::numbers(arena_unit_numbers_s& out) const {
    const client_c* client = piece_client();
    return client != nullptr && arena_port().unit_numbers(client, out);
}

// For callers that cannot go on without an arena: a piece with no location, or in one that is not
// an arena, ends in a fatal error.
game_location_c* atom_chesspiece_c::arena() const {
    if (location_ == nullptr || (location_->flags & LOCATION_ARENA) == 0)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return location_;
}

// ---- atom operations ---------------------------------------------------------------------------

atom_c* atom_chesspiece_c::obstacle_ahead() {
    // Finds the atom on the cell next to the piece in the direction its client faces. Off the
    // board, without a client or at the board's edge there is no obstacle.
    if ((flags & ATOM_ON_BOARD) == 0 || location_ == nullptr) return nullptr;
    client_c* client = piece_client();
    if (client == nullptr) return nullptr;
    arena_port_c& port = arena_port();
    float at[4];
    get_position(at);
    void* cell = port.get_cell_at(location_, at);
    if (cell == nullptr) return nullptr;
    void* ahead = port.cell_neighbour(location_, cell, port.direction_from_angle(location_, client->angle));
    return ahead != nullptr ? port.cell_atom(ahead) : nullptr;
}

bool atom_chesspiece_c::is_obstacle() { return obstacle_ahead() != nullptr; }

// Dimming needs an existing floating text and no dimming bit already set.
bool atom_chesspiece_c::can_dim() { return floating_text() != nullptr && (flags & ATOM_DIMMING_BITS) == 0; }

void atom_chesspiece_c::add_to_world(void* world) {
    atom_animated_c::add_to_world(world);
    place_on_board();
}

void atom_chesspiece_c::refresh_in_world() {
    if (status_ == CPS_ALIVE) {
        // The client's position is brought up to date first, since anchor_floating_info reads it
        // rather than the atom's. In the other order the text and bar would lag one refresh
        // behind.
        if (client_c* client = piece_client()) {
            float at[4];
            get_position(at);
            std::memcpy(client->position, at, sizeof at);
        }
        anchor_floating_info();
        // A piece set off the board still moves its model and its floating info, but does not
        // claim cells.
        if ((piece_flags_ & PIECE_OFF_BOARD) == 0) place_on_board();
    }
    atom_animated_c::refresh_in_world();
}

bool atom_chesspiece_c::get_marker_matrix(float out[16]) { return marker_from_model(out); }

void atom_chesspiece_c::takt(float dt, bool flag) {
    // When the shared step returns false, neither the turn nor the client's update runs.
    if (!step_battle_unit(flag)) return;
    client_c* client = piece_client();
    if (client == nullptr || !GameUiExists()) return;
    if ((flags & ATOM_PIECE_TURNING) != 0) turn_step();
    if (flag) client->update(dt);
}

void atom_chesspiece_c::turn_step() {
    // Negative angles are brought into 0..2 pi as by adding 2 pi while
    // negative (fmod keeps a huge value from looping).
    const auto positive = [](float angle) {
        if (angle < 0.0f) {
            // For example, -7 becomes about -0.717 by fmod and then 5.566 after adding two pi.
            angle = std::fmod(angle, atom_chesspiece_impl::kTwoPi);
            if (angle < 0.0f) angle += atom_chesspiece_impl::kTwoPi;
        }
        return angle;
    };
    const float from = positive(turn_from_);
    const float to = positive(turn_to_);
    // From 6.0 to 0.5 the plain difference is -5.5; being below -pi, it becomes about 0.783, so
    // the piece turns forward through zero. Halfway the heading is about 6.39: results past two pi
    // are passed on as they are.
    float delta = to - from;
    // The short way round.
    if (from >= atom_chesspiece_impl::kPi && delta < -atom_chesspiece_impl::kPi)
        delta += atom_chesspiece_impl::kTwoPi;
    else if (from < atom_chesspiece_impl::kPi && delta > atom_chesspiece_impl::kPi)
        delta -= atom_chesspiece_impl::kTwoPi;
    const atom_engine_animmesh_c* model = current();
    // The turn follows the animation's progress, not the clock. Without a model the piece keeps
    // its start heading.
    const float progress = model != nullptr ? model->anim_progress() : 0.0f;
    set_transform_parts(4, nullptr, 0.0f, from + progress * delta, 0.0f, 0.0f);
}

void atom_chesspiece_c::start(std::uint32_t start_flags) {
    (void)start_flags;
    const servlib::storage_folder_c* main = main_folder();
    // A non-zero "norndframe" in the definition leaves the random start frame unset; a missing
    // folder counts as zero.
    if (main == nullptr || main->get_int("norndframe", 0) == 0) state_flags |= ATOM_STATE_RANDOM_START;
    activate(atom_chesspiece_impl::kPieceReasonStarted);
}

void atom_chesspiece_c::set_highlight(int mode) {
    atom_c::set_highlight(mode);
    // Only mode 2 touches the cursor animation. The wish is dropped when "cursor" is already
    // playing, or it would play a second time afterwards.
    if (mode != 2) return;
    if (std::strcmp(animation_.c_str(), "cursor") == 0)
        piece_flags_ &= ~PIECE_CURSOR_WANTED;
    else
        piece_flags_ |= PIECE_CURSOR_WANTED;
}

void atom_chesspiece_c::clear_highlights() {
    atom_c::clear_highlights();
    piece_flags_ &= ~PIECE_CURSOR_WANTED;
}

bool atom_chesspiece_c::clear_highlight(int mode) {
    const bool result = atom_c::clear_highlight(mode);
    if (mode == 2) piece_flags_ &= ~PIECE_CURSOR_WANTED;
    return result;
}

void atom_chesspiece_c::set_pointer_hover(bool on) {
    // Coming on while "cursor" plays changes nothing; leaving withdraws a wish not yet served but
    // does not stop a running animation.
    if (on && std::strcmp(animation_.c_str(), "cursor") != 0)
        piece_flags_ |= PIECE_CURSOR_WANTED;
    else if (!on)
        piece_flags_ &= ~PIECE_CURSOR_WANTED;
}

void atom_chesspiece_c::play_prepared(anim_step_s& step) {
    if ((step.options.word & ANIM_OPTION_HEADINGS) != 0) {
        // The atom turns from the step's start heading to its target while
        // the animation plays.
        flags |= ATOM_PIECE_TURNING;
        turn_from_ = step.options.heading_from;
        turn_to_ = step.options.heading_to;
    } else {
        // A step without headings must end an earlier turn, or takt would go on writing headings
        // from the old angles.
        flags &= ~ATOM_PIECE_TURNING;
    }
    atom_animated_c::play_prepared(step);
}

bool atom_chesspiece_c::play_animation(const char* name, bool keep_if_same, bool option) {
    // An animation started by name carries no headings, so any turn in progress ends here.
    flags &= ~ATOM_PIECE_TURNING;
    return atom_animated_c::play_animation(name, keep_if_same, option);
}

void atom_chesspiece_c::cursor_step() {
    // The wish waits until "idlemain" is playing, so the cursor animation never cuts into an
    // attack, a move or any other animation.
    if ((piece_flags_ & PIECE_CURSOR_WANTED) == 0 || std::strcmp(animation_.c_str(), "idlemain") != 0) return;
    // Cleared before playing, so one wish gives one run.
    piece_flags_ &= ~PIECE_CURSOR_WANTED;
    play_animation("cursor", false, false);
}

bool atom_chesspiece_c::on_animation_end() {
    // A wish left during the animation is tried here as well as in update_info.
    cursor_step();
    return false;
}

float atom_chesspiece_c::get_base_scale() {
    arena_unit_numbers_s n;
    // Units with bit 0x80 are drawn at half size; a piece without figures keeps full size.
    return numbers(n) && (n.unit_flags & 0x80u) != 0 ? 0.5f : 1.0f;
}

// ---- floating info -----------------------------------------------------------------------------

void atom_chesspiece_c::remove_floating_objects() {
    if (gui_ffo_text_c* text = floating_text()) text->destroy();
    if (gui_ffo_progressbar_c* bar = floating_bar()) bar->destroy();
}

// Creates nothing itself: it sets the refresh bit for update_info, or removes the text and bar at
// once when the piece is not alive, is hidden or has no units left. Under kNoHighlights both stay
// as they are.
void atom_chesspiece_c::update_floating_info() {
    if ((logic_ui_flags() & game_ui_port_c::kNoHighlights) != 0) return;
    arena_unit_numbers_s n;
    if (status_ == CPS_ALIVE && numbers(n) && n.count > 0 && (flags & ATOM_HIDDEN) == 0) {
        flags |= ATOM_FLOATING_INFO_REFRESH;
        return;
    }
    hide_floating_info();
}

void atom_chesspiece_c::hide_floating_info() {
    // A refresh still pending must go too, or the next update_info could create the objects again.
    flags &= ~ATOM_FLOATING_INFO_REFRESH;
    remove_floating_objects();
}

void atom_chesspiece_c::create_floating_objects(const arena_unit_numbers_s& n) {
    arena_form_port_c* form = g_core != nullptr && g_core->ui != nullptr ? g_core->ui->get_arena_form() : nullptr;
    gui_frame_c* frame = form != nullptr ? form->frame() : nullptr;
    // Without a user interface or an arena form there is no frame to hang the objects on, so
    // nothing is made.
    if (frame == nullptr) return;
    // config_table loads the tables when they are not yet.
    const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
    // Each object is made only when its reference is empty, so repeated refreshes reuse the
    // existing ones.
    if (floating_text() == nullptr) {
        const std::int32_t style = chesspiece_text_style(n.side, (n.unit_flags & 0x100u) != 0);
        if (style != 0) frame->add_named_ffo(text_, static_cast<ffo_type_e>(style), u"floating_text", ffo);
    }
    if (floating_bar() == nullptr)
        frame->add_named_ffo(bar_, FFO_PROGRESSBAR, u"floating_pb", ffo != nullptr ? ffo->get_block(u"pb_unit") : nullptr);
}

void atom_chesspiece_c::update_info() {
    // Creation comes first, then the values, then the position, since the later steps skip objects
    // that do not exist.
    if ((flags & ATOM_FLOATING_INFO_REFRESH) != 0 && status_ == CPS_ALIVE) {
        arena_unit_numbers_s n;
        if (numbers(n)) create_floating_objects(n);
        refresh_floating_info();
        anchor_floating_info();
        flags &= ~ATOM_FLOATING_INFO_REFRESH;
    }
    // Fetched after the refresh, so objects just created are shown or hidden in the same call.
    gui_ffo_text_c* text = floating_text();
    gui_ffo_progressbar_c* bar = floating_bar();
    if (atom_chesspiece_impl::control_held() || (logic_ui_flags() & game_ui_port_c::kAlwaysShowUnitInfo) != 0) {
        // The counters are read again on each call while the info is visible, without waiting for
        // a refresh.
        update_markers();
        if (text != nullptr) text->show_parts(true);
        if (bar != nullptr) bar->show();
    } else {
        if (text != nullptr) text->show_parts(false);
        if (bar != nullptr) bar->hide();
    }
    cursor_step();
}

void atom_chesspiece_c::refresh_floating_info() {
    arena_unit_numbers_s n;
    if (!numbers(n)) return;
    if (gui_ffo_text_c* text = floating_text()) {
        const std::string digits = std::to_string(n.count);
        // Decimal digits and a minus sign are plain ASCII, so copying them character by character
        // gives valid UTF-16.
        const std::u16string wide(digits.begin(), digits.end());
        text->set_text(wide.c_str());
    }
    update_markers();
    if (gui_ffo_progressbar_c* bar = floating_bar()) {
        std::int32_t maximum = n.base_max_health + n.max_health_modifier;
        // The floor limits how far a negative modifier can lower the maximum. Base 10 with
        // modifier -8 gives 2; a floor of 5 raises it to 5, and 3 health then fills 0.6 of the
        // bar.
        if (maximum < n.max_health_floor) maximum = n.max_health_floor;
        // A unit without a positive maximum fills nothing (never a NaN).
        bar->set_value(maximum > 0 ? static_cast<float>(n.top_health) / static_cast<float>(maximum) : 0.0f);
    }
}

void atom_chesspiece_c::update_markers() {
    gui_ffo_text_c* text = floating_text();
    arena_unit_numbers_s n;
    if (text != nullptr && numbers(n)) text->set_counters(n.bonus_count, n.penalty_count, n.marker_count);
}

void atom_chesspiece_c::anchor_floating_info() {
    const client_c* client = piece_client();
    if (client == nullptr) return;
    const float anchor[4] = {client->position[0], client->position[1], client->position[2], 1.0f};
    if (gui_ffo_text_c* text = floating_text()) text->set_world_position(anchor);
    if (gui_ffo_progressbar_c* bar = floating_bar()) {
        bar->set_world_position(anchor);
        bar->set_screen_offset(0.0f, -17.0f);
    }
}

// ---- board life ----------------------------------------------------------------------------------

void atom_chesspiece_c::fade_to(float target, float seconds) {
    // The fade starts from the current alpha, scaled from 0..255 to 0..1, so there is no jump:
    // alpha 51 starts at 0.2.
    set_mutator(std::make_unique<mutator_alpha_c>(static_cast<float>(get_alpha()) / 255.0f, target, seconds));
}

// A living piece falls and stays as a corpse with the dead brain; with UNIT_REALDEATH it leaves
// the battle altogether. For a piece already dead and without that flag, the call only fades it
// under.
void atom_chesspiece_c::die() {
    hide_floating_info();
    flags |= ATOM_NEVER_DIM;
    game_location_c* board = arena();
    arena_port_c& port = arena_port();
    client_c* client = piece_client();
    arena_unit_numbers_s n;
    const bool realdeath = numbers(n) && (n.unit_flags & UNIT_REALDEATH) != 0;
    if (status_ == CPS_SOFT_DEAD && !realdeath) DAchtung("m_status == CPS_SOFT_DEAD && !realdeath");
    if (status_ != CPS_ALIVE && !realdeath) {
        status_ = CPS_SOFT_DEAD;
        fade_under();
        return;
    }
    // Effects are dropped while the client still exists; remove_from_battle below deletes it.
    if (client != nullptr) port.drop_effects(client);
    status_ = CPS_SOFT_DEAD;
    // The status is already CPS_SOFT_DEAD here, so remove_from_battle skips its step of showing
    // the top corpse.
    if (realdeath) {
        remove_from_battle();
        return;
    }
    if (client == nullptr) return;
    port.on_unit_death(port.battle_data(board, true), client);
    client->set_brain(new brain_arena_actor_dead_c(), false);
}

void atom_chesspiece_c::bury() {
    flags |= ATOM_NEVER_DIM;
    // Burial is meant to follow a soft death. Another status is reported, yet the code goes on to
    // bury the piece.
    if (status_ != CPS_SOFT_DEAD) DAchtung("m_status != CPS_SOFT_DEAD");
    status_ = CPS_BURIED;
    // The piece only fades to nothing here; it stays in its location and keeps its client.
    fade_to(0.0f, 1.0f);
}

void atom_chesspiece_c::revive() {
    flags &= ~ATOM_NEVER_DIM;
    status_ = CPS_ALIVE;
    game_location_c* board = arena();
    client_c* client = piece_client();
    if (client == nullptr) return;
    arena_port_c& port = arena_port();
    // The unit rejoins the battle data before it gets its idle brain, which replaces the dead one
    // set by die.
    port.rejoin_unit(port.battle_data(board, true), client);
    client->set_brain(new brain_arena_actor_idle_c(true), false);
}

void atom_chesspiece_c::remove_from_battle() {
    arena_port_c& port = arena_port();
    // The board must forget the atom while the location pointer is still valid, as remove_atom
    // comes last.
    if (location_ != nullptr) port.forget_atom(location_, this);
    client_c* client = piece_client();
    // The cell is found through the client, so this has to happen before the client is deleted.
    if (status_ == CPS_ALIVE && client != nullptr) port.show_top_corpse(port.unit_cell(client, false));
    if (client != nullptr) {
        cmd_server_delclient_c del(client, location_);
        // With a logic server running, the command goes through it; otherwise it executes
        // directly. Either way it comes before the client is deleted, because it refers to the
        // client.
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            server->execute_command(&del);
        else
            del.execute();
        // The atom holds the client: taking it over deletes it here.
        std::unique_ptr<client_base_c> gone = take_client();
        gone.reset();
    }
    // A location being torn down is left alone. Keep this the last statement: the removal may end
    // the piece's life.
    if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
}

void atom_chesspiece_c::set_off_board(bool on) {
    if (!on) {
        // Only the bit is cleared; the piece takes its cells again at the next refresh_in_world,
        // if it is alive.
        piece_flags_ &= ~PIECE_OFF_BOARD;
        return;
    }
    piece_flags_ |= PIECE_OFF_BOARD;
    client_c* client = piece_client();
    if (client == nullptr) return;
    arena_port_c& port = arena_port();
    void* cell = port.unit_cell(client, false);
    if (cell == nullptr) return;
    // The piece leaves the cell first, and then the cell's top corpse can be shown in its place.
    port.clear_cell_atom(cell, this);
    port.show_top_corpse(cell);
}

void atom_chesspiece_install() { atom_register_kind(ATOM_KIND_CHESSPIECE, atom_chesspiece_impl::make_piece); }
