// The hero window's skills page is drawn again after every learned level and
// every page change: one full redraw of a page of 20 skills in four
// columns (20 slot buttons, 16 arrows, 20 captions with their backgrounds)
// should cost at most 1.5 times creating and removing the same number of
// plain pictures on the window's frame. Measured (g++ Release, a shared
// machine at load 25-30, CPU time over four runs): 5.0-7.5 ms against
// 5.0-7.3 ms for 76 objects (0.95x-1.04x); both sides spend their time
// loading each picture's texture.
#include "bench/game/ui/screen_bench_rig.h"

#include "engine/gui/gui_picture.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_registry.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string skills_bench_png(std::uint32_t w, std::uint32_t h) {
    const std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4, 0xC0);
    const std::vector<std::uint8_t> data = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {data.begin(), data.end()};
}

std::string skills_bench_layout() {
    std::string text = "gui_begin 1024 768\n";
    const auto object = [&](const char* kind, const char* name, int x, int y, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\ngui_object_end\n";
    };
    object("simple_text", "hero_skills_red_bg", 56, 5, 600, 700);
    object("simple_text", "hero_skills_green_bg", 56, 5, 600, 700);
    object("button", "hero_skills_red_sheet", 700, 10, 40, 20);
    object("button", "hero_skills_green_sheet", 750, 10, 40, 20);
    object("button", "hero_skills_blue_sheet", 800, 10, 40, 20);
    // The army panel's frames and the inventory panel the window needs.
    for (int n = 1; n <= 5; ++n) object("simple_text", ("ramka_" + std::to_string(n)).c_str(), 900, 30 * n, 20, 20);
    for (int i = 1; i <= 8; ++i) {
        object("button_gt", ("bck_" + std::to_string(i)).c_str(), 400 + 40 * (i - 1), 720, 36, 36);
        object("simple_text", ("tmss_" + std::to_string(i)).c_str(), 400 + 40 * (i - 1), 750, 30, 10);
    }
    for (const char* name : {"inventory_open_bg", "inventory_sort1", "inventory_sort2", "inv_open", "inv_close"})
        object("button", name, 950, 600, 20, 20);
    return text + "gui_end\n";
}

// Page 0: 4 columns x 5 rows, each skill below the first row needing the
// one above it; pages 1 and 2 one skill each.
std::string skills_bench_table() {
    std::string text = "0 {\n";
    for (int i = 0; i < 20; ++i) {
        const int column = i % 4, row = i / 4;
        text += "  k" + std::to_string(i) + " {\n    pos=" + std::to_string(column) + "," + std::to_string(row) +
                "\n    pic=slot_\n    name=k" + std::to_string(i) + "_name\n";
        if (row > 0) text += "    deps=k" + std::to_string(i - 4) + "\n";
        text += "    levels {\n      1 {\n" + std::string(row > 0 ? "        deps=1\n" : "") +
                "        runes=1,0,0\n      }\n    }\n  }\n";
    }
    return text + "}\n1 {\n  g {\n    pos=0,0\n    pic=slot_\n  }\n}\n2 {\n  b {\n    pos=0,0\n    pic=slot_\n  }\n}\n";
}

class SkillsBenchWorld {
public:
    SkillsBenchWorld()
        : folder_("hero_skills_bench",
                  {{"skillwin.txt", skills_bench_layout()},
                   {"skills.txt", skills_bench_table()},
                   {"config.txt", "forms {\nmain_menu {\nform=dialog\n}\nhero {\nform=hero\nui=skillwin.txt\n}\n}\n"},
                   {"slot_0.png", skills_bench_png(40, 40)},
                   {"hero_skill_slot_0_normal.png", skills_bench_png(61, 62)},
                   {"hero_skill_slot_0_disabled.png", skills_bench_png(61, 62)},
                   {"hero_skills_arrow1.png", skills_bench_png(8, 12)},
                   {"hero_skills_wordsbg1.png", skills_bench_png(80, 15)},
                   {"hero_skills_wordsbg2.png", skills_bench_png(80, 15)}}) {
        UI_Game_c* ui = folder_.ui();
        if (ui == nullptr) return;
        auto session = std::make_unique<screen_bench::hero_session_s>();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        folder_.core()->session = std::move(session);
        game_form_registry::set_factory("hero", nullptr);
        register_hero_window_form();
        window = dynamic_cast<game_form_hero_window_c*>(ui->open_form(nullptr, 0, "hero", "", 0, 0));
        if (window == nullptr) return;
        window->redraw_page(0, false, 0, 0);
        ok = base_.ok() && window->frame != nullptr && window->tracked_count() > 0;
    }
    ~SkillsBenchWorld() {
        if (UI_Game_c* ui = folder_.ui()) ui->close_form("hero");
        if (ModuleCore_c* core = folder_.core()) core->session.reset();
    }
    game_form_hero_window_c* window = nullptr;
    bool ok = false;

private:
    screen_bench::screen_base_c base_;
    screen_bench::core_folder_c folder_;
};

void BM_HeroSkillsRedraw(benchmark::State& state) {
    SkillsBenchWorld world;
    if (!world.ok) return state.SkipWithError("the hero window did not open");
    for (auto _ : state) {
        world.window->redraw_page(0, false, 0, 0);
        benchmark::DoNotOptimize(world.window->frame);
    }
    state.counters["objects"] = static_cast<double>(world.window->tracked_count());
}
BENCHMARK(BM_HeroSkillsRedraw);

// As many pictures as the redraw makes, created on the same frame and
// removed again.
void BM_HeroSkillsSamePictures(benchmark::State& state) {
    SkillsBenchWorld world;
    if (!world.ok) return state.SkipWithError("the hero window did not open");
    const std::size_t count = world.window->tracked_count();
    gui_frame_c* frame = world.window->frame;
    std::vector<gui_picture_c*> made(count, nullptr);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i)
            made[i] = gui_picture_c::create(frame, "hero_skill_slot_0_normal.png", static_cast<float>(i % 20) * 30.0f,
                                            static_cast<float>(i / 20) * 30.0f, true, nullptr);
        for (gui_picture_c* picture : made)
            if (picture != nullptr) frame->remove_object(picture);
        benchmark::DoNotOptimize(made.data());
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_HeroSkillsSamePictures);

}  // namespace
