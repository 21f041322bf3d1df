// Input through the game UI: 1,000 key events (500 presses and releases)
// dispatched by UI_Game_c::on_input over a stack of 5 forms, the top one
// taking them, against the same events given to the top form's input
// directly (one virtual call through game_form_c each).
// Measured (g++ -O3, 8 shared cores under heavy load, medians of three,
// CPU time): before, 28 us against 0.67 us for a baseline the compiler
// could inline (the final class called through its own type); with the
// baseline a real virtual call, 1.5-2.4 us. Perf put the stack's time in
// the key-state reads (the feed's mutex and device walk), the active-form
// walk and the held-key hooks. With the feed's key state a flat array, the
// active form kept until the stack changes and one hook less per press:
// 12.1-13.7 us against 2.2-2.4 us (about 5.5x). Callgrind: 174
// instructions per event in on_input (38 the key-state read, 50 the hooks,
// 70 its own) against 6 in the form's input.
// Then the 3-and-D question read again only when the feed's key-state
// version moved (6 instructions instead of 38), the first form watched by
// a hook the UI keeps on it and a freed held-key record keeping its hook for
// the same form's next press (no link or unlink per event), and the walk
// past the first form, the nested case and the unclaimed keys out of line:
// 99.5 instructions per event in on_input against 6 in the form; g++ -O3,
// load ~5-10, three runs: 6.0-6.7 us against 1.43-1.52 us (4.0-4.5x).
// Then the common press (no key held, the UI's hook already on the active
// form, no dispatch under way) and the release of the one held key taken
// the short way, every other case a jump out of line, so that only the UI
// lives across the form's call; the feed's version word read in place.
// Callgrind (g++ -O2, per event, the bench loop's 10 included): 120 -> 59
// through the stack against 17 directly (on_input 110 -> 49 with the
// form's 6). CPU, load 10-25 on 8 cores, medians of five, three runs:
// 3.6-5.1 us against 1.57-1.92 us (2.2-2.6x), from 7.6-9.9 us against
// 1.42-1.44 us (5.3-6.9x) before in the same session.
// The rules' own work per event stays above the 1.5x aim: the developer
// flag (4 instructions), the 3-and-D version check (5), and per press the
// guards (10), the event kept for a refusal (3 stores), the nesting count
// (2), the taker's liveness and the held record (10); per release the
// closing-mode and record checks (8) and the record cleared (2). The aim
// leaves 8.5 instructions an event beyond the bare virtual call.
// Then the short ways armed between events: the active form with the UI's
// hook and held record 0 already on it (quick_press_), the one held key
// (quick_release_), both dropped by every change of the stack, the held
// keys or the mode word; the stereo keys folded into the key-state check;
// developer mode and the wheel the long way; no guessed call of the base
// form's input. on_input's own code on the short ways (g++ -O2, counted in
// the object): a press 37 instructions with the call into the form, a
// release 29, against 43 an event before. Callgrind (per event, the bench
// loop's 10 included): 59 -> 55.6 through the stack against 17 directly
// (on_input 49 -> 36.5 with the form's 6). CPU, load 5-7 on 8 cores,
// medians of five, two runs: 2.70-2.86 us against 1.49-1.52 us (1.8-1.9x).
// What stays above the aim: the developer flag and the key-state check on
// every event (9 with the UI kept across them), per press the armed form's
// test and the wheel's (4), the event and nesting kept across the form's
// call (4 stores), the answer and the nesting checked after it (4) and the
// record, count and armed release written (5); per release the key's
// compare (3), the record read and the short ways re-armed (6).
// Then the short ways written in the class (always inlined), so that the
// callers keep the event in their own registers across the form's call:
// no call into on_input, no event stored for a refusal (the long way gets
// it as arguments); the key and mouse callbacks take no guessed call of
// the base form's input. Callgrind (per event, the bench loop's included):
// 47.4 -> 37.4 through the stack against 17.2 directly. CPU, load 3-12 on
// 8 cores, medians of five, pinned: the quieter core 2.62 -> 2.05 us
// against 1.46 -> 1.33 us (1.79x -> 1.53x), another 2.69 -> 2.11 us against
// 1.45 -> 1.36 us (1.85x -> 1.56x); a core shared with a busy neighbour
// 4.26-4.56 -> 3.67-4.00 us against 1.79-1.87 -> 2.19-2.24 us.
// What stays: the developer flag (4) and the key-state check (4) on every
// event; per press the armed form's test (3), the short ways closed and
// the nesting marked (2 stores), the answer and the nesting checked (4)
// and the record, count and armed release written (5); per release the
// key's compare (3), the record read and the short ways re-armed (6).
// Then the one held key's record left unwritten while its release is armed
// (the armed release stands for held record 0, written out when the short
// ways are dropped): two stores fewer per press, one per release.
// Callgrind (per event, the bench loop's included): 37.0 -> 35.5 through
// the stack against 17.0 directly. CPU, load 4-5 on 8 cores, medians of
// five, pinned, the two binaries alternated, two runs each on two cores:
// 2.12-2.20 -> 1.99-2.05 us against 1.49-1.55 -> 1.66-1.72 us (1.42-1.46x
// -> 1.19-1.23x). The direct side's code is the same bytes 16 bytes
// further on, and its time moves about 10% with that placement alone, so
// the ratio carries that much noise; earlier the same session, load 12,
// the old binary gave 2.25 against 1.47 us (1.53x).
#include "engine/servlib/storage/blockpar.h"
#include "game/core/form_processing.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace ui_input_bench {

constexpr int kInputForms = 5;
constexpr int kEvents = 1000;

class counting_form_c final : public game_form_c {
public:
    counting_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                    const servlib::block_par_c* description)
        : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
        attach_processing(processor);
    }
    bool input(bool down, std::int32_t key, std::int32_t parameter) override {
        taken += static_cast<std::uint32_t>(down) + static_cast<std::uint32_t>(key) + static_cast<std::uint32_t>(parameter);
        return true;
    }
    std::uint32_t taken = 0;
};

game_form_c* make_counting_form(form_custom_processing_c* processor, const char* name, const char* kind,
                                const std::string& param, const servlib::block_par_c* description) {
    return new counting_form_c(processor, name, kind, param, description);
}

class InputWorld {
public:
    InputWorld() {
        platform::InputFeed::instance().addKeyboard(u"Keyboard");
        game_form_registry::set_factory("dialog", &make_counting_form);
        servlib::block_par_c* forms = game_config().config.add_block(u"forms");
        for (int i = 0; i < kInputForms; ++i) forms->add_block(name(i).c_str())->add_par(u"form", u"dialog");
        ui_ = std::make_unique<UI_Game_c>();
        for (int i = 0; i < kInputForms; ++i) ui_->open_form_by_name(narrow(i).c_str());
        top = dynamic_cast<counting_form_c*>(ui_->get_active_form());
    }
    ~InputWorld() {
        ui_.reset();
        game_form_registry::set_factory("dialog", nullptr);
        ModuleConfig_c::Destroy();
        platform::InputFeed::instance().reset();
    }
    static std::u16string name(int i) { return u"input" + std::u16string(1, static_cast<char16_t>(u'a' + i)); }
    static std::string narrow(int i) { return std::string("input") + static_cast<char>('a' + i); }
    UI_Game_c& ui() { return *ui_; }
    counting_form_c* top = nullptr;

private:
    std::unique_ptr<UI_Game_c> ui_;
};

void BM_InputThroughTheFormStack(benchmark::State& state) {
    InputWorld world;
    if (world.top == nullptr || world.ui().open_forms().size() != kInputForms)
        return state.SkipWithError("forms did not open");
    for (auto _ : state)
        for (int i = 0; i < kEvents / 2; ++i) {
            const std::int32_t key = 0x41 + i % 26;
            benchmark::DoNotOptimize(world.ui().on_input(true, key, 30));
            benchmark::DoNotOptimize(world.ui().on_input(false, key, 30));
        }
    benchmark::DoNotOptimize(world.top->taken);
}
BENCHMARK(BM_InputThroughTheFormStack);

void BM_InputToTheTopFormDirectly(benchmark::State& state) {
    InputWorld world;
    if (world.top == nullptr) return state.SkipWithError("forms did not open");
    // One real virtual call through the form interface per event: the
    // pointer is laundered so that the compiler can neither see the final
    // class nor inline its body.
    game_form_c* top = world.top;
    for (auto _ : state)
        for (int i = 0; i < kEvents / 2; ++i) {
            const std::int32_t key = 0x41 + i % 26;
            benchmark::DoNotOptimize(top);
            benchmark::DoNotOptimize(top->input(true, key, 30));
            benchmark::DoNotOptimize(top);
            benchmark::DoNotOptimize(top->input(false, key, 30));
        }
    benchmark::DoNotOptimize(world.top->taken);
}
BENCHMARK(BM_InputToTheTopFormDirectly);

}  // namespace ui_input_bench
