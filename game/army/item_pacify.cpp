// The pacify battle of a living item: the guardians its army rolls, always
// the same for one copy, and the switch to the battle at the next tick.
#include "game/army/item_pacify.h"

#include "game/army/embryo_army.h"
#include "game/army/item_builder.h"
#include "game/army/item_use.h"
#include "game/army/pregen.h"

#include "game/actions/switch_location_action.h"
#include "game/location/game_location.h"
#include "game/logic/army.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"

#include <charconv>
#include <memory>
#include <string>

// The entry point is owned, but the item is a borrowed pointer: the template has to outlive the
// wait in the queue.
run_baby_run_c::run_baby_run_c(std::string location, std::unique_ptr<get_entry_point_c> entry,
                               const item_builder_c* item, std::int32_t id)
    : location_(std::move(location)), entry_(std::move(entry)), item_(item), id_(id) {}

run_baby_run_c::~run_baby_run_c() = default;

void run_baby_run_c::run() {
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->pacify_item = item_;
        ui->pacify_item_id = id_;
    }
    // The entry point is moved out here, after the UI has been told which copy to skip. Without a
    // session it stays a member and is freed with this object.
    if (entry_ && g_core != nullptr && g_core->session) g_core->session->goto_location(location_.c_str(), std::move(entry_));
}

void run_baby_run_c::on_timer(std::uint32_t) {
    // Posted once; it goes when it has run.
    std::unique_ptr<run_baby_run_c> self(this);
    run();
}

// The path for a follow-up dropped unrun: taking ownership deletes the object, and its entry point
// with it, without switching location. Like on_timer, it requires an object made with new.
void run_baby_run_c::on_timer_removed() { std::unique_ptr<run_baby_run_c> self(this); }

std::uint32_t pacify_guardian_seed(const servlib::storage_name_t& lvars) {
    servlib::storage_name_t text;
    std::uint32_t h = 0;
    if (lvars_get(lvars, "rndid", &text)) {
        const char* begin = text.c_str();
        const char* end = begin + text.length();
        std::uint32_t value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        // The whole text has to be a number that fits 32 bits: "42" gives 42, while "42x" stops
        // before the end and "4294967296" overflows, so both leave 0.
        if (error == std::errc() && at == end) h = value;
    }
    return random_seed_init(false, h);
}

std::unique_ptr<embpg_army_stack_s> pacify_roll_guardians(const item_builder_c& item, std::uint32_t* seed,
                                                          std::uint32_t difficulty) {
    const item_object_data_s* object = item.object();
    if (object == nullptr || object->army == nullptr) return nullptr;
    servlib::storage_folder_c scratch("gd");
    std::unique_ptr<pregen_c> made = object->army->pregenerate({seed, difficulty}, scratch, 0, "pacify");
    auto* stacks = dynamic_cast<embpg_army_stack_s*>(made.get());
    if (stacks == nullptr) return nullptr;
    // Ownership is released only once the cast has succeeded; on the null return above, the
    // unique_ptr still frees a record of another type.
    made.release();
    return std::unique_ptr<embpg_army_stack_s>(stacks);
}

// Rolls the guardians, notes the copy in the owner's temp folder, turns both armies into text for
// the arena entry point and posts the switch. It gives up before touching the folder when there is
// no unit, no army or no usable roll.
void item_use_ctx_s::pacify_object(const char* location) {
    logic_unit_c* owner = unit();
    if (owner == nullptr || item == nullptr || item->object() == nullptr || item->object()->army == nullptr) return;
    std::uint32_t seed = pacify_guardian_seed(stored_lvars());
    const game_location_c* current =
        g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    // Without a current location the roll uses difficulty 0.
    const std::uint32_t difficulty = current != nullptr ? static_cast<std::uint32_t>(current->difficulty) : 0;
    std::unique_ptr<embpg_army_stack_s> record = pacify_roll_guardians(*item, &seed, difficulty);
    if (!record) return;

    if (servlib::storage_folder_c* temp = owner->lock_temp_folder()) {
        // The marker folder holds one integer, named after the template and valued with the copy's
        // id.
        auto* marker = new servlib::storage_folder_c("item_id");
        marker->add(new servlib::storage_int_c(item->name().c_str(), id));
        temp->put(marker);
    }
    owner->unlock_temp_folder();

    army_c guardians;
    // The record's slot leads back to the army choice it was rolled from, so it has to be read
    // before the record is reset. A slot with no choice falls back to 1.
    const army_choice_s* choice = item->object()->army->choice_at(record->slot);
    record->fill_army(guardians, choice != nullptr ? choice->arra : 1, item->object()->army->tdf);
    record.reset();
    army_c hero_army;
    hero_army.attach(owner);
    // Text and stack count are taken while the owner is attached; both are values of their own and
    // stay usable after the detach.
    const std::string hero_text = hero_army.stack_string();
    const std::int32_t hero_stacks = hero_army.count_filled_slots(army_c::kHeroSlots);
    hero_army.detach();
    // The split gets the same seed variable as the roll, so it has to come after it for a copy to
    // keep its result. The guardians' text is taken only afterwards, so that it describes the army
    // as split.
    const bool arrangement = guardians.split_for_battle(&seed, hero_stacks, false);
    const std::string guardian_text = guardians.stack_string();

    auto entry = std::make_unique<gep_arena_c>(servlib::str_c(hero_text.c_str()), servlib::str_c(guardian_text.c_str()),
                                               static_cast<std::uint32_t>(id), arrangement);
    // Only a null location selects the item's own arena; an empty string is passed on as given.
    const std::string where = location != nullptr ? std::string(location) : std::string(item->object()->arena.c_str());
    auto follow_up = std::make_unique<run_baby_run_c>(where, std::move(entry), item, id);
    if (g_core == nullptr) return;  // no queue: the follow-up goes with its entry point
    g_core->post_deferred(follow_up.release());  // it frees itself when run or dropped
}
