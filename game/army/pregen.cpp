/*
 * Turns pregeneration records into storage folders and back. Reading starts at the factory, which
 * picks a class by the tag "sn" and calls its virtual load; each override also runs its base
 * class's load, and nested records come back through the same factory, except for chained army
 * stacks. Saving runs the other way: each concrete class writes its own tag next to its base
 * class's items, and without that tag the factory could not re-create the record. Single values
 * are looked up by key and have a fallback, so only the entries of lists depend on their order. A
 * load also resets the parts the record owns, so nothing of an earlier load stays behind.
 */
#include "game/army/pregen.h"

#include "game/logic/army.h"
#include "game/logic/item_templates.h"

#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// An absent key gives the caller's default; the same default is handed to get_int for an item that
// is there.
std::int32_t pregen_int(const storage_folder_c& folder, const char* key, std::int32_t missing) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_int(missing) : missing;
}

std::uint32_t pregen_uint(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_uint() : 0;
}

// A missing key and a stored empty text look the same to the caller. The text is copied, so the
// result does not depend on the folder's lifetime.
std::string pregen_str(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? std::string(item->get_str().c_str()) : std::string();
}

// The storage string stays in a local while its characters are copied, since c_str() points into
// it.
std::u16string pregen_wstr(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return {};
    const servlib::storage_wstr_t text = item->get_wstr();
    return std::u16string(text.c_str(), text.length());
}

// The value passes as a C string, so text after an embedded zero character would not be stored.
void pregen_add_str(storage_folder_c& folder, const char* key, const std::string& value) {
    folder.add(new servlib::storage_str_c(key, value.c_str()));
}

void pregen_add_wstr(storage_folder_c& folder, const char* key, const std::u16string& value) {
    folder.add(new servlib::storage_wstr_c(key, servlib::storage_wstr_t(value.c_str(), static_cast<std::uint32_t>(value.size()))));
}

void pregen_add_int(storage_folder_c& folder, const char* key, std::int32_t value) {
    folder.add(new servlib::storage_int_c(key, value));
}

void pregen_add_uint(storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}

// A new child folder added (in order) and answered.
storage_folder_c& pregen_add_folder(storage_folder_c& folder, const char* key) {
    // The reference answered is to the very object that was added, not to a copy, so callers fill
    // the child after it is already in its parent.
    auto* child = new storage_folder_c(key);
    folder.add(child);
    return *child;
}

// The pieces "a", "3", "b", "5" give "a/3/b/5", and an empty list gives an empty text. Loading
// splits at '/', so a piece must not contain that character itself.
std::string pregen_join(const std::vector<std::string>& pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) text += '/';
        text += pieces[i];
    }
    return text;
}

}  // namespace

const storage_folder_c* pregen_child_folder(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    // The kind is tested before the cast because static_cast checks nothing at run time. The
    // result points into the given folder and is not the caller's to delete.
    return item != nullptr && item->kind() == servlib::storage_kind_folder ? static_cast<const storage_folder_c*>(item)
                                                                           : nullptr;
}

// ---- factory ---------------------------------------------------------------------------------

std::unique_ptr<pregen_c> pregen_c::create_from_storage(const storage_folder_c& folder,
                                                        const embryo_generation_context_s& context) {
    const storage_item_base_c* tag_item = folder.find_item("sn");
    // A tag stored as anything but a string, such as a number, counts as no tag.
    if (tag_item == nullptr || tag_item->kind() != servlib::storage_kind_str) return nullptr;
    // This local must outlive the comparisons below, because t points into it.
    const servlib::storage_name_t tag = tag_item->get_str();
    const char* t = tag.c_str();
    std::unique_ptr<pregen_c> made;
    // The whole tag must match, case included: "b" or "BP" makes no record. A new record class
    // needs a branch here as well as the same tag in its save.
    if (std::strcmp(t, "bp") == 0)
        made = std::make_unique<embpg_bpregen_s>();
    else if (std::strcmp(t, "bi") == 0)
        made = std::make_unique<embpg_biregen_s>();
    else if (std::strcmp(t, "bs") == 0)
        made = std::make_unique<embpg_bsregen_s>();
    else if (std::strcmp(t, "bu") == 0)
        made = std::make_unique<embpg_units_s>();
    else if (std::strcmp(t, "be") == 0)
        made = std::make_unique<embpg_empty_s>();
    else if (std::strcmp(t, "bo") == 0)
        made = std::make_unique<embpg_box_ondemand_s>();
    else if (std::strcmp(t, "cnt") == 0)
        made = std::make_unique<embpg_cpregen_s>();
    else if (std::strcmp(t, "za") == 0)
        made = std::make_unique<embpg_castle_npc_common_s>();
    else if (std::strcmp(t, "arm") == 0)
        made = std::make_unique<embpg_army_stack_s>();
    // The virtual call reaches the made class's own load, which may come back to this factory for
    // nested records, so the recursion is as deep as the folders are nested.
    if (made) made->load(folder, context);
    return made;
}

// ---- pregen_c --------------------------------------------------------------------------------

void pregen_c::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    (void)context;
    // A folder without "iin" gives 0, not the -1 that a record has before it is loaded.
    iin = pregen_int(folder, "iin", 0);
    pgr = pregen_int(folder, "pgr", 0);
}

void pregen_c::save(storage_folder_c& folder) const {
    pregen_add_int(folder, "iin", iin);
    pregen_add_int(folder, "pgr", pgr);
}

bool pregen_c::flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) {
    (void)embryo;
    (void)unit;
    (void)request_flags;
    // Records whose class has no override, such as the castle and character one, hand over nothing
    // and answer false.
    return false;
}

// ---- the box family ----------------------------------------------------------------------------

void embpg_base_pregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    pregen_c::load(folder, context);
    label = pregen_str(folder, "at");
    // Cleared first, so a folder without "army" leaves no guard army from an earlier load. A
    // nested folder with an unknown tag also ends as null.
    army.reset();
    if (const storage_folder_c* nested = pregen_child_folder(folder, "army")) army = create_from_storage(*nested, context);
    // The fallback -1 is also the value of a fresh record; 0 cannot be told from a stored 0.
    variant = pregen_int(folder, "ch", -1);
}

void embpg_base_pregen_s::save(storage_folder_c& folder) const {
    pregen_c::save(folder);
    pregen_add_str(folder, "at", label);
    // The nested record writes its own tag into the child folder, which is how load knows what to
    // create. Without an army no folder is added, and load reads that as null.
    if (army) army->save(pregen_add_folder(folder, "army"));
    pregen_add_int(folder, "ch", variant);
}

void embpg_bcommon_pregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    // Null first, so a missing "ib" or a session without templates leaves no pointer from an
    // earlier load.
    item = nullptr;
    if (folder.find_item("ib") != nullptr)
        if (const item_template_if_c* templates = item_templates())
            item = templates->find(pregen_str(folder, "ib").c_str());
    taken_label = pregen_wstr(folder, "lb");
    lu_template = pregen_str(folder, "lu");
    embpg_base_pregen_s::load(folder, context);
}

void embpg_bcommon_pregen_s::save(storage_folder_c& folder) const {
    // The item is stored by template name, since a pointer means nothing in a later session. With
    // no item or no templates "ib" is left out, and the next load gives a null item.
    if (item != nullptr)
        if (const item_template_if_c* templates = item_templates()) pregen_add_str(folder, "ib", templates->name(item));
    pregen_add_wstr(folder, "lb", taken_label);
    pregen_add_str(folder, "lu", lu_template);
    embpg_base_pregen_s::save(folder);
}

void embpg_bpregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    embpg_bcommon_pregen_s::load(folder, context);
    ffo_label = pregen_wstr(folder, "fla");
    amount = pregen_int(folder, "va", 0);
    limited = pregen_uint(folder, "par");
}

void embpg_bpregen_s::save(storage_folder_c& folder) const {
    // The tag is written here and not in the shared base classes, because only the concrete class
    // knows which one it is.
    pregen_add_str(folder, "sn", "bp");
    embpg_bcommon_pregen_s::save(folder);
    pregen_add_int(folder, "va", amount);
    pregen_add_uint(folder, "par", limited);
    pregen_add_wstr(folder, "fla", ffo_label);
}

void embpg_biregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    embpg_bcommon_pregen_s::load(folder, context);
    count = pregen_int(folder, "ko", 0);
}

void embpg_biregen_s::save(storage_folder_c& folder) const {
    // The stored keys are the same as for "bs", so the tag alone decides which of the two classes
    // is re-created.
    pregen_add_str(folder, "sn", "bi");
    embpg_bcommon_pregen_s::save(folder);
    pregen_add_int(folder, "ko", count);
}

void embpg_bsregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    embpg_bcommon_pregen_s::load(folder, context);
    count = pregen_int(folder, "ko", 0);
}

void embpg_bsregen_s::save(storage_folder_c& folder) const {
    pregen_add_str(folder, "sn", "bs");
    embpg_bcommon_pregen_s::save(folder);
    pregen_add_int(folder, "ko", count);
}

void embpg_units_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    embpg_base_pregen_s::load(folder, context);
    // Counts stay text here: "a/3/b/5" becomes four pieces, names and counts in turn, not two
    // pairs.
    units = army_split(pregen_str(folder, "uni"), '/');
}

void embpg_units_s::save(storage_folder_c& folder) const {
    pregen_add_str(folder, "sn", "bu");
    embpg_base_pregen_s::save(folder);
    pregen_add_str(folder, "uni", pregen_join(units));
}

void embpg_empty_s::save(storage_folder_c& folder) const {
    // There is no load to match, because the box base's load already reads everything written here
    // but the tag.
    pregen_add_str(folder, "sn", "be");
    embpg_base_pregen_s::save(folder);
}

void embpg_box_ondemand_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    embpg_base_pregen_s::load(folder, context);
    // Emptied before the copy, so a folder without "ebox" leaves an empty definition instead of
    // the previous one.
    definition.clear();
    if (const storage_folder_c* box = pregen_child_folder(folder, "ebox")) definition.copy_from(*box);
    // Set after the copy, so the name from "ebn" is the one that holds.
    definition.set_name(pregen_str(folder, "ebn").c_str());
    difficulty = pregen_uint(folder, "diff");
}

void embpg_box_ondemand_s::save(storage_folder_c& folder) const {
    pregen_add_str(folder, "sn", "bo");
    embpg_base_pregen_s::save(folder);
    pregen_add_str(folder, "ebn", definition.name().c_str());
    // The child goes under the fixed key "ebox" so that load can find it; the definition's own
    // name therefore travels separately.
    pregen_add_folder(folder, "ebox").copy_from(definition);
    pregen_add_uint(folder, "diff", difficulty);
}

// ---- container's choice -------------------------------------------------------------------------

void embpg_cpregen_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    pregen_c::load(folder, context);
    nested.reset();
    // A missing "pg" or an unknown tag inside it leaves nested null, and flush_to_lu then answers
    // false.
    if (const storage_folder_c* child = pregen_child_folder(folder, "pg")) nested = create_from_storage(*child, context);
    in = pregen_int(folder, "in", 0);
}

void embpg_cpregen_s::save(storage_folder_c& folder) const {
    pregen_c::save(folder);
    // The tag comes after the base items here, unlike in the box records; the factory finds it by
    // key, so its place does not matter.
    pregen_add_str(folder, "sn", "cnt");
    if (nested) nested->save(pregen_add_folder(folder, "pg"));
    pregen_add_int(folder, "in", in);
}

bool embpg_cpregen_s::flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) {
    return nested ? nested->flush_to_lu(embryo, unit, request_flags) : false;
}

// ---- castle and character ------------------------------------------------------------------------

embpg_castle_npc_common_s::~embpg_castle_npc_common_s() {
    // Assortment records go last to first.
    while (!assortments.empty()) assortments.pop_back();
}

namespace {

embpg_castle_npc_common_s::assortment_s pregen_read_assortment(const storage_folder_c& folder,
                                                              const embryo_generation_context_s& context) {
    embpg_castle_npc_common_s::assortment_s assortment;
    if (const storage_folder_c* items = pregen_child_folder(folder, "itms")) {
        for (std::uint32_t i = 0; i < items->count(); ++i) {
            const storage_item_base_c* child = items->get(i);
            // Children that are not folders are passed over, which also makes the cast below
            // valid.
            if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
            // A record that the factory cannot make is dropped and the later ones move up: if the
            // second of three has an unknown tag, the third ends at index 1.
            if (auto record = pregen_c::create_from_storage(static_cast<const storage_folder_c&>(*child), context))
                assortment.records.push_back(std::move(record));
        }
    }
    assortment.units = army_split(pregen_str(folder, "units"), '/');
    return assortment;
}

}  // namespace

void embpg_castle_npc_common_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    pregen_c::load(folder, context);
    army.reset();
    while (!assortments.empty()) assortments.pop_back();
    // The presence of the folder decides, not its content: an empty "asso" gives no assortments,
    // while a missing one gives exactly one, even if it turns out empty.
    if (const storage_folder_c* asso = pregen_child_folder(folder, "asso")) {
        for (std::uint32_t i = 0; i < asso->count(); ++i) {
            const storage_item_base_c* child = asso->get(i);
            if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
            assortments.push_back(pregen_read_assortment(static_cast<const storage_folder_c&>(*child), context));
        }
    } else {
        // The older form: one assortment in the record's own folder.
        assortments.push_back(pregen_read_assortment(folder, context));
    }
    if (const storage_folder_c* nested = pregen_child_folder(folder, "army")) army = create_from_storage(*nested, context);
}

void embpg_castle_npc_common_s::save(storage_folder_c& folder) const {
    pregen_c::save(folder);
    pregen_add_str(folder, "sn", "za");
    if (army) army->save(pregen_add_folder(folder, "army"));
    // Added even when there are no assortments; otherwise the next load would take the record for
    // the older form and make one. A record read in the older form is thus written in the newer
    // one.
    storage_folder_c& asso = pregen_add_folder(folder, "asso");
    for (const assortment_s& assortment : assortments) {
        storage_folder_c& entry = pregen_add_folder(asso, "");
        storage_folder_c& items = pregen_add_folder(entry, "itms");
        // Each record gets a folder of its own, because records of the same class use the same
        // keys. Their order is kept, and load reads them back by position.
        for (const auto& record : assortment.records) record->save(pregen_add_folder(items, ""));
        pregen_add_str(entry, "units", pregen_join(assortment.units));
    }
}

// ---- army stacks ----------------------------------------------------------------------------------

embpg_army_stack_s::~embpg_army_stack_s() {
    // A long chain goes without deep recursion.
    std::unique_ptr<embpg_army_stack_s> link = std::move(next);
    while (link) link = std::move(link->next);
}

void embpg_army_stack_s::load(const storage_folder_c& folder, const embryo_generation_context_s& context) {
    pregen_c::load(folder, context);
    formation = pregen_str(folder, "fa");
    stacks.clear();
    if (const storage_folder_c* list = pregen_child_folder(folder, "stack")) {
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            const storage_item_base_c* child = list->get(i);
            if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
            const auto& entry = static_cast<const storage_folder_c&>(*child);
            // An entry with missing fields is still kept, with an empty unit name and zeros, so
            // the stacks after it keep their index.
            stacks.push_back(stack_s{pregen_str(entry, "a"), pregen_int(entry, "c", 0), pregen_uint(entry, "f"),
                                     pregen_int(entry, "s", 0)});
        }
    }
    slot = pregen_int(folder, "bc", 0);
    bonus.clear();
    bonus.set_name("");
    if (const storage_folder_c* saved = pregen_child_folder(folder, "bns")) {
        bonus.copy_from(*saved);
        bonus.set_name(pregen_str(folder, "bn").c_str());
    }
    // Taken from the caller on each load: the same folder loaded under another context gets that
    // context's difficulty, and so do all its chained records.
    difficulty = context.difficulty;
    next.reset();
    if (const storage_folder_c* chained = pregen_child_folder(folder, "next")) {
        // Made directly and not through the factory, because a chained record can only be an army
        // stack; its tag is not looked at. Loading goes one call deeper for each link.
        next = std::make_unique<embpg_army_stack_s>();
        next->load(*chained, context);
    }
}

void embpg_army_stack_s::save(storage_folder_c& folder) const {
    pregen_c::save(folder);
    pregen_add_str(folder, "sn", "arm");
    pregen_add_str(folder, "fa", formation);
    storage_folder_c& list = pregen_add_folder(folder, "stack");
    for (const stack_s& s : stacks) {
        storage_folder_c& entry = pregen_add_folder(list, "");
        pregen_add_str(entry, "a", s.unit);
        pregen_add_int(entry, "c", s.count);
        pregen_add_uint(entry, "f", s.flags);
        pregen_add_int(entry, "s", s.extra);
    }
    pregen_add_int(folder, "bc", slot);
    // The name's length decides whether there is a bonus: with a name of length 0 neither "bns"
    // nor "bn" is written, whatever the folder holds.
    if (bonus.name().length() != 0) {
        pregen_add_folder(folder, "bns").copy_from(bonus);
        pregen_add_str(folder, "bn", bonus.name().c_str());
    }
    // Each link is saved inside the one before it, so a chain of three gives a "next" folder
    // within a "next" folder. The last link adds none, which ends the chain on load.
    if (next) next->save(pregen_add_folder(folder, "next"));
}
