// The game UI's "default" camera for a location, the action record the
// attack code hands the action cameras through the port, and the default
// facts' reading of the forms.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/arena/arena_location.h"
#include "game/camera/camera_records.h"
#include "game/camera/camera_selector.h"
#include "game/camera/game_camera_install.h"
#include "game/camera/game_controllers.h"
#include "game/camera/tracker.h"
#include "game/core/form_processing.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/camera/camera_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the game session and answers with whatever location a test sets. The pointer is
// not owned: the test keeps the location alive for as long as the session is installed.
class setup_session_c final : public session_port_c {
public:
    game_location_c* current_location() const override { return location; }
    game_location_c* location = nullptr;
};

class CameraSetupTest : public camtest::CameraTest {
protected:
    // The core outlives a single test body, so the session is dropped here as well, even when a
    // failed assertion ended the test before its own reset.
    void TearDown() override {
        core->session.reset();
        camtest::CameraTest::TearDown();
    }
    // Answers null both when the active camera is not "default" and when its controller has
    // another type, so one null check in a test covers name and controller together.
    template <class T>
    static T* default_controller() {
        Camera_c* camera = CameraGetActive();
        if (camera == nullptr || std::strcmp(camera->GetName(), "default") != 0) return nullptr;
        return dynamic_cast<T*>(camera->GetController());
    }
    void enter(game_location_c* location) {
        auto session = std::make_unique<setup_session_c>();
        session->location = location;
        core->session = std::move(session);
    }
    // Builds the bytes of the "d1" part alone, 60 of them: default parameters except the distance,
    // then the three angles. No look-at point is included.
    static std::vector<std::uint8_t> pending_record(float dist, float yaw, float pitch, float fov) {
        hero_camera_record_s record;
        record.params.set_defaults();
        record.params.dist = dist;
        record.yaw = yaw;
        record.pitch = pitch;
        record.fov = fov;
        std::vector<std::uint8_t> out;
        record.write_d1(out);
        return out;
    }
};

TEST_F(CameraSetupTest, OnTheMapTheHeroCameraTakesAndConsumesThePendingRecord) {
    // 50 degrees is about 0.8727 radians.
    const float fresh_fov = 50.0f * 0.017453292519943295f;  // the FOV default, in radians
    struct case_s {
        const char* what;
        std::vector<std::uint8_t> pending;
        float dist, yaw, fov;
        bool reported;
    };
    // Dropping the last byte leaves 59 of 60, enough to have the whole record refused.
    std::vector<std::uint8_t> cut = pending_record(6.0f, 1.0f, 0.5f, 0.9f);
    cut.pop_back();
    // 0.015 radians is about 0.86 degrees. That record still supplies distance 6 and yaw 1, and
    // only its field of view falls back to the default. The short record supplies nothing, so
    // distance 18 and yaw 0 come out as if none had been pending.
    const case_s cases[] = {
        {"a whole record", pending_record(6.0f, 1.0f, 0.5f, 0.9f), 6.0f, 1.0f, 0.9f, false},
        {"a field of view of one degree or less", pending_record(6.0f, 1.0f, 0.5f, 0.015f), 6.0f, 1.0f, fresh_fov, false},
        {"a record a byte short", cut, 18.0f, 0.0f, fresh_fov, true},
        {"no record", {}, 18.0f, 0.0f, fresh_fov, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        CameraResetAll();
        // Active before the setup, so that both its removal and the change of active camera can be
        // seen.
        auto* main = new Camera_c("main");
        ASSERT_TRUE(CameraAdd(main));
        ASSERT_TRUE(CameraActivate("main", 0.0));
        core->hero_camera_state = c.pending;
        DAchtungRecentTexts().clear();
        ASSERT_TRUE(GameCameraSetupDefault());
        auto* hero = default_controller<CamCtl_LookAtLocalHero_c>();
        ASSERT_NE(hero, nullptr);
        EXPECT_EQ(CameraFind("main"), nullptr);  // the registry was emptied first
        // The pending bytes are gone after every case, the refused one included, so a record is
        // tried once and cannot reach a later setup.
        EXPECT_TRUE(core->hero_camera_state.empty());
        EXPECT_FLOAT_EQ(hero->params.dist, c.dist);
        EXPECT_FLOAT_EQ(hero->yaw, c.yaw);
        EXPECT_NEAR(hero->GetCamera()->FovFader().value, c.fov, 1e-6f);
        // The text is compared in full along with the count. Only the short record reports; a
        // field of view that is too small and an absent record pass silently.
        const bool reported = DAchtungRecentTexts().count == 1 &&
                              std::string(DAchtungRecentTexts().texts[0]) ==
                                  "pending hero camera record of 59 bytes ignored (60 expected)";
        EXPECT_EQ(reported, c.reported);
    }
}

// The main menu's camera: an earlier "default" goes (other cameras stay),
// the new one is driven by the battle camera and active at once; the
// same port call made twice leaves one "default".
TEST_F(CameraSetupTest, TheMenuCameraReplacesTheDefaultWithABattleCameraAtOnce) {
    CameraResetAll();
    ASSERT_TRUE(CameraAdd(new Camera_c("default")));
    ASSERT_TRUE(CameraAdd(new Camera_c("main")));
    // With "main" active, a "default" that was merely registered and not activated would fail the
    // controller check below.
    ASSERT_TRUE(CameraActivate("main", 0.0));
    // The calls through the port below reach the camera code only once this is installed.
    game_camera_install();
    // The second pass starts from the camera the first one made, which shows that replacing works
    // on the setup's own result too.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(game_camera_port().setup_menu_camera());
        ASSERT_NE(default_controller<CamCtl_Arena_c>(), nullptr);
        Camera_c* found = CameraFind("default");
        ASSERT_NE(found, nullptr);
        // Each successful CameraFind is paired with a release, here and for "main" below, so the
        // lookups leave no reference behind to upset the next pass.
        CameraRelease(found);
        Camera_c* main = CameraFind("main");
        EXPECT_NE(main, nullptr);
        if (main != nullptr) CameraRelease(main);
        int defaults = 0;
        // Walks the registry by index until it answers null; each name comparison adds 0 or 1.
        for (int i = 0; Camera_c* c = CameraGetRegistered(i); ++i) defaults += std::strcmp(c->GetName(), "default") == 0;
        EXPECT_EQ(defaults, 1);
    }
    game_camera_uninstall();
}

TEST_F(CameraSetupTest, InAnArenaTheBattleCameraIsPlacedAndPlaysTheIntroductionTrack) {
    camtest::key_s a, b;
    a.p[1] = 0.0f;
    b.p[1] = 1.0f;
    add("intro.trk", camtest::track_bytes(2, {a, b}));
    // Only the first name was registered above. With the others the camera must still be placed in
    // full, just without a track.
    for (const char* intro : {"intro.trk", "", "missing.trk"}) {
        SCOPED_TRACE(intro);
        // A new arena for each pass. The session holds only a raw pointer to it, so the reset at
        // the end of the body has to come before this owner is destroyed.
        auto arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->camera.pos[0] = 0.0f;
        arena->camera.pos[1] = 20.0f;
        arena->camera.pos[2] = -10.0f;
        arena->camera.yaw = 0.0f;
        arena->camera.pitch = 0.6f;
        arena->camera.dist = 12.0f;
        arena->camera.fov = 0.45f;
        arena->camera.z_near = 1.5f;
        arena->camera.z_far = 300.0f;
        arena->camera.min_pitch = 0.1f;
        arena->camera.max_pitch = 1.2f;
        arena->camera.min_dist = 5.0f;
        arena->camera.max_dist = 40.0f;
        arena->sickcam = servlib::str_c(intro);
        enter(arena.get());
        ASSERT_TRUE(GameCameraSetupDefault());
        auto* battle = default_controller<CamCtl_Arena_c>();
        ASSERT_NE(battle, nullptr);
        Camera_c* camera = battle->GetCamera();
        EXPECT_FLOAT_EQ(camera->GetNear(), 1.5f);
        EXPECT_FLOAT_EQ(camera->FovFader().value, 0.45f);
        // The home values and limits of the arena's placement.
        EXPECT_FLOAT_EQ(battle->home_pitch, 0.6f);
        // The home distance keeps the configured 12, while the current distance is checked further
        // down against the actual gap between eye and target.
        EXPECT_FLOAT_EQ(battle->home_dist, 12.0f);
        EXPECT_FLOAT_EQ(battle->max_dist, 40.0f);
        // The second placement leaves the active camera at the configured
        // position and re-derives the distance from it.
        Vec4_t eye{};
        camera->GetPosition(&eye);
        EXPECT_FLOAT_EQ(eye.y, 20.0f);
        EXPECT_FLOAT_EQ(eye.z, -10.0f);
        // The expected distance is worked out from the controller's own target and the camera's
        // eye, so the check does not depend on where the target was put.
        const float dx = battle->target.x - eye.x, dy = battle->target.y - eye.y, dz = battle->target.z - eye.z;
        EXPECT_FLOAT_EQ(battle->dist, std::sqrt(dx * dx + dy * dy + dz * dz));
        const bool plays = std::strcmp(intro, "intro.trk") == 0;
        EXPECT_EQ(battle->track.IsPlaying(), plays);
        if (plays) {
            EXPECT_TRUE(battle->track.loop);
            // A looping track has no end, so its duration is reported as the largest double.
            EXPECT_EQ(battle->track.Duration(), std::numeric_limits<double>::max());
        }
        core->session.reset();
    }
}

// ---- the action record through the port ---------------------------------------------

// Marks go to the real flag word as well, so that a dead unit marked would
// be a use after free.
class flag_facts_c final : public camtest::test_facts_c {
public:
    // Both calls name their class, since an unqualified one would come back to this override. The
    // first lets tests read a count of marks, the second sets the flag in the atom itself.
    void mark_action_camera(atom_c* atom) override {
        camtest::test_facts_c::mark_action_camera(atom);
        camera_facts_c::mark_action_camera(atom);
    }
};

// Sets a scene of two units ten apart along x with one rule and one track. Tests record an action
// through the port and then send frame events for the units; results show in the active camera's
// name, the units' flags and marks, and the selector's turn counter.
class CameraActionPortTest : public CameraSetupTest {
protected:
    void SetUp() override {
        CameraSetupTest::SetUp();
        // Replaces the facts installed by the base fixture, so it has to follow the base SetUp.
        set_camera_facts(&flag_facts);
        auto* camera = new Camera_c("default");
        ASSERT_TRUE(CameraAdd(camera));
        // The eye stands at negative z looking along +z, with the units spread along x, which puts
        // the line of action across the view.
        camera->SetPosition(Vec4_t{0, 5, -10, 1}, 0.0);
        camera->SetDirection(Vec4_t{0, 0, 1, 0}, 0.0);
        camera->SetUp(Vec4_t{0, 1, 0, 0}, 0.0);
        camtest::key_s k;
        k.p[2] = -3.0f;  // behind the line, on the camera's side
        // The track has to be registered before the selector loads the list below, or its block
        // would be skipped and no rule would exist.
        add("cut.trk", camtest::track_bytes(10, {k}));
        add("cam_tracks.txt", "baseactionturn=3\ncut.trk {\n actionturn=10\n damage=few\n}\n");
        auto selector = std::make_unique<camera_selector_c>();
        selector->load("cam_tracks.txt");
        core->camera_tracks = std::move(selector);
        game_camera_install();
        knight = make_atom(0.0f);
        orc = make_atom(10.0f);
    }
    void TearDown() override {
        game_camera_uninstall();
        // Puts the base fixture's facts back, because flag_facts is a member and the global
        // pointer would otherwise outlive it.
        set_camera_facts(&facts);
        CameraSetupTest::TearDown();
    }
    std::unique_ptr<worldtest::test_atom_c> make_atom(float x) {
        atom_create_params_s params;
        auto atom = std::make_unique<worldtest::test_atom_c>(params);
        atom->matrix[12] = x;
        // The position is entered in the facts as well as in the matrix, so code that reads either
        // one finds the unit in the same place. The atom's address is the key.
        flag_facts.atoms[atom.get()].position[0] = x;
        return atom;
    }
    // Holds plain pointers to the units, which stay owned by the fixture. The two counts decide
    // the damage class and with it whether the rule can match.
    camera_action_record_s record(std::int32_t before, std::int32_t after) {
        camera_action_record_s r;
        r.attacker = knight.get();
        r.receiver = orc.get();
        r.attacker_animation = "attack";
        r.receiver_animation = "hit";
        r.count_before = before;
        r.count_after = after;
        return r;
    }
    static camera_selector_c& selector() { return *game_camera_selector(); }

    flag_facts_c flag_facts;
    std::unique_ptr<worldtest::test_atom_c> knight, orc;
};

TEST_F(CameraActionPortTest, TheRecordedActionCutsOnItsFrameEventsAndMarksBothUnits) {
    // 10 -> 7 loses 30 %: "few", which the rule asks for.
    game_camera_port().set_camera_action(record(10, 7));
    // Recording an action cuts nothing by itself; the cut waits for this event from the attacker.
    game_camera_port().action_camera_frame_event(knight.get());
    EXPECT_EQ(active_name(), kTrackerCameraName);
    EXPECT_NE(knight->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_NE(orc->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_EQ(selector().turn, 3);  // the cut reset the turn
    // The attacker's phase is done; the receiver's still finds the rule.
    knight->flags &= ~ATOM_NEVER_DIM;
    game_camera_port().action_camera_frame_event(knight.get());
    EXPECT_EQ(knight->flags & ATOM_NEVER_DIM, 0u);
    game_camera_port().action_camera_frame_event(orc.get());
    EXPECT_NE(knight->flags & ATOM_NEVER_DIM, 0u);

    // An action of another damage class has no candidate: the turn falls.
    game_camera_port().set_camera_action(record(10, 2));
    // 10 to 2 loses 80 %, class 0x10, which the rule's "few" does not include. Without a cut the
    // counter goes from 3 to 2.
    game_camera_port().action_camera_frame_event(knight.get());
    EXPECT_EQ(selector().turn, 2);
    // Counting through the port: down, down (then below the rule's turn), reset.
    game_camera_port().action_camera_count_down();
    EXPECT_EQ(selector().turn, 1);
    game_camera_port().action_camera_count_down();
    // The counter is already 0 from the call before, so this one shows that it stays there.
    game_camera_port().action_camera_count_down();
    EXPECT_EQ(selector().turn, 0);
    game_camera_port().action_camera_reset_count();
    EXPECT_EQ(selector().turn, 3);
}

TEST_F(CameraActionPortTest, AUnitThatDiesBeforeItsEventDropsOutOfTheAction) {
    game_camera_port().set_camera_action(record(10, 7));
    // Kept only as a key for the lookups below; it is not dereferenced once the unit is gone.
    worldtest::test_atom_c* dead = knight.get();
    knight.reset();
    // With the entry erased, one that reappears under this address would mean the dead unit was
    // marked.
    flag_facts.atoms.erase(dead);
    // The receiver's phase has no line of action left to keep to, so it
    // cuts nowhere; it marks the receiver only.
    game_camera_port().action_camera_frame_event(orc.get());
    EXPECT_NE(active_name(), kTrackerCameraName);
    EXPECT_NE(orc->flags & ATOM_NEVER_DIM, 0u);
    // Uses count because indexing the map would itself create the entry being tested for.
    EXPECT_EQ(flag_facts.atoms.count(dead), 0u);
    EXPECT_EQ(flag_facts.atoms[orc.get()].marks, 1);
    // Down from 3: a phase that ends without a cut costs a turn, as an action without a candidate
    // does.
    EXPECT_EQ(selector().turn, 2);
}

TEST_F(CameraActionPortTest, AUnitActingOnItselfHasTheAttackersPhaseOnly) {
    camera_action_record_s r = record(10, 7);
    // Attacker and receiver are now the same atom, so one frame event has to serve both roles.
    r.receiver = knight.get();
    game_camera_port().set_camera_action(r);
    game_camera_port().action_camera_frame_event(knight.get());
    EXPECT_EQ(flag_facts.atoms[knight.get()].marks, 2);  // as attacker and as receiver
    // The receiver's phase stays pending but the same atom never reaches it.
    GameCameraStopTracker(nullptr);
    // The tracker was stopped just before, so a second cut would show up as the tracker camera
    // being active again, and a second marking as a count above 2.
    game_camera_port().action_camera_frame_event(knight.get());
    EXPECT_EQ(flag_facts.atoms[knight.get()].marks, 2);
    EXPECT_NE(active_name(), kTrackerCameraName);
}

// ---- the default facts over the game-UI port ------------------------------------------

class named_form_c final : public game_form_c {
public:
    // Keeps the pointer and not a copy, so the name has to outlive the form; the tests pass string
    // literals.
    explicit named_form_c(const char* name) : name_(name) {}
    const char* description_name() const override { return name_; }

private:
    const char* name_;
};

class map_screen_c final : public map_form_port_c {
public:
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
};

// Forms in a chain: each form's blocking form is the next one, the last
// answers what `last_answers` says (itself, null or an earlier form).
class chain_ui_c final : public game_ui_port_c {
public:
    game_form_c* get_active_form() override { return forms.empty() ? nullptr : forms.front(); }
    // Looks the form up by its place in the list. The last one, or a form not in the list, gets
    // last_answers, which is how a test closes the chain into a loop. With {dialog, map} and
    // last_answers set to dialog, the answers run map, dialog, map and so on.
    game_form_c* get_blocking_form(game_form_c* form) override {
        ++asked;
        // Written as k + 1 < size so that an empty list does not wrap the unsigned size below
        // zero.
        for (std::size_t k = 0; k + 1 < forms.size(); ++k)
            if (forms[k] == form) return forms[k + 1];
        return last_answers;
    }
    map_form_port_c* get_map_form() override { return map; }
    std::vector<game_form_c*> forms;
    game_form_c* last_answers = nullptr;
    map_form_port_c* map = nullptr;
    int asked = 0;
};

// Overrides nothing but the source of the UI, so the form walk and the flag handling under test
// are those of the base class.
class ui_facts_c final : public camera_facts_c {
public:
    game_ui_port_c* game_ui() override { return ui; }
    game_ui_port_c* ui = nullptr;
};

TEST(CameraDefaultFacts, TheBuyFormIsFoundDownTheBlockingChainAndTheWalkEndsOnARepeat) {
    // "shop_buy_from" contains "buy_from" but does not begin with it, and must not be taken for
    // the buy form.
    named_form_c map("map"), buy("buy_from_merchant"), dialog("msgbox"), other("shop_buy_from");
    struct case_s {
        const char* what;
        std::vector<game_form_c*> forms;
        int last;  // -1 null, else the index of the form the last one answers
        bool found;
    };
    const case_s cases[] = {
        {"the active form", {&buy, &map}, -1, true},
        {"further down", {&dialog, &map, &buy}, -1, true},
        {"only as a prefix", {&other, &map}, -1, false},
        {"none", {&dialog, &map}, -1, false},
        {"the passive top answers itself", {&map}, 0, false},
        {"a cycle", {&dialog, &map}, 0, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        chain_ui_c ui;
        ui.forms = c.forms;
        // A last index of 0 makes the end of the chain answer the first form: itself when the list
        // has one entry, a cycle when it has two.
        ui.last_answers = c.last < 0 ? nullptr : c.forms[static_cast<std::size_t>(c.last)];
        ui_facts_c facts;
        facts.ui = &ui;
        EXPECT_EQ(facts.buy_form_open(), c.found);
        // Limits the number of questions asked, so a walk that circles for long fails here even if
        // its answer is right.
        EXPECT_LE(ui.asked, 64);
    }
    // Without any UI the form counts as closed.
    ui_facts_c without;
    EXPECT_FALSE(without.buy_form_open());
}

TEST(CameraDefaultFacts, TheMapScreensAutomaticCameraFlagIsReadAndCleared) {
    chain_ui_c ui;
    ui_facts_c facts;
    facts.ui = &ui;
    EXPECT_FALSE(facts.auto_camera_requested());  // no map screen
    // Clearing without a map screen has to be harmless; reaching the next line is the check.
    facts.clear_auto_camera();
    map_screen_c map;
    ui.map = &map;
    // A second bit is set beside the flag, so that a clear which wiped the whole word would be
    // noticed.
    map.form_flags = map_form_port_c::kAutoCamera | 0x1u;
    EXPECT_TRUE(facts.auto_camera_requested());
    facts.clear_auto_camera();
    EXPECT_FALSE(facts.auto_camera_requested());
    EXPECT_EQ(map.form_flags, 0x1u);  // only that bit
}

}  // namespace
