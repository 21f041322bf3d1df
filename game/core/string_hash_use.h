// Two uses of the fixed string hashes (StringHash_T) the core's tables share.
#pragma once

#include <cstdint>
#include <utility>

// The value stored under the key; a null value when the key is absent or
// was removed.
template <class Table>
[[gnu::always_inline]] inline auto stored_value(const Table& table, const char* key) {
    const auto* slot = table.find(key);
    using value_t = decltype(slot->value);
    return slot != nullptr && slot->key != nullptr && !slot->removed ? slot->value : value_t{};
}

// Removes every stored value (owned values are destroyed).
template <class Table>
void remove_all(Table& table) {
    table.for_each_filled([&table](std::uint32_t i) {
        const auto& slot = std::as_const(table).slot(i);
        if (slot.key != nullptr && !slot.removed && slot.value != nullptr) table.remove(slot.key);
    });
}
