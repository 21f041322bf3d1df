/*
 * Runs a camera whose controller plays a recorded track inside a movable frame. A start finds or
 * makes that camera, remembers which one was active, stores the frame, loads the track and
 * subscribes a countdown. From then on Update poses the camera and moves the clock, until the
 * countdown either tells the notified object or switches back to the remembered camera. The free
 * functions reach the controller through the active camera and do nothing while another camera is
 * active.
 */
#include "game/camera/tracker.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/timer.h"
#include "game/camera/camera_facts.h"
#include "game/core/game_math.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <cmath>
#include <memory>

namespace {

constexpr std::uint32_t kTrackerTimerId = 1;
constexpr std::uint32_t kUiTrackerHoldRequest = 0x1000;  // a new track shows its first pose and waits
constexpr std::uint32_t kUiTrackerHolding = 0x2000;
constexpr double kPi = 3.14159265358979323846;

CamCtl_Tracker_c* tracker_of(Camera_c* camera) {
    auto* tracker = dynamic_cast<CamCtl_Tracker_c*>(camera->GetController());
    if (tracker == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera", __LINE__);
    return tracker;
}

// Null without a core; callers then go on without a countdown.
servlib::timer_c* tracker_timer() { return g_core != nullptr ? &g_core->log_timers : nullptr; }

}  // namespace

CamCtl_Tracker_c::CamCtl_Tracker_c(std::uint32_t flag_) : flag(flag_) {}

CamCtl_Tracker_c::~CamCtl_Tracker_c() = default;

void CamCtl_Tracker_c::Update(double dt) {
    D3DXMATRIX a;
    float fov = 0.0f;
    if (player.IsPlaying() && player.Evaluate(&a, &fov)) {
        D3DXMATRIX frame;
        // A copy, so the easing below moves this frame's translation row and leaves track.M as it
        // was given.
        std::copy(std::begin(track.M), std::end(track.M), frame.f);
        if (ease) {
            // Measured in keys, the unit t0 and t1 are compared in: 2 seconds at 30 keys per
            // second is 60. On a looping track it wraps, so the ease runs again in each round.
            float u = static_cast<float>(player.rate()) * static_cast<float>(elapsed);
            if (player.loop) u = std::fmod(u, static_cast<float>(player.count()));
            if (u > track.t1) {
                std::copy(std::begin(track.V), std::end(track.V), &frame.f[12]);
            } else if (u > track.t0) {
                // A cosine ramp from 0 to 1 that starts and ends without a jerk: with t0 = 30, t1
                // = 90 and u = 60 the cosine is 0 and w is 0.5. `ease` guarantees t1 > t0, so the
                // division is never by zero.
                const float w = static_cast<float>((1.0 - std::cos(kPi * (u - track.t0) / (track.t1 - track.t0))) / 2.0);
                for (int k = 0; k < 4; ++k) frame.f[12 + k] = (1.0f - w) * frame.f[12 + k] + w * track.V[k];
            }
        }
        D3DXMATRIX world;
        platform::D3DXMatrixMultiply(&world, &a, &frame);
        if (Camera_c* camera = GetCamera()) {
            // The rows of the world matrix serve directly: the fourth is the position, the third
            // the view direction, the second the up vector.
            camera->SetPosition(Vec4_t{world._41, world._42, world._43, world._44}, 0.0);
            camera->SetDirection(Vec4_t{world._31, world._32, world._33, world._34}, 0.0);
            camera->SetUp(Vec4_t{world._21, world._22, world._23, world._24}, 0.0);
            camera->SetFov(fov, 0.0);
        }
        if (g_core != nullptr) {
            // The spot comes from the eased frame, not from the camera's own place.
            g_core->hero_spot[0] = frame.f[12];
            g_core->hero_spot[1] = frame.f[13] + 1.0f;
            g_core->hero_spot[2] = frame.f[14];
            g_core->hero_spot[3] = frame.f[15] + 1.0f;
            g_core->flags |= CORE_HERO_SPOT;
        }
    }
    if (player.IsPlaying()) {
        // The clock moves after the pose is set, so a fresh track shows its first key before
        // anything advances.
        player.Advance(dt);
        elapsed += dt;
    }
    if (track.show_flying_numbers) camera_facts().emit_flying_texts();
}

// Clearing the name too makes a later start on the same track count as new, so it is loaded again.
void CamCtl_Tracker_c::SyncFromCamera() { player.Clear(); }

void CamCtl_Tracker_c::on_timer(std::uint32_t id) {
    if (id != kTrackerTimerId) return;
    // A notified object takes over the end of the run: the tracker stays active until something
    // else stops it.
    if (servlib::hook_target_c* target = track.notify.target) {
        auto* subscriber = dynamic_cast<servlib::timer_subscriber_c*>(target);
        if (subscriber == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera", __LINE__);
        subscriber->on_timer(track.id);
        return;
    }
    GameCameraStopTracker(nullptr);
}

bool CamCtl_Tracker_c::save_pending(servlib::storage_folder_c& folder) {
    (void)folder;
    return true;
}

void CamCtl_Tracker_c::Restart() {
    elapsed = 0.0;
    player.Rewind();
    // The zero step poses the camera without moving the clock. It reads `track` and `ease`, so
    // both must be set before this call.
    if (player.Play()) Update(0.0);
}

CamCtl_Tracker_c* GameCameraActiveTracker() {
    Camera_c* active = CameraGetActive();
    if (active == nullptr || std::string(active->GetName()) != kTrackerCameraName) return nullptr;
    return tracker_of(active);
}

bool GameCameraStartTracker(const char* name, const camera_track_s* frame, std::uint32_t flag) {
    if (name == nullptr) return false;
    camera_facts().clear_action_camera_marks();
    Camera_c* active = CameraGetActive();
    if (active == nullptr) return false;
    bool new_start = true;
    CamCtl_Tracker_c* tracker = nullptr;
    if (std::string(active->GetName()) == kTrackerCameraName) {
        // previous_camera stays as it is here: the active camera is the tracker itself, and
        // storing its name would make a stop return to the tracker.
        tracker = tracker_of(active);
        new_start = tracker->player.name != name;
    } else if (Camera_c* existing = CameraFind(kTrackerCameraName)) {
        tracker = tracker_of(existing);
        CameraRelease(existing);
        tracker->previous_camera = active->GetName();
    } else {
        screen_camera_ptr made = create_screen_camera(kTrackerCameraName);
        if (!made) return false;
        Camera_c* camera = made.release();
        auto controller = std::make_unique<CamCtl_Tracker_c>(flag);
        tracker = controller.get();
        camera->SetNearFar(1.0f, 150.0f);
        camera->SetController(controller.release());
        if (!CameraAdd(camera)) return false;  // the registry deleted the camera and its tracker
        tracker->previous_camera = active->GetName();
    }
    if (frame != nullptr) {
        tracker->track = *frame;
        // Negative times or an empty span switch the easing off; Update divides by t1 - t0.
        tracker->ease = frame->t0 >= 0.0f && frame->t1 >= 0.0f && frame->t1 > frame->t0;
    } else {
        tracker->track = camera_track_s{};
        tracker->ease = false;
    }
    if (new_start) {
        // Loaded before the switch, so a missing track returns false without activating the
        // tracker camera.
        if (!tracker->player.Load(name)) return false;
        if (!CameraActivate(kTrackerCameraName, 0.0)) return false;
        tracker->Restart();
        if (game_ui_port_c* ui = camera_facts().game_ui(); ui != nullptr && (ui->flags() & kUiTrackerHoldRequest) != 0) {
            ui->set_flag_bits(kUiTrackerHolding, true);
            // Restart has already set the first pose, so stopping now holds it;
            // GameCameraTrackerStartFollowing resumes from there.
            GameCameraTrackerStopFollowing();
        }
    } else {
        GameCameraTrackerRestart();
    }
    if (servlib::timer_c* timer = tracker_timer()) {
        // A positive lifetime wins over the track's length; with lifetime 0, 90 keys at 30 per
        // second give 3 seconds. A looping track gives the largest double, in effect no end.
        const double seconds = tracker->track.lifetime > 0.0f ? tracker->track.lifetime : tracker->player.Duration();
        timer->subscribe(tracker, seconds, kTrackerTimerId, true);
    }
    return true;
}

void GameCameraTrackerStopFollowing() {
    if (CamCtl_Tracker_c* tracker = GameCameraActiveTracker()) tracker->player.Stop();
}

void GameCameraTrackerStartFollowing() {
    if (CamCtl_Tracker_c* tracker = GameCameraActiveTracker()) tracker->player.Play();
}

// Unlike Restart, this keeps `elapsed` and leaves the pose to the next Update.
void GameCameraTrackerRestart() {
    if (CamCtl_Tracker_c* tracker = GameCameraActiveTracker()) {
        tracker->player.Rewind();
        tracker->player.Play();
    }
}

void GameCameraTrackerFinish() {
    CamCtl_Tracker_c* tracker = GameCameraActiveTracker();
    if (tracker == nullptr) return;
    // The pointer is fetched once, because this call may switch cameras and a second lookup would
    // then give null.
    tracker->OnTimer(kTrackerTimerId);
    if (servlib::timer_c* timer = tracker_timer()) timer->unsubscribe_all(tracker);
}

void GameCameraStopTracker(const void* object) {
    CamCtl_Tracker_c* tracker = GameCameraActiveTracker();
    if (tracker == nullptr) return;
    // Addresses are compared as plain pointers, so the caller must pass the object's hook_target_c
    // part, which can differ from the address of the whole object.
    if (object != nullptr && object != static_cast<const void*>(tracker->track.notify.target)) return;
    const std::string previous = tracker->previous_camera;
    CameraActivate(previous.c_str(), 0.0);
    if (servlib::timer_c* timer = tracker_timer()) timer->unsubscribe_all(tracker);
}
