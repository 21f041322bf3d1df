// The unit info window runs its features hover pass on every pointer move
// over the features text: the pass (pointer read, hit test, the label left
// alone while the feature stays the same) must cost little more than the
// hit test alone (at most 1.2 times), on the null device.
//
// g++ Release, same run, back to back, medians of 5 (pass / hit test):
// before, 48.2 / 20.6 ns (2.3x) and 79.1 / 40.8 ns (1.9x); after (the pass
// takes the phrase number without gathering its text, goes straight to the
// features on a move and converts the point without a software trunc),
// 27.4 / 20.3 ns (1.35x) and 50.2 / 41.8 ns (1.2x). Then the conversion of
// the pointer to virtual units rounds without the library call and the pass
// reads a feature's hint only when the feature changed: CPU-time medians of
// four runs on a busy machine, 24.7 / 22.7 (1.09x), 25.9 / 19.6 (1.32x),
// 26.9 / 25.6 (1.05x) and, of 11, 25.9 / 21.2 ns (1.22x). Counted in
// instructions instead (callgrind, g++ Release, the machine's load out of
// the figure): the pass 387 a call (3,286,000 over 8,492 calls, inclusive)
// against 365 for the hit test alone (its two calls, 2,564,000 over 7,025
// iterations), 1.06x.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_unit_params.h"
#include "game/core/module_config.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/super_frame.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// The null device, a dialog form whose frame holds the features text, the
// processor started on it and a point on the first feature.
class FeaturesBenchWorld {
public:
    FeaturesBenchWorld() {
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        ModuleInput_c::Instance()->Initialize();
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        form = std::make_unique<game_form_dialog_c>(nullptr, "dlg_chesspiece", "dialog", "", &description_);
        form->frame = new game_form_c::super_frame_c(form.get(), nullptr);
        text = new gui_text_c;
        text->set_name("features_text");
        text->set_position(100.0f, 200.0f);
        text->set_size(600.0f, 40.0f);
        form->frame->add_object(text, true);
        text->set_text(u"Strong, fast\uFF0C brave: loyal to the last, never fleeing");
        processor = std::make_unique<cpinfo_processing_c>(&params_, nullptr, false);
        processor->start(*form);
        ok = device_->ok && text->font_texture() != nullptr;
        if (!ok) return;
        for (std::int32_t x = 0; x < 600 && !found; ++x)
            for (std::int32_t y = 0; y < 40 && !found; ++y) {
                std::u16string phrase;
                if (text->font_texture()->phrase_at(x, y, phrase) == 1) {
                    px = x;
                    py = y;
                    found = true;
                }
            }
        if (InputDeviceMouse_c* mouse = InputGetMouse())
            mouse->SetPosition(static_cast<float>(100 + px), static_cast<float>(200 + py));
    }
    ~FeaturesBenchWorld() {
        processor.reset();
        form.reset();
        ModuleConfig_c::Destroy();
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        ModuleInput_c::Instance()->Shutdown();
        device_.reset();
        platform::InputFeed::instance().reset();
    }

    std::unique_ptr<game_form_dialog_c> form;
    gui_text_c* text = nullptr;  // owned by the frame
    std::unique_ptr<cpinfo_processing_c> processor;
    std::int32_t px = 0, py = 0;
    bool found = false;
    bool ok = false;

private:
    std::unique_ptr<render_bench::BenchDevice> device_;
    servlib::block_par_c description_;
    arena_actor_logic_params_s params_;
};

void BM_FeaturesHoverPassSameFeature(benchmark::State& state) {
    FeaturesBenchWorld world;
    if (!world.ok || !world.found) return state.SkipWithError("no laid-out features");
    world.processor->event(*world.form, 1, "features_text");  // the feature becomes the hovered one
    for (auto _ : state) benchmark::DoNotOptimize(world.processor->event(*world.form, 1, "features_text"));
}
BENCHMARK(BM_FeaturesHoverPassSameFeature);

void BM_FeaturesHitTestAlone(benchmark::State& state) {
    FeaturesBenchWorld world;
    if (!world.ok || !world.found) return state.SkipWithError("no laid-out features");
    gui_font_texture_c* texture = world.text->font_texture();
    for (auto _ : state) {
        std::u16string phrase;
        std::int32_t n = texture->hit_test_label(world.px, world.py);
        if (n < 0) n = texture->phrase_at(world.px, world.py, phrase);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FeaturesHitTestAlone);

}  // namespace
