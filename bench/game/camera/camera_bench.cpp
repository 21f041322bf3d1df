// The game cameras' per-frame work against the least it must do:
// - the hero camera's eye search (a bisection of sphere tests), alone and
//   inside a whole frame's Update (input open, the hero moving so that the
//   search runs every frame), against the same number of plain sphere tests;
// - a camera track's evaluation against an inline Catmull-Rom of the
//   positions plus one D3DXQuaternionSquad;
// - the action camera's choice over 200 rules against a scan of their
//   priorities.
// Each reports its allocations per iteration, which should be 0.
#include "bench/alloc_count.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/input/input_module.h"
#include "game/camera/camera_facts.h"
#include "game/camera/camera_selector.h"
#include "game/camera/game_controllers.h"
#include "game/camera/track_player.h"
#include "game/core/module_core.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Radians in one degree, pi / 180.
constexpr float kBenchDeg = 0.017453292519943295f;

// A sphere test that hits below 30 degrees of pitch over the origin.
bool below_thirty(const float eye[4], float radius) {
    // Pitch is measured from the point (0, 1, 0): an eye at height 1 + r * sin(p) and horizontal
    // distance r * cos(p) gives back p, so 10 degrees hits and 45 does not. The radius is
    // multiplied by zero and does not move the limit.
    const float d = std::sqrt(eye[0] * eye[0] + eye[2] * eye[2]);
    return std::atan2(eye[1] - 1.0f, d) < 30.0f * kBenchDeg + radius * 0.0f;
}

// Stands in for the game behind the cameras and counts the sphere tests they make. The benchmarks
// register its address with set_camera_facts and must clear it before the object goes.
class BenchFacts : public camera_facts_c {
public:
    game_ui_port_c* game_ui() override { return nullptr; }
    bool eye_collides(const float eye[4], float radius) override {
        ++tests;
        return below_thirty(eye, radius);
    }
    std::int32_t battle_side(atom_c*) override { return 0; }
    const char* atom_name(atom_c*) override { return "unit"; }
    void atom_frame(atom_c* atom, float position[4], float matrix[16]) override {
        // Indices 0, 5, 10 and 15 are the diagonal, so this writes an identity matrix; the x
        // offset then goes into element 12 to agree with the position.
        for (int k = 0; k < 16; ++k) matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
        // The atom is compared by address and never read, which lets ChooseSetup pass pointers
        // that lead to no real atom.
        const float x = atom == origin ? 0.0f : 10.0f;
        position[0] = matrix[12] = x;
        position[1] = position[2] = 0.0f;
        position[3] = 1.0f;
    }
    void mark_action_camera(atom_c*) override {}
    long tests = 0;
    const atom_c* origin = nullptr;  // the unit at x 0; every other stands at x 10
};

// Must run after the timed loop, when the iteration count is complete. The caller reads the
// counter just before the loop, so allocations made by the set-up are left out.
void report_allocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/iter"] =
        static_cast<double>(BenchAllocationCount().load() - before) / static_cast<double>(state.iterations());
}

void BM_HeroEyeSearch(benchmark::State& state) {
    BenchFacts facts;
    set_camera_facts(&facts);
    std::unique_ptr<CamCtl_LookAtLocalHero_c> hero(CamCtl_LookAtLocalHero_c::CreateForLoad());
    const Vec4_t look{0, 0, 0, 1};
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        // Each search starts again from 10 degrees, inside the range where the test hits. Without
        // this, a pitch left by the call before would change the work measured.
        hero->pitch = 10.0f * kBenchDeg;
        benchmark::DoNotOptimize(hero->PlaceEye(look, 80.0f * kBenchDeg, true));
    }
    report_allocations(state, before);
    state.counters["tests/iter"] = static_cast<double>(facts.tests) / static_cast<double>(state.iterations());
    set_camera_facts(nullptr);
}
BENCHMARK(BM_HeroEyeSearch);

void BM_HeroEyeSearchBaseline(benchmark::State& state) {
    // The same count of sphere tests at evenly spread pitches.
    BenchFacts facts;
    set_camera_facts(&facts);
    std::unique_ptr<CamCtl_LookAtLocalHero_c> hero(CamCtl_LookAtLocalHero_c::CreateForLoad());
    hero->pitch = 10.0f * kBenchDeg;
    hero->PlaceEye({0, 0, 0, 1}, 80.0f * kBenchDeg, true);
    // One real search fixes how many tests the loop below repeats, so the two benchmarks compare
    // equal counts.
    const long count = facts.tests;
    for (auto _ : state) {
        bool any = false;
        for (long k = 0; k < count; ++k) {
            // Pitches run from 10 degrees up to but not including 80, the range given to PlaceEye.
            // The eye lies 18 units from (0, 1, 0), so below_thirty gets back exactly this pitch,
            // up to rounding.
            const float p = (10.0f + 70.0f * static_cast<float>(k) / static_cast<float>(count)) * kBenchDeg;
            const float eye[4] = {0.0f, 1.0f + 18.0f * std::sin(p), -18.0f * std::cos(p), 1.0f};
            // The exclusive or makes the answer depend on each test, where a logical or could skip
            // the rest after the first hit. Calling below_thirty directly leaves out the virtual
            // call and the counter.
            any ^= below_thirty(eye, 3.0f);
        }
        benchmark::DoNotOptimize(any);
    }
    set_camera_facts(nullptr);
}
BENCHMARK(BM_HeroEyeSearchBaseline);

// A whole hero frame: input open (a keyboard and a mouse on the scripted
// feed), the pitch put back below the free pitch and the hero moved, so
// that each Update searches the eye.
struct HeroFrameSetup {
    HeroFrameSetup() {
        core = ModuleCore_c::Instance();
        set_camera_facts(&facts);
        // The feed is emptied and given its two devices before the input module initializes, and
        // InputUpdate then runs once before the first frame.
        platform::InputFeed::instance().reset();
        platform::InputFeed::instance().addKeyboard();
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        ModuleInput_c::Instance()->Initialize();
        InputUpdate();
        CameraResetAll();
        auto* camera = new Camera_c("default");
        hero = new CamCtl_LookAtLocalHero_c(camera);  // the camera owns it
        CameraAdd(camera);
        CameraActivate("default", 0.0);
        hero->params.dist = hero->params.dist_min;  // pitch limits 15..90 degrees
        hero->look_at = {0, 0, 0, 1};
        core->hero_spot[0] = core->hero_spot[1] = core->hero_spot[2] = 0.0f;
        core->hero_spot[3] = 1.0f;
        // A first update of zero length settles the camera at the starting spot; its sphere tests
        // are then wiped from the count, so only those of frame() remain.
        hero->Update(0.0);
        facts.tests = 0;
    }
    // The cameras go first, while the facts, the input module and the core are still there.
    // BM_HeroUpdateBaseline builds and drops a whole set-up before its timing, so the global state
    // must be put back here.
    ~HeroFrameSetup() {
        CameraResetAll();
        ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        set_camera_facts(nullptr);
        ModuleCore_c::Destroy();
    }
    void frame() {
        hero->pitch = 16.0f * kBenchDeg;
        // Even frames put the hero at x -0.5 and odd ones at 0.5. It starts at 0, so the first
        // frame moves it too, and it never stands still between two updates.
        core->hero_spot[0] = (frames++ & 1) != 0 ? 0.5f : -0.5f;
        hero->Update(1.0 / 60.0);
    }
    ModuleCore_c* core;
    BenchFacts facts;
    CamCtl_LookAtLocalHero_c* hero = nullptr;
    long frames = 0;
};

void BM_HeroUpdate(benchmark::State& state) {
    HeroFrameSetup setup;
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        setup.frame();
        benchmark::DoNotOptimize(setup.hero->pitch);
    }
    report_allocations(state, before);
    state.counters["tests/iter"] = static_cast<double>(setup.facts.tests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HeroUpdate);

void BM_HeroUpdateBaseline(benchmark::State& state) {
    // The sphere tests a frame of BM_HeroUpdate makes (counted over 64
    // frames first), as plain tests at evenly spread pitches.
    long count = 0;
    {
        // The inner scope ends the set-up before the timed loop. The constructor has zeroed the
        // test count, so it covers just these frames, 32 at each of the two hero spots.
        HeroFrameSetup setup;
        const int sample = 64;
        for (int k = 0; k < sample; ++k) setup.frame();
        // Rounds up to whole tests per frame: 600 tests over 64 frames give 663 / 64 = 10, where
        // plain division would give 9.
        count = (setup.facts.tests + sample - 1) / sample;
    }
    for (auto _ : state) {
        bool any = false;
        for (long k = 0; k < count; ++k) {
            // Spreads the pitches from 16 degrees, where frame() puts the camera, up to just under
            // 90, the upper pitch limit.
            const float p = (16.0f + 74.0f * static_cast<float>(k) / static_cast<float>(count)) * kBenchDeg;
            const float eye[4] = {0.0f, 1.0f + 4.0f * std::sin(p), -4.0f * std::cos(p), 1.0f};
            any ^= below_thirty(eye, 3.0f);
        }
        benchmark::DoNotOptimize(any);
    }
    state.counters["tests/iter"] = static_cast<double>(count);
}
BENCHMARK(BM_HeroUpdateBaseline);

// A 64-key track at 30 keys a second.
core_file_buffer_s bench_track() {
    core_file_buffer_s buffer;
    // Three 32-bit words of header, with the key rate second and the key count third. At 32 bytes
    // a key the buffer takes 12 + 32 * 64 = 2060 bytes.
    const std::uint32_t header[3] = {0x1111, 30, 64};
    buffer.data.resize(12 + 32 * 64);
    std::memcpy(buffer.data.data(), header, sizeof header);
    for (int k = 0; k < 64; ++k) {
        const float a = 0.05f * static_cast<float>(k);
        // The rotation comes first, as a quaternion about the y axis by the angle a (hence the
        // half angles), then the position, whose x equals the key number.
        const float key[8] = {0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2), static_cast<float>(k), std::sin(a), 2.0f, 1.0f};
        std::memcpy(buffer.data.data() + 12 + 32 * k, key, sizeof key);
    }
    return buffer;
}

void BM_TrackEvaluate(benchmark::State& state) {
    core_file_buffer_s buffer = bench_track();
    camera_track_player_c player;
    player.data = &buffer;
    // The keys last about 2.1 seconds and each iteration advances 0.0123, so the track is through
    // after some 171 iterations; looping keeps it going for the rest.
    player.SetLoop(true);
    player.Play();
    D3DXMATRIX m;
    float fov = 0.0f;
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        player.Advance(0.0123);
        benchmark::DoNotOptimize(player.Evaluate(&m, &fov));
        benchmark::DoNotOptimize(m);
    }
    report_allocations(state, before);
    // The player only borrowed the local buffer, so the pointer is cleared before both go out of
    // scope.
    player.data = nullptr;
}
BENCHMARK(BM_TrackEvaluate);

void BM_TrackEvaluateBaseline(benchmark::State& state) {
    core_file_buffer_s buffer = bench_track();
    const float* keys = reinterpret_cast<const float*>(buffer.data.data() + 12);
    double time = 0.0;
    for (auto _ : state) {
        time += 0.0123;
        // Time in keys, wrapped at 60 so that the key i + 2 stays inside the 64. The first
        // iteration gives 0.0123 * 30 = 0.369, so i is 0 and s is 0.369.
        const float u = static_cast<float>(std::fmod(time * 30.0, 60.0));
        const int i = static_cast<int>(u);
        const float s = u - static_cast<float>(i);
        // The first key has none before it and serves as its own neighbour.
        const float* k0 = keys + 8 * (i > 0 ? i - 1 : 0);
        const float* k1 = keys + 8 * i;
        const float* k2 = keys + 8 * (i + 1);
        const float* k3 = keys + 8 * (i + 2);
        float p[3];
        for (int c = 0; c < 3; ++c) {
            const float a = k0[4 + c], b = k1[4 + c], d = k2[4 + c], e = k3[4 + c];
            // Gives b at s = 0 and d at s = 1. For x between keys 5 and 6 at s = 0.5, the inputs
            // 4, 5, 6, 7 cancel the square and cube terms and leave 0.5 * (10 + 1) = 5.5.
            p[c] = 0.5f * (2 * b + (-a + d) * s + (2 * a - 5 * b + 4 * d - e) * s * s + (-a + 3 * b - 3 * d + e) * s * s * s);
        }
        platform::D3DXQUATERNION q0{k0[0], k0[1], k0[2], k0[3]}, q1{k1[0], k1[1], k1[2], k1[3]}, q2{k2[0], k2[1], k2[2], k2[3]},
            q3{k3[0], k3[1], k3[2], k3[3]}, a, b, c, out;
        // The setup derives the control quaternions a, b and c from the four keys and must come
        // before the squad, which blends from q1 towards c, the end key with its sign matched.
        platform::D3DXQuaternionSquadSetup(&a, &b, &c, &q0, &q1, &q2, &q3);
        platform::D3DXQuaternionSquad(&out, &q1, &a, &b, &c, s);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TrackEvaluateBaseline);

struct ChooseSetup {
    ChooseSetup() {
        core = ModuleCore_c::Instance();
        set_camera_facts(&facts);
        CameraResetAll();
        auto* camera = new Camera_c("default");
        CameraAdd(camera);
        camera->SetPosition(Vec4_t{0, 5, -10, 1}, 0.0);
        camera->SetDirection(Vec4_t{0, 0, 1, 0}, 0.0);
        camera->SetUp(Vec4_t{0, 1, 0, 0}, 0.0);
        core_file_buffer_s track;
        const std::uint32_t header[3] = {0x1111, 10, 1};
        const float key[8] = {0, 0, 0, 1, 5, 0, -3, 1};
        // One 12-byte header and one 32-byte key, 44 bytes in all; the key holds no rotation and
        // the position (5, 0, -3).
        track.data.resize(44);
        std::memcpy(track.data.data(), header, 12);
        std::memcpy(track.data.data() + 12, key, 32);
        for (int n = 0; n < 200; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "t%03d.trk", n);
            // File and rule share the name, t000.trk to t199.trk, and each file is its own copy of
            // the track.
            core->track_files[name] = std::make_unique<core_file_buffer_s>(track);
            auto rule = std::make_unique<camera_selector_rule_s>();
            rule->track_name = name;
            rule->priority = 1 + n % 7;
            // Turns cycle through 0 to 19, ten rules each, while priorities cycle through 1 to 7,
            // so the rules of one turn differ in priority.
            rule->action_turn = static_cast<std::uint32_t>(n % 20);
            selector.rules.push_back(std::move(rule));
        }
        // The two slots only lend distinct addresses as atoms; nothing may read through these
        // pointers. With the attacker as origin, BenchFacts puts it at x 0 and the receiver at x
        // 10.
        action.attacker = reinterpret_cast<atom_c*>(&slots[0]);
        action.receiver = reinterpret_cast<atom_c*>(&slots[1]);
        facts.origin = action.attacker;
    }
    ~ChooseSetup() {
        CameraResetAll();
        set_camera_facts(nullptr);
        ModuleCore_c::Destroy();
    }
    ModuleCore_c* core;
    BenchFacts facts;
    camera_selector_c selector;
    camera_action_s action;
    int slots[2] = {};
};

void BM_ActionCameraChoose(benchmark::State& state) {
    ChooseSetup setup;
    setup.selector.choose(setup.action, true);  // the candidate list reaches its size
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        // Set before each call, so that every choice starts from the same turn whatever the one
        // before left there.
        setup.selector.turn = 5;
        benchmark::DoNotOptimize(setup.selector.choose(setup.action, true));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_ActionCameraChoose);

// The least a choice can do: one pass over the rules that adds up priorities. The turn test keeps
// those with turns 5 to 19, 150 of the 200.
void BM_ActionCameraChooseBaseline(benchmark::State& state) {
    ChooseSetup setup;
    for (auto _ : state) {
        float total = 0.0f;
        for (const auto& rule : setup.selector.rules)
            if (rule->action_turn >= 5u) total += static_cast<float>(rule->priority);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ActionCameraChooseBaseline);

}  // namespace

// Defines main, so a program that links this file must not bring another.
BENCHMARK_MAIN();
