// Two uses of the fixed string hashes (StringHash_T) the core's tables share.
#pragma once

#include <cstdint>

// The value stored under the key; a null value when the key is absent or
// was removed.
template <class Table>
auto stored_value(const Table& table, const char* key) {
    const auto* slot = table.find(key);
    using value_t = decltype(slot->value);
    return slot != nullptr && slot->key != nullptr && !slot->removed ? slot->value : value_t{};
}

// Removes every stored value (owned values are destroyed).
template <class Table>
void remove_all(Table& table) {
    for (std::uint32_t i = 0; i < Table::slot_count; ++i) {
        const auto& slot = table.slot(i);
        if (slot.key != nullptr && !slot.removed && slot.value != nullptr) table.remove(slot.key);
    }
}
