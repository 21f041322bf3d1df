// The per-pass work of the base input layer: the merge of the drivers' states
// and a shortcut table's evaluation of it.
#include "engine/input/bind.h"
#include "engine/input/manager.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

namespace {

void BM_MergeThreeDrivers(benchmark::State& state) {
    auto& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    feed.addMouse();
    feed.addJoystick(platform::JoystickDesc{});
    input::Manager::init();
    zv::INewFrame::notifyAll();
    for (auto _ : state) benchmark::DoNotOptimize(input::Manager::getState());
    input::Manager::shutdown();
    feed.reset();
}
BENCHMARK(BM_MergeThreeDrivers);

// A table the size of the UI manager's and the game's default bindings.
void BM_BindProcess(benchmark::State& state) {
    input::Bind bind(64);
    for (unsigned i = 0; i < 60; ++i)
        bind.assign(i, input::REACTION_PRESS, input::Sequence(static_cast<int>(i % 144)));
    bind.assign(100, input::REACTION_PRESS,
                input::Sequence(input::keySlot(platform::DIK_LSHIFT), input::keySlot(platform::DIK_TAB), 0));
    bind.assign(101, input::REACTION_SCALED, input::Sequence(input::SLOT_MOUSE_X));
    input::State s;
    s.clear();
    for (int i = 0; i < 144; ++i) s[i].kind = input::KIND_DIGITAL;
    s[input::SLOT_MOUSE_X].kind = input::KIND_AXIS;
    float x = 0;
    for (auto _ : state) {
        s[input::SLOT_MOUSE_X].value = x += 1.0f;
        s[input::keySlot(platform::DIK_TAB)].value = static_cast<float>(static_cast<int>(x) & 1);
        bind.process(s);
        benchmark::DoNotOptimize(bind.getState(100));
    }
}
BENCHMARK(BM_BindProcess);

}  // namespace
