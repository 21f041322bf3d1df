// The town's shop and garrison texts are save and mod content: arbitrary
// "/"-separated ".shopunits" and ".garrison" texts (split at the first
// newline) read through the unit's pair readers, changed and read again;
// the column digit of every control name the text holds; and the unit
// purchase limits from numbers taken from the input. Every read stays
// within the pairs counted, counts written are what is read back, and the
// limits never exceed the stock nor go below 0.
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/ui/forms/form_building.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::int64_t take(const std::uint8_t*& data, std::size_t& size, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) value = value << 8 | *data;
    return static_cast<std::int64_t>(value);
}

void check_pairs(logic_unit_c& unit) {
    const std::int32_t shops = unit.shop_unit_count();
    const std::int32_t garrisons = unit.garrison_pair_count();
    if (shops < 0 || garrisons < 0) std::abort();
    for (std::int32_t i = -1; i <= shops; ++i) {
        servlib::storage_name_t name;
        std::int32_t count = 0;
        if (unit.shop_unit_pair(i, &name, &count) != (i >= 0 && i < shops)) std::abort();
    }
    for (std::int32_t i = -1; i <= garrisons; ++i) {
        servlib::storage_name_t name;
        std::int32_t count = 0;
        const bool there = unit.garrison_pair(i, &name, &count);
        if (there != (i >= 0 && i < garrisons)) std::abort();
        if (!there || name.length() == 0) continue;
        std::int32_t again = 0;
        if (!unit.garrison_count_of(name.c_str(), &again)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int64_t money = take(data, size, 5);
    const std::int32_t price = static_cast<std::int32_t>(take(data, size, 2)) - 100;
    const std::int32_t stock = static_cast<std::int32_t>(take(data, size, 4));
    const std::int32_t lead_cost = static_cast<std::int32_t>(take(data, size, 2)) - 100;
    const std::int32_t have = static_cast<std::int32_t>(take(data, size, 2));
    const std::int64_t leadership = take(data, size, 5) - 1000;
    const bool flags = size > 0 && (*data & 1) != 0;
    const unit_purchase_limits_s limits =
        town_unit_limits(money, price, flags, stock, leadership, lead_cost, have, size > 0 && (*data & 2) != 0);
    if (limits.max_count < 0 || limits.max_count > std::max(stock, 0) || limits.lead_room < 0) std::abort();
    if (limits.no_free_slot && limits.max_count != 0) std::abort();

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string shop = text.substr(0, newline);
    const std::string garrison = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    if (shop.find('\0') != std::string::npos || garrison.find('\0') != std::string::npos) return 0;

    lu_storage_c registry;
    logic_unit_c* unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("town")));
    unit->shop_units_change("seed", 1);
    unit->set_garrison_count("seed", 1);
    unit->vars().find(".shopunits")->set_str(unit, servlib::storage_name_t(shop.c_str()));
    unit->vars().find(".garrison")->set_str(unit, servlib::storage_name_t(garrison.c_str()));
    check_pairs(*unit);

    // Each named pair changed: what is written is read back.
    servlib::storage_name_t name;
    std::int32_t count = 0;
    if (unit->garrison_pair(0, &name, &count) && name.length() > 0 && std::strchr(name.c_str(), '/') == nullptr) {
        const std::string type = name.c_str();
        unit->set_garrison_count(type.c_str(), 7);
        std::int32_t again = 0;
        if (!unit->garrison_count_of(type.c_str(), &again) || again != 7) std::abort();
    }
    if (unit->shop_unit_pair(0, &name, &count) && name.length() > 0) unit->shop_units_change(name.c_str(), -1);
    check_pairs(*unit);

    // Column digits of the control names in the text.
    std::size_t start = 0;
    while (start <= shop.size()) {
        const std::size_t slash = shop.find('/', start);
        const std::string piece = shop.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::int32_t d = town_column_digit(piece.c_str());
        if (d < -1 || d > 9 || (d >= 0 && piece.back() != '0' + d)) std::abort();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return 0;
}
