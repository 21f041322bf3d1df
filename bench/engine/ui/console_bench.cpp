// The drop-down console's hot paths: a log record reaching the line ring
// (every record of the run passes through it) and one frame of drawing a full
// console on the null render device.
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/ui/console.h"
#include "tests/engine/hw3d/font_records.h"

#include <benchmark/benchmark.h>

namespace {

class Host : public ui::Window {
public:
    Host() : ui::Window(nullptr, VISIBLE) {}
    ~Host() override = default;
};

void BM_ConsoleSinkAddsLine(benchmark::State& state) {
    ui::ConsoleManager::init();
    zv::LogRecord record{};
    record.text = u"ModuleFile_c: registered 1234 files from the data folder";
    record.level = zv::LOG_REPORT;
    for (auto _ : state) ui::ConsoleManager::get()->write(record);
    ui::ConsoleManager::shutdown();
}
BENCHMARK(BM_ConsoleSinkAddsLine);

void BM_ConsoleDrawsFullWindow(benchmark::State& state) {
    ui::ConsoleManager::init();
    hw3d::Manager::init(1280, 720);
    auto font = hw3d_test::importFont(hw3d_test::monospaceSpec("console-bench", 8, 16));
    for (int i = 0; i < 200; ++i) ui::ConsoleManager::get()->addLine(0xFFFFFFFFu, u"a line of console text");
    Host host;
    host.setFont(font.get());
    auto* console = new ui::Console(&host, ui::Window::VISIBLE);
    console->setRect({0, 0, 1, 0.5f});
    for (auto _ : state) {
        console->onRender();
    }
    state.counters["lines"] = console->getDrawnLines();
    host.destroyChildren();
    hw3d::Manager::term();
    ui::ConsoleManager::shutdown();
}
BENCHMARK(BM_ConsoleDrawsFullWindow);

}  // namespace
