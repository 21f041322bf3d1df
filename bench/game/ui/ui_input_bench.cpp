// Input through the game UI: 1,000 key events (500 presses and releases)
// dispatched by UI_Game_c::on_input over a stack of 5 forms, the top one
// taking them, against the same events given to the top form's input
// directly.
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
    for (auto _ : state)
        for (int i = 0; i < kEvents / 2; ++i) {
            const std::int32_t key = 0x41 + i % 26;
            benchmark::DoNotOptimize(world.top->input(true, key, 30));
            benchmark::DoNotOptimize(world.top->input(false, key, 30));
        }
    benchmark::DoNotOptimize(world.top->taken);
}
BENCHMARK(BM_InputToTheTopFormDirectly);

}  // namespace ui_input_bench
