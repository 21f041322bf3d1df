// The sample screen of data/sample (frames/sample_frame.txt) built from its
// script over the sample font, the sample crate mesh and the sample smoke,
// all copied from data/sample: the frame tree read back, the draw order in
// the null device's call log, and the list, the name field and the wheel
// driven through the one input feed. The sample mesh and particle file are
// also checked against what our tools make from their sources.
#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/frames/frame_particle.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "tests/engine/qvt/frames/frame_text_support.h"
#include "tools/cms/cms_tool.h"
#include "tools/ptcmake/ptcmake_tool.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace frame_sample_test {

using namespace frame_text_test;

constexpr unsigned kDikA = 30, kDikB = 48, kDikO = 24, kDikL = 38, kDikF = 33, kDikDown = 208, kDikSpace = 57;

std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class FrameSampleTest : public FrameTextTest {
protected:
    void SetUp() override {
        FrameTextTest::SetUp();
        ParticleFreeRecords();
        // The sample mesh holds the material layer's own "k_diffuse", as the
        // game reads it: no plain stand-in a test before may have left.
        FXMaterialRegisterClass("k_diffuse", nullptr);
        for (const char* f : {"frames/sample_frame.txt", "fonts/tahoma.fnt", "fonts/tahoma_1024.dds",
                              "fonts/tahoma_1280.dds", "meshes/sample_crate.cms", "particles/sample_smoke.ptc",
                              "particles/sample_smoke.png"}) {
            const std::filesystem::path to = std::filesystem::path(root) / f;
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::copy_file(std::filesystem::path(ULM_SAMPLE_DATA) / f, to);
        }
    }
    void TearDown() override {
        while (Frame_c* f = first_frame()) delete f;
        if (meshes_) {
            MeshInstanceFreePools();
            MeshShutdown();
        }
        if (particles_) {
            ModuleParticles_c::Instance()->Shutdown();
            ModuleSinCos_c::Instance()->Shutdown();
        }
        ParticleFreeRecords();
        FrameTextTest::TearDown();
    }
    // The device, fonts and frames of the text fixture, then meshes and
    // particles.
    void start_all() {
        start();
        MeshStartup();
        meshes_ = true;
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        particles_ = true;
    }
    // One tick of the game: the devices read, then the frames pass.
    static void tick() {
        poll();
        update_all_frames(0.05);
    }
    static void keys(std::initializer_list<unsigned> diks) {
        for (const unsigned d : diks) tap(d);
        tick();
    }
    // The pointer over the centre of the object, through the feed.
    static void hover(const FrameObject_c& o) {
        std::int32_t px = 0, py = 0;
        ModuleFrames_c::get()->pixel_point(o.x + o.w / 2.0f, o.y + o.h / 2.0f, px, py);
        platform::InputFeed::instance().setCursor(px, py);
        tick();
    }
    // A left click at the centre of the object.
    static void click(const FrameObject_c& o) {
        hover(o);
        platform::InputFeed::instance().mouseButton(0, true);
        tick();
        platform::InputFeed::instance().mouseButton(0, false);
        tick();
    }
    template <class T>
    static T* object(Frame_c& f, const char* name) {
        auto* o = dynamic_cast<T*>(f.find_object(name, false));
        EXPECT_NE(o, nullptr) << name;
        return o;
    }

    bool meshes_ = false;
    bool particles_ = false;
};

TEST_F(FrameSampleTest, TheSampleScreenIsBuiltFromItsScriptAndDrawnInOrder) {
    start_all();
    Frame_c f("frames/sample_frame.txt", true);
    EXPECT_TRUE(warnings().empty()) << warnings().front();

    // The tree, head (drawn first) to tail.
    std::vector<std::string> names;
    for (FrameObject_c* o = f.head(); o != nullptr; o = o->next()) names.emplace_back(o->name());
    EXPECT_EQ(names, (std::vector<std::string>{"title", "subtitle", "start", "sound", "saves", "player_name", "crate",
                                               "smoke"}));
    auto* title = object<FrameText_c>(f, "title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->kind(), FRAME_KIND_SIMPLE_TEXT);
    EXPECT_STREQ(title->font_name(), "tahoma");
    EXPECT_STREQ(title->text(), "Sample ^#FF8000FFframe");
    auto* start = object<FrameMenuText_c>(f, "start");
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(start->menu_font_name(), "tahoma");
    EXPECT_EQ(start->menu_colour(), 0xFFFFC800u);
    auto* sound = object<FrameTextTrigger_c>(f, "sound");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->state_count(), 2);
    auto* saves = object<FrameTextList_c>(f, "saves");
    ASSERT_NE(saves, nullptr);
    EXPECT_EQ(saves->get_line_count(), 6);
    EXPECT_EQ(saves->get_visible_setting(), 3);
    EXPECT_EQ(saves->list_flags(), FrameTextList_c::NO_FADES);
    auto* name = object<FrameTextInput_c>(f, "player_name");
    ASSERT_NE(name, nullptr);
    auto* crate = object<FrameMesh_c>(f, "crate");
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->instance(), nullptr);
    // The sample crate: 2 x 1.5 x 1 on the origin.
    const BoundingBox_t* box = crate->instance()->GetLocalBox();
    EXPECT_FLOAT_EQ(box->max.x - box->min.x, 2.0f);
    EXPECT_FLOAT_EQ(box->max.y - box->min.y, 1.5f);
    EXPECT_FLOAT_EQ(box->max.z - box->min.z, 1.0f);
    EXPECT_EQ(crate->get_animation(), nullptr);
    auto* smoke = object<FrameParticle_c>(f, "smoke");
    ASSERT_NE(smoke, nullptr);
    ASSERT_NE(smoke->effect_template(), nullptr);
    EXPECT_STREQ(smoke->effect_name(), "sample_smoke.ptc");
    ASSERT_NE(smoke->effect()->effect, nullptr);
    EXPECT_STREQ(smoke->effect()->effect->name, "sample_smoke.ptcsample_smoke");
    EXPECT_FLOAT_EQ(smoke->effect()->effect->emissionRate, 2.5f);
    // Its own picture, found beside it.
    ASSERT_NE(smoke->effect()->effect->texture, nullptr);
    EXPECT_STREQ(smoke->effect()->effect->texture->GetName(), "sample_smoke.png");

    // Switched on, the smoke shows; one pass draws the texts in one order.
    f.set_active(true);
    EXPECT_EQ(smoke->effect()->flags & EMITTER_HIDDEN, 0u);
    tick();
    null::call_log().clear();
    font_calls().clear();
    tick();
    std::vector<std::string> texts;
    for (const FontCall_s& c : font_calls()) texts.push_back(c.text);
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Sample ^#FF8000FFframe");  // the colour code reaches the font as written
    EXPECT_EQ(texts[1], "Frames, fonts, meshes and particles");
    EXPECT_EQ(texts[2], "Start");  // base layer, then the menu layer
    EXPECT_EQ(texts[3], "Start");
    // The two plain texts of one font share one font block.
    const std::vector<std::string> blocks = log_lines({"BeginScene", "EndScene", "FontDraw"});
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(blocks.begin(), blocks.begin() + 4),
              (std::vector<std::string>{"BeginScene", "FontDraw Sample ^#FF8000FFframe",
                                        "FontDraw Frames, fonts, meshes and particles", "EndScene"}));
    // The list shows its first three lines; the mesh is drawn after every text.
    for (const char* line : {"Alpha", "Bravo", "Abbey"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Charlie"), texts.end());
    const auto& log = null::call_log();
    auto last_font = std::find_if(log.rbegin(), log.rend(), [](const std::string& l) { return l.rfind("FontDraw", 0) == 0; });
    auto first_draw_after = std::find_if(last_font.base(), log.end(), [](const std::string& l) {
        return l.rfind("DrawIndexedPrimitive", 0) == 0;
    });
    EXPECT_NE(first_draw_after, log.end()) << "the crate is drawn after the texts";
    const auto draws = [] {
        return std::count_if(null::call_log().begin(), null::call_log().end(),
                             [](const std::string& l) { return l.rfind("Draw", 0) == 0 && l.find("Primitive") != std::string::npos; });
    };
    const auto without_smoke = draws();

    // The smoke of the sample file emits as the particles step, and the
    // next pass draws it too.
    for (int i = 0; i < 10; ++i) ParticlesUpdate(true, 1.0 / 30.0, nullptr);
    std::int32_t live = 0;
    for (int i = 0; i < Emitter_t::kLists; ++i) live += smoke->effect()->listCounts[i];
    EXPECT_GT(live, 0);
    null::call_log().clear();
    tick();
    EXPECT_GT(draws(), without_smoke);
}

TEST_F(FrameSampleTest, TheSampleListAndNameFieldTakeKeysTypedTextAndTheWheelFromTheFeed) {
    start_all();
    Frame_c f("frames/sample_frame.txt", true);
    auto* saves = object<FrameTextList_c>(f, "saves");
    auto* name = object<FrameTextInput_c>(f, "player_name");
    ASSERT_TRUE(saves != nullptr && name != nullptr);
    f.set_active(true);
    tick();
    // The list takes keys and the wheel while the pointer is over it.
    keys({kDikA});
    EXPECT_EQ(saves->get_selected(), -1);
    hover(*saves);
    ASSERT_TRUE(saves->is_on());

    // Typing "ab" finds "Abbey" whatever the case; Space clears the search.
    keys({kDikA, kDikB});
    EXPECT_EQ(saves->get_selected(), 2);
    EXPECT_STREQ(saves->search(), "ab");
    keys({kDikSpace});
    EXPECT_STREQ(saves->search(), "");
    EXPECT_EQ(saves->get_top_line(), 0);
    // The wheel scrolls two lines down a notch, no further than the last page.
    feed_wheel(-120);
    update_all_frames(0.05);
    EXPECT_EQ(saves->get_top_line(), 2);
    feed_wheel(-120);
    update_all_frames(0.05);
    EXPECT_EQ(saves->get_top_line(), 3);
    keys({kDikDown});
    EXPECT_EQ(saves->get_selected(), 3);
    // The name field edits only after a click on it.
    EXPECT_STREQ(name->text(), "");
    click(*name);
    keys({kDikO, kDikL, kDikA, kDikF});
    EXPECT_STREQ(name->text(), "olaf");
    EXPECT_EQ(name->caret(), 4);
}

TEST_F(FrameSampleTest, TheSampleMeshAndSmokeAreWhatOurToolsMakeFromTheirSources) {
    const std::string sample = ULM_SAMPLE_DATA;
    std::ifstream obj_in(sample + "/meshes/sample_crate.obj");
    const std::string obj((std::istreambuf_iterator<char>(obj_in)), {});
    ASSERT_FALSE(obj.empty());
    CmsOptions_t options;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    ASSERT_TRUE(CmsBuildFromObj(obj, options, body, data, error)) << error;
    ASSERT_TRUE(CmsWriteFile(root + "/crate.cms", options.version, body, data));
    EXPECT_EQ(slurp(root + "/crate.cms"), slurp(sample + "/meshes/sample_crate.cms"));

    start_all();
    std::ifstream script_in(sample + "/particles/sample_smoke.txt");
    const std::string script((std::istreambuf_iterator<char>(script_in)), {});
    PtcBounds_t bounds;
    bounds.min[0] = bounds.min[1] = bounds.min[2] = 0.0f;
    bounds.max[0] = bounds.max[1] = bounds.max[2] = 1.0f;
    ASSERT_TRUE(PtcBuildFromScript(script, "sample_smoke.txt", "sample_smoke", bounds, root + "/smoke.ptc", error))
        << error;
    EXPECT_EQ(slurp(root + "/smoke.ptc"), slurp(sample + "/particles/sample_smoke.ptc"));
    // A script without the main effect, or declaring nothing, makes no file.
    EXPECT_FALSE(PtcBuildFromScript("particle_effect_declare \"other\"\n", "other.txt", "missing", bounds,
                                    root + "/other.ptc", error));
    EXPECT_NE(error.find("no declaration \"missing\""), std::string::npos) << error;
    EXPECT_FALSE(PtcBuildFromScript("# nothing\n", "empty.txt", "x", bounds, root + "/empty.ptc", error));
    EXPECT_NE(error.find("no declaration made"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(root + "/empty.ptc"));
}

}  // namespace frame_sample_test
