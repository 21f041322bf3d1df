// One timer tick and one draw of the window layer over a screen of a few
// dozen controls, as every frame runs them.
#include "engine/hw3d/manager.h"
#include "engine/ui/dialog.h"
#include "engine/ui/manager.h"

#include <benchmark/benchmark.h>

namespace {

class Control : public ui::Window {
public:
    Control(ui::Window* parent, float x) : Window(parent, VISIBLE | TAB_STOP) { setRect({x, 0, x + 0.02f, 0.05f}); }
    ~Control() override = default;
};

void BM_TickAndDraw(benchmark::State& state) {
    hw3d::Manager::init(1024, 768);
    ui::Manager::init();
    auto* screen = new ui::Dialog(ui::Dialog::KIND_SCREEN);
    for (int i = 0; i < 40; ++i) new Control(screen, static_cast<float>(i) * 0.025f);
    for (auto _ : state) {
        ui::Manager::get()->onTimer(0.016f, 1.0f);
        ui::Manager::get()->render();
    }
    ui::Manager::shutdown();  // closes the screen with the stub
    hw3d::Manager::term();
}
BENCHMARK(BM_TickAndDraw);

}  // namespace
