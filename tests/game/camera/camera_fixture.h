// A core module over a temporary data folder, an empty camera module with a
// "main" camera active, a screen port that makes plain cameras, and camera
// facts the test controls (a game UI of its own, counted mark clearing).
#pragma once

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/camera/camera_facts.h"
#include "game/core/game_ui_port.h"
#include "game/core/screen_port.h"
#include "tests/game/core/core_fixture.h"

#include <cstring>
#include <functional>
#include <map>
#include <initializer_list>
#include <string>
#include <vector>

namespace camtest {

struct key_s {
    float q[4] = {0, 0, 0, 1};
    float p[3] = {0, 0, 0};
    float fov = 1.0f;
};

// Builds the bytes of a track file: three 32-bit words (magic, rate, key count), then 32 bytes per
// key, so one key gives 12 + 32 = 44 bytes. A negative count means the real number of keys; any
// other count goes into the header as given, even if it disagrees with the data.
inline std::string track_bytes(std::uint32_t rate, const std::vector<key_s>& keys, std::uint32_t magic = 0x1111,
                               std::int64_t count = -1) {
    const std::uint32_t header[3] = {magic, rate,
                                     count < 0 ? static_cast<std::uint32_t>(keys.size()) : static_cast<std::uint32_t>(count)};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    for (const key_s& k : keys) {
        float f[8] = {k.q[0], k.q[1], k.q[2], k.q[3], k.p[0], k.p[1], k.p[2], k.fov};
        bytes.append(reinterpret_cast<const char*>(f), sizeof f);
    }
    return bytes;
}

class plain_camera_screen_c : public screen_port_c {
public:
    screen_camera_ptr create_camera(const char* name, float) override {
        return screen_camera_ptr(new Camera_c(name), [](Camera_c* camera) { delete camera; });
    }
};

// Answers from public fields the test sets, and counts calls such as mark clearing and eye tests
// so that a test can check them.
class test_facts_c : public camera_facts_c {
public:
    game_ui_port_c* game_ui() override { return with_ui ? &ui : nullptr; }
    void clear_action_camera_marks() override { ++marks_cleared; }
    void emit_flying_texts() override { ++flying; }
    camera_options_s options() override { return opts; }
    bool input_locked() override { return locked; }
    bool has_blocking_form() override { return blocking; }
    bool buy_form_open() override { return buy_form; }
    bool building_camera_locked() override { return building_lock; }
    bool map_form_exists() override { return map_form; }
    bool auto_camera_requested() override { return auto_request; }
    void clear_auto_camera() override { auto_request = false; }
    float camera_eye_radius() override { return eye_radius; }
    bool arena_form_active() override { return arena_active; }
    bool hero_mover(float& h, float& s) override {
        // Without a mover the outputs are left untouched, so a caller may read them only after
        // true.
        if (!mover) return false;
        h = heading, s = speed;
        return true;
    }
    bool eye_collides(const float eye[4], float radius) override {
        // Recorded before the answer, so a test that sets no collides function still sees how
        // often, and with what radius, the eye was tested. Calling an empty std::function would
        // throw, hence the check below.
        ++eye_tests;
        last_radius = radius;
        return collides ? collides(eye) : false;
    }
    bool board_axes(float w2b[4], float b2w[4]) override {
        if (!board) return false;
        for (int k = 0; k < 4; ++k) w2b[k] = world_to_board[k], b2w[k] = board_to_world[k];
        return true;
    }
    // Atoms stand in as addresses the test maps to names, sides and places.
    struct atom_s {
        std::string name;
        std::int32_t side = 2;
        float position[4] = {0, 0, 0, 1};
        int marks = 0;
    };
    std::map<const atom_c*, atom_s> atoms;
    bool in_arena = false;
    std::int32_t layout = 0;
    bool arena_layout(std::int32_t& shape) override {
        shape = layout;
        return in_arena;
    }
    // Looking up an unknown atom adds it to the map with side 2 and an empty name.
    std::int32_t battle_side(atom_c* atom) override { return atoms[atom].side; }
    // The pointer leads into the stored name, so it goes stale when the test renames the atom or
    // replaces the map.
    const char* atom_name(atom_c* atom) override { return atoms[atom].name.c_str(); }
    void atom_frame(atom_c* atom, float position[4], float matrix[16]) override {
        const atom_s& a = atoms[atom];
        // Indices 0, 5, 10 and 15 are the diagonal, so this is an identity matrix; the next loop
        // puts the position in elements 12 to 14. Units are therefore never turned, and a track
        // offset adds straight to the position: 10 + 5 gives x = 15 for a receiver at x = 10.
        for (int k = 0; k < 16; ++k) matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
        for (int k = 0; k < 3; ++k) position[k] = matrix[12 + k] = a.position[k];
        position[3] = 1.0f;
    }
    void mark_action_camera(atom_c* atom) override { ++atoms[atom].marks; }
    camera_options_s opts;
    bool locked = false, blocking = false, buy_form = false, building_lock = false;
    bool map_form = false, auto_request = false, arena_active = true, mover = false, board = false;
    float heading = 0.0f, speed = 0.0f, eye_radius = 3.0f, last_radius = 0.0f;
    float world_to_board[4] = {1, 0, 0, 1}, board_to_world[4] = {1, 0, 0, 1};
    std::function<bool(const float*)> collides;
    int eye_tests = 0;
    bool with_ui = false;
    game_ui_port_c ui;
    int marks_cleared = 0;
    int flying = 0;
};

class CameraTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        // The core comes up first, then leftover cameras are cleared, and the screen and facts are
        // set before the first camera is made.
        coretest::CoreTest::SetUp();
        CameraResetAll();
        set_screen_port(&screen);
        set_camera_facts(&facts);
        auto* main = new Camera_c("main");
        ASSERT_TRUE(CameraAdd(main));
        ASSERT_TRUE(CameraActivate("main", 0.0));
        CameraUpdate(0.0);
    }
    void TearDown() override {
        // The cameras go while the screen and facts are still set, and both pointers are cleared
        // before the members they point to are destroyed.
        CameraResetAll();
        set_camera_facts(nullptr);
        set_screen_port(nullptr);
        coretest::CoreTest::TearDown();
    }
    static std::string active_name() {
        Camera_c* camera = CameraGetActive();
        return camera != nullptr ? camera->GetName() : "";
    }

    plain_camera_screen_c screen;
    test_facts_c facts;
};

}  // namespace camtest
