// The game clock and its timer queues.
#include "game/core/camera_shaker.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/core_hooks.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"

namespace {

constexpr double kLongPause = 2.0;
constexpr double kNoTime = 1e-11;
constexpr double kLongestStep = 0.0666666666666667;  // 1/15 s
constexpr double kSecondTick = 1.005;

// Stands in for the real timer while time is frozen, so readers of TimeSourceSeconds see the
// stepped clock.
double fixed_clock() { return g_core != nullptr ? g_core->clock : TimerGetSeconds(); }

// The deferred actions' record id.
constexpr std::uint32_t kDeferredId = 0;

}  // namespace

void ModuleCore_c::tick_clock() {
    if ((flags & CORE_FIXED_CLOCK) != 0) {
        frame_dt = 1.0 / static_cast<double>(fixed_fps);
        clock += frame_dt;
        return;
    }
    const double now = TimerGetSeconds();
    frame_dt = now - clock;
    clock = now;
    // A long pause (a load, or the first frame after the clock was reset)
    // counts as no time.
    if (frame_dt > kLongPause) frame_dt = kNoTime;
    // The pause test has to come first, or a 3 s gap would be cut to 1/15 s and count as a step.
    // clock has already taken the real time, so what is cut off here is not made up later.
    if (frame_dt > kLongestStep) frame_dt = kLongestStep;
}

// tick_clock divides by rate, so it must not be 0. At 30 each frame advances 1/30 s however long
// it really took.
void ModuleCore_c::freeze_time(float rate) {
    flags |= CORE_FIXED_CLOCK;
    fixed_fps = rate;
    clock = TimerGetSeconds();
    TimeSourceSeconds = &fixed_clock;
}

// Restarting clock from the real timer keeps the stepped time out of the next frame_dt.
void ModuleCore_c::unfreeze_time() {
    flags &= ~CORE_FIXED_CLOCK;
    clock = TimerGetSeconds();
    TimeSourceSeconds = &TimerGetSeconds;
}

bool ModuleCore_c::count_frame(std::uint32_t& frames) {
    bool second = false;
    frames_this_second += 1;
    fps_countdown -= frame_dt;
    // What is left over carries on: 0.01 - 0.03 = -0.02 becomes 0.98.
    while (fps_countdown < 0.0) {
        fps_countdown += 1.0;
        fps = frames_this_second;
        frames_this_second = 0;
        second = true;
    }
    frames = fps;
    return second;
}

void ModuleCore_c::tick_game_timers(double dt) {
    // The camera shakes move on first, weakened by the distance from the eye.
    const float eye[3] = {camera.world[12], camera.world[13], camera.world[14]};
    game_camera_shaker().sum_degrees = CameraShaker_Update(game_camera_shaker(), dt, eye);
    bool second_tick = false;
    // Counts frame_dt, not dt. Several missed periods still make one tick, and the session skips
    // it in the masked states while the UI gets it.
    tick_countdown -= frame_dt;
    if (tick_countdown < 0.0) {
        second_tick = true;
        while (tick_countdown < 0.0) tick_countdown += kSecondTick;
    }
    if (session && (state & CORE_STATE_NO_TICK_MASK) == 0) session->update(second_tick);
    if (ui) ui->logic_step(second_tick);
}

void ModuleCore_c::post_deferred(servlib::timer_subscriber_c* subscriber) {
    if (subscriber != nullptr) realtime_timers.subscribe(subscriber, 0.0, kDeferredId, true);
}

// Any earlier recording ends first. With r_fsaa set the method returns with no writer and the real
// clock running.
void ModuleCore_c::start_video_recording(const char* path) {
    unfreeze_time();
    video_writer.reset();
    const ModuleConfig_c* config = g_module_config();
    if (config != nullptr && config->game.r_fsaa) return;
    freeze_time(30.0f);
    video_writer = screen_port().create_video_writer(path);
    // Without a writer nothing records: the real clock comes back.
    if (!video_writer) unfreeze_time();
}

void ModuleCore_c::stop_video_recording() {
    unfreeze_time();
    video_writer.reset();
}

void ModuleCore_c::capture_video_frame() {
    if (video_writer) video_writer->capture_frame();
}
