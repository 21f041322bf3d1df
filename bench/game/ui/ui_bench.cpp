// The game UI's frame on the null device: one UI_Game_c::update_passes and
// draw with 10 open forms (each a frame of 40 untextured pictures) against
// update_all_frames alone over the same frames; and opening and closing a
// form on a stack of 10.
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// The forms kept open; the configuration names one more, for the open-and-close benchmark.
constexpr int kForms = 10;
constexpr int kPictures = 40;

// A form with a frame of pictures, as a screen has.
class bench_form_c final : public game_form_c {
public:
    bench_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                 const servlib::block_par_c* description)
        : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
        attach_processing(processor);
        frame = new super_frame_c(this, nullptr);
        for (int i = 0; i < kPictures; ++i) {
            auto* p = new FramePicture_c;
            // Eight columns by five rows: picture 39 lands at x = 7 / 8 = 0.875, y = 4 / 5 = 0.8.
            // At 0.1 wide and high, under the steps of 0.125 and 0.2, no two overlap.
            p->x = static_cast<float>(i % 8) / 8.0f;
            p->y = static_cast<float>(i / 8) / 5.0f;
            p->set_size(0.1f, 0.1f);
            frame->add_object(p, true);
        }
        frame->set_active(true);
    }
    // The form made its frame itself and destroys it here through super_frame_c::destroy.
    ~bench_form_c() override {
        if (frame != nullptr) super_frame_c::destroy(frame);
    }
    gui_frame_c* get_frame() override { return frame; }
    void bring_to_front() override {
        if (frame != nullptr) frame->bring_to_front();
    }
};

game_form_c* make_bench_form(form_custom_processing_c* processor, const char* name, const char* kind,
                             const std::string& param, const servlib::block_par_c* description) {
    return new bench_form_c(processor, name, kind, param, description);
}

// Holds a UI with ten forms open. The form factory and the configuration it fills are global, so
// the destructor undoes both and the next benchmark's world starts without these entries.
class UiBenchWorld {
    screen_bench::screen_base_c base_{false, 800, 600};

public:
    UiBenchWorld() {
        game_form_registry::set_factory("dialog", &make_bench_form);
        // The "forms" block: form0 .. form10, all dialogs.
        servlib::block_par_c& config = game_config().config;
        servlib::block_par_c* forms = config.add_block(u"forms");
        // The bound is inclusive: eleven blocks, forma to formk, of which the constructor opens
        // the first ten.
        for (int i = 0; i <= kForms; ++i) {
            const std::u16string name = u"form" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            forms->add_block(name.c_str())->add_par(u"form", u"dialog");
        }
        ui_ = std::make_unique<UI_Game_c>();
        for (int i = 0; i < kForms; ++i) ui_->open_form_by_name(name(i).c_str());
        ok = base_.ok() && ui_->open_forms().size() == kForms;
    }
    ~UiBenchWorld() {
        // The UI goes first, while the factory and the configuration it was built over are still
        // there.
        ui_.reset();
        game_form_registry::set_factory("dialog", nullptr);
        ModuleConfig_c::Destroy();
    }
    // Has to spell the same names as the blocks added in the constructor, or the forms would not
    // be found: name(0) is "forma".
    static std::string name(int i) { return std::string("form") + static_cast<char>('a' + i); }
    UI_Game_c& ui() { return *ui_; }
    bool ok = false;

private:
    std::unique_ptr<UI_Game_c> ui_;
};

void BM_UiUpdateAndDraw(benchmark::State& state) {
    UiBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device or forms");
    // One update outside the timing, so that first-time work on the new frames is not counted.
    update_all_frames(0.016);
    for (auto _ : state) {
        world.ui().update_passes(0.016);
        world.ui().draw();
        // The null device's call log would otherwise grow with every iteration. The baseline
        // clears it as well, so the cost falls on both sides.
        platform::d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_UiUpdateAndDraw);

void BM_UpdateAllFramesOfTheForms(benchmark::State& state) {
    // The baseline builds the same ten forms, so both benchmarks update the same frames and differ
    // only in going through the UI and drawing.
    UiBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device or forms");
    update_all_frames(0.016);
    for (auto _ : state) {
        update_all_frames(0.016);
        platform::d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_UpdateAllFramesOfTheForms);

// An eleventh form opened over the ten and closed again.
void BM_OpenAndCloseOnAStackOf10(benchmark::State& state) {
    UiBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device or forms");
    // name(10) is "formk", the configured form that the constructor left closed.
    const std::string top = UiBenchWorld::name(kForms);
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.ui().open_form_by_name(top.c_str()));
        world.ui().close_form(top.c_str());
        // Run inside the timed loop, so that clearing up after the closed form counts towards its
        // cost and is not left to pile up over the iterations.
        world.ui().delete_marked_frames();
        platform::d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_OpenAndCloseOnAStackOf10);

}  // namespace
