// The registry's quest-change subscriptions: which units wait for which quest
// node to switch on or off, the marks a switch leaves, and the QCHANGE
// messages posted for them once per frame.
#include "game/logic/lu_storage.h"

#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/quest_pool_port.h"

#include "game/core/achtung.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

bool lu_subs_same_node(const servlib::storage_name_t& node, const char* name) {
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    // The lengths are compared first, so the bytes are read only when both texts are equally long.
    return node.length() == length && std::memcmp(node.c_str(), name, length) == 0;
}

using lu_entry_list_t = std::vector<std::unique_ptr<lu_storage_c::subscription_entry_s>>;

// Removes the unit's entries: the last entry takes the gap and is looked at
// in turn.
void lu_subs_drop_from(lu_entry_list_t& list, const logic_unit_c* unit) {
    for (std::size_t i = 0; i < list.size();) {
        // A hook whose unit has died does not match a living unit, so entries of dead units stay
        // in the list.
        if (list[i]->unit.get<logic_unit_c>() == unit) {
            // Order is not kept. When the match is itself the last entry, the move onto itself
            // changes nothing and pop_back destroys it.
            list[i] = std::move(list.back());
            list.pop_back();
            continue;
        }
        ++i;
    }
}

void lu_subs_save_list(const lu_entry_list_t& list, const char* prefix, storage_folder_c& child) {
    for (const auto& entry : list) {
        const logic_unit_c* unit = entry->unit.get<logic_unit_c>();
        if (unit == nullptr) continue;
        // The direction digit comes before the name: guard@7 waiting for "on" is stored under
        // "0guard@7", with the value 1 if it is marked and 0 if not.
        const std::string key = std::string(prefix) + unit->name().c_str();
        child.add(new servlib::storage_uint_c(key.c_str(), entry->changed != 0 ? 1u : 0u));
    }
}

bool lu_subs_has_live(const lu_entry_list_t& list) {
    for (const auto& entry : list)
        if (entry->unit.get<logic_unit_c>() != nullptr) return true;
    return false;
}

}  // namespace

// Each pair of quest and node gets one subscription with two lists, made on first use. The new
// entry starts unmarked, so a switch that happened earlier is not reported to it.
void lu_storage_c::subscribe_quest_change(logic_unit_c* unit, std::uint32_t quest, const char* node, bool on) {
    if (unit == nullptr) return;
    subscription_s* found = nullptr;
    for (const auto& subscription : subscriptions_) {
        if (subscription->quest == quest && lu_subs_same_node(subscription->node, node)) {
            found = subscription.get();
            break;
        }
    }
    if (found == nullptr) {
        auto made = std::make_unique<subscription_s>();
        made->quest = quest;
        made->node = servlib::storage_name_t(node != nullptr ? node : "");
        found = made.get();
        subscriptions_.push_back(std::move(made));
    }
    lu_entry_list_t& list = on ? found->on : found->off;
    // The report does not stop the addition. A unit with two entries in one list gets two QCHANGE
    // messages for one switch.
    for (const auto& entry : list)
        if (entry->unit.get<logic_unit_c>() == unit) DAchtung("Dup condition found (trap spec: quest changed)");
    auto entry = std::make_unique<subscription_entry_s>();
    entry->unit.set_target(unit);
    list.push_back(std::move(entry));
}

// A mark is a flag, not a count: two switches the same way before the next posting give one
// message per entry.
void lu_storage_c::mark_quest_changed(std::uint32_t quest, const char* node, bool on) {
    // Raised even if no subscription matches; the next posting then walks the table, sends nothing
    // new and lowers it.
    subscriptions_changed_ = true;
    const std::size_t length = node != nullptr ? std::strlen(node) : 0;
    for (const auto& subscription : subscriptions_) {
        if (subscription->quest != quest || subscription->node.length() != length ||
            std::memcmp(subscription->node.c_str(), node, length) != 0)
            continue;
        for (const auto& entry : on ? subscription->on : subscription->off) entry->changed = 1;
    }
}

void lu_storage_c::post_quest_changes() {
    // Spares the walk through the table in frames where nothing has been marked.
    if (!subscriptions_changed_) return;
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    quest_pool_if_c* pool = server->quests();
    for (const auto& subscription : subscriptions_) {
        // A quest gone from the pool (or without a unit) posts without a source.
        logic_unit_c* source = pool != nullptr ? pool->quest_unit(subscription->quest) : nullptr;
        // "On" entries go first. If a node switched off and then on before this call, the unit
        // still receives the "on" message before the "off" one.
        for (int direction = 0; direction < 2; ++direction) {
            const bool on = direction == 0;
            for (const auto& entry : on ? subscription->on : subscription->off) {
                if (entry->changed == 0) continue;
                logic_unit_c* unit = entry->unit.get<logic_unit_c>();
                // The mark is kept for a unit that is not active, so the switch is delayed and not
                // lost.
                if (unit == nullptr || !unit->is_active()) continue;
                auto* message = new msg_inpool_c(MSG_QCHANGE, MSG_TO_TARGET);
                message->set_target(unit);
                message->set_source(source);
                // Bit 31 carries the direction: quest 5 gives 0x80000005 for on and 5 for off.
                // Quest ids therefore have to stay below 0x80000000.
                message->parameter = subscription->quest | (on ? 0x80000000u : 0u);
                message->text = subscription->node;
                server->post_message(message);
                // Cleared once the message is queued, so one mark gives one message.
                entry->changed = 0;
            }
        }
    }
    // Lowered even when inactive units remain marked. Their messages wait until another switch or
    // mark_changed raises it again.
    subscriptions_changed_ = false;
}

void lu_storage_c::rebuild_subscriptions() {
    subscriptions_changed_ = false;
    // The table must be empty before the units subscribe again, or each repeated condition would
    // be reported and entered twice. Marks not yet posted are lost with it.
    subscriptions_.clear();
    for (const auto& unit : units_) unit->poll_qchange_traps();
}

void lu_storage_c::drop_unit_subscriptions(const logic_unit_c* unit) {
    for (std::size_t i = 0; i < subscriptions_.size();) {
        subscription_s& subscription = *subscriptions_[i];
        lu_subs_drop_from(subscription.on, unit);
        lu_subs_drop_from(subscription.off, unit);
        // Entries of dead units still count here, so a subscription holding only those stays in
        // the table, though save_subscriptions leaves it out.
        if (subscription.on.empty() && subscription.off.empty()) {
            subscriptions_[i] = std::move(subscriptions_.back());
            subscriptions_.pop_back();
            continue;
        }
        ++i;
    }
}

void lu_storage_c::load_subscriptions(const storage_folder_c& folder) {
    subscriptions_.clear();
    // Marks read below are restored, but they are not posted until a switch or mark_changed raises
    // this flag.
    subscriptions_changed_ = false;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* item = folder.get(i);
        // Children that are not folders are skipped here, whereas among the unit bodies they are
        // fatal.
        if (item->kind() != servlib::storage_kind_folder) continue;
        const auto& child = static_cast<const storage_folder_c&>(*item);
        auto subscription = std::make_unique<subscription_s>();
        subscription->quest = child.get_uint("u", 0);
        subscription->node = child.get_str("n");
        std::vector<std::string> met;
        for (std::uint32_t k = 0; k < child.count(); ++k) {
            const storage_item_base_c* value = child.get(k);
            const std::string key = value->name().c_str();
            bool seen = false;
            for (const std::string& name : met) seen = seen || name == key;
            // Of several values with one key the first counts, so a unit entered twice in a list
            // comes back with a single entry.
            if (seen) continue;
            met.push_back(key);
            // Also passes over "n" and "u", which lie in the same folder and were read above.
            if (key.empty() || (key[0] != '0' && key[0] != '1')) continue;
            // Skips the direction digit: "1guard@7" looks up guard@7 and goes to the off list. A
            // name that is absent or a template loses its entry, so units must be loaded first.
            logic_unit_c* unit = find_by_id(key.c_str() + 1, true);
            if (unit == nullptr) continue;
            auto entry = std::make_unique<subscription_entry_s>();
            entry->unit.set_target(unit);
            entry->changed = value->get_uint() != 0 ? 1 : 0;
            (key[0] == '0' ? subscription->on : subscription->off).push_back(std::move(entry));
        }
        // Added even when none of its units were found, leaving a subscription with two empty
        // lists.
        subscriptions_.push_back(std::move(subscription));
    }
}

void lu_storage_c::save_subscriptions(storage_folder_c& folder) const {
    for (const auto& subscription : subscriptions_) {
        // One living unit in either list is enough to keep the subscription; dead entries beside
        // it are left out by lu_subs_save_list.
        if (!lu_subs_has_live(subscription->on) && !lu_subs_has_live(subscription->off)) continue;
        auto* child = new storage_folder_c();
        child->add(new servlib::storage_str_c("n", subscription->node));
        child->add(new servlib::storage_uint_c("u", subscription->quest));
        lu_subs_save_list(subscription->on, "0", *child);
        lu_subs_save_list(subscription->off, "1", *child);
        folder.add(child);
    }
}
