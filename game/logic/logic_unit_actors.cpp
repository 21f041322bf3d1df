// The ".actors" variable of a logic unit.
#include "game/core/achtung.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/servlib/storage/storage.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kActorEnabled = 0x80000000u;
constexpr std::uint32_t kActorIdMask = 0x7FFFFFFFu;

std::vector<std::uint32_t> unit_actor_words(const logic_var_c* variable) {
    return variable != nullptr ? actor_words_read(variable->value()) : std::vector<std::uint32_t>();
}

}  // namespace

std::int32_t logic_unit_c::add_actor(std::uint32_t id, bool enabled) {
    logic_var_c* variable = vars_.find(".actors");
    if (variable == nullptr || variable->value() == nullptr ||
        variable->value()->kind() != servlib::storage_kind_file) {
        if (variable == nullptr) {
            vars_.add(std::make_unique<logic_var_c>(servlib::storage_name_t(".actors"), 0u));
            variable = vars_.find(".actors");
        }
        std::unique_ptr<servlib::storage_item_base_c> empty = std::make_unique<servlib::storage_file_c>("");
        variable->set_item(this, empty);
    }
    std::vector<std::uint32_t> words = unit_actor_words(variable);
    const std::uint32_t word = (id & kActorIdMask) | (enabled ? kActorEnabled : 0u);
    std::size_t index = 0;
    while (index < words.size() && (words[index] & kActorIdMask) != (id & kActorIdMask)) ++index;
    if (index == words.size())
        words.push_back(word);
    else
        words[index] = word;
    variable->lock();
    const std::vector<unsigned char> bytes = actor_words_bytes(words);
    static_cast<servlib::storage_file_c*>(variable->value())
        ->set_data(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    variable->unlock(this);
    return static_cast<std::int32_t>(index);
}

std::uint32_t logic_unit_c::actor_at(std::uint32_t index, bool* enabled) const {
    const std::vector<std::uint32_t> words = unit_actor_words(vars_.find(".actors"));
    const std::uint32_t word = index < words.size() ? words[index] : 0u;
    if (enabled != nullptr) *enabled = (word & kActorEnabled) != 0;
    return word & kActorIdMask;
}

std::int32_t logic_unit_c::actor_index(std::uint32_t id) const {
    const std::vector<std::uint32_t> words = unit_actor_words(vars_.find(".actors"));
    for (std::size_t i = 0; i < words.size(); ++i)
        if ((words[i] & kActorIdMask) == (id & kActorIdMask)) return static_cast<std::int32_t>(i);
    return -1;
}

std::uint32_t logic_unit_c::actor_count() const {
    return static_cast<std::uint32_t>(unit_actor_words(vars_.find(".actors")).size());
}

std::uint32_t logic_unit_c::get_actor(std::uint32_t n) const {
    const logic_var_c* variable = vars_.find(".actors");
    if (variable != nullptr && (variable->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    std::uint32_t seen = 0;
    for (const std::uint32_t word : unit_actor_words(variable)) {
        if ((word & kActorEnabled) == 0) continue;
        if (++seen == n) return word & kActorIdMask;
    }
    return 0;
}

std::uint32_t logic_unit_c::get_ehero() const {
    const logic_var_c* variable = vars_.find(".ehero");
    return variable != nullptr && variable->value() != nullptr ? variable->value()->get_uint() : 0;
}
