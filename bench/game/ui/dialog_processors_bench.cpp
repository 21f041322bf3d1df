// Hints and popup menus open on every hover change, so their layout must
// cost little beyond drawing their texts: a hint's start (header, a text of
// 200 characters, a lower section) against its three create_draw_text calls
// alone, and a ten-item popup menu's start against its ten texts alone, each
// on the null device and cleared after every run.
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/super_frame.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const std::u16string kBenchHeader = u"Ancient blade of the northern smiths";
// Round brackets select the count-and-character constructor; with braces the string would hold
// just two characters. The run has no spaces, so it offers no word break.
const std::u16string kBenchMain(200, u'a');
const std::u16string kBenchLower = u"Requires strength 12";

// The null device, the frames module, a hint and a popup form over frames
// without layout, and multi_hint.txt's metrics.
class DialogBenchWorld {
    // Declared first, so it is built before the forms and destroyed after every other member.
    screen_bench::screen_base_c base_{false};

public:
    DialogBenchWorld() {
        // The forms first: making them loads the (absent) tables, which
        // would clear the metrics set below.
        hint_form = std::make_unique<game_form_hint_c>(nullptr, "arena_hint", "hint", "", &description_);
        hint_form->frame = new game_form_c::super_frame_c(hint_form.get(), nullptr);
        popup_form = std::make_unique<game_form_popup_menu_c>(nullptr, "items_menu", "popup_menu", "", &description_);
        popup_form->frame = new game_form_c::super_frame_c(popup_form.get(), nullptr);
        // A reference into the shared configuration, so the metrics are set there and not in a
        // copy held by this object.
        servlib::block_par_c& hints = game_config().multi_hint;
        for (auto [key, value] : {std::pair{u"max_win_size", u"300"}, std::pair{u"side_indent", u"8"},
                                  std::pair{u"top_indent", u"6"}, std::pair{u"header_line_indent", u"3"},
                                  std::pair{u"bottom_line_indent", u"4"}, std::pair{u"bottom_indent", u"6"},
                                  std::pair{u"default", u"mouse"}})
            hints.add_par(key, value);
        // The block's name matches the "default" value above and the last field BM_HintStart gives
        // its hint.
        hints.add_block(u"mouse")->add_par(u"align_from", u"mouse");
        menu_.add_par(u"width_max", u"220");
        menu_.add_par(u"item_height", u"22");
        menu_.add_par(u"top_offset", u"4");
        ok = base_.ok();
    }
    // Both forms were given the address of description_, which is declared after them and so would
    // be destroyed first. Resetting them here ends them while it, and the configuration, still
    // exist.
    ~DialogBenchWorld() {
        hint_form.reset();
        popup_form.reset();
        ModuleConfig_c::Destroy();
    }
    const servlib::block_par_c& menu() const { return menu_; }

    std::unique_ptr<game_form_hint_c> hint_form;
    std::unique_ptr<game_form_popup_menu_c> popup_form;
    bool ok = false;

private:
    servlib::block_par_c description_;
    servlib::block_par_c menu_;
};

// The world is built before the loop, so forms, frames and metrics stay out of the timing; each
// iteration covers making the hint, starting it, closing it and emptying the frame.
void BM_HintStart(benchmark::State& state) {
    DialogBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    // The lower section travels inside the main text, between its two tags. Joining them here
    // keeps the concatenation out of the timed loop.
    const std::u16string text = kBenchMain + u"<ud>" + kBenchLower + u"<ude>";
    for (auto _ : state) {
        auto* hint = new hint_processing_c({kBenchHeader, text, 0, 0, 0, 0, u"mouse"});
        hint->start(*world.hint_form);
        benchmark::DoNotOptimize(hint->background);
        hint->on_close(close_destroyed);
        // The frame outlives the iteration, so without this the objects of each start would pile
        // up in it and later iterations would work on a fuller frame.
        world.hint_form->frame->delete_all_objects();
    }
}
BENCHMARK(BM_HintStart);

void BM_HintTextsAlone(benchmark::State& state) {
    DialogBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    // The same kind of frame as in BM_HintStart, so the two timings differ by the hint's own work
    // and not by the target.
    gui_frame_c* frame = world.hint_form->frame;
    for (auto _ : state) {
        std::int32_t width = 0;
        // The width limit of 300 equals max_win_size, and the header's 8 and 6 equal side_indent
        // and top_indent. The main text alone reports its width back.
        benchmark::DoNotOptimize(gui_font_texture_c::create_draw_text({frame, kBenchMain, 300, 0, 0}, true, &width));
        benchmark::DoNotOptimize(gui_font_texture_c::create_draw_text({frame, kBenchHeader, 300, 8, 6}, true, nullptr));
        benchmark::DoNotOptimize(gui_font_texture_c::create_draw_text({frame, kBenchLower, 300, 0, 0}, true, nullptr));
        frame->delete_all_objects();
    }
}
BENCHMARK(BM_HintTextsAlone);

void BM_PopupStartTenItems(benchmark::State& state) {
    DialogBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    for (auto _ : state) {
        auto* menu = new popup_menu_processing_c(&world.menu(), 100, 100);
        // Filling the menu is timed too, as a new one is made in every iteration.
        for (int i = 0; i < popup_menu_processing_c::kMaxItems; ++i) menu->add_item({u"Menu entry", nullptr, false});
        menu->start(*world.popup_form);
        benchmark::DoNotOptimize(menu->background);
        menu->on_close(close_destroyed);
        world.popup_form->frame->delete_all_objects();
    }
}
BENCHMARK(BM_PopupStartTenItems);

void BM_PopupTextsAlone(benchmark::State& state) {
    DialogBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    gui_frame_c* frame = world.popup_form->frame;
    for (auto _ : state) {
        // Width 220 and the first offset of 4 repeat the menu's width_max and top_offset. Rows are
        // 24 apart, so the tenth text (i = 9) starts at 4 + 24 * 9 = 220.
        for (int i = 0; i < popup_menu_processing_c::kMaxItems; ++i)
            benchmark::DoNotOptimize(gui_font_texture_c::create_draw_text(
                {frame, u"Menu entry", 220, 0, static_cast<float>(4 + 24 * i)}, true, nullptr));
        frame->delete_all_objects();
    }
}
BENCHMARK(BM_PopupTextsAlone);

}  // namespace
