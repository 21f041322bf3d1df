// The hero army panel's update of two slots (an army slot and a reserve
// slot): started on one of three live panels, it runs on every panel, each
// redrawing both slots and rebuilding the army slot's unit information;
// against the same update with one panel alive (the work of one panel).
// Measured (g++ Release, 8 cores shared with other builds, three runs):
// three panels 8.7-9.8 us against one panel 1.8-3.1 us, about 3x: the
// broadcast adds nothing beyond each panel's own work.
// Again (g++ -O2, load 5-7, medians of five): 5.14 us against 1.70 us.
// Again (g++ -O2, load 7-12, medians of five, pinned): 5.34-5.39 us
// against 1.80-1.83 us. Callgrind: one panel's update of (1, 6) is about
// 19,500 instructions, of which 14,300 are three parses of the army's stack
// text (each slot's read, then the unit information's own read of slot 1),
// the rest the panel's own controls, refresh list and unit information.
// Nothing of it can be taken from the panel before: each panel's update
// runs its army callbacks first and its host's refresh_pending after, both
// free to change the army, and the army's storage keeps no change stamp
// that would show a read still good, so each panel reads the army afresh.
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "game/core/form_processing.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/forms/hero_army.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hero_army_bench {

// A host screen: a frame holding the slot controls the panel shows and
// hides.
class host_form_c final : public game_form_c {
public:
    host_form_c() {
        for (int n = 1; n <= common_hero_army_c::kSlots; ++n)
            for (const char* prefix : {"hub_", "ramka_", "divide_", "hero_unit_hint_"}) {
                if (std::string(prefix) == "ramka_" && n > common_hero_army_c::kArmySlots) continue;
                if (std::string(prefix) == "divide_" && n > 7) continue;
                const std::string name = prefix + std::to_string(n);
                auto* control = new gui_frameobject_c();
                control->set_name(name.c_str());
                controls_[name] = control;
                panel_frame.add_object(control, true);
            }
    }
    gui_frameobject_c* find_control(const char* control) override {
        const auto it = controls_.find(control);
        return it != controls_.end() ? it->second : nullptr;
    }
    void refresh_pending() override { pending_refresh.clear(); }

    gui_frame_c panel_frame;

private:
    std::map<std::string, gui_frameobject_c*> controls_;
};

class ArmyWorld {
public:
    explicit ArmyWorld(int panels) : folder_("hero_army_bench", {{"config.txt", "\n"}}) {
        if (folder_.ui() == nullptr) return;
        auto session = std::make_unique<screen_bench::hero_session_s>();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        army_c army;
        army.attach(session->hero);
        army.clear();
        army.set_slot(1, "bowman", 12, false);
        army.set_slot(2, "pike", 30, false);
        army.set_slot(6, "bowman", 4, false);
        army.write_back();
        folder_.core()->session = std::move(session);
        for (int i = 0; i < panels; ++i) {
            hosts_.push_back(std::make_unique<host_form_c>());
            panels_.push_back(std::make_unique<common_hero_army_c>());
            panels_.back()->attach(hosts_.back().get(), &hosts_.back()->panel_frame);
        }
    }
    ~ArmyWorld() {
        panels_.clear();
        hosts_.clear();
        if (folder_.core() != nullptr) folder_.core()->session.reset();
        folder_.stop();
    }
    common_hero_army_c* first() const { return panels_.empty() ? nullptr : panels_.front().get(); }

private:
    screen_bench::screen_base_c screen_;
    screen_bench::core_folder_c folder_;
    std::vector<std::unique_ptr<host_form_c>> hosts_;
    std::vector<std::unique_ptr<common_hero_army_c>> panels_;
};

void run_updates(benchmark::State& state, int panels) {
    ArmyWorld world(panels);
    common_hero_army_c* panel = world.first();
    if (panel == nullptr || common_hero_army_c::panels().size() != static_cast<std::size_t>(panels))
        return state.SkipWithError("panels not attached");
    for (auto _ : state) panel->update_slots(1, 6);
    benchmark::DoNotOptimize(panel->unit_info(0));
}

void BM_UpdateSlotsOnThreePanels(benchmark::State& state) { run_updates(state, 3); }
BENCHMARK(BM_UpdateSlotsOnThreePanels)->Unit(benchmark::kMicrosecond);

void BM_UpdateSlotsOnOnePanel(benchmark::State& state) { run_updates(state, 1); }
BENCHMARK(BM_UpdateSlotsOnOnePanel)->Unit(benchmark::kMicrosecond);

}  // namespace hero_army_bench
