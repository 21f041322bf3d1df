// The credits' frame step, same run, on the null device over the sample's
// credits layout: `takt` with a text cut into three pieces, at 40 px a
// second and 60 frames a second (a pixel every second frame), against
// moving three pictures' screen rectangles by the same pixels alone.
// Measured (Release, a shared 8-core machine at load ~25, CPU medians of 3):
// 44 ns against 3.8 ns a frame. Profiled (perf): about half is the frame's
// look-up of "text_credits" and the check that it is a multi-line text,
// which the screen makes every frame so that a pane gone stops the scroll.
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_picture.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/ui_game.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace credits_bench {

constexpr int kCreditsLines = 120;

std::string credits_text() {
    std::string text = "credits1=<align=center>";
    for (int i = 0; i < kCreditsLines; ++i) text += "<br>Credits line " + std::to_string(i);
    return text + "\r\n";
}

class CreditsWorld {
    screen_bench::screen_base_c base_{false};
    screen_bench::core_folder_c core_{
        "credits_bench",
        {{"config.txt", "forms {\ngame_credits {\nform=game_credits\nui=credits.txt\n}\n}\n"},
         {"credits.txt", screen_bench::sample_interface_text("credits.txt")},
         {"eng.lng", credits_text()}}};

public:
    CreditsWorld() {
        if (core_.ui() == nullptr || !base_.ok()) return;
        form = dynamic_cast<game_form_credits_c*>(core_.ui()->open_form_by_name("game_credits"));
        core_.core()->frame_dt = 1.0 / 60.0;
        ok = form != nullptr;
    }
    ~CreditsWorld() {
        if (core_.ui() != nullptr) core_.ui()->close_form("game_credits");
        core_.stop();
    }
    CreditsWorld(const CreditsWorld&) = delete;
    CreditsWorld& operator=(const CreditsWorld&) = delete;

    game_form_credits_c* form = nullptr;
    bool ok = false;
};

void BM_CreditsTaktThreePieces(benchmark::State& state) {
    CreditsWorld world;
    if (!world.ok) return state.SkipWithError("the credits did not open");
    if (world.form->pieces().size() != 3)
        return state.SkipWithError(("the text made " + std::to_string(world.form->pieces().size()) + " pieces").c_str());
    for (auto _ : state) {
        world.form->tick();
        benchmark::DoNotOptimize(world.form->scrolled());
    }
}
BENCHMARK(BM_CreditsTaktThreePieces);

// The same pixels moved without the form: three pictures, a pixel up every
// second frame.
void BM_MoveThreeRectangles(benchmark::State& state) {
    std::vector<std::unique_ptr<gui_picture_c>> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(std::make_unique<gui_picture_c>(false));
        pictures.back()->set_screen_space(212.0f, 190.0f + 1024.0f * i, 812.0f, 190.0f + 1024.0f * (i + 1));
    }
    float remainder = 0.0f;
    for (auto _ : state) {
        remainder += 40.0f / 60.0f;
        if (remainder >= 1.0f) {
            remainder = 0.0f;
            for (const auto& p : pictures) {
                const float* r = p->screen_rect();
                p->set_screen_space(r[0], r[1] - 1.0f, r[2], r[3] - 1.0f);
            }
        }
        benchmark::DoNotOptimize(pictures.front()->screen_rect()[1]);
    }
}
BENCHMARK(BM_MoveThreeRectangles);

}  // namespace credits_bench
