// The hero's medal check over 1,365 medal templates (455 families of three
// levels) with 50 owned and none qualifying, against one walk of the
// template list reading each name. The templates keep a stamp, as the
// game's table does; the check on templates without one (which derives
// everything again each time) is measured beside.
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Templates here are just strings: an item_builder_c pointer is the address of an element of
// names_, and the accessors cast it back. Constructing the table registers it through
// set_item_templates and destroying it takes it out, so it must live as long as anything that
// checks medals. Each check benchmark therefore makes the table first and the hero after it, which
// destroys them in the opposite order. The plain walk uses first, next and name directly and needs
// no hero.
class MedalBenchTemplates final : public item_template_if_c {
public:
    explicit MedalBenchTemplates(std::uint64_t stamp = 1) : stamp_(stamp) {
        for (int family = 0; family < 455; ++family)
            for (int level = 1; level <= 3; ++level)
                names_.push_back("medal_family" + std::to_string(family) + "_" + std::to_string(level));
        // The index is filled only when the list is complete. Its keys are views into the strings,
        // and a growing vector would move the strings and leave those views dangling.
        for (std::size_t i = 0; i < names_.size(); ++i) by_name_.emplace(names_[i], i);
        set_item_templates(this);
    }
    ~MedalBenchTemplates() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    // The stamp stays the same for the table's whole life. BM_CheckMedalsUnstamped passes 0 to
    // have templates without one.
    std::uint64_t change_stamp() const override { return stamp_; }
    // Found through a hash index, as the game's template table finds them.
    const item_builder_c* find(const char* name) const override {
        // The map is keyed by string_view, so the look-up hashes the characters without building a
        // string.
        const auto at = by_name_.find(name);
        return at != by_name_.end() ? reinterpret_cast<const item_builder_c*>(&names_[at->second]) : nullptr;
    }
    const item_builder_c* first() const override { return reinterpret_cast<const item_builder_c*>(&names_[0]); }
    const item_builder_c* next(const item_builder_c* item) const override {
        // The distance from the start of the vector gives the index, so the item must have come
        // from this table. For the last of the 1,365 names the next index is 1365 and the walk
        // ends with null.
        const std::size_t at = static_cast<std::size_t>(reinterpret_cast<const std::string*>(item) - names_.data()) + 1;
        return at < names_.size() ? reinterpret_cast<const item_builder_c*>(&names_[at]) : nullptr;
    }
    const char* name(const item_builder_c* item) const override {
        return reinterpret_cast<const std::string*>(item)->c_str();
    }
    std::int32_t kind(const item_builder_c*) const override { return item_kind_object; }
    std::uint32_t props(const item_builder_c*) const override { return 8; }
    // No template ever qualifies, so the check has no medal to award.
    bool medal_condition(const item_builder_c*, logic_unit_c*) const override { return false; }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::uint64_t stamp_;
    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::size_t> by_name_;
};

struct medal_bench_hero_s {
    medal_bench_hero_s() {
        // The registry takes the unit over and hands back a plain pointer, which is valid while
        // the registry lives.
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        auto items = std::make_unique<logic_var_c>(servlib::storage_name_t(".items"), 0u);
        auto folder = std::make_unique<servlib::storage_folder_c>(".items");
        // The owned medals are level 1 of families 0, 9, 18 up to 441. They are spread over the
        // 455 families instead of sitting at the front of the list.
        for (int family = 0; family < 50; ++family)
            folder->add(new servlib::storage_folder_c(("medal_family" + std::to_string(family * 9) + "_1").c_str()));
        // set_item gets a named pointer of the base type, so the finished folder is first moved
        // into one.
        std::unique_ptr<servlib::storage_item_base_c> value = std::move(folder);
        items->set_item(hero, value);
        hero->vars().add(std::move(items));
    }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

void BM_CheckMedals(benchmark::State& bench) {
    MedalBenchTemplates templates;
    medal_bench_hero_s owner;
    for (auto _ : bench) benchmark::DoNotOptimize(owner.hero->check_medals());
}
BENCHMARK(BM_CheckMedals);

void BM_CheckMedalsUnstamped(benchmark::State& bench) {
    MedalBenchTemplates templates(0);
    medal_bench_hero_s owner;
    for (auto _ : bench) benchmark::DoNotOptimize(owner.hero->check_medals());
}
BENCHMARK(BM_CheckMedalsUnstamped);

void BM_WalkTheTemplates(benchmark::State& bench) {
    // The constructor also registers the table, though this loop never goes through the
    // registration.
    MedalBenchTemplates templates;
    for (auto _ : bench) {
        std::size_t total = 0;
        for (const item_builder_c* item = templates.first(); item != nullptr; item = templates.next(item))
            total += std::strlen(templates.name(item));
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_WalkTheTemplates);

}  // namespace
