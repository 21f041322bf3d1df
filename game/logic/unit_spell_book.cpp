// A logic unit's spell book: the levels of the spells it knows ("m") and the
// charges of the scrolls it carries ("s") in its ".spells" variable.
#include "game/logic/logic_unit.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"

#include "game/core/game_ui_port.h"
#include "engine/zv/log.h"

#include <string>
#include <utility>
#include <vector>

#include "game/core/achtung.h"

#include "engine/qvt/kernel/fatal_error.h"

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_spell_book_local {

// Reads report a book locked by a writer ("locked var") and go on.
storage_folder_c* book_folder(const logic_var_c* var, bool reading = true) {
    // Null stands for a missing variable as well as for one whose value is not a folder. The
    // reading flag is off for book_write_c, which holds the lock itself and would otherwise report
    // its own lock.
    if (var == nullptr) return nullptr;
    if (reading && (var->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    const storage_item_base_c* value = var->value();
    if (value == nullptr || value->kind() != servlib::storage_kind_folder) return nullptr;
    // The constness is cast away so that the const readers and the writer can share this one
    // lookup.
    return const_cast<storage_folder_c*>(static_cast<const storage_folder_c*>(value));
}

// The child folder "m" or "s" of the book, or null.
storage_folder_c* part(const logic_var_c* var, const char* name) {
    storage_folder_c* book = book_folder(var);
    return book != nullptr ? book->find_folder(name) : nullptr;
}

// Negative positions are refused before the unsigned cast, so the -1 that book_spell_index and
// book_scroll_index return for an unknown name ends here as null.
storage_item_base_c* at(const storage_folder_c* folder, std::int32_t position) {
    if (folder == nullptr || position < 0 || static_cast<std::uint32_t>(position) >= folder->count()) return nullptr;
    return folder->get(static_cast<std::uint32_t>(position));
}

// A charges entry that is not an integer cannot be counted on: the fault of
// whoever wrote it.
servlib::storage_int_c* charges_item(storage_item_base_c* item) {
    if (item->kind() != servlib::storage_kind_int) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return static_cast<servlib::storage_int_c*>(item);
}

// Writes through the lock protocol: the folder of "m" or "s" of the book,
// made when missing.
class book_write_c {
public:
    // spells_var() runs before the lock is taken, because it may have to create the book or
    // replace the variable's value. After that the lock is held for as long as this object lives.
    book_write_c(logic_unit_c* unit, const char* part_name) : unit_(unit), var_(unit->spells_var()) {
        var_->lock();
        storage_folder_c* book = book_folder(var_, false);
        // The lock is already held here and folder_ stays null. Construction still completes, so
        // the destructor unlocks; users have to test folder() before writing.
        if (book == nullptr) return;
        folder_ = book->find_folder(part_name);
        if (folder_ == nullptr) {
            folder_ = new storage_folder_c(part_name);
            // Sorting is switched off, as for the parts spells_var makes, so a part added later
            // behaves like one made with the book.
            folder_->sort(false);
            book->add(folder_);
        }
    }
    // Releasing the lock here covers each early return in the methods that create a writer.
    ~book_write_c() { var_->unlock(unit_); }
    // A copy would unlock the same variable a second time, so copying is ruled out.
    book_write_c(const book_write_c&) = delete;
    book_write_c& operator=(const book_write_c&) = delete;
    storage_folder_c* folder() const { return folder_; }

private:
    // Neither the unit nor its variable is owned. Both have to outlive the writer, which holds
    // when it is a local of one of the unit's own methods.
    logic_unit_c* unit_;
    logic_var_c* var_;
    storage_folder_c* folder_ = nullptr;
};

}  // namespace unit_spell_book_local

// Returns the book's variable, making the book when the variable is missing or holds no folder. A
// folder already there is returned as it is, even without "m" or "s", which is why book_write_c
// adds a missing part itself.
logic_var_c* logic_unit_c::spells_var() {
    logic_var_c* var = vars_.find(reserved_var_name(kSpellsVar));
    if (var == nullptr || var->value() == nullptr || var->value()->kind() != servlib::storage_kind_folder) {
        std::unique_ptr<storage_item_base_c> book(new storage_folder_c());
        auto* folder = static_cast<storage_folder_c*>(book.get());
        folder->add(new storage_folder_c("m"));
        folder->add(new storage_folder_c("s"));
        static_cast<storage_folder_c*>(folder->find_folder("m"))->sort(false);
        static_cast<storage_folder_c*>(folder->find_folder("s"))->sort(false);
        folder->sort(false);
        // A missing variable is created and handed to the table. One that exists but holds
        // something other than a folder keeps its place and just gets the new book as its value.
        if (var == nullptr) {
            auto made = std::make_unique<logic_var_c>(reserved_var_name(kSpellsVar), logic_var_c::kUnitData);
            // The raw pointer is taken before the move, since made is null afterwards.
            var = made.get();
            vars_.add(std::move(made));
        }
        var->set_item(this, book);
    }
    return var;
}

void logic_unit_c::book_set_spell(const char* name, std::int32_t level) {
    // Checking the name before the writer is created means that a null name neither makes a book
    // nor takes the lock.
    if (name == nullptr) return;
    unit_spell_book_local::book_write_c write(this, "m");
    if (write.folder() != nullptr) write.folder()->put(new servlib::storage_int_c(name, level));
}

// With add set, charges go on top of an existing entry: 3 held and 2 added give 5. Without add, or
// when the scroll is not in the book yet, the entry is put with exactly the given charges.
void logic_unit_c::book_add_scroll(const char* name, std::int32_t charges, bool add) {
    if (name == nullptr) return;
    unit_spell_book_local::book_write_c write(this, "s");
    storage_folder_c* scrolls = write.folder();
    if (scrolls == nullptr) return;
    storage_item_base_c* existing = scrolls->find_item(name);
    if (add && existing != nullptr) {
        servlib::storage_int_c* item = unit_spell_book_local::charges_item(existing);
        const std::int64_t sum = static_cast<std::int64_t>(item->value()) + charges;
        // The sum is formed in 64 bits and cut to its low 32, so it wraps around without signed
        // overflow: 2147483647 plus 1 is stored as -2147483648.
        item->set_value(static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
        return;
    }
    scrolls->put(new servlib::storage_int_c(name, charges));
}

// The change may be negative. The entry stays in the book even when its charges reach 0 or less,
// whereas book_use_scroll_at removes it in that case.
void logic_unit_c::book_change_scroll_at(std::int32_t position, std::int32_t change) {
    unit_spell_book_local::book_write_c write(this, "s");
    storage_item_base_c* item = unit_spell_book_local::at(write.folder(), position);
    if (item == nullptr) return;
    servlib::storage_int_c* charges = unit_spell_book_local::charges_item(item);
    const std::int64_t sum = static_cast<std::int64_t>(charges->value()) + change;
    charges->set_value(static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
}

// Takes charges away and drops the entry once none are left. From 3 charges, using 1 stores 2 and
// using 3 removes the scroll. A negative count removes it at once, whatever it holds.
void logic_unit_c::book_use_scroll_at(std::int32_t position, std::int32_t used) {
    unit_spell_book_local::book_write_c write(this, "s");
    storage_item_base_c* item = unit_spell_book_local::at(write.folder(), position);
    if (item == nullptr) return;
    if (used >= 0) {
        servlib::storage_int_c* charges = unit_spell_book_local::charges_item(item);
        // Both operands are widened, so the subtraction cannot overflow. As used is not negative
        // here, the result is no greater than the old value and fits when cast back.
        const std::int64_t left = static_cast<std::int64_t>(charges->value()) - used;
        if (left >= 1) {
            charges->set_value(static_cast<std::int32_t>(left));
            return;
        }
    }
    // at() found an entry, so the folder exists and the position is in range. Scrolls after this
    // one move down a place, which makes positions read earlier out of date.
    write.folder()->remove_at(static_cast<std::uint32_t>(position));
}

// find_index marks a name it cannot find with absent_bit, and this is turned into -1. A missing
// book or a null name gives -1 too.
std::int32_t logic_unit_c::book_spell_index(const char* name) const {
    const storage_folder_c* spells = unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "m");
    if (spells == nullptr || name == nullptr) return -1;
    const std::uint32_t index = spells->find_index(name);
    return (index & storage_folder_c::absent_bit) != 0 ? -1 : static_cast<std::int32_t>(index);
}

// The position counts within "s" alone, so it suits the scroll methods and not those that take a
// spell position.
std::int32_t logic_unit_c::book_scroll_index(const char* name) const {
    const storage_folder_c* scrolls = unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "s");
    if (scrolls == nullptr || name == nullptr) return -1;
    const std::uint32_t index = scrolls->find_index(name);
    return (index & storage_folder_c::absent_bit) != 0 ? -1 : static_cast<std::int32_t>(index);
}

std::int32_t logic_unit_c::book_spell_count() const {
    const storage_folder_c* spells = unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "m");
    return spells != nullptr ? static_cast<std::int32_t>(spells->count()) : 0;
}

// Two scrolls with 3 and 2 charges give 5 when total is set and 2 when it is not. The total wraps
// to 32 bits in the same way as in book_add_scroll.
std::int32_t logic_unit_c::book_scroll_total(bool total) const {
    const storage_folder_c* scrolls = unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "s");
    if (scrolls == nullptr) return 0;
    if (!total) return static_cast<std::int32_t>(scrolls->count());
    std::int64_t sum = 0;
    for (std::uint32_t i = 0; i < scrolls->count(); ++i) sum += scrolls->get(i)->get_int(0);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

storage_name_t logic_unit_c::serv_get_mag_name(std::int32_t position) const {
    const logic_var_c* var = vars_.find(reserved_var_name(kSpellsVar));
    // Asking for a name when the unit has no book is fatal, while a position out of range in an
    // existing book just gives an empty name.
    if (unit_spell_book_local::book_folder(var) == nullptr) FatalError("[serv_get_mag_name:%i] bad call", position);
    const storage_item_base_c* item = unit_spell_book_local::at(unit_spell_book_local::part(var, "m"), position);
    return item != nullptr ? item->name() : storage_name_t();
}

storage_name_t logic_unit_c::serv_get_scroll_name(std::int32_t position) const {
    const logic_var_c* var = vars_.find(reserved_var_name(kSpellsVar));
    // Treats a missing book as fatal, like serv_get_mag_name. A book without an "s" part is no
    // error and gives an empty name.
    if (unit_spell_book_local::book_folder(var) == nullptr) FatalError("[serv_get_scroll_name:%i] bad call", position);
    const storage_item_base_c* item = unit_spell_book_local::at(unit_spell_book_local::part(var, "s"), position);
    return item != nullptr ? item->name() : storage_name_t();
}

// Gives 0 for a position out of range, so the result alone does not tell a missing spell from one
// stored at level 0.
std::int32_t logic_unit_c::book_spell_level_at(std::int32_t position) const {
    const storage_item_base_c* item = unit_spell_book_local::at(
        unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "m"), position);
    return item != nullptr ? item->get_int(0) : 0;
}

std::int32_t logic_unit_c::book_scroll_charges_at(std::int32_t position) const {
    const storage_item_base_c* item = unit_spell_book_local::at(
        unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "s"), position);
    return item != nullptr ? item->get_int(0) : 0;
}

// Looks the scroll up by name, so no position is needed. A missing book, a null name and an
// unknown scroll all give 0.
std::int32_t logic_unit_c::book_scroll_charges(const char* name) const {
    const storage_folder_c* scrolls = unit_spell_book_local::part(vars_.find(reserved_var_name(kSpellsVar)), "s");
    return scrolls != nullptr && name != nullptr ? scrolls->get_int(name, 0) : 0;
}

void logic_unit_c::book_set_spell_at(std::int32_t position, std::int32_t value) {
    unit_spell_book_local::book_write_c write(this, "m");
    storage_item_base_c* item = unit_spell_book_local::at(write.folder(), position);
    // Changes a spell that is already there and ignores positions out of range. The new entry,
    // with the name copied from the old one, is fully built before put changes the folder.
    if (item != nullptr) write.folder()->put(new servlib::storage_int_c(item->name(), value));
}

// Stores the value as given, without adding to charges already held, just as book_add_scroll does
// when add is false.
void logic_unit_c::book_set_scroll(const char* name, std::int32_t value) {
    if (name == nullptr) return;
    unit_spell_book_local::book_write_c write(this, "s");
    if (write.folder() != nullptr) write.folder()->put(new servlib::storage_int_c(name, value));
}

void logic_unit_c::bind_spell_book(ic_book_c* book) {
    if (book == nullptr) return;
    // When the container does not attach to this unit nothing is filled in; an arena form, if
    // there is one, is asked to refresh instead.
    if (!book->attach(this)) {
        if (game_ui_port_c* ui = logic_game_ui())
            if (arena_form_port_c* form = ui->get_arena_form()) form->book_refresh_request();
        return;
    }
    // Names and numbers are read out first: adding runs no script, but the
    // variable is never held across the container's calls.
    std::vector<std::pair<std::string, std::int32_t>> spells;
    std::vector<std::pair<std::string, std::int32_t>> scrolls;
    // Looks the variable up directly instead of through spells_var(), so binding does not create a
    // book. A unit without one goes on with two empty lists.
    if (const logic_var_c* var = vars_.find(reserved_var_name(kSpellsVar))) {
        const storage_item_base_c* value = var->value();
        if (value != nullptr && value->kind() == servlib::storage_kind_folder) {
            const auto* folder = static_cast<const storage_folder_c*>(value);
            // Both parts go through the same loop, each into its own list, and a part that is
            // missing leaves its list empty.
            for (auto [list, out] : {std::pair{"m", &spells}, std::pair{"s", &scrolls}})
                if (const storage_folder_c* entries = folder->find_folder(list))
                    for (std::uint32_t i = 0; i < entries->count(); ++i)
                        out->emplace_back(entries->get(i)->name().c_str(), entries->get(i)->get_int(0));
        }
    }
    for (const auto& [name, level] : spells) {
        const item_builder_c* spell = item_template_find(name.c_str());
        // An entry whose template is unknown is logged and skipped; the remaining spells and
        // scrolls are still added.
        if (spell == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::bind_spell_book", "Spell [%s] not found", name.c_str());
            continue;
        }
        book->add_spell(spell, level, false);
    }
    for (const auto& [name, charges] : scrolls) {
        const item_builder_c* spell = item_template_find(name.c_str());
        if (spell == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::bind_spell_book", "Spell [%s] not found", name.c_str());
            continue;
        }
        book->add_scroll(spell, charges, false);
    }
    // Sorting and the school count come after both lists are in, so they run once per binding and
    // see the complete book.
    book->sort();
    ic_book_c::recompute_schools();
}
