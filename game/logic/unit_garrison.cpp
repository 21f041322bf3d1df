// A logic unit's garrison and shop units: "/"-separated lists of unit-type
// names and counts in its ".garrison" and ".shopunits" text variables.
#include "game/logic/logic_unit.h"

#include "game/logic/army.h"
#include "game/logic/logic_ports.h"

#include "game/core/game_ui_port.h"

#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using servlib::storage_name_t;

namespace unit_garrison_local {

// Keeps unit lists as text in which names and counts alternate, such as "a/5/b/7", and moves units
// between owners. Changes split the text into elements, edit one pair and join the whole list back
// into the variable. Garrison edits replace a count, while shop edits add to it. Reads go through
// the split list, except for single shop pairs, which are found in the text itself. Taking units
// hands the army's or the shop list's stacks to another unit's army, then empties the source and
// records the outcome in its variables.
constexpr std::uint32_t kTextKind = 3;

// Splits the text at each slash and keeps empty pieces, so "a//b" gives three elements. Empty text
// gives no elements at all, and present tells that case from a missing variable.
std::vector<std::string> read_list(const logic_var_table_c& vars, const char* name, bool* present) {
    std::vector<std::string> elements;
    const logic_var_c* var = vars.find(name);
    *present = var != nullptr;
    if (var == nullptr) return elements;
    const storage_name_t text = var->get_str_value();
    if (text.length() == 0) return elements;
    std::string piece;
    for (std::uint32_t i = 0; i < text.length(); ++i) {
        const char c = text.c_str()[i];
        if (c == '/') {
            elements.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The text after the last slash is an element too, even when empty: "a/5/" ends with an empty
    // third one.
    elements.push_back(piece);
    return elements;
}

void write_list(logic_unit_c* unit, const char* name, const std::vector<std::string>& elements) {
    std::string joined;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i != 0) joined += '/';
        joined += elements[i];
    }
    logic_var_c* var = unit->vars().find(name);
    if (var == nullptr) {
        auto made = std::make_unique<logic_var_c>(storage_name_t(name), kTextKind);
        // The raw pointer stays good after the move below, because only ownership passes to the
        // table and the object keeps its address.
        var = made.get();
        unit->vars().add(std::move(made));
    }
    var->set_str(unit, storage_name_t(joined.c_str(), static_cast<std::uint32_t>(joined.size())));
}

void set_text_var(logic_unit_c* unit, const char* name, const char* text) {
    logic_var_c* var = unit->vars().find(name);
    if (var == nullptr) {
        auto made = std::make_unique<logic_var_c>(storage_name_t(name), logic_var_c::kUnitData);
        var = made.get();
        unit->vars().add(std::move(made));
    }
    var->set_str(unit, storage_name_t(text));
}

// Text that does not parse as a number counts as 0.
std::int32_t count_of(const std::string& text) {
    std::int32_t value = 0;
    return servlib::str_to_int(text.c_str(), value) ? value : 0;
}

bool pair_at(const std::vector<std::string>& elements, bool present, std::int32_t index, storage_name_t* name,
             std::int32_t* count) {
    if (!present || index < 0) return false;
    const std::size_t first = static_cast<std::size_t>(index) * 2;
    // Index 1 needs elements 2 and 3. A last name without its count is no pair, so the call fails
    // and leaves both outputs untouched.
    if (first + 1 >= elements.size()) return false;
    if (name != nullptr) *name = storage_name_t(elements[first].c_str());
    if (count != nullptr) *count = count_of(elements[first + 1]);
    return true;
}

// pair_at over the list variable's text read in place: the rows read one
// pair per column, and splitting the whole list for each was most of their
// cost.
bool pair_in_list(const logic_var_table_c& vars, const char* variable, std::int32_t index, storage_name_t* name,
                  std::int32_t* count) {
    const logic_var_c* var = vars.find(variable);
    if (var == nullptr || index < 0) return false;
    const storage_name_t text = var->get_str_value();
    // The view points into the local text, which has to live as long as the view is used.
    const std::string_view list(text.c_str(), text.length());
    std::size_t start = 0;
    // Two slashes are passed per index: for index 1 in "a/5/b/7" the start ends up at "b". The
    // doubled index is 64-bit, so a large one cannot overflow; it runs out of slashes and fails.
    for (std::int64_t skip = std::int64_t{index} * 2; skip > 0; --skip) {
        const std::size_t slash = list.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    const std::size_t split = list.find('/', start);
    if (split == std::string_view::npos) return false;
    // After the last count there is no slash, and find returns npos, the largest value, so the
    // minimum becomes the end of the text.
    const std::size_t end = std::min(list.find('/', split + 1), list.size());
    if (name != nullptr) *name = storage_name_t(std::string(list.substr(start, split - start)).c_str());
    if (count != nullptr) *count = count_of(std::string(list.substr(split + 1, end - split - 1)));
    return true;
}

// The index of the name among the elements (names or counts alike), or -1.
std::int32_t find_element(const std::vector<std::string>& elements, const char* name) {
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

// Adds to (or, with replace, sets) the count following the name's element;
// a count below 1 removes the pair; a missing name is appended when the
// count is at least 1.
void change_list(logic_unit_c* unit, const char* variable, const char* name, std::int32_t value, bool replace) {
    bool present = false;
    std::vector<std::string> elements = read_list(unit->vars(), variable, &present);
    const std::int32_t at = find_element(elements, name);
    if (at < 0) {
        if (value < 1) {
            // Nothing is to be removed, but a missing variable is still created with empty text.
            // An existing one is left unwritten.
            if (!present) write_list(unit, variable, elements);
            return;
        }
        elements.emplace_back(name);
        elements.push_back(std::to_string(value));
    } else {
        const std::size_t i = static_cast<std::size_t>(at);
        // A name at the very end has no count and is taken as 0; the new count is then appended
        // instead of overwritten.
        const std::int64_t old = i + 1 < elements.size() ? count_of(elements[i + 1]) : 0;
        // Summed in 64 bits so two large counts cannot overflow. With 5 stored, a change of -5
        // gives 0 and removes the pair, while replacing with 2 gives 2.
        const std::int64_t next = replace ? value : old + value;
        if (next < 1) {
            // The end is capped at the list's size, so a last name without a count is erased
            // alone.
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i),
                           elements.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, elements.size())));
        } else if (i + 1 < elements.size()) {
            elements[i + 1] = std::to_string(next);
        } else {
            elements.push_back(std::to_string(next));
        }
    }
    write_list(unit, variable, elements);
}

}  // namespace unit_garrison_local

std::int32_t logic_unit_c::garrison_pair_count() const {
    bool present = false;
    // Integer division leaves out an unpaired last element: five elements make two pairs.
    return static_cast<std::int32_t>(unit_garrison_local::read_list(vars_, ".garrison", &present).size() / 2);
}

bool logic_unit_c::garrison_pair(std::int32_t index, storage_name_t* name, std::int32_t* count) const {
    bool present = false;
    const std::vector<std::string> elements = unit_garrison_local::read_list(vars_, ".garrison", &present);
    return unit_garrison_local::pair_at(elements, present, index, name, count);
}

bool logic_unit_c::garrison_count_of(const char* name, std::int32_t* count) const {
    bool present = false;
    const std::vector<std::string> elements = unit_garrison_local::read_list(vars_, ".garrison", &present);
    const std::int32_t at = name != nullptr ? unit_garrison_local::find_element(elements, name) : -1;
    if (at < 0) return false;
    const std::size_t i = static_cast<std::size_t>(at);
    // A name without a following count is still found and reports 0. When the name is missing, the
    // caller's count is not written.
    if (count != nullptr) *count = i + 1 < elements.size() ? unit_garrison_local::count_of(elements[i + 1]) : 0;
    return true;
}

// Besides a listed name, this accepts a new one while the list has room. With four elements an
// unlisted name succeeds with count 0; with six, which is three pairs, it fails.
bool logic_unit_c::garrison_count(const char* name, std::int32_t* count) const {
    if (garrison_count_of(name, count)) return true;
    bool present = false;
    const std::size_t elements = unit_garrison_local::read_list(vars_, ".garrison", &present).size();
    if (elements >= 6) return false;
    if (count != nullptr) *count = 0;
    return true;
}

// Sets the count outright; a value below 1 takes the name out of the list.
void logic_unit_c::set_garrison_count(const char* name, std::int32_t count) {
    if (name == nullptr) return;
    unit_garrison_local::change_list(this, ".garrison", name, count, true);
}

std::int32_t logic_unit_c::shop_unit_count() const {
    bool present = false;
    return static_cast<std::int32_t>(unit_garrison_local::read_list(vars_, ".shopunits", &present).size() / 2);
}

bool logic_unit_c::shop_unit_pair(std::int32_t index, storage_name_t* name, std::int32_t* count) const {
    return unit_garrison_local::pair_in_list(vars_, ".shopunits", index, name, count);
}

bool logic_unit_c::has_units(bool army) {
    if (army) {
        army_c record;
        record.attach(this);
        return record.count_filled_slots(army_c::kSlots) > 0;
    }
    bool present = false;
    const std::vector<std::string> elements = unit_garrison_local::read_list(vars_, ".shopunits", &present);
    // A pair counts only with a name and a number above 0, so "a/0" or an empty name before a
    // count gives no units. The first valid pair decides.
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
        std::uint32_t count = 0;
        if (!elements[i].empty() && servlib::str_to_uint(elements[i + 1].c_str(), count) && count > 0) return true;
    }
    return false;
}

bool logic_unit_c::take_units(logic_unit_c* destination, bool army) {
    if (destination == nullptr || destination == this) return false;
    std::string text;
    // Declared outside the branch because the same attached army is cleared after the move.
    army_c source;
    if (army) {
        source.attach(this);
        text = source.stack_string();
        // The army writes its stacks with "|", so they are changed to the "/" form of the shop
        // list before both go through the same transfer.
        std::replace(text.begin(), text.end(), '|', '/');
    } else {
        text = vars_.find(".shopunits") != nullptr ? vars_.find(".shopunits")->get_str_value().c_str() : "";
    }
    std::int32_t moved = 0;
    if (!text.empty()) {
        army_c target;
        target.attach(destination);
        moved = army_take_stacks(target, text, kTakenSlots);
    }
    if (moved > 0) {
        // The units left this unit for the destination.
        if (army) {
            // Army slots are numbered from 1, so the last one is kSlots itself.
            for (int i = 1; i <= army_c::kSlots; ++i) source.clear_slot(i, true);
        } else {
            // The list is emptied but the variable stays, holding empty text.
            unit_garrison_local::write_list(this, ".shopunits", {});
        }
        vars_.remove("usentm");
        // A result of 4 gives "taken_units", 5 or more gives "taken_reserv". "usentm" is removed
        // on success and set to "1" when nothing moved.
        unit_garrison_local::set_text_var(this, "template", moved < 5 ? "taken_units" : "taken_reserv");
    } else {
        unit_garrison_local::set_text_var(this, "usentm", "1");
    }
    const bool ui = logic_ui_exists();
    if (ui && destination == logic_hero_lu())
        if (game_ui_port_c* port = logic_game_ui()) port->request_army_refresh();
    // True needs both moved units and a UI; without a UI the move still takes place but the result
    // is false.
    return ui && moved > 0;
}

// The change is added to the stored count: -3 on 5 leaves 2, and -5 removes the pair. An unlisted
// name is added only by a positive change.
void logic_unit_c::shop_units_change(const char* name, std::int32_t change) {
    if (name == nullptr) return;
    unit_garrison_local::change_list(this, ".shopunits", name, change, false);
}
