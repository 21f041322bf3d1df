#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace {

const char* const kReservedNames[] = {
    ".army",   ".arena", ".zadnik", ".garrison", ".actors", ".shopunits", ".portal",       ".spells",
    ".items",  ".skills", ".spirits", ".face",   ".ehero",  ".temp",      ".backup_spell",
};

storage_folder_c* folder_value(logic_var_c* var) {
    if (var == nullptr || var->value() == nullptr || var->value()->kind() != servlib::storage_kind_folder) return nullptr;
    return static_cast<storage_folder_c*>(var->value());
}

// Empties the "m" folder of a spell-book variable under the write lock.
void clear_spells(logic_unit_c* unit, logic_var_c* var) {
    storage_folder_c* book = folder_value(var);
    storage_folder_c* spells = book != nullptr ? book->find_folder("m") : nullptr;
    if (spells == nullptr) return;
    var->lock();
    spells->clear();
    var->unlock(unit);
}

}  // namespace

const char* logic_unit_c::reserved_var_name(int index) {
    constexpr int count = sizeof kReservedNames / sizeof kReservedNames[0];
    return index >= 0 && index < count ? kReservedNames[index] : "";
}

logic_unit_c::logic_unit_c(lu_storage_c* registry) : registry_(registry) {}

logic_unit_c::logic_unit_c(lu_storage_c* registry, const storage_name_t& name)
    : name_(name), id_(-1), flags_(0), registry_(registry) {}

logic_unit_c::~logic_unit_c() = default;

bool logic_unit_c::is_active() const {
    if ((flags_ & (kRemoved | kTemplate)) != 0) return false;
    return (flags_ & kAlwaysActive) != 0 || location_.length() == 0;
}

std::int32_t logic_unit_c::item_counter_value(const char* item, const char* counter) const {
    const logic_var_c* items = vars_.find(".items");
    if (items == nullptr || items->value() == nullptr || items->value()->kind() != servlib::storage_kind_folder) return 0;
    const auto* folder = static_cast<const storage_folder_c*>(items->value());
    const storage_folder_c* entry = folder->find_folder(item);
    return entry != nullptr ? entry->get_int(counter, 0) : 0;
}

void logic_unit_c::watch_items(const storage_name_t& form, const storage_name_t& tag) {
    logic_var_c* items = vars_.find(".items");
    if (items == nullptr) {
        auto made = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
        std::unique_ptr<storage_item_base_c> folder(new storage_folder_c());
        static_cast<storage_folder_c*>(folder.get())->sort(false);
        made->set_item(this, folder);
        items = made.get();
        vars_.add(std::move(made));
    }
    items->add_watcher(form, tag);
}

void logic_unit_c::move_spell_book(logic_unit_c* unit, int from, int to) {
    if (unit == nullptr) return;
    logic_var_table_c& vars = unit->vars();
    logic_var_c* target = vars.find(reserved_var_name(to));
    clear_spells(unit, target);
    if (target == nullptr) {
        auto made = std::make_unique<logic_var_c>(reserved_var_name(to), logic_var_c::kUnitData);
        std::unique_ptr<storage_item_base_c> book(new storage_folder_c());
        static_cast<storage_folder_c*>(book.get())->add(new storage_folder_c("m"));
        static_cast<storage_folder_c*>(book.get())->add(new storage_folder_c("s"));
        static_cast<storage_folder_c*>(book.get())->sort(false);
        made->set_item(unit, book);
        target = made.get();
        vars.add(std::move(made));
    }
    logic_var_c* source = vars.find(reserved_var_name(from));
    if (source == nullptr) return;
    if ((source->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    storage_folder_c* source_book = folder_value(source);
    storage_folder_c* spells = source_book != nullptr ? source_book->find_folder("m") : nullptr;
    if (spells == nullptr) return;
    storage_folder_c* target_book = folder_value(target);
    if (target_book == nullptr) {
        // Nowhere to move the spells to: the source keeps them.
        DAchtung("spell book %s of %s is not a folder", target->name().c_str(), unit->name().c_str());
        return;
    }
    // One lock around the whole move: the edits of one change.
    target->lock();
    storage_folder_c* target_spells = target_book->find_folder("m");
    if (target_spells == nullptr) {
        target_spells = new storage_folder_c("m");
        target_book->put(target_spells);
    }
    for (std::uint32_t i = 0; i < spells->count(); ++i) {
        const storage_item_base_c* spell = spells->get(i);
        target_spells->put(new servlib::storage_int_c(spell->name(), spell->get_int(0)));
    }
    clear_spells(unit, source);
    target->unlock(unit);
}
