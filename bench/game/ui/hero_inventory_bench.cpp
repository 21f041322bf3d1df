// The hero inventory rebuilds all its controls after every item action, and
// twice per open screen when game logic flags the inventories: refresh_all
// on the extended view (24 cells, 12 body slots) should cost at most twice
// writing the same control states directly. The bit-0 frame with two open
// inventories (each forwarding a body and a rucksack rebuild, so four
// rebuilds each by design) is reported beside it.
//
// The item menu of a sacrifice item (five valkyrie probes, eight entries:
// three sacrifices, use, dialog, upgrade, drop, information) should cost
// at most twice adding the same eight popup items alone.
//
// Measured (g++ Release in unity batches, a shared machine under load
// 10-30, so times are noisy; instruction counts are callgrind's per
// iteration): refresh_all on the extended view 16.7 us CPU against 12.4 us
// for the direct writes (1.35x; 2.6x while every cell, counter, slot and
// slot picture was a look-up by name walking the frame). The sacrifice
// item's menu 8.88k instructions (the popup's making and freeing included)
// against 4.58k for the eight popup items (1.94x; 10.8k while every menu
// looked up the valkyries' next items in the item table, 11.3k before the
// labels were kept between menus, 12.1k before that); CPU time 1.6x to
// 2.3x over four runs at load 10-20. Left in the menu: the worn-slot walk
// (0.5k), the rucksack count (0.25k), the listeners' copies of the use
// record, the slot name and the sacrificed item, and the label and entry
// strings.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frame.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/dprocessing/hero_processing_impl.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/forms/super_frame.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// The host: a frame of 24 cells with counters, the paging buttons and 12
// body slots, made in code (no layout file).
class inventory_bench_host_c final : public game_form_c {
public:
    inventory_bench_host_c() {
        frame = new super_frame_c(this, nullptr);
        for (int n = 1; n <= 24; ++n) add_button("bck_" + std::to_string(n), 100 + 60 * ((n - 1) % 8), 500 + 60 * ((n - 1) / 8));
        for (const char* name : {"inv_left", "inv_right"}) add_button(name, 10, 10);
        for (int s = 1; s <= 12; ++s) {
            slots_.push_back("slot_s" + std::to_string(s));
            add_button(slots_[slots_.size() - 1], 700, 30 * s);
        }
    }
    ~inventory_bench_host_c() override {
        if (frame != nullptr) super_frame_c::destroy(frame);
    }
    gui_frame_c* get_frame() override { return frame; }
    gui_frameobject_c* find_control(const char* control) override {
        return gui_frameobject_c::find_child(frame, control, false, nullptr);
    }
    const zv::Vector<std::string>& get_slot_names() const { return slots_; }

private:
    void add_button(const std::string& name, int x, int y) {
        gui_button_gt_desc_s desc;
        desc.frame = frame;
        desc.x = x;
        desc.y = y;
        desc.w = desc.h = 50;
        if (gui_button_gt_c* button = gui_button_gt_c::create(desc, true)) button->set_name(name.c_str());
    }
    zv::Vector<std::string> slots_;
};

template <>
struct inventory_host_traits<inventory_bench_host_c> {
    static constexpr bool hero_window = true;
};

template class hero_processing_c<inventory_bench_host_c>;

namespace {

// "s<n>", a body slot's name (built by appending: g++ 12 warns falsely on
// a literal plus a temporary here).
std::string bench_slot_name(std::size_t n) {
    std::string name = "s";
    name += std::to_string(n);
    return name;
}

using bench_inventory_c = hero_processing_c<inventory_bench_host_c>;

// A game UI that has the extended rucksack opened.
struct inventory_bench_ui_c final : game_ui_port_c {
    bool stat_get_bool(const char* name) const override { return std::string(name) == "extra_inventory_opened"; }
};

struct inventory_bench_session_s final : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// The null device, the frames module, a hero with 30 rucksack slots and a
// worn item in every other body slot, and two hosts with their inventories.
class InventoryBenchWorld {
public:
    InventoryBenchWorld() {
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        core_ = ModuleCore_c::Instance();
        core_->ui = std::make_unique<inventory_bench_ui_c>();
        auto made = std::make_unique<inventory_bench_session_s>();
        session_ = made.get();
        core_->session = std::move(made);
        session_->hero =
            session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        // The menu's texts, as a game's config.txt holds them.
        const std::string labels = "labels {\nobj_use=Use\nobj_use_disabled=Cannot use\nobj_dialog=Talk\n"
                                   "obj_upgrade=Upgrade\nupgitem=Upgrade it?\nobj_sale=Sell\nobj_drop=Drop\n"
                                   "obj_destruct=Destroy\nobj_drop_ask=Drop it?\nobj_destruct_ask=Destroy it?\n"
                                   "obj_pacify=Pacify\npacitem=Pacify it?\nobj_info=Info\n}\n";
        game_config().config_table().load_from_buffer(labels.data(), static_cast<std::uint32_t>(labels.size()), false);
        std::string items = "gem {\ncategory=o\nimage=gem.png\n}\nring {\ncategory=o\nimage=ring.png\n}\n"
                            "relic {\ncategory=o\npropbits=b8,b9,b17,b22,b23\nimage=gem.png\n"
                            "use {\nupgrade=relic2\n}\n}\n";
        for (const char* key : {"valk3ramu", "valk2olva", "valk5bonai"})
            for (const char* level : {"1", "2"}) {
                items.append(key).append("_").append(level).append("_b {\ncategory=o\nlevel=");
                items.append(level).append("\n}\n");
            }
        servlib::block_par_c block;
        block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false);
        item_table_c::load_context_s context;
        for (int bit = 0; bit < 32; ++bit) {
            std::string name = "b";
            name += std::to_string(bit);
            context.propbits.add(servlib::storage_name_t(name.c_str()));
        }
        table_.load(&block, context);
        army_item_templates().set_table(&table_);
        army_install_item_templates();
        for (int i = 0; i < 2; ++i) {
            hosts_.push_back(std::make_unique<inventory_bench_host_c>());
            auto* inventory = new bench_inventory_c(session_->hero);
            hosts_.back()->attach_processing(inventory);
            inventory->start(*hosts_.back());
            inventories.push_back(inventory);
        }
        item_state_s ring;
        ring.item = item_templates()->find("ring");
        for (int i = 0; i < 30; ++i) inventories[0]->rucksack.add_item(ring, 1, -1);
        for (int s = 1; s <= 12; s += 2)
            inventories[0]->body.put_item(ring, bench_slot_name(static_cast<std::size_t>(s)).c_str(), false);
        int wife = 0;
        for (const char* worn : {"valk3ramu_1_b", "valk2olva_1_b", "valk5bonai_1_b"}) {
            item_state_s valkyrie;
            valkyrie.item = item_templates()->find(worn);
            inventories[0]->body.put_item(valkyrie, ("wife" + std::to_string(wife++)).c_str(), false);
        }
        for (bench_inventory_c* inventory : inventories) inventory->refresh_all();
        ok = device_->ok;
    }
    ~InventoryBenchWorld() {
        inventories.clear();
        hosts_.clear();
        core_->session.reset();
        core_->ui.reset();
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        ModuleConfig_c::Destroy();
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        device_.reset();
    }
    inventory_bench_host_c& host(std::size_t i) { return *hosts_[i]; }

    std::vector<bench_inventory_c*> inventories;
    bool ok = false;

private:
    std::unique_ptr<render_bench::BenchDevice> device_;
    ModuleCore_c* core_ = nullptr;
    inventory_bench_session_s* session_ = nullptr;
    item_table_c table_;
    std::vector<std::unique_ptr<inventory_bench_host_c>> hosts_;
};

void BM_InventoryRefreshAllExtended(benchmark::State& state) {
    InventoryBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    // One inventory listed, as the hero window alone.
    world.inventories[1]->list_unlink();
    bench_inventory_c* inventory = world.inventories[0];
    for (auto _ : state) {
        inventory->refresh_all();
        benchmark::DoNotOptimize(inventory->scroll_offset);
    }
}
BENCHMARK(BM_InventoryRefreshAllExtended);

// The same control states written straight: the 24 cells with their items,
// the paging buttons and the 12 slots.
void BM_InventoryControlsDirect(benchmark::State& state) {
    InventoryBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    inventory_bench_host_c& host = world.host(0);
    const ic_rucksack_c* rucksack = world.inventories[0]->rucksack.get_base();
    const ic_herobody_c* body = world.inventories[0]->body.get_base();
    std::vector<gui_button_gt_c*> cells, slots;
    for (int n = 1; n <= 24; ++n) cells.push_back(hero_inventory::find_button(host.frame, "bck_" + std::to_string(n)));
    for (const std::string& name : host.get_slot_names()) slots.push_back(hero_inventory::find_button(host.frame, name));
    gui_frameobject_c* left = host.find_control("inv_left");
    gui_frameobject_c* right = host.find_control("inv_right");
    for (auto _ : state) {
        for (std::int32_t n = 0; n < 24; ++n) {
            item_state_s item;
            cells[n]->set_sound(0, "");
            cells[n]->set_sound(1, "");
            if (rucksack->get_state_at(n, &item)) {
                cells[n]->enable();
                cells[n]->overlay().SetTextureByName(item.item->image().c_str(), true, false);
            } else {
                cells[n]->disable();
                cells[n]->overlay().SetTextureByName("", true, false);
            }
            cells[n]->picture(0).SetTextureByName(hero_inventory::kCellDisabledPicture, true, false);
        }
        left->disable();
        right->enable();
        for (std::size_t s = 0; s < slots.size(); ++s) {
            item_state_s item;
            body->find_item(bench_slot_name(s + 1).c_str(), &item);
            if (item.item != nullptr) {
                slots[s]->enable();
                slots[s]->overlay().SetTextureByName(item.item->image().c_str(), true, false);
                slots[s]->picture(0).SetTextureByName(hero_inventory::kCellDisabledPicture, true, false);
            } else {
                slots[s]->disable();
                slots[s]->overlay().SetTextureByName("", true, false);
            }
        }
        benchmark::DoNotOptimize(cells.front());
    }
}
BENCHMARK(BM_InventoryControlsDirect);

// The game UI's bit-0 pass with two open inventories: each forwards a body
// and a rucksack rebuild, so each inventory rebuilds both twice.
void BM_InventoryTwoScreenFlagFrame(benchmark::State& state) {
    InventoryBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    for (auto _ : state) {
        for (bench_inventory_c* inventory : world.inventories) {
            inventory->forward_body_rebuild();
            inventory->forward_rucksack_rebuild();
        }
        benchmark::DoNotOptimize(world.inventories.front()->scroll_offset);
    }
}
BENCHMARK(BM_InventoryTwoScreenFlagFrame);

void BM_ItemMenuOfASacrificeItem(benchmark::State& state) {
    InventoryBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    bench_inventory_c* inventory = world.inventories[0];
    item_state_s relic;
    relic.item = item_templates()->find("relic");
    relic.id = 7;
    for (auto _ : state) {
        popup_menu_processing_c menu(nullptr, 0, 0);
        inventory->add_menu_entries(menu, relic, "", true, 0);
        if (menu.item_count != 8) return state.SkipWithError("not eight entries");
        benchmark::DoNotOptimize(menu.item_count);
    }
}
BENCHMARK(BM_ItemMenuOfASacrificeItem);

// The same eight items, each with a listener of its own, added alone.
void BM_ItemMenuEightPopupItems(benchmark::State& state) {
    InventoryBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device");
    for (auto _ : state) {
        popup_menu_processing_c menu(nullptr, 0, 0);
        for (int i = 0; i < 8; ++i) menu.add_item({u" ", std::make_unique<hero_inventory::cancel_c>(), false});
        benchmark::DoNotOptimize(menu.item_count);
    }
}
BENCHMARK(BM_ItemMenuEightPopupItems);

}  // namespace
