/*
 * Carries the definitions behind castles and NPCs from text or storage to a live map object.
 * Reading fills the common fields (atom, flags, arena, army, rulers, shops), and the save
 * functions write the same layout back. Pregeneration rolls the army and each shop's boxes into a
 * record, and spawning takes that record, creates the atom and its logic unit, and pours the
 * rolled content into the unit. Shops and rolled assortments are matched by index, so the shop
 * list must not change between the two stages. A hook called late in the spawn lets the castle add
 * its backdrop to the shared work.
 */
#include "game/army/embryo_castle.h"

#include "game/army/box_text.h"
#include "game/army/embryo_army.h"
#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>
#include <string>

using servlib::block_par_c;
using servlib::storage_folder_c;

namespace {

// The two unit bits are rebuilt from the embryo's flags at spawn. The record bit belongs to a
// different flag word, the world record's, and follows the same aggressive setting as unit bit 32.
constexpr std::uint32_t kCastleUnitFlag32 = 32;
constexpr std::uint32_t kCastleUnitFlag128 = 128;
constexpr std::uint32_t kCastleRecordAggressive = 0x80;
constexpr std::size_t kCastleErrorLength = 63;

// A null name or one that is not a number gives 0, so a caller cannot tell such a name from a
// written "0".
std::uint32_t castle_name_uint(const char16_t* name) {
    std::uint32_t value = 0;
    return name != nullptr && servlib::wstr_to_uint(name, value) ? value : 0;
}

// A missing item gives 0, and so does a subfolder stored under the key, because only plain values
// are asked for a number.
std::uint32_t castle_stored_uint(const storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() != servlib::storage_kind_folder ? item->get_uint() : 0;
}

// Decimal digits are plain ASCII, so copying them char by char into 16-bit characters is a
// complete conversion.
std::u16string castle_decimal(std::uint32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Box embryos made directly (chance 100 before their definition is read),
// whatever their own definition says about a class.
void castle_boxes_from_text(std::vector<std::unique_ptr<embryo_box_c>>& boxes, const block_par_c* block) {
    // Cleared before the null check, so a missing block leaves an empty list and not the boxes of
    // an earlier read.
    boxes.clear();
    if (block == nullptr) return;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        const block_par_c* sub = e->block();
        if (sub == nullptr) continue;
        // The block's name is the box's uid, and it serves as both ids: a block named "12" gives
        // uid 12 and wuid 12. castle_boxes_to_text writes the uid back as the name.
        const std::uint32_t uid = castle_name_uint(e->name().c_str());
        auto box = std::make_unique<embryo_box_c>(uid, uid);
        box->chance = 100;
        box->init_text(*sub);
        boxes.push_back(std::move(box));
    }
}

void castle_boxes_from_storage(std::vector<std::unique_ptr<embryo_box_c>>& boxes, const storage_folder_c* folder) {
    boxes.clear();
    if (folder == nullptr) return;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const servlib::storage_item_base_c* child = folder->get(i);
        // The kind test must come before the cast below, since static_cast would accept a plain
        // value without checking it.
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        auto box = std::make_unique<embryo_box_c>();
        box->chance = 100;
        box->init(static_cast<const storage_folder_c&>(*child));
        boxes.push_back(std::move(box));
    }
}

// The block may be one entry of "asso" or the whole embryo block, as both can hold the three lists
// directly. A missing "itms" or "spls" gives an empty box list.
std::unique_ptr<embryo_shop_def_s> castle_shop_from_text(const block_par_c& block, std::string name) {
    auto shop = std::make_unique<embryo_shop_def_s>();
    shop->name = std::move(name);
    castle_boxes_from_text(shop->item_boxes, block.get_block(u"itms"));
    castle_boxes_from_text(shop->spell_boxes, block.get_block(u"spls"));
    unit_offer_read_text(shop->unit_specs, block.get_block(u"ushop"));
    return shop;
}

// Storage counterpart of castle_shop_from_text, with the same three keys and the same two uses: an
// entry of "asso" or the embryo's own folder.
std::unique_ptr<embryo_shop_def_s> castle_shop_from_storage(const storage_folder_c& folder, std::string name) {
    auto shop = std::make_unique<embryo_shop_def_s>();
    shop->name = std::move(name);
    castle_boxes_from_storage(shop->item_boxes, boxtext::stored_folder(folder, "itms"));
    castle_boxes_from_storage(shop->spell_boxes, boxtext::stored_folder(folder, "spls"));
    unit_offer_read_storage(shop->unit_specs, boxtext::stored_folder(folder, "ushop"));
    return shop;
}

void castle_boxes_to_text(const std::vector<std::unique_ptr<embryo_box_c>>& boxes, block_par_c& block) {
    for (const auto& box : boxes)
        if (block_par_c* sub = block.add_block(castle_decimal(box->uid).c_str())) box->write_text(*sub);
}

void castle_boxes_to_storage(const std::vector<std::unique_ptr<embryo_box_c>>& boxes, storage_folder_c& folder) {
    for (const auto& box : boxes) {
        // The child is handed to the parent by raw pointer and is not deleted here. It is attached
        // first and filled afterwards.
        auto* child = new storage_folder_c(std::to_string(box->uid).c_str());
        folder.add(child);
        box->write_storage(*child);
    }
}

// The reference points at a child now held by the parent, so it is good only while the parent
// keeps that child. The key may be empty, as it is for the entries of "rulers".
storage_folder_c& castle_add_folder(storage_folder_c& folder, const char* key) {
    auto* child = new storage_folder_c(key);
    folder.add(child);
    return *child;
}

// A spawn point's variable as wide text; false when it is missing.
bool castle_point_text(const embryo_instance_s& point, const char* key, std::u16string& out) {
    // On false the output keeps its old value. The search for map texts in spawn_common relies on
    // this to keep a text it already has.
    const logic_var_c* variable = point.variables.find(key);
    if (variable == nullptr || variable->value() == nullptr) return false;
    out = variable->value()->get_wstr().c_str();
    return true;
}

servlib::wstr_c castle_label_tag(const std::u16string& key) {
    const servlib::lang_str_t tag = servlib::make_label_tag(servlib::lang_str_t(key.c_str()));
    return servlib::wstr_c(tag.c_str());
}

}  // namespace

// ---- the common fields ------------------------------------------------------------------------

embcomon_c::embcomon_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}

embcomon_c::~embcomon_c() = default;

// The embryo keeps ownership, and the result is null when the definition has no "army" part.
embryo_c* embcomon_c::get_army_embryo() { return army.get(); }

// The index is signed so that a "not found" value such as -1 can be passed in and gives null. The
// sign is tested first, because -1 cast to unsigned would be a huge number.
const embryo_shop_def_s* embcomon_c::shop_at(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= shops.size()) return nullptr;
    return shops[static_cast<std::size_t>(index)].get();
}

// Army, rulers and shops are each emptied before reading, so calling this again on the same embryo
// replaces the old definition and does not add to it.
void embcomon_c::init_text(const block_par_c& block) {
    embryo_c::init_text(block);
    atom = boxtext::par_str(block, u"atom");
    flags = boxtext::par_uint(block, u"fl", 0);
    arena = boxtext::par_str(block, u"arena");
    army.reset();
    if (const block_par_c* sub = block.get_block(u"army")) {
        army = std::make_unique<embryo_army_c>(0, 0);
        // Set before the definition is read. The value matters because pregenerate rolls the army
        // with kEmbryoApplyChance.
        army->chance = 100;
        army->init_text(*sub);
    }
    rulers.clear();
    if (const block_par_c* list = block.get_block(u"rulers"))
        for (const servlib::block_par_entry_c* e = list->first_entry(); e != nullptr; e = e->next())
            if (const block_par_c* sub = e->block()) rulers.push_back(boxtext::par_uint(*sub, u"uid", 0));
    shops.clear();
    // With "asso", each child block is a shop named after the block, and an "asso" without child
    // blocks gives no shop at all. Without it, the embryo's own block is read as a single shop
    // with an empty name, which is the name spawn_common looks for as the default assortment.
    if (const block_par_c* asso = block.get_block(u"asso")) {
        for (const servlib::block_par_entry_c* e = asso->first_entry(); e != nullptr; e = e->next())
            if (const block_par_c* sub = e->block())
                shops.push_back(castle_shop_from_text(*sub, boxtext::narrow(e->name().c_str())));
    } else {
        shops.push_back(castle_shop_from_text(block, std::string()));
    }
}

// Reads the same fields as init_text from a storage folder and likewise replaces whatever was
// there. Keep the two in step: a field added to one needs its twin in the other and in both save
// functions.
void embcomon_c::init(const storage_folder_c& folder) {
    embryo_c::init(folder);
    atom = boxtext::stored_str(folder, "atom");
    flags = castle_stored_uint(folder, "fl");
    arena = boxtext::stored_str(folder, "arena");
    army.reset();
    if (const storage_folder_c* sub = boxtext::stored_folder(folder, "army")) {
        army = std::make_unique<embryo_army_c>(0, 0);
        army->chance = 100;
        army->init(*sub);
    }
    rulers.clear();
    if (const storage_folder_c* list = boxtext::stored_folder(folder, "rulers")) {
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            const servlib::storage_item_base_c* child = list->get(i);
            if (child != nullptr && child->kind() == servlib::storage_kind_folder)
                rulers.push_back(castle_stored_uint(static_cast<const storage_folder_c&>(*child), "uid"));
        }
    }
    shops.clear();
    // The same choice as in init_text: named shops under "asso", or the whole folder as one
    // unnamed shop.
    if (const storage_folder_c* asso = boxtext::stored_folder(folder, "asso")) {
        for (std::uint32_t i = 0; i < asso->count(); ++i) {
            const servlib::storage_item_base_c* child = asso->get(i);
            if (child != nullptr && child->kind() == servlib::storage_kind_folder)
                shops.push_back(castle_shop_from_storage(static_cast<const storage_folder_c&>(*child),
                                                         child->name().c_str()));
        }
    } else {
        shops.push_back(castle_shop_from_storage(folder, std::string()));
    }
}

// Shops are written in the "asso" form even if they were read from the flat one. The unnamed shop
// becomes an entry with an empty name, so reading it back gives the default shop again.
void embcomon_c::save_text_common(block_par_c& block) const {
    boxtext::set_par(block, u"atom", atom);
    block.set_par(u"fl", castle_decimal(flags).c_str());
    if (!arena.empty()) boxtext::set_par(block, u"arena", arena);
    if (army)
        if (block_par_c* sub = block.add_block(u"army")) army->write_text(*sub);
    // Each ruler gets its own unnamed block holding one "uid", the shape init_text reads. The
    // number is written whole, so the kRulerDisabled bit survives a save.
    if (block_par_c* list = block.add_block(u"rulers"))
        for (const std::uint32_t ruler : rulers)
            if (block_par_c* sub = list->add_block(u"")) sub->add_par(u"uid", castle_decimal(ruler).c_str());
    block_par_c* asso = block.add_block(u"asso");
    if (asso == nullptr) return;
    for (const auto& shop : shops) {
        block_par_c* sub = asso->add_block(boxtext::widen(shop->name).c_str());
        if (sub == nullptr) continue;
        if (block_par_c* items = sub->add_block(u"itms")) castle_boxes_to_text(shop->item_boxes, *items);
        if (block_par_c* spells = sub->add_block(u"spls")) castle_boxes_to_text(shop->spell_boxes, *spells);
        if (block_par_c* offer = sub->add_block(u"ushop")) unit_offer_write_text(shop->unit_specs, *offer);
    }
}

// Writes the layout that init reads. There are no null checks as in the text version, because
// castle_add_folder gives back a reference to the child it has just made.
void embcomon_c::save_common(storage_folder_c& folder) const {
    boxtext::add_str(folder, "atom", atom);
    boxtext::add_uint(folder, "fl", flags);
    if (!arena.empty()) boxtext::add_str(folder, "arena", arena);
    if (army) army->write_storage(castle_add_folder(folder, "army"));
    storage_folder_c& list = castle_add_folder(folder, "rulers");
    for (const std::uint32_t ruler : rulers) boxtext::add_uint(castle_add_folder(list, ""), "uid", ruler);
    storage_folder_c& asso = castle_add_folder(folder, "asso");
    for (const auto& shop : shops) {
        storage_folder_c& entry = castle_add_folder(asso, shop->name.c_str());
        castle_boxes_to_storage(shop->item_boxes, castle_add_folder(entry, "itms"));
        castle_boxes_to_storage(shop->spell_boxes, castle_add_folder(entry, "spls"));
        unit_offer_write_storage(shop->unit_specs, castle_add_folder(entry, "ushop"));
    }
}

// ---- pregeneration ----------------------------------------------------------------------------

namespace {

// The folder "ass" of items already chosen for one object: new at the start
// of its pregeneration, gone again on every way out.
class castle_ass_scope_c {
public:
    // Any "ass" folder left from before is removed first, so the object starts with an empty one.
    // When inactive, the folder is not touched at either end.
    castle_ass_scope_c(storage_folder_c& folder, bool active) : folder_(folder), active_(active) {
        if (!active_) return;
        folder_.remove_all("ass");
        folder_.add(new storage_folder_c("ass"));
    }
    ~castle_ass_scope_c() {
        if (active_) folder_.remove_all("ass");
    }
    castle_ass_scope_c(const castle_ass_scope_c&) = delete;
    castle_ass_scope_c& operator=(const castle_ass_scope_c&) = delete;

private:
    // Held by reference, so the folder must outlive the scope.
    storage_folder_c& folder_;
    bool active_;
};

}  // namespace

std::unique_ptr<pregen_c> embcomon_c::pregenerate(const embryo_generation_context_s& context,
                                                  storage_folder_c& pregen_folder, std::uint32_t request,
                                                  const char* record_name) {
    // The context's random state is preferred, with embryo_rng_state as the fallback. With
    // neither, nothing can be rolled and the result is null.
    std::uint32_t* state = context.state != nullptr ? context.state : embryo_rng_state();
    if (state == nullptr) return nullptr;
    // Chance counts only when the request asks for it. A failed roll returns before the record is
    // made or the pregeneration folder is changed.
    if ((request & kEmbryoApplyChance) != 0 && !embryo_passes_chance(state, chance)) return nullptr;
    embryo_rng_scope_c generation(state);
    auto record = std::make_unique<embpg_castle_npc_common_s>();
    // May come back null, for instance when the army's own chance fails. The spawn therefore tests
    // the record's army before using it.
    if (army) record->army = army->pregenerate(context, pregen_folder, kEmbryoApplyChance, record_name);
    // Opened after the army has rolled and shared by all shops of this object, so what one shop's
    // boxes note there is still present for the next shop. Without shops it is not created.
    castle_ass_scope_c chosen(pregen_folder, !shops.empty());
    for (const auto& shop : shops) {
        embpg_castle_npc_common_s::assortment_s assortment;
        // Spells roll before items. Swapping them would change the order of the records and the
        // order in which random numbers are used. A box that gives null adds no record, so there
        // can be fewer records than boxes.
        for (const auto* boxes : {&shop->spell_boxes, &shop->item_boxes})
            for (const auto& box : *boxes)
                if (auto rolled = box->pregenerate(context, pregen_folder, kEmbryoApplyChance, record_name))
                    assortment.records.push_back(std::move(rolled));
        unit_offer_generate(shop->unit_specs, assortment.units);
        // Pushed even when nothing was rolled, so that assortment i belongs to shop i. Skipping
        // empty ones would give a later shop's goods to the wrong shop.
        record->assortments.push_back(std::move(assortment));
    }
    return record;
}

// ---- spawn -----------------------------------------------------------------------------------

client_c* embcomon_c::spawn_common(embryo_world_record_s& world_record, pregen_c* pregen, game_location_c& location,
                                   embryo_instance_s& point, std::uint32_t kind) {
    // A null pregeneration result, such as one from a failed chance, is fatal here just like a
    // record of another kind, so callers must filter it out first.
    auto* record = dynamic_cast<embpg_castle_npc_common_s*>(pregen);
    if (record == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_castle", __LINE__);
    // May be null for another kind of world record. The uses below allow for that: no aov is
    // passed, no other points are searched, and 0 stands in for the shop value.
    auto* own = dynamic_cast<army_embryo_record_s*>(&world_record);
    const char* kind_name = atom_kind_name(kind) != nullptr ? atom_kind_name(kind) : "";

    storage_folder_c* definition =
        !atom.empty() && g_core != nullptr ? g_core->find_atom_data(atom.c_str()) : nullptr;
    if (definition == nullptr) {
        DAchtung("atom not found: %s (see embryo: %s)", atom.c_str(), world_record.name.c_str());
        return nullptr;
    }
    // A point without a uid receives a new one, which is stored in the point itself. A uid already
    // given is reserved in the location before the atom is created with it.
    if (point.uid == 0)
        point.uid = location.new_uid();
    else
        location.reserve_uid(point.uid);
    atom_c* made = atom_c::create(&location, point.uid, servlib::str_c(atom.c_str()), definition,
                                  own != nullptr ? &own->aov : nullptr, nullptr, nullptr);
    if (made == nullptr) return nullptr;
    const storage_folder_c placement = embryo_spawn_placement(*made, point);
    const std::string template_name = embryo_spawn_template_name(*made);
    // Until add_atom succeeds the atom is held only here, so these failures delete it. After that
    // the location has it, and a failure must go through remove_atom instead.
    if (template_name.empty()) {
        DAchtung("%s embryo spawn failed : Template logic unit not defined in atom: %s", kind_name, atom.c_str());
        delete made;
        return nullptr;
    }
    if (!location.add_atom(made, &placement)) {
        GAchtung("Atom not added to location! <%s>", atom.c_str());
        delete made;
        return nullptr;
    }
    // Without a session the registry is null, which makes the model null and then the unit null.
    // create_dynamic_unit is reached only with a model, so the registry is valid at that call.
    lu_storage_c* registry = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    const logic_unit_c* model = registry != nullptr ? registry->find_by_name(template_name.c_str()) : nullptr;
    logic_unit_c* unit = model != nullptr ? registry->create_dynamic_unit(*model, location.name.c_str(), nullptr) : nullptr;
    if (unit == nullptr) {
        DAchtung("%s embryo spawn failed : Template logic unit not found: %s", kind_name, template_name.c_str());
        location.remove_atom(made, true);
        return nullptr;
    }

    if (const trap_c::list_t* traps = embryo_location_find_traps(world_record, location))
        embryo_spawn_copy_traps(*traps, *unit, registry);
    client_c* client = made->client() != nullptr ? made->client()->as_client() : nullptr;
    if (client != nullptr) unit->attach_client(client);
    unit->vars().merge(unit, point.variables);

    // The map texts: from the chosen point; without a hint there, the other
    // points in order (their variables copied too) until one gives a hint or
    // a message is known. A message already found is not dropped.
    std::u16string hint;
    std::u16string message;
    const bool has_hint = castle_point_text(point, "hint", hint);
    bool has_message = castle_point_text(point, "msg", message);
    // Example: the chosen point has a message but no hint. The first other point is merged and may
    // supply a hint or replace the message, then the loop stops because a message is known. With
    // neither text known, the search goes on point by point.
    if (!has_hint && own != nullptr) {
        for (const auto& other : own->instances) {
            if (other.get() == &point) continue;
            unit->vars().merge(unit, other->variables);
            const bool found_hint = castle_point_text(*other, "hint", hint);
            std::u16string other_message;
            if (castle_point_text(*other, "msg", other_message)) {
                message = other_message;
                has_message = true;
            }
            if (found_hint || has_message) break;
        }
    }
    // Placed after the traps are copied and the last variables merged, so the poll runs on the
    // unit's complete set of both.
    unit->poll_qchange_traps();
    if (!hint.empty()) made->set_infobox_hint(castle_label_tag(hint));
    if (!message.empty()) made->set_infobox_msgbox(castle_label_tag(message));

    if (!arena.empty()) unit->set_arena(arena.c_str());
    const bool aggressive = (flags & kAggressiveFlag) != 0;
    // Both bits are cleared first, so the embryo's flags decide them and not the template unit's;
    // other bits stay. Example: unit flags 161 (128 + 32 + 1) become 1, and an aggressive embryo
    // without kFlag128 then gives 33.
    std::uint32_t unit_flags = unit->flags() & ~(kCastleUnitFlag32 | kCastleUnitFlag128);
    if (aggressive) unit_flags |= kCastleUnitFlag32;
    if ((flags & kFlag128) != 0) unit_flags |= kCastleUnitFlag128;
    unit->set_flags(unit_flags);
    // The bit is set or cleared, never just added, so a record spawned earlier with another
    // setting ends up matching the current flags.
    world_record.flags = aggressive ? world_record.flags | kCastleRecordAggressive
                                    : world_record.flags & ~kCastleRecordAggressive;

    // Takes the first shop with an empty name; -1 means there is none. That case is only reported,
    // and the spawn goes on without an assortment.
    std::int64_t default_shop = -1;
    for (std::size_t i = 0; i < shops.size() && default_shop < 0; ++i)
        if (shops[i]->name.empty()) default_shop = static_cast<std::int64_t>(i);
    if (default_shop < 0) {
        std::u16string text = u"default assortment not found: ";
        text += boxtext::widen(world_record.name.c_str());
        // The report is cut to 63 characters, so a long record name loses its end.
        if (text.size() > kCastleErrorLength) text.resize(kCastleErrorLength);
        embryo_spawn_error_add(text.c_str());
    } else if (static_cast<std::size_t>(default_shop) < record->assortments.size()) {
        // The same index picks the shop's definition and its rolled goods. The size test above
        // covers a record holding fewer assortments than the embryo has shops.
        auto& assortment = record->assortments[static_cast<std::size_t>(default_shop)];
        embcomon_assortment_apply(shops[static_cast<std::size_t>(default_shop)].get(), assortment.records,
                                  assortment.units, *unit, own != nullptr ? own->shop.second : 0, 1);
    }

    const actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
    // For the warning below, everything up to the first dot is replaced by the location's name:
    // record "a.b" in location "c" becomes "c.b". A name without a dot is used whole.
    const char* own_name = std::strchr(world_record.name.c_str(), '.');
    const std::string embryo_name =
        location.name.c_str() + std::string(".") + (own_name != nullptr ? own_name + 1 : world_record.name.c_str());
    for (const std::uint32_t ruler : rulers) {
        // The disabled bit is stripped before the actor is looked up. Example: id 5 with
        // kRulerDisabled set is searched as 5 and added with false. An unknown actor is reported
        // and skipped, and the other rulers are still added.
        const std::uint32_t id = ruler & ~kRulerDisabled;
        if (actors != nullptr && actor_c::find_by_id(*actors, id) != nullptr) {
            // The unit's list keeps bit 31 for "enabled": the opposite of ours.
            unit->add_actor(id, (ruler & kRulerDisabled) == 0);
        } else {
            DAchtung("Actor [%u] not found! Castle embryo [%s] atom generation failed", id, embryo_name.c_str());
        }
    }
    if (record->army) record->army->flush_to_lu(army.get(), unit, 2);

    // The derived class's last chance to change the unit, run before the atom starts.
    // embryo_castle_c sets its backdrop here.
    finish_unit(*unit);
    // Must come before start, so that a switched-off object is already offline when it starts.
    if ((world_record.flags & embryo_world_record_s::kSwitchedOff) != 0) made->set_offline(true);
    made->start(0);
    return client;
}

// ---- castle ------------------------------------------------------------------------------------

void embryo_castle_c::init_text(const block_par_c& block) {
    // Cleared first, so a block without "zad" leaves no backdrop from an earlier read.
    backdrop.clear();
    if (block.get_par(u"zad") != nullptr) backdrop = boxtext::par_str(block, u"zad");
    embcomon_c::init_text(block);
}

void embryo_castle_c::init(const storage_folder_c& folder) {
    backdrop = boxtext::stored_str(folder, "zad");
    embcomon_c::init(folder);
}

// Returns the kind number, the same one the castle factory is registered under in
// army_register_castle_embryos.
std::uint32_t embryo_castle_c::save_text(block_par_c& block) const {
    boxtext::set_par(block, u"zad", backdrop);
    save_text_common(block);
    return kCastle;
}

std::uint32_t embryo_castle_c::save(storage_folder_c& folder) const {
    boxtext::add_str(folder, "zad", backdrop);
    save_common(folder);
    return kCastle;
}

// Called by spawn_common once shops, rulers and army are in place. With no backdrop the call is
// skipped and the unit keeps what it was created with.
void embryo_castle_c::finish_unit(logic_unit_c& unit) {
    if (!backdrop.empty()) unit.set_zadnik(backdrop.c_str());
}

// Has to run before embryos of these two kinds can be made through the registry. Each factory
// passes both ids on and gives ownership of the new embryo to the caller.
void army_register_castle_embryos() {
    atom_register_embryo_factory(embryo_c::kCastle, [](std::uint32_t uid, std::uint32_t wuid) -> std::unique_ptr<embryo_c> {
        return std::make_unique<embryo_castle_c>(uid, wuid);
    });
    atom_register_embryo_factory(embryo_c::kNpc, [](std::uint32_t uid, std::uint32_t wuid) -> std::unique_ptr<embryo_c> {
        return std::make_unique<embryo_npc_c>(uid, wuid);
    });
}
