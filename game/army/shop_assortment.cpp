// Shop assortments: the named shops of a castle or character kept in its
// world record, how a shop's stock goes into a logic unit, and the record's
// saved form of them.
#include "game/army/box_text.h"
#include "game/army/embryo_castle.h"
#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"

#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"


#include <charconv>
#include <cstring>
#include <string>

using servlib::storage_folder_c;

namespace {

// Bits of a refresh mask. The first one stands beside each of the other three where
// embcomon_assortment_apply picks what to remove, so 1 clears units, items and spells together,
// while 2 + 8 = 10 clears items and units and keeps the spells.
constexpr std::uint32_t kRefreshAll = 1;
constexpr std::uint32_t kRefreshItems = 2;
constexpr std::uint32_t kRefreshSpells = 4;
constexpr std::uint32_t kRefreshUnits = 8;

// A count text's decimal value; 0 for text that is no decimal number.
std::int32_t shop_count(const std::string& text) {
    // from_chars must stop exactly at the end of the text for the value to count: "12" gives 12
    // and "-3" gives -3, while "12x", " 12", an empty text and a number too large for 32 bits give
    // 0.
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? value : 0;
}

// The logic unit of an atom's client, or null.
logic_unit_c* shop_atom_unit(atom_c* atom) {
    if (atom == nullptr || atom->client() == nullptr) return nullptr;
    client_c* client = atom->client()->as_client();
    return client != nullptr ? client->unit : nullptr;
}

// Lowest byte first whatever the machine's own byte order, so 0x01020304 is stored as 04 03 02 01.
// shop_get_word is the exact inverse, and the two must change together.
void shop_put_word(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to an unsigned word before the shift; as a plain int, a byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t shop_get_word(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

// Works in three steps: clear what the mask names, move the records' items over through a
// temporary unit, then add the unit counts. The records list is changed, because exhausted records
// are dropped and a later call starts from what is left. The units list is only read, so its
// counts are applied again on each call.
void embcomon_assortment_apply(const embryo_shop_def_s* shop, std::vector<std::unique_ptr<pregen_c>>& records,
                               const std::vector<std::string>& units, logic_unit_c& unit, std::uint32_t difficulty,
                               std::uint32_t refresh) {
    (void)shop;
    (void)difficulty;
    // Without one of the four bits the old stock stays and the new stock comes on top of it. The
    // clearing stands before the return for empty lists, so a refresh to an empty assortment still
    // removes the old goods.
    if ((refresh & (kRefreshAll | kRefreshItems | kRefreshSpells | kRefreshUnits)) != 0) {
        if (storage_folder_c* temp = unit.lock_temp_folder()) {
            temp->remove_all("embdiff");
            temp->remove_all("embox");
        }
        // Runs even when the lock gave no folder, so that lock and unlock stay paired.
        unit.unlock_temp_folder();
        if ((refresh & (kRefreshAll | kRefreshUnits)) != 0) unit.vars().remove(".shopunits");
        if ((refresh & (kRefreshAll | kRefreshItems)) != 0) unit.vars().remove(".items");
        if ((refresh & (kRefreshAll | kRefreshSpells)) != 0) unit.vars().remove(".spells");
    }
    if (records.empty() && units.empty()) return;

    // One registry for the application's temporary units: each record gets a
    // fresh one, deleted after its handover.
    lu_storage_c scratch_registry;
    // The index moves on only when the record at it is kept; after a removal the same position
    // holds another record that still has to be handled.
    std::size_t i = 0;
    while (i < records.size()) {
        // A record of another kind has no write_taken to call, so it stays in the list untouched.
        auto* common = dynamic_cast<embpg_bcommon_pregen_s*>(records[i].get());
        if (common == nullptr) {
            ++i;
            continue;
        }
        // The registry owns the unit and this is only a borrowed pointer, dead after remove_unit
        // below. The items must have been passed on by then.
        logic_unit_c* scratch =
            scratch_registry.insert_unit(std::make_unique<logic_unit_c>(&scratch_registry, servlib::storage_name_t("shoptemp")));
        common->write_taken(scratch);
        scratch->give_items_to(&unit, true);
        scratch_registry.remove_unit(scratch);
        if (!common->is_exhausted()) {
            ++i;
            continue;
        }
        // Sold out for good: the last record takes its place and is looked
        // at next.
        if (i + 1 != records.size()) records[i] = std::move(records.back());
        // With records A, B, C and A exhausted, the list becomes C, B and index 0 is handled
        // again. The order of the records is therefore not kept.
        records.pop_back();
    }
    // The list is flat: name, count text, name, count text. The bound k + 1 leaves out a last name
    // that has no count, and a count that is no number is passed on as 0.
    for (std::size_t k = 0; k + 1 < units.size(); k += 2) unit.shop_units_change(units[k].c_str(), shop_count(units[k + 1]));

    // The panels need a refresh only while the building screen is open for this very unit; without
    // a UI, or with another unit on the screen, the work ends here.
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return;
    game_ui_port_c& ui = *g_core->ui;
    if (!ui.building_screen_open() || ui.building_screen_unit() != &unit) return;
    ic_rucksack_c::reload_owner(&unit);
    ui.refresh_troop_panel();
    ui.refresh_item_panel();
    ui.refresh_magic_panel();
}

// Moves the generated stock out of the pregen record into one named assortment per shop. A pregen
// of another kind than the castle and character one is a fatal error, not a skipped case.
void embcomon_c::init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) {
    auto* record = dynamic_cast<embpg_castle_npc_common_s*>(pregen);
    if (record == nullptr) FatalError("NULL pointer conversion: %s:%i", "shop_assortment", __LINE__);
    // Shop definitions and generated lists are matched by position alone, so with differing counts
    // a shop could get another one's stock. Nothing is moved in that case.
    if (record->assortments.size() != shops.size()) {
        DAchtung("Init assortment failed: %s", embryo_current_name());
        return;
    }
    for (std::size_t i = 0; i < shops.size(); ++i) {
        // A shop without a name gets no assortment and its lists stay in the pregen record. The
        // stored index is the position among the shop definitions: with the second of three shops
        // unnamed, the third gets index 2 although it is stored second.
        if (shops[i]->name.empty()) continue;
        auto assortment = std::make_unique<embryo_assortment_s>();
        assortment->name = shops[i]->name;
        assortment->index = static_cast<std::int32_t>(i);
        // One owner each: the record's lists are left empty.
        assortment->records = std::move(record->assortments[i].records);
        assortment->units = std::move(record->assortments[i].units);
        // Move assignment alone only promises a valid list, not an empty one, so the clearing
        // makes it certain.
        record->assortments[i].records.clear();
        record->assortments[i].units.clear();
        shop.assortments.push_back(std::move(assortment));
    }
}

// Applies the first assortment whose name equals the pending one. An unknown name, or an atom
// without a logic unit, changes nothing. The pending name and the mask are not reset, so a further
// call applies the same request again.
void embcomon_c::update_assortment(embryo_shop_block_s& shop, atom_c* atom_object) {
    if (shop.pending.empty()) return;
    for (const auto& assortment : shop.assortments) {
        if (assortment->name != shop.pending) continue;
        logic_unit_c* unit = shop_atom_unit(atom_object);
        if (unit != nullptr)
            embcomon_assortment_apply(shop_at(assortment->index), assortment->records, assortment->units, *unit,
                                      shop.second, shop.refresh);
        return;
    }
}

// ---- the world record's shop block -----------------------------------------------------------

void shop_block_load(embryo_shop_block_s& shop, const storage_folder_c& folder,
                     const embryo_generation_context_s& context) {
    // The selector and the second word are not reset here, so they keep their earlier values when
    // the folder holds no fitting file.
    shop.assortments.clear();
    shop.pending.clear();
    shop.refresh = 0;
    // Children are told apart by kind, not by position: a file carries the two words and a folder
    // is one assortment, named after its shop.
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        if (child == nullptr) continue;
        if (child->kind() == servlib::storage_kind_file) {
            // Only a file of exactly the two words is read.
            std::uint32_t size = 0;
            const void* data = static_cast<const servlib::storage_file_c*>(child)->get_data(size);
            if (data == nullptr || size != 8) continue;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            shop.selector = static_cast<std::int32_t>(shop_get_word(bytes));
            shop.second = shop_get_word(bytes + 4);
            continue;
        }
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto& entry = static_cast<const storage_folder_c&>(*child);
        auto assortment = std::make_unique<embryo_assortment_s>();
        assortment->name = entry.name().c_str();
        const servlib::storage_item_base_c* index = entry.find_item("index");
        // A missing index, or a folder of that name, counts as 0, the first shop definition.
        assortment->index = index != nullptr && index->kind() != servlib::storage_kind_folder ? index->get_int(0) : 0;
        if (const storage_folder_c* items = boxtext::stored_folder(entry, "itms")) {
            for (std::uint32_t k = 0; k < items->count(); ++k) {
                const servlib::storage_item_base_c* saved = items->get(k);
                if (saved == nullptr || saved->kind() != servlib::storage_kind_folder) continue;
                // A record that cannot be restored is left out and the others are still loaded.
                if (auto record = pregen_c::create_from_storage(static_cast<const storage_folder_c&>(*saved), context))
                    assortment->records.push_back(std::move(record));
            }
        }
        assortment->units = boxtext::split(boxtext::stored_str(entry, "units"), '/');
        shop.assortments.push_back(std::move(assortment));
    }
}

// Writes the layout shop_block_load reads, adding to the folder without clearing it. The pending
// name and the refresh mask are not saved; loading resets both.
void shop_block_save(const embryo_shop_block_s& shop, storage_folder_c& folder) {
    for (const auto& assortment : shop.assortments) {
        auto* entry = new storage_folder_c(assortment->name.c_str());
        folder.add(entry);
        auto* items = new storage_folder_c("itms");
        entry->add(items);
        for (const auto& record : assortment->records) {
            auto* saved = new storage_folder_c("");
            items->add(saved);
            record->save(*saved);
        }
        boxtext::add_str(*entry, "units", boxtext::join(assortment->units, '/'));
        entry->add(new servlib::storage_int_c("index", assortment->index));
    }
    std::uint8_t words[8] = {};
    // The signed selector is stored by its bits and cast back on loading, so -1 becomes four bytes
    // of 0xFF and returns as -1.
    shop_put_word(words, static_cast<std::uint32_t>(shop.selector));
    shop_put_word(words + 4, shop.second);
    folder.add(new servlib::storage_file_c("", words, sizeof words));
}

// ---- the world's requests ---------------------------------------------------------------------

void army_embryo_world_c::update_assortment(embryo_world_record_s& base, logic_unit_c* unit) {
    auto* record = dynamic_cast<army_embryo_record_s*>(&base);
    if (record == nullptr || !record->embryo || unit == nullptr) return;
    client_c* client = unit->client();
    // The embryo's method takes an atom, so the way goes from the unit over its client to the
    // atom; shop_atom_unit later walks it back to the unit.
    atom_c* atom_object = client != nullptr ? client->atom : nullptr;
    if (atom_object == nullptr) return;
    // The request travels inside the shop block: the name and the mask must be set before the
    // call, as the embryo's update_assortment reads them from there.
    record->shop.pending = record->shop_name.c_str();
    record->shop.refresh = record->refresh_flags;
    record->embryo->update_assortment(record->shop, atom_object);
}
