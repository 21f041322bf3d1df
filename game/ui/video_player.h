// The start-up movie player: plays a list of movie files one after another
// before the game UI starts. It listens to input in slot 0 (Enter, Space and
// the left button skip a movie, Escape ends the sequence) and is driven by
// video_sequence_frame, which UI_Game_c::play_start_videos puts on the frame
// list while the sequence runs; at the end the player goes and the game UI
// starts.
#pragma once

#include "engine/input/bind.h"
#include "engine/input/manager.h"

#include <cstddef>
#include <string>
#include <vector>

namespace av {
class Track;
}

namespace qx {

class VideoPlayer : public input::IInput {
public:
    // Bind actions: 0 Enter, 1 Space, 2 Escape, 3 the left button.
    enum : std::uint32_t { ACTION_ENTER = 0, ACTION_SPACE = 1, ACTION_ESCAPE = 2, ACTION_CLICK = 3 };

    // Installs the player in input slot 0 and as the current player.
    explicit VideoPlayer(std::vector<std::u16string> list);
    // Deletes the track, leaves slot 0 and stops being the current player.
    ~VideoPlayer() override;
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Starts the movie at the index of the list (the player's own when null
    // or its own) and advances the index; false when the list is used up or
    // the track cannot be made or started (it is deleted then).
    bool play(const std::vector<std::u16string>* list = nullptr);
    // Escape drops the track (the next frame ends the sequence); Enter,
    // Space or a click stops it (the next frame goes on with the next movie).
    void onInput(const input::State& state, int slot) override;

    av::Track* track() const { return track_; }
    // Deletes the current track (none afterwards).
    void drop_track();
    std::size_t index() const { return index_; }
    const std::vector<std::u16string>& list() const { return list_; }

    static VideoPlayer* current();

private:
    input::Bind bind_{4};
    av::Track* track_ = nullptr;
    std::vector<std::u16string> list_;
    std::size_t index_ = 0;
};

}  // namespace qx

// One frame of the start-up sequence: without a track the player goes and
// the game UI starts; a track that stopped playing is followed by the next
// movie; then the frame is drawn (target 1 cleared to opaque black, the
// movie's picture).
void video_sequence_frame();
