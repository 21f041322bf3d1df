/*
 * Runs the start-up movies as a temporary replacement for the game's frame callback.
 * begin_video_sequence starts the first movie and swaps the callbacks; from then on
 * video_sequence_frame looks at the player's track each frame, moves on to the next movie or ends
 * the sequence. Input handlers change only the track, and the frame function acts on that later.
 * The player is found through one global pointer, and end_sequence deletes it before the game UI
 * starts.
 */
#include "game/ui/video_player.h"

#include "engine/av/manager.h"
#include "engine/av/track.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "game/core/game_ui_port.h"
#include "game/ui/ui_game.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/log.h"
#include "platform/dinput/dik.h"

#include <memory>

namespace qx {

namespace video_player_impl {

// Set by the constructor and cleared by the destructor, but not owned here. A player made later
// takes the place of the earlier one.
VideoPlayer* g_player = nullptr;

}  // namespace video_player_impl

VideoPlayer::VideoPlayer(std::vector<std::u16string> list) : list_(std::move(list)) {
    bind_.assign(ACTION_ENTER, input::REACTION_PRESS, input::Sequence(input::keySlot(platform::DIK_RETURN)));
    bind_.assign(ACTION_SPACE, input::REACTION_PRESS, input::Sequence(input::keySlot(platform::DIK_SPACE)));
    bind_.assign(ACTION_ESCAPE, input::REACTION_PRESS, input::Sequence(input::keySlot(platform::DIK_ESCAPE)));
    bind_.assign(ACTION_CLICK, input::REACTION_PRESS, input::Sequence(input::SLOT_MOUSE_LEFT));
    input::Manager::setInput(this, 0);
    video_player_impl::g_player = this;
}

VideoPlayer::~VideoPlayer() {
    drop_track();
    // Slot and pointer are given up only if they still belong to this player, so a successor that
    // has taken them over keeps them.
    if (input::Manager::getInput(0) == this) input::Manager::setInput(nullptr, 0);
    if (video_player_impl::g_player == this) video_player_impl::g_player = nullptr;
}

VideoPlayer* VideoPlayer::current() { return video_player_impl::g_player; }

void VideoPlayer::drop_track() {
    if (track_ == nullptr) return;
    av::Manager::deleteTrack(track_);
    track_ = nullptr;
}

bool VideoPlayer::play(const std::vector<std::u16string>* list) {
    // The player's own list continues at the current index, while a different list is copied and
    // starts from 0.
    if (list != nullptr && list != &list_) {
        list_ = *list;
        index_ = 0;
    }
    if (index_ >= list_.size()) return false;
    // The index moves on before the track is made, so a movie that fails is not tried again by the
    // next call.
    const std::u16string& path = list_[index_++];
    drop_track();
    track_ = av::Manager::createTrack(zv::FixedString<260>(path.c_str()), 3);
    if (track_ == nullptr) return false;
    if (track_->play()) return true;
    drop_track();
    return false;
}

void VideoPlayer::onInput(const input::State& state, int slot) {
    (void)slot;
    bind_.process(state);
    // The missing track is itself the signal: video_sequence_frame ends the sequence without one,
    // however many movies are left.
    if (bind_.wasPressed(ACTION_ESCAPE) && track_ != nullptr) {
        drop_track();
        return;
    }
    // The track is kept here. The frame function takes any state other than 1 as the end of the
    // movie and deletes the track itself.
    if ((bind_.wasPressed(ACTION_ENTER) || bind_.wasPressed(ACTION_SPACE) || bind_.wasPressed(ACTION_CLICK)) &&
        track_ != nullptr)
        track_->pause();
}

}  // namespace qx

namespace video_player_impl {

// Takes over the player and deletes it, so the caller has to return without using it again.
void end_sequence(qx::VideoPlayer* player) {
    // The game's frame callback takes the frames over again.
    if (Callbacker_T<void>* frames = GameUiFrameList()) {
        frames->Remove(&video_sequence_frame);
        if (void (*game_frame)() = GameUiFrameCallback()) {
            // Removing the callback before adding it keeps it from standing in the list twice.
            frames->Remove(game_frame);
            frames->Add(game_frame);
        }
    }
    // The destructor frees input slot 0, which has to happen before the game UI starts.
    delete player;
    if (UI_Game_c* ui = game_ui()) ui->start();
}

void draw_video_frame(av::Track* track) {
    RenderAcquireDevice();
    ScreenBeginFrame();
    ScreenSetTarget(1);
    RenderClear(1, 0xFF000000u, 1.0f, 0);
    RenderBeginScene();
    if (track != nullptr) track->draw(-1, -1, -1, -1);
    RenderEndScene();
    RenderSetTexture(0, nullptr);
    RenderSetRenderState(static_cast<platform::D3DRENDERSTATETYPE>(22), 1);
    ScreenPostProcess(0, nullptr, nullptr);
    ScreenEndFrame();
    RenderPresent(nullptr);
}

}  // namespace video_player_impl

void video_sequence_frame() {
    qx::VideoPlayer* player = qx::VideoPlayer::current();
    if (player == nullptr) return;
    if (player->track() == nullptr) {
        video_player_impl::end_sequence(player);
        return;
    }
    if (player->track()->getState() != 1) {
        player->drop_track();
        // The index already points past the movie that just ended, so with two movies it is 2
        // after the second, and the sequence is over.
        if (player->index() >= player->list().size()) {
            video_player_impl::end_sequence(player);
            return;
        }
        player->play();
    }
    // If play failed, the track is null: this frame stays black and the next one ends the
    // sequence.
    video_player_impl::draw_video_frame(player->track());
}

bool UI_Game_c::begin_video_sequence() {
    // The player is held by the unique_ptr until the first movie runs, so the failure path can
    // destroy it before start() is called.
    auto player = std::make_unique<qx::VideoPlayer>(start_videos);
    if (!player->play()) {
        // An empty list is no fault: a game without start-up movies.
        if (!start_videos.empty())
            QXE_LOG(zv::LOG_ERROR, u"StartGameVideoSequence", "can't start playback of videolist");
        player.reset();
        // Nothing to play: the game goes on without the movies rather than
        // waiting on a sequence that never runs.
        start();
        return false;
    }
    player.release();  // the sequence deletes it when it ends
    if (Callbacker_T<void>* frames = GameUiFrameList()) {
        // The game's own frame must not run beside the movies; end_sequence puts it back.
        if (void (*game_frame)() = GameUiFrameCallback()) frames->Remove(game_frame);
        frames->Add(&video_sequence_frame);
    }
    return true;
}
