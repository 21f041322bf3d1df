// Floating objects placed and painted on the null device with a registry of
// the test's own: the projection rule with fixed camera matrices, the life
// bar's canvas and placement, the info caption's parts and layout, the
// flying texts' timing and pictures; and on the input fixture, clicks that
// pass through an overlay to the control beneath.
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace floating_overlay_test {

using namespace platform;
namespace null = platform::d3d9null;

// Every texel of the page tells where it lies: 0xFF, x, y, 0x7F.
constexpr std::uint32_t texel_at(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 | 0x7Fu;
}
constexpr std::uint32_t kBlack = 0xFF000000u;

std::string page_dds() {
    dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    s.width = s.height = 64;
    std::vector<std::uint8_t> v = dds_fixture::ddsFile(s, 64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t t = texel_at(x, y);
            std::memcpy(v.data() + 128 + (y * 64 + x) * 4, &t, 4);
        }
    return std::string(v.begin(), v.end());
}

struct piece_s {
    const char* name;
    int x, y, w, h;
};
const piece_s kPieces[] = {
    {"low_l.png", 0, 0, 2, 4},        {"low_r.png", 2, 0, 2, 4},       {"low_c.png", 4, 0, 2, 4},
    {"few_l.png", 6, 0, 2, 4},        {"few_r.png", 8, 0, 2, 4},       {"few_c.png", 10, 0, 2, 4},
    {"full_l.png", 12, 0, 2, 4},      {"full_r.png", 14, 0, 2, 4},     {"full_c.png", 16, 0, 2, 4},
    {"short.png", 20, 0, 2, 2},       {"bar_bg.png", 0, 8, 24, 8},     {"back_l.png", 0, 16, 6, 10},
    {"back_r.png", 6, 16, 6, 10},     {"bonus1.png", 12, 16, 5, 5},    {"bonusn.png", 17, 16, 7, 7},
    {"pen1.png", 24, 16, 4, 4},       {"penn.png", 28, 16, 6, 6},      {"battle_number07.png", 34, 16, 8, 8},
    {"battle_number12.png", 34, 16, 8, 8}, {"battle_number0-3.png", 34, 16, 8, 8}, {"enemy_bg.png", 0, 32, 40, 20},
    {"unknown_picture.png", 40, 0, 8, 8}, {"gold_icon.png", 48, 0, 10, 6}, {"crit_back.png", 0, 56, 30, 8},
    {"crit_back_large.png", 30, 56, 34, 8},
};

std::string registry_text() {
    std::string s = "TEX1 {\ntexture_size=64,64\n";
    int n = 0;
    for (const piece_s& p : kPieces)
        s += "p" + std::to_string(n++) + " {\nfilename=" + p.name + "\nin_tex_pos=" + std::to_string(p.x) + "," +
             std::to_string(p.y) + "\nin_tex_size=" + std::to_string(p.w) + "," + std::to_string(p.h) +
             "\ngeom_size=1,1\n}\n";
    return s + "}\n";
}

// The game's "ffo_config" block, as the sample data carries it.
const char* const kConfig = R"(
textures {
enemy_bg=enemy_bg.png
enemy_bg_w=40
enemy_bg_h=20
arenainfo_bg=enemy_bg.png
arenainfo_bg_w=60
arenainfo_bg_h=40
arenainfo_bg_y=100
info_back_left=back_l.png
info_back_right=back_r.png
info_bonus_one=bonus1.png
info_bonus_many=bonusn.png
info_penalty_one=pen1.png
info_penalty_many=penn.png
}
tags {
enemy=ffo_enemy
arenainfo=ffo_arenainfo
}
flyers {
tpres=FFO_FLYING_UP_TEXT
tpres_cure=FFO_FLYING_UP_TEXT_CURE
speed=2
time=1000
time_fly=500
offset_y=-4
}
flyers_ex {
tpres=FFO_FLYING_UP_TEXT
speed=1
time=1000
time_fly=500
gold=gold_icon.png
}
flyers_killed {
tpres=FFO_FLYING_UP_TEXT_KILLED
speed=1
time_fly=100
}
flyers_crit_dmg {
tpres=FFO_FLYING_UP_TEXT_CRIT_DMG
speed=1
time=500
time_fly=500
backimg=crit_back.png
backimg_large=crit_back_large.png
}
flyers_miss_dmg {
tpres=FFO_FLYING_UP_TEXT_MISS_DMG
time=500
time_fly=500
}
pb_pawn {
width=10
height=4
offset_x=3
offset_y=2
bg_width=24
bg_height=8
bg=bar_bg.png
lives_full_left=full_l.png
lives_full_right=full_r.png
lives_full_center=full_c.png
lives_few_left=few_l.png
lives_few_right=few_r.png
lives_few_center=few_c.png
lives_low_left=low_l.png
lives_low_right=low_r.png
lives_low_center=low_c.png
}
)";

// Camera matrices: view (a translation by t), the unused one, projection
// (w' = z when perspective, else identity).
struct camera_s {
    float m[48] = {};
    camera_s(float tx, float ty, float tz, bool perspective) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i) m[k * 16 + i * 5] = 1.0f;
        m[12] = tx;
        m[13] = ty;
        m[14] = tz;
        if (perspective) {
            m[32 + 11] = 1.0f;  // w' = z
            m[32 + 15] = 0.0f;
        }
    }
};

class OverlayTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        folder.write("TEX1.png", page_dds());
        folder.write("itextures.dat", registry_text());
        start_device(256, 192);
        config.load_from_buffer(kConfig, static_cast<std::uint32_t>(std::strlen(kConfig)), false);
    }
    void TearDown() override {
        finish();
        RenderTest::TearDown();
    }
    static std::vector<std::uint32_t> canvas_row(gui_ffo_progressbar_c& bar, int row) {
        IDirect3DTexture9* t = bar.canvas() != nullptr ? bar.canvas()->d3d_texture() : nullptr;
        D3DLOCKED_RECT r{};
        if (t == nullptr || t->LockRect(0, &r, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        std::vector<std::uint32_t> out(static_cast<std::size_t>(bar.width()));
        std::memcpy(out.data(), static_cast<std::uint8_t*>(r.pBits) + row * r.Pitch, out.size() * 4);
        t->UnlockRect(0);
        return out;
    }
    template <class T>
    T* add(ffo_type_e kind, const char16_t* sub, servlib::hook_s& hook) {
        frame->add_named_ffo(hook, kind, u"ffo", sub != nullptr ? config.get_block(sub) : &config);
        return dynamic_cast<T*>(static_cast<gui_floating_frameobject_c*>(hook.target));
    }
    // Life bars at the even places, captions of kind 1 at the odd ones, each
    // at its anchor; false when one was not made.
    bool add_bars_and_captions(const float (*anchors)[3], std::size_t count, servlib::hook_s* hooks,
                               gui_floating_frameobject_c** objects) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 2 == 0)
                objects[i] = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hooks[i]);
            else
                objects[i] = add<gui_ffo_text_c>(static_cast<ffo_type_e>(1), nullptr, hooks[i]);
            if (objects[i] == nullptr) return false;
            const float at[4] = {anchors[i][0], anchors[i][1], anchors[i][2], 1.0f};
            objects[i]->set_world_position(at);
        }
        return true;
    }
    servlib::block_par_c config;
};

// ---- projection -------------------------------------------------------------------------

TEST_F(OverlayTest, AnchorsProjectThroughViewAndProjectionOrHideBehindTheCamera) {
    servlib::hook_s hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hook);
    ASSERT_NE(bar, nullptr);
    const float vw = 256.0f, vh = 192.0f;
    struct case_s {
        float anchor[3];
        bool perspective;
        float proj_z;  // the projection's z scale (negative: behind by the second test)
        bool visible;
        float sx, sy;
    };
    const case_s cases[] = {
        {{0, 0, 0}, false, 1, true, vw / 2, vh / 2},               // the centre line
        {{0.5f, 0.5f, 1}, false, 1, true, vw * 0.75f, vh * 0.25f},  // up is up the screen
        {{2, -2, 0}, true, 1, true, vw, vh},                        // divided by w = z (5 after the view)
        {{0, 0, -5.5f}, false, 1, false, 0, 0},                     // behind: view depth below 0
        {{0, 0, 0}, false, -1, false, 0, 0},                        // projected depth below 0
    };
    for (const case_s& c : cases) {
        camera_s cam(0, 0, 5, c.perspective);
        if (c.perspective) {
            // x' = x, y' = y, z' = z, w' = z: (2, -2, 5) -> (0.4, -0.4); scale x and y by 2.5.
            cam.m[32 + 0] = 2.5f;
            cam.m[32 + 5] = 2.5f;
        }
        cam.m[32 + 10] = c.proj_z;
        const float anchor[4] = {c.anchor[0], c.anchor[1], c.anchor[2], 1.0f};
        bar->set_world_position(anchor);
        float sx = -1, sy = -1;
        const auto where = bar->project(cam.m, sx, sy);
        EXPECT_EQ(where == gui_floating_frameobject_c::projection_e::visible, c.visible) << c.anchor[2];
        if (c.visible) {
            EXPECT_NEAR(sx, c.sx, 1e-3f);
            EXPECT_NEAR(sy, c.sy, 1e-3f);
        }
    }
    float sx = 0, sy = 0;
    EXPECT_EQ(bar->project(nullptr, sx, sy), gui_floating_frameobject_c::projection_e::none);
}

TEST_F(OverlayTest, OnlyKnownKindsAreMadeAndKindTenOnlyUnnamed) {
    const float at[4] = {0, 0, 0, 1};
    for (std::int32_t kind : {0, 15, 16, -1}) {
        EXPECT_EQ(gui_floating_frameobject_c::create(u"x", static_cast<ffo_type_e>(kind), frame.get(), &config, at),
                  nullptr);
        EXPECT_FALSE(frame->add_ffo(kind, u"x", &config, at));
    }
    std::unique_ptr<gui_floating_frameobject_c> ten(
        gui_floating_frameobject_c::create(u"gold 5 gold", FFO_FLYING_TREASURE, frame.get(), &config, at));
    ASSERT_NE(dynamic_cast<gui_ffo_flying_text_c*>(ten.get()), nullptr);
    EXPECT_EQ(ten->world_position()[3], 1.0f);
    servlib::hook_s hook;
    frame->add_named_ffo(hook, FFO_FLYING_TREASURE, u"named", &config);
    EXPECT_EQ(hook.target, nullptr);
    EXPECT_EQ(frame->object_count(), 0u);
    // add_ffo links at the bottom (the head of the list).
    ASSERT_TRUE(frame->add_ffo(FFO_FLYING_DAMAGE, u"12", &config, at));
    ASSERT_TRUE(frame->add_ffo(FFO_FLYING_CURE, u"3", &config, at));
    auto* first = dynamic_cast<gui_ffo_flying_text_c*>(frame->object(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prefix(), u"<label=FFO_FLYING_UP_TEXT_CURE>");
    EXPECT_EQ(first->shown_text(), u"<label=FFO_FLYING_UP_TEXT_CURE>3");
}

// ---- life bar ---------------------------------------------------------------------------

// A floating kind of the test's own: counts its steps and may delete
// another object (or itself) during its step.
class counting_ffo_c final : public gui_floating_frameobject_c {
public:
    explicit counting_ffo_c(gui_frame_c* owner) : gui_floating_frameobject_c(FFO_KIND_END, owner) {}
    void place(const float* camera, double dt) override { (void)camera, (void)dt; }
    void update_world(double dt, const float* camera) override {
        place(camera, dt);
        ++steps;
        if (auto* victim = static_cast<gui_frameobject_c*>(delete_in_step.target)) victim->destroy();
    }
    int steps = 0;
    servlib::hook_s delete_in_step;
};

TEST_F(OverlayTest, EveryFloatingObjectOfTheFrameStepsOnceWhateverTheStepsDelete) {
    const camera_s cam(0, 0, 5, false);
    auto make = [&](gui_frame_c* owner, gui_frame_c* list) {
        auto* o = new counting_ffo_c(owner);
        if (list != nullptr) list->add_object(o, false);
        return o;
    };
    // a deletes b (next after it) and c deletes itself; d keeps stepping.
    counting_ffo_c* a = make(frame.get(), frame.get());
    counting_ffo_c* b = make(frame.get(), frame.get());
    counting_ffo_c* c = make(frame.get(), frame.get());
    counting_ffo_c* d = make(frame.get(), frame.get());
    servlib::hook_s b_hook, c_hook;
    b_hook.set_target(b);
    c_hook.set_target(c);
    a->delete_in_step.set_target(b);
    c->delete_in_step.set_target(c);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(b_hook.target, nullptr);
    EXPECT_EQ(c_hook.target, nullptr);
    EXPECT_EQ(a->steps, 1);
    EXPECT_EQ(d->steps, 1);
    EXPECT_EQ(frame->object_count(), 2u);

    // Owned but not linked: no step. Given to another frame and linked
    // there: that frame's step, not this one's. Life bars step as well.
    std::unique_ptr<counting_ffo_c> loose(make(frame.get(), nullptr));
    gui_frame_c other;
    counting_ffo_c* moved = make(frame.get(), nullptr);
    moved->set_owner_frame(&other);
    other.add_object(moved, false);
    servlib::hook_s bar_hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", bar_hook);
    ASSERT_NE(bar, nullptr);
    const float at[4] = {0.3f, 0.0f, 0.0f, 1.0f};
    bar->set_world_position(at);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(a->steps, 2);
    EXPECT_EQ(loose->steps, 0);
    EXPECT_EQ(moved->steps, 0);
    EXPECT_EQ(bar->x, 154.0f);
    other.update_gui_objects(0.016, cam.m);
    EXPECT_EQ(moved->steps, 1);
    EXPECT_EQ(a->steps, 2);

    // A placed bar given to a frame whose camera has not changed since its
    // last step is placed again under that camera.
    const camera_s shifted(0.25f, 0, 5, false);  // X = 198.4
    other.update_gui_objects(0.016, shifted.m);
    bar->set_owner_frame(&other);
    other.add_object(bar, false);
    other.update_gui_objects(0.016, shifted.m);
    EXPECT_EQ(bar->x, 186.0f);

    // An object outliving the frame it was made for.
    auto gone = std::make_unique<gui_frame_c>();
    std::unique_ptr<counting_ffo_c> orphan(make(gone.get(), nullptr));
    gone.reset();
    orphan.reset();
}

// Moves another object's anchor during its own step.
class anchor_mover_c final : public gui_floating_frameobject_c {
public:
    explicit anchor_mover_c(gui_frame_c* owner) : gui_floating_frameobject_c(FFO_KIND_END, owner) {}
    void place(const float* camera, double dt) override { (void)camera, (void)dt; }
    void update_world(double dt, const float* camera) override {
        (void)dt, (void)camera;
        if (target != nullptr) target->set_world_position(to);
    }
    gui_floating_frameobject_c* target = nullptr;
    float to[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// The placement state (anchor, screen offset, last placement) lives in the
// frame's list beside the other objects': it goes with an object to another
// frame and to none, and an anchor moved during a step before the object's
// turn is the one it is placed at.
TEST_F(OverlayTest, ThePlacementStateTravelsWithTheObject) {
    const camera_s cam(0, 0, 5, false);
    auto* mover = new anchor_mover_c(frame.get());
    frame->add_object(mover, false);
    servlib::hook_s hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hook);
    ASSERT_NE(bar, nullptr);
    const float at[4] = {0.3f, 0.0f, 0.0f, 1.0f};
    bar->set_world_position(at);
    bar->set_screen_offset(5.0f, -10.0f);
    mover->target = bar;  // steps first: to the centre, X = 128
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->world_position()[0], 0.0f);
    EXPECT_EQ(bar->x, 121.0f);  // trunc(128 - 12) + 5
    EXPECT_EQ(bar->y, 82.0f);   // 96 - 4 - 10
    EXPECT_EQ(bar->background()->x, 121.0f);
    EXPECT_EQ(bar->bar()->x, 124.0f);
    mover->target = nullptr;

    gui_frame_c other;
    bar->set_owner_frame(&other);
    other.add_object(bar, false);
    const camera_s shifted(0.25f, 0, 5, false);  // X = 160
    other.update_gui_objects(0.016, shifted.m);
    EXPECT_EQ(bar->x, 153.0f);
    EXPECT_EQ(bar->bar()->y, 84.0f);
    bar->set_owner_frame(nullptr);
    EXPECT_EQ(bar->world_position()[0], 0.0f);
    bar->place(cam.m, 0.016);
    EXPECT_EQ(bar->x, 121.0f);
    EXPECT_EQ(bar->background()->x, 121.0f);
    other.detach_object(bar);
    delete bar;
}

TEST_F(OverlayTest, TheBarPaintsItsCanvasFromTwoColumnPatterns) {
    servlib::hook_s hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hook);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->canvas(), nullptr);
    EXPECT_EQ(bar->canvas()->tex_width(), 16);  // 10 raised to a power of two
    EXPECT_EQ(bar->canvas()->tex_height(), 4);
    // The sources' page x: low 0, few 6, full 12 (left, right, centre two apart).
    auto L = [](int set, int i, int y) { return texel_at(set + i, y); };
    auto R = [](int set, int i, int y) { return texel_at(set + 2 + i, y); };
    auto C = [](int set, int i, int y) { return texel_at(set + 4 + i, y); };
    const std::uint32_t K = kBlack;
    struct case_s {
        float fraction;
        int set;
        const char* pattern;  // per column: L/R/C with the pattern column, K black
    };
    const case_s cases[] = {
        {1.0f, 12, "L0L1C0C1C0C1C0C1R0R1"}, {0.0f, 0, "K.K.K.K.K.K.K.K.K.K."}, {0.3f, 0, "L0L1R0K.K.K.K.K.K.K."},
        {0.31f, 6, "L0L1R0K.K.K.K.K.K.K."}, {0.6f, 6, "L0L1C0C1R0R1K.K.K.K."}, {0.61f, 12, "L0L1C0C1R0R1K.K.K.K."},
        {0.1f, 0, "L0K.K.K.K.K.K.K.K.K."}, {0.45f, 6, "L0L1R0R1K.K.K.K.K.K."},
    };
    for (const case_s& c : cases) {
        bar->set_value(c.fraction);
        for (int y = 0; y < 4; ++y) {
            const std::vector<std::uint32_t> row = canvas_row(*bar, y);
            ASSERT_EQ(row.size(), 10u);
            for (int x = 0; x < 10; ++x) {
                const char seg = c.pattern[x * 2];
                const int i = c.pattern[x * 2 + 1] - '0';
                const std::uint32_t want = seg == 'L' ? L(c.set, i, y) : seg == 'R' ? R(c.set, i, y)
                                           : seg == 'C' ? C(c.set, i, y) : K;
                EXPECT_EQ(row[static_cast<std::size_t>(x)], want) << c.fraction << " x " << x << " y " << y;
            }
        }
    }
}

TEST_F(OverlayTest, ShortOrMissingSourcesAreBlackBeyondTheirPixels) {
    servlib::block_par_c odd;
    odd.add_par(u"width", u"3");
    odd.add_par(u"height", u"2");
    gui_ffo_progressbar_c bare(FFO_PROGRESSBAR, frame.get(), &odd);  // no sources at all
    bare.set_value(1.0f);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(canvas_row(bare, y), std::vector<std::uint32_t>(3, kBlack));
    // A block without a size makes no canvas: set_value only counts.
    servlib::block_par_c empty;
    gui_ffo_progressbar_c none(FFO_PROGRESSBAR, frame.get(), &empty);
    EXPECT_EQ(none.canvas(), nullptr);
    none.set_value(0.5f);
    EXPECT_EQ(none.filled_columns(), 0);

    // A left source 2 x 2 under a bar 4 high.
    servlib::block_par_c shorter;
    shorter.add_par(u"width", u"10");
    shorter.add_par(u"height", u"4");
    shorter.add_par(u"lives_full_left", u"short.png");
    shorter.add_par(u"lives_full_right", u"full_r.png");
    shorter.add_par(u"lives_full_center", u"full_c.png");
    gui_ffo_progressbar_c bar(FFO_PROGRESSBAR, frame.get(), &shorter);
    bar.set_value(1.0f);
    EXPECT_EQ(canvas_row(bar, 1)[0], texel_at(20, 1));
    EXPECT_EQ(canvas_row(bar, 1)[1], texel_at(21, 1));
    EXPECT_EQ(canvas_row(bar, 2)[0], kBlack);
    EXPECT_EQ(canvas_row(bar, 3)[1], kBlack);
    EXPECT_EQ(canvas_row(bar, 3)[2], texel_at(16, 3));  // the centre is tall enough
}

TEST_F(OverlayTest, TheBarCentresOnItsAnchorAddsItsOffsetAndHidesBehindTheCamera) {
    servlib::hook_s hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hook);
    ASSERT_NE(bar, nullptr);
    const camera_s cam(0, 0, 5, false);
    // 0.3 right of the centre: X = 166.4; left = trunc(166.4 - 12) = 154.
    const float at[4] = {0.3f, 0.0f, 0.0f, 1.0f};
    bar->set_world_position(at);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->x, 154.0f);
    EXPECT_EQ(bar->y, 92.0f);  // 96 - 4
    EXPECT_EQ(bar->background()->x, 154.0f);
    EXPECT_EQ(bar->bar()->x, 157.0f);
    EXPECT_EQ(bar->bar()->y, 94.0f);
    bar->set_screen_offset(5.0f, -10.0f);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->x, 159.0f);
    EXPECT_EQ(bar->y, 82.0f);
    EXPECT_EQ(bar->bar()->x, 162.0f);
    EXPECT_EQ(bar->bar()->y, 84.0f);
    const float behind[4] = {0.0f, 0.0f, -9.0f, 1.0f};
    bar->set_world_position(behind);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->x, -24.0f);
    EXPECT_EQ(bar->y, -8.0f);
    EXPECT_EQ(bar->background()->x, -24.0f);
    EXPECT_EQ(bar->bar()->x, 3.0f - 24.0f);
    EXPECT_EQ(bar->bar()->y, 2.0f - 8.0f);
    // Without matrices nothing moves.
    bar->set_world_position(at);
    frame->update_gui_objects(0.016, nullptr);
    EXPECT_EQ(bar->x, -24.0f);
}

TEST_F(OverlayTest, CountersChangedAfterPlacingMoveTheBadgesThoughTheAnchorStays) {
    servlib::hook_s hook;
    auto* text = add<gui_ffo_text_c>(static_cast<ffo_type_e>(1), nullptr, hook);
    ASSERT_NE(text, nullptr);
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0.25f, 0.0f, 0.0f, 1.0f};  // X = 160, Y = 96
    text->set_world_position(at);
    text->set_counters(1, 0, 7);
    frame->update_gui_objects(0.016, cam.m);
    using P = gui_ffo_text_c;
    EXPECT_EQ(text->badge(P::BONUS_ONE)->x, 140.0f - 5.0f - 2.0f);
    EXPECT_LT(text->badge(P::PENALTY_ONE)->x, 0.0f);  // no penalty: parked
    text->set_counters(2, 1, 12);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(text->badge(P::BONUS_MANY)->x, 140.0f - 7.0f - 2.0f);
    EXPECT_EQ(text->badge(P::PENALTY_ONE)->x, 140.0f - 7.0f - 4.0f - 2.0f);
    ASSERT_NE(text->number_picture(), nullptr);
    EXPECT_EQ(text->number_picture()->x, 180.0f);  // the new number picture is placed too
    // Same counters, same anchor: nothing to move; a new anchor moves all.
    text->set_counters(2, 1, 12);
    const float right[4] = {0.5f, 0.0f, 0.0f, 1.0f};  // X = 192
    text->set_world_position(right);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(text->x, 172.0f);
    EXPECT_EQ(text->badge(P::PENALTY_ONE)->x, 172.0f - 7.0f - 4.0f - 2.0f);
    EXPECT_EQ(text->number_picture()->x, 212.0f);
}

TEST_F(OverlayTest, UnderAStillCameraObjectsMoveWhenTheirAnchorScreenOrSizeChanges) {
    servlib::hook_s bar_hook, text_hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", bar_hook);
    auto* text = add<gui_ffo_text_c>(static_cast<ffo_type_e>(1), nullptr, text_hook);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(text, nullptr);
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0.25f, 0.0f, 0.0f, 1.0f};  // X = 160, Y = 96 on 256 x 192
    bar->set_world_position(at);
    text->set_world_position(at);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->bar()->x, 148.0f + 3.0f);
    EXPECT_EQ(text->x, 140.0f);
    // The same camera again, each time with one change.
    text->set_size(60.0f, 20.0f);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(text->x, 130.0f);
    EXPECT_EQ(text->caption()->x, 130.0f);
    EXPECT_EQ(bar->x, 148.0f);
    gui_set_virtual_resolution(512, 384);  // X = 320, Y = 192
    frame->update_gui_objects(0.016, cam.m);
    gui_set_virtual_resolution(256, 192);
    EXPECT_EQ(bar->x, 308.0f);
    EXPECT_EQ(bar->bar()->x, 311.0f);
    EXPECT_EQ(bar->y, 188.0f);
    EXPECT_EQ(text->x, 290.0f);
    EXPECT_EQ(text->background()->y, 182.0f - 1.0f);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->x, 148.0f);
    EXPECT_EQ(text->x, 130.0f);
}

// The step projects the anchors of a moved camera four at a time; each
// object, whichever lane or the remainder it falls in, visible or behind
// the camera, lands where its own place puts it, and under a still camera
// what changed since moves again.
gui_picture_c* first_picture(gui_floating_frameobject_c* o) {
    if (auto* bar = dynamic_cast<gui_ffo_progressbar_c*>(o)) return bar->bar();
    return static_cast<gui_ffo_text_c*>(o)->background();
}

// Each object, placed by a step, placed again by its own place: nothing
// moves (null entries are skipped).
void expect_as_own_place(gui_floating_frameobject_c* const* objects, std::size_t count, const float* camera,
                         const char* when) {
    for (std::size_t i = 0; i < count; ++i) {
        gui_floating_frameobject_c* o = objects[i];
        if (o == nullptr) continue;
        const float x = o->x, y = o->y, px = first_picture(o)->x, py = first_picture(o)->y;
        o->place(camera, 0.016);
        EXPECT_EQ(o->x, x) << when << " object " << i;
        EXPECT_EQ(o->y, y) << when << " object " << i;
        EXPECT_EQ(first_picture(o)->x, px) << when << " object " << i;
        EXPECT_EQ(first_picture(o)->y, py) << when << " object " << i;
    }
}

TEST_F(OverlayTest, EveryObjectOfAMovedCameraStepLandsWhereItsOwnPlacePutsIt) {
    const float anchors[][3] = {
        {0.25f, 0.0f, 0.0f}, {0.0f, 0.0f, -6.0f},  {-0.5f, 0.3f, 1.0f}, {0.1f, -0.2f, -5.5f},
        {0.0f, 0.0f, 0.0f},  {0.7f, 0.1f, 2.0f},   {-0.3f, -0.3f, -9.0f},
    };
    constexpr std::size_t kCount = sizeof anchors / sizeof anchors[0];
    servlib::hook_s hooks[kCount];
    gui_floating_frameobject_c* objects[kCount] = {};
    ASSERT_TRUE(add_bars_and_captions(anchors, kCount, hooks, objects));
    camera_s cam(0.0f, 0.0f, 5.0f, true);
    cam.m[32 + 0] = cam.m[32 + 5] = 2.5f;
    frame->update_gui_objects(0.016, cam.m);
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(objects[i]->x < 0.0f, anchors[i][2] < -5.0f) << i;  // behind: parked off the screen
    expect_as_own_place(objects, kCount, cam.m, "first view");
    float before[kCount];
    for (std::size_t i = 0; i < kCount; ++i) before[i] = objects[i]->x;
    cam.m[12] = 0.5f;  // the camera moves: every object in front moves with it
    frame->update_gui_objects(0.016, cam.m);
    for (std::size_t i = 0; i < kCount; ++i)
        if (anchors[i][2] > -5.0f) EXPECT_NE(objects[i]->x, before[i]) << i;
    expect_as_own_place(objects, kCount, cam.m, "moved view");

    // The same camera again: a new screen offset and a new anchor (in the
    // last, unbatched place) move their objects; the others stay.
    auto* bar = static_cast<gui_ffo_progressbar_c*>(objects[0]);
    const float bar_x = bar->x, bar_y = bar->y, text_x = objects[1]->x;
    bar->set_screen_offset(7.0f, -3.0f);
    const float back[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    objects[kCount - 1]->set_world_position(back);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(bar->x, bar_x + 7.0f);
    EXPECT_EQ(bar->y, bar_y - 3.0f);
    EXPECT_EQ(bar->bar()->x, bar_x + 7.0f + 3.0f);
    EXPECT_EQ(objects[1]->x, text_x);
    EXPECT_GT(objects[kCount - 1]->x, 0.0f);  // in front now
    expect_as_own_place(objects, kCount, cam.m, "still view");
}

// A step with a moved camera projects the frame's packed copy of the
// anchors: the copy follows its objects when others leave the list (the
// slots close up), when one goes to another frame and comes back (listed
// again at the end), and when an anchor is set between steps.
TEST_F(OverlayTest, AMovedCameraStepFollowsEachAnchorThroughGapsAndMoves) {
    constexpr std::size_t kCount = 9;
    float anchors[kCount][3];
    for (std::size_t i = 0; i < kCount; ++i) {
        anchors[i][0] = 0.1f * static_cast<float>(i) - 0.4f;
        anchors[i][1] = 0.05f * static_cast<float>(i);
        anchors[i][2] = static_cast<float>(i % 3);
    }
    servlib::hook_s hooks[kCount];
    gui_floating_frameobject_c* objects[kCount] = {};
    ASSERT_TRUE(add_bars_and_captions(anchors, kCount, hooks, objects));
    camera_s cam(0.0f, 0.0f, 5.0f, true);
    cam.m[32 + 0] = cam.m[32 + 5] = 2.5f;
    frame->update_gui_objects(0.016, cam.m);
    expect_as_own_place(objects, kCount, cam.m, "first view");

    frame->delete_object(objects[1]);
    frame->delete_object(objects[4]);
    objects[1] = objects[4] = nullptr;
    gui_frame_c other;
    objects[2]->set_owner_frame(&other);
    objects[2]->set_owner_frame(frame.get());
    const float moved[4] = {-0.2f, 0.1f, 0.5f, 1.0f};
    objects[7]->set_world_position(moved);
    float before[kCount] = {};
    for (std::size_t i = 0; i < kCount; ++i)
        if (objects[i] != nullptr) before[i] = objects[i]->x;
    cam.m[12] = 0.3f;
    frame->update_gui_objects(0.016, cam.m);
    for (std::size_t i = 0; i < kCount; ++i)
        if (objects[i] != nullptr) EXPECT_NE(objects[i]->x, before[i]) << i;
    expect_as_own_place(objects, kCount, cam.m, "after the gaps");
}

TEST_F(OverlayTest, TheCanvasIsLockedOnlyWhenTheValueIsSet) {
    servlib::hook_s hook;
    auto* bar = add<gui_ffo_progressbar_c>(FFO_PROGRESSBAR, u"pb_pawn", hook);
    ASSERT_NE(bar, nullptr);
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0, 0, 0, 1};
    bar->set_world_position(at);
    // Locks per frame: none but in the frame whose value changes, and there
    // one write lock (the canvas) besides the read-only ones of the sources.
    int draws = 0, write_locks = 0;
    for (int frame_no = 0; frame_no < 100; ++frame_no) {
        null::call_log().clear();
        frame->update_gui_objects(0.02, cam.m);
        frame->update(0.02);
        if (frame_no == 50) bar->set_value(0.5f);
        int locks = 0;
        for (const auto& l : null::call_log()) {
            if (l.rfind("LockRect(", 0) == 0) {
                ++locks;
                write_locks += l.find(", 0x0)") != std::string::npos;
            }
            draws += l.rfind("DrawPrimitive(", 0) == 0;
        }
        EXPECT_EQ(locks != 0, frame_no == 50) << frame_no;
    }
    EXPECT_EQ(write_locks, 1);
    EXPECT_GE(draws, 100);  // drawn every frame all the same
}

// ---- info text --------------------------------------------------------------------------

TEST_F(OverlayTest, TheNumberPictureIsMadeOnlyForNewCountersAndNamedByTheNumber) {
    servlib::hook_s hook;
    auto* text = add<gui_ffo_text_c>(static_cast<ffo_type_e>(1), nullptr, hook);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->name()), "ffo");
    EXPECT_EQ(text->tag(), u"<label=ffo_enemy>");
    EXPECT_EQ(text->w, 40.0f);
    text->set_counters(0, 0, 7);
    text->set_counters(0, 0, 7);
    EXPECT_EQ(text->number_pictures_made(), 1);
    EXPECT_EQ(text->number_picture()->texture_name(), "battle_number07.png");
    text->set_counters(0, 0, 12);
    EXPECT_EQ(text->number_picture()->texture_name(), "battle_number12.png");
    text->set_counters(0, 0, -3);
    EXPECT_EQ(text->number_picture()->texture_name(), "battle_number0-3.png");
    text->set_counters(1, 0, -3);
    EXPECT_EQ(text->number_pictures_made(), 4);

    struct case_s {
        std::int32_t bonus, penalty, number;
        bool flag;
        bool back_left, back_right, b1, bn, p1, pn, num;
    };
    const case_s cases[] = {
        {1, 0, 3, false, true, false, true, false, false, false, false},
        {0, 2, 3, false, true, false, false, false, false, true, false},
        {0, 0, 3, true, false, true, false, false, false, false, true},
        {2, 1, -1, true, true, true, false, true, true, false, false},
    };
    for (const case_s& c : cases) {
        text->set_counters(c.bonus, c.penalty, c.number);
        text->show_parts(c.flag);
        using P = gui_ffo_text_c;
        EXPECT_EQ(text->badge(P::BACK_LEFT)->visible(), c.back_left) << c.bonus << c.penalty;
        EXPECT_EQ(text->badge(P::BACK_RIGHT)->visible(), c.back_right);
        EXPECT_EQ(text->badge(P::BONUS_ONE)->visible(), c.b1);
        EXPECT_EQ(text->badge(P::BONUS_MANY)->visible(), c.bn);
        EXPECT_EQ(text->badge(P::PENALTY_ONE)->visible(), c.p1);
        EXPECT_EQ(text->badge(P::PENALTY_MANY)->visible(), c.pn);
        EXPECT_EQ(text->number_picture()->visible(), c.num);
    }
}

TEST_F(OverlayTest, BadgesStandLeftOfTheBackgroundInOrder) {
    servlib::hook_s hook;
    auto* text = add<gui_ffo_text_c>(static_cast<ffo_type_e>(1), nullptr, hook);
    ASSERT_NE(text, nullptr);
    text->set_counters(2, 1, 7);
    text->show_parts(true);
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0.25f, 0.0f, 0.0f, 1.0f};  // X = 160, Y = 96
    text->set_world_position(at);
    frame->update_gui_objects(0.016, cam.m);
    using P = gui_ffo_text_c;
    EXPECT_EQ(text->x, 140.0f);
    EXPECT_EQ(text->y, 86.0f);
    EXPECT_EQ(text->caption()->y, 86.0f);
    EXPECT_EQ(text->background()->y, 85.0f);
    // Bonus many (7 wide) directly left of the background, penalty one (4
    // wide) directly left of it; both drawn 2 left and 2 down of their slot.
    EXPECT_EQ(text->badge(P::BONUS_MANY)->x, 140.0f - 7.0f - 2.0f);
    EXPECT_EQ(text->badge(P::BONUS_MANY)->y, 86.0f + 2.0f);
    EXPECT_EQ(text->badge(P::PENALTY_ONE)->x, 140.0f - 7.0f - 4.0f - 2.0f);
    EXPECT_EQ(text->badge(P::BACK_LEFT)->x, 140.0f - 6.0f + 2.0f);
    EXPECT_EQ(text->badge(P::BACK_RIGHT)->x, 180.0f - 2.0f);
    EXPECT_EQ(text->number_picture()->x, 180.0f);
    EXPECT_EQ(text->number_picture()->y, 87.0f);

    const float behind[4] = {0, 0, -9, 1};
    text->set_world_position(behind);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(text->x, -40.0f);
    EXPECT_EQ(text->y, -20.0f);
    EXPECT_EQ(text->badge(P::BONUS_MANY)->x, -7.0f);
    EXPECT_EQ(text->number_picture()->y, -8.0f);
}

TEST_F(OverlayTest, ScreenInfoSitsCentredAtItsHeight) {
    servlib::hook_s hook;
    auto* info = add<gui_ffo_text_c>(FFO_ARENA_INFO, nullptr, hook);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->badge(gui_ffo_text_c::BACK_LEFT), nullptr);  // no badges on screen captions
    EXPECT_EQ(info->offset_y(), 100.0f);
    const camera_s cam(0, 0, 5, false);
    const float behind[4] = {0, 0, -9, 1};  // its anchor does not matter
    info->set_world_position(behind);
    frame->update_gui_objects(0.016, cam.m);
    EXPECT_EQ(info->x, 98.0f);  // 128 - 30
    EXPECT_EQ(info->background()->y, 80.0f);
    EXPECT_EQ(info->caption()->y, 81.0f);
    EXPECT_EQ(info->caption()->x, 98.0f);
    info->set_text(u"Round 2");
    EXPECT_NE(info->caption()->pieces(), nullptr);  // rendered into a font texture of its own
    info->set_alpha(100);
    EXPECT_EQ(info->background()->alpha(), 100);
    EXPECT_EQ(info->caption()->alpha(), 100);
}

// ---- flying texts -----------------------------------------------------------------------

TEST_F(OverlayTest, AFlyingTextStaysFadesAndEndsOnTheClockOfItsFrames) {
    const camera_s cam(0, 0, 5, false);
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "behind the camera" : "in view");
        const float at[4] = {0.0f, 0.0f, behind ? -9.0f : 0.0f, 1.0f};
        ASSERT_TRUE(frame->add_ffo(FFO_FLYING_DAMAGE, u"12", &config, at));
        auto* fly = dynamic_cast<gui_ffo_flying_text_c*>(frame->object(0));
        ASSERT_NE(fly, nullptr);
        std::vector<std::int32_t> alphas;
        for (int step = 0; step < 12; ++step) {  // 0.125 s each
            ASSERT_EQ(frame->object_count(), 1u) << step;
            frame->update_gui_objects(0.125, cam.m);
            if (step < 11) alphas.push_back(fly->text_picture()->alpha());
            if (step < 11 && behind) {
                EXPECT_EQ(fly->x, -fly->w);
                EXPECT_EQ(fly->world_position()[1], 0.0f);  // nothing moves
            }
        }
        EXPECT_EQ(frame->object_count(), 0u);  // gone after 1.5 s
        // Opaque for 0.5 s, then 255 x the fade left: 128 half-way (0.5 s in).
        const std::vector<std::int32_t> want = {255, 255, 255, 255, 223, 191, 159, 128, 96, 64, 32};
        EXPECT_EQ(alphas, want);
    }
    // In view it rises speed x dt x 30 a frame and sits offset_y above its point.
    const float at[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(frame->add_ffo(FFO_FLYING_DAMAGE, u"7", &config, at));
    auto* fly = dynamic_cast<gui_ffo_flying_text_c*>(frame->object(0));
    frame->update_gui_objects(0.125, cam.m);
    EXPECT_FLOAT_EQ(fly->world_position()[1], 2.0f * 0.125f * 30.0f);
    EXPECT_FLOAT_EQ(fly->text_picture()->y, 96.0f - fly->h * 0.5f - 4.0f);

    // Without "time" the text ends at its first update.
    ASSERT_TRUE(frame->add_ffo(FFO_FLYING_KILLED, u"killed", &config, at));
    ASSERT_EQ(frame->object_count(), 2u);
    frame->update_gui_objects(0.001, cam.m);
    ASSERT_EQ(frame->object_count(), 1u);
    EXPECT_EQ(frame->object(0), fly);
}

TEST_F(OverlayTest, FlyingPicturesComeFromTheTextAndTheSubBlock) {
    const float at[4] = {0, 0, 0, 1};
    struct case_s {
        ffo_type_e kind;
        const char16_t* text;
        const char* background;  // "" none
        const char* icon;        // "" none
        const char16_t* shown;
    };
    const case_s cases[] = {
        {FFO_FLYING_CRIT, u"1500", "crit_back_large.png", "", u"<label=FFO_FLYING_UP_TEXT_CRIT_DMG><align=center>1500"},
        {FFO_FLYING_CRIT, u"999", "crit_back.png", "", u"<label=FFO_FLYING_UP_TEXT_CRIT_DMG><align=center>999"},
        {FFO_FLYING_CRIT, u"", "crit_back.png", "", u"<label=FFO_FLYING_UP_TEXT_CRIT_DMG><align=center>"},
        {FFO_FLYING_MISS, u"miss", "unknown_picture.png", "", u"<label=FFO_FLYING_UP_TEXT_MISS_DMG><align=center>miss"},
        {FFO_FLYING_TREASURE, u"gold 50 gold", "", "gold_icon.png", u"<label=FFO_FLYING_UP_TEXT>50 gold"},
        {FFO_FLYING_TREASURE, u"gems 3", "", "unknown_picture.png", u"<label=FFO_FLYING_UP_TEXT>3"},
        {FFO_FLYING_TREASURE, u"nothing", "", "", u"<label=FFO_FLYING_UP_TEXT>nothing"},
        {FFO_FLYING_TREASURE, u"trailing ", "", "", u"<label=FFO_FLYING_UP_TEXT>trailing "},
    };
    for (const case_s& c : cases) {
        std::unique_ptr<gui_floating_frameobject_c> made(
            gui_floating_frameobject_c::create(c.text, c.kind, frame.get(), &config, at));
        auto* fly = dynamic_cast<gui_ffo_flying_text_c*>(made.get());
        ASSERT_NE(fly, nullptr);
        EXPECT_EQ(fly->shown_text(), c.shown);
        if (fly->background() != nullptr) EXPECT_EQ(fly->background()->texture_name(), c.background);
        EXPECT_EQ(fly->background() != nullptr, c.background[0] != '\0');
        EXPECT_EQ(fly->icon()->texture_name(), c.icon);
        if (c.icon[0] == '\0') EXPECT_EQ(fly->icon()->w, 0.0f);
        if (c.kind == FFO_FLYING_TREASURE && c.icon[0] != '\0') {
            EXPECT_EQ(fly->w, fly->text_picture()->w + fly->icon()->w);
        }
    }
}

TEST_F(OverlayTest, CriticalNumbersFollowTheModulesTrackThenRise) {
    gui_anim_track_s& track = gui_module_c::get()->crit_damage_track;
    const gui_anim_track_s saved = track;
    track.keys = {{0.0f, 1.0f}, {2.0f, 2.0f}};
    track.fps = 10.0f;
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<gui_floating_frameobject_c> made(
        gui_floating_frameobject_c::create(u"1500", FFO_FLYING_CRIT, frame.get(), &config, at));
    auto* fly = dynamic_cast<gui_ffo_flying_text_c*>(made.get());
    ASSERT_NE(fly, nullptr);
    EXPECT_EQ(fly->background()->w, 34.0f);
    fly->update_world(0.05, cam.m);  // half-way between the keys: a 1, scale 1.5
    EXPECT_FLOAT_EQ(fly->scale(), 1.5f);
    EXPECT_FLOAT_EQ(fly->world_position()[1], 1.0f);
    EXPECT_FLOAT_EQ(fly->background()->w, 51.0f);
    EXPECT_FLOAT_EQ(fly->background()->h, 12.0f);
    // Centred on the projected point (128, 96) whatever the scale.
    EXPECT_FLOAT_EQ(fly->background()->x + fly->background()->w * 0.5f, 128.0f);
    EXPECT_FLOAT_EQ(fly->background()->y + fly->background()->h * 0.5f, 96.0f);
    fly->update_world(0.2, cam.m);  // past the last key: rises at its speed, the scale stays
    EXPECT_FLOAT_EQ(fly->scale(), 1.5f);
    EXPECT_FLOAT_EQ(fly->world_position()[1], 1.0f + 1.0f * 0.2f * 30.0f);
    track = saved;
}

// ---- the mouse ----------------------------------------------------------------------------

class OverlayInputTest : public gui_test::GuiInputTest {};

TEST_F(OverlayInputTest, AClickOnALifeBarReachesTheControlBeneath) {
    gui_test::recording_frame_c frame;
    frame.take = {6, 7};
    auto* box = new gui_test::box_c("beneath", 480, 360, 64, 48);
    box->set_owner_frame(&frame);
    frame.add_object(box, true);
    servlib::block_par_c config;
    config.add_par(u"width", u"40");
    config.add_par(u"height", u"6");
    config.add_par(u"bg_width", u"48");
    config.add_par(u"bg_height", u"12");
    servlib::hook_s hook;
    frame.add_named_ffo(hook, FFO_PROGRESSBAR, u"floating_pb", &config);
    // Linked at the top as well: it still takes nothing.
    auto* bar = hook.get<gui_ffo_progressbar_c>();
    frame.insert_object_before(bar, nullptr);
    const camera_s cam(0, 0, 5, false);
    const float at[4] = {0, 0, 0, 1};
    bar->set_world_position(at);
    frame.update_gui_objects(0.016, cam.m);
    ASSERT_EQ(bar->x, 512.0f - 24.0f);
    pointer(512, 384);
    EXPECT_TRUE(frame.on_mouse_button(true, 1));
    EXPECT_TRUE(frame.on_mouse_button(false, 1));
    EXPECT_EQ(frame.of("beneath"), (std::vector<int>{6, 7}));
    EXPECT_TRUE(frame.of("floating_pb").empty());
}

}  // namespace floating_overlay_test
