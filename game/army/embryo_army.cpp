/*
 * Reads, writes and generates armies defined by weighted slots. The free functions convert troop
 * entries and slots to and from text blocks or storage folders, and embryo_army_c wraps them with
 * its own keys. Both init forms overwrite all the fields that embryo_army_c declares. pregenerate
 * then draws a slot by weight, has it generate stacks into a record, adds a bonus and finally
 * checks the hero against a list kept in the pregeneration folder. The random draws come in a
 * fixed order, so moving a step changes what a given seed produces.
 */
#include "game/army/embryo_army.h"
#include "game/army/embryo_world.h"

#include "game/atoms/atom_registry.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>
#include <string>

using servlib::block_par_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// Turns each byte into one char16_t with no UTF-8 decoding, so it suits ASCII text such as keys
// and numbers; multi-byte characters would not survive it.
std::u16string army_widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The 64-bit parameter holds int32 and uint32 values alike. Callers choose the sign by their cast:
// ext = -1 prints as "-1", while a weight cast to uint32 prints as the unsigned number that
// army_text_uint expects.
std::u16string army_decimal(std::int64_t value) { return army_widen(std::to_string(value)); }

// A present key: the narrow text of its value.
std::string army_text_str(const block_par_c& block, const char16_t* key) {
    // An absent key gives an empty string, so the caller can't tell it from an empty value.
    const servlib::bp_str_t* text = block.get_par(key);
    if (text == nullptr) return {};
    const servlib::str_template_c<char> narrow(*text);
    return narrow.c_str();
}

// Absent: the default; present: the number, 0 for text that is none.
std::int32_t army_text_uint(const block_par_c& block, const char16_t* key, std::int32_t absent) {
    const servlib::bp_str_t* text = block.get_par(key);
    if (text == nullptr) return absent;
    // A number above 2147483647 becomes a negative int32 with the same bits; the writers cast back
    // to uint32, so it prints as the same number again.
    std::uint32_t value = 0;
    return servlib::wstr_to_uint(text->c_str(), value) ? static_cast<std::int32_t>(value) : 0;
}

// Signed twin of army_text_uint, for keys where -1 has a meaning, such as ext and jnt. Text that
// is no number gives 0 and not the default.
std::int32_t army_text_int(const block_par_c& block, const char16_t* key, std::int32_t absent) {
    const servlib::bp_str_t* text = block.get_par(key);
    if (text == nullptr) return absent;
    std::int32_t value = 0;
    return servlib::wstr_to_int(text->c_str(), value) ? value : 0;
}

// The default stands in only for a missing item. The kind of a present one isn't checked; its own
// get_uint does the conversion.
std::int32_t army_stored_uint(const storage_folder_c& folder, const char* key, std::int32_t absent) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? static_cast<std::int32_t>(item->get_uint()) : absent;
}

std::int32_t army_stored_int(const storage_folder_c& folder, const char* key, std::int32_t absent) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_int(absent) : absent;
}

// Returns a copy, so the result doesn't depend on how long the item lives. Missing and empty items
// look the same to the caller, and army_set_beh fills in its default for both.
std::string army_stored_str(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? std::string(item->get_str().c_str()) : std::string();
}

// The kind is tested before the static_cast. An item of that name that is no folder counts as
// absent instead of being read as the wrong type.
const storage_folder_c* army_stored_folder(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() == servlib::storage_kind_folder ? static_cast<const storage_folder_c*>(item)
                                                                          : nullptr;
}

// Cuts at each comma and keeps empty pieces: "a,,b" gives "a", "", "b", and "a," gives "a", "".
// The early return matters: without it an empty text would give one empty name, and
// army_troop_s::usable, which tests whether the lists are empty, would take that for a real entry.
void troop_split(std::vector<std::string>& out, const std::string& text) {
    out.clear();
    if (text.empty()) return;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return;
        from = comma + 1;
    }
}

// Undoes troop_split as long as no name holds a comma. An empty list gives an empty text and reads
// back as an empty list; a list of one empty name also reads back as empty.
std::string troop_join(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i != 0 ? "," : "") + names[i];
    return text;
}

// The new item goes to the folder as a raw pointer and isn't deleted here. The writers below treat
// sub-folders the same way: add first, then fill through the pointer they kept.
void army_add_str(storage_folder_c& folder, const char* key, const std::string& value) {
    folder.add(new servlib::storage_str_c(key, value.c_str()));
}

void army_add_uint(storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}

// Keeps a load from leaving beh empty, which is_valid would reject. The text is taken by value so
// that it can be moved into place.
void army_set_beh(std::string& beh, std::string text) { beh = text.empty() ? std::string("Aggression") : std::move(text); }

// ---- troop entries -------------------------------------------------------------------------

void troop_read_text(army_troop_s& troop, const block_par_c& block) {
    troop_split(troop.races, army_text_str(block, u"races"));
    troop_split(troop.units, army_text_str(block, u"units"));
    troop.level = army_text_str(block, u"level");
    troop.perc = army_text_str(block, u"perc");
    troop.kolvo = army_text_str(block, u"kolvo");
    // These three defaults equal the initial values in army_troop_s, so an entry that names only
    // its races and level behaves like a freshly made one.
    troop.prob = army_text_uint(block, u"prob", 10);
    troop.ext = army_text_int(block, u"ext", -1);
    troop.fillt = army_text_uint(block, u"fillt", 0);
}

// Writes every key, even at its default value, so a block written here doesn't fall back on the
// reader's defaults. prob and fillt go out unsigned and ext signed, as troop_read_text reads them.
void troop_write_text(const army_troop_s& troop, block_par_c& block) {
    block.add_par(u"races", army_widen(troop_join(troop.races)).c_str());
    block.add_par(u"units", army_widen(troop_join(troop.units)).c_str());
    block.add_par(u"level", army_widen(troop.level).c_str());
    block.add_par(u"perc", army_widen(troop.perc).c_str());
    block.add_par(u"kolvo", army_widen(troop.kolvo).c_str());
    block.add_par(u"prob", army_decimal(static_cast<std::uint32_t>(troop.prob)).c_str());
    block.add_par(u"ext", army_decimal(troop.ext).c_str());
    block.add_par(u"fillt", army_decimal(static_cast<std::uint32_t>(troop.fillt)).c_str());
}

void troop_read(army_troop_s& troop, const storage_folder_c& folder) {
    troop_split(troop.races, army_stored_str(folder, "races"));
    troop_split(troop.units, army_stored_str(folder, "units"));
    troop.level = army_stored_str(folder, "level");
    troop.perc = army_stored_str(folder, "perc");
    troop.kolvo = army_stored_str(folder, "kolvo");
    // Without these items an entry weighs nothing and lands in exclusion group 0 instead of in
    // none. troop_write stores all the keys, so this matters only for folders filled some other
    // way.
    troop.prob = army_stored_uint(folder, "prob", 0);
    troop.ext = army_stored_int(folder, "ext", 0);
    troop.fillt = army_stored_uint(folder, "fillt", 0);
}

void troop_write(const army_troop_s& troop, storage_folder_c& folder) {
    army_add_str(folder, "races", troop_join(troop.races));
    army_add_str(folder, "units", troop_join(troop.units));
    army_add_str(folder, "level", troop.level);
    army_add_str(folder, "perc", troop.perc);
    army_add_str(folder, "kolvo", troop.kolvo);
    army_add_uint(folder, "prob", static_cast<std::uint32_t>(troop.prob));
    // Needs a signed item, since -1 stands for no exclusion group.
    folder.add(new servlib::storage_int_c("ext", troop.ext));
    army_add_uint(folder, "fillt", static_cast<std::uint32_t>(troop.fillt));
}

// ---- priority slots --------------------------------------------------------------------------

std::unique_ptr<army_choice_s> choice_read_text(const block_par_c& block) {
    auto choice = std::make_unique<army_choice_s>();
    choice->prob = army_text_uint(block, u"prob", 10);
    choice->hero = static_cast<std::uint32_t>(army_text_uint(block, u"hero", 0));
    choice->bod = army_text_uint(block, u"bod", 1) != 0;
    if (const block_par_c* bonus = block.get_block(u"bonus")) {
        // The nested box is made directly with both ids 0 and filled by its own init_text. Without
        // a "bonus" block the pointer stays null, which pregenerate takes as no bonus.
        choice->bonus = std::make_unique<embryo_box_c>(0, 0);
        choice->bonus->init_text(*bonus);
    }
    choice->lead1 = army_text_uint(block, u"lead1", 1000);
    choice->lead2 = army_text_uint(block, u"lead2", 2000);
    choice->script = army_text_str(block, u"script");
    choice->disp = army_text_uint(block, u"disp", 1);
    choice->arra = army_text_uint(block, u"arra", 1);
    army_set_beh(choice->beh, block.get_par(u"beh") != nullptr ? army_text_str(block, u"beh") : std::string());
    if (const block_par_c* troops = block.get_block(u"troops")) {
        for (const servlib::block_par_entry_c* e = troops->first_entry(); e != nullptr; e = e->next()) {
            // A plain value in the list has no block; skipping it keeps it from turning into an
            // empty troop entry.
            if (e->block() == nullptr) continue;
            army_troop_s troop;
            troop_read_text(troop, *e->block());
            choice->troops.push_back(std::move(troop));
        }
    }
    return choice;
}

void choice_write_text(const army_choice_s& choice, block_par_c& block) {
    block.add_par(u"prob", army_decimal(static_cast<std::uint32_t>(choice.prob)).c_str());
    block.add_par(u"hero", army_decimal(choice.hero).c_str());
    block.add_par(u"bod", choice.bod ? u"1" : u"0");
    // A null bonus writes no block, so it reads back as null and not as a box without variants.
    if (choice.bonus)
        if (block_par_c* bonus = block.add_block(u"bonus")) choice.bonus->write_text(*bonus);
    block.add_par(u"lead1", army_decimal(static_cast<std::uint32_t>(choice.lead1)).c_str());
    block.add_par(u"lead2", army_decimal(static_cast<std::uint32_t>(choice.lead2)).c_str());
    block.add_par(u"script", army_widen(choice.script).c_str());
    block.add_par(u"disp", army_decimal(static_cast<std::uint32_t>(choice.disp)).c_str());
    block.add_par(u"arra", army_decimal(static_cast<std::uint32_t>(choice.arra)).c_str());
    block.add_par(u"beh", army_widen(choice.beh).c_str());
    if (block_par_c* troops = block.add_block(u"troops"))
        for (const army_troop_s& troop : choice.troops)
            if (block_par_c* entry = troops->add_block(u"")) troop_write_text(troop, *entry);
}

std::unique_ptr<army_choice_s> choice_read(const storage_folder_c& folder) {
    auto choice = std::make_unique<army_choice_s>();
    std::uint32_t prob = 0;
    // The weight is no item but the folder's own name, given by embryo_army_c::save: a folder "25"
    // gives 25. A name that is no number gives 0, and such a slot can't win the draw while another
    // one weighs something.
    choice->prob = servlib::str_to_uint(folder.name().c_str(), prob) ? static_cast<std::int32_t>(prob) : 0;
    choice->bod = army_stored_uint(folder, "bod", 0) != 0;
    choice->hero = static_cast<std::uint32_t>(army_stored_uint(folder, "hero", 0));
    if (const storage_folder_c* bonus = army_stored_folder(folder, "bonus")) {
        choice->bonus = std::make_unique<embryo_box_c>(0, 0);
        choice->bonus->init(*bonus);
    }
    choice->lead1 = army_stored_uint(folder, "lead1", 1000);
    choice->lead2 = army_stored_uint(folder, "lead2", 2000);
    choice->script = army_stored_str(folder, "script");
    choice->disp = army_stored_uint(folder, "disp", 1);
    choice->arra = army_stored_uint(folder, "arra", 1);
    army_set_beh(choice->beh, army_stored_str(folder, "beh"));
    if (const storage_folder_c* troops = army_stored_folder(folder, "troops")) {
        for (std::uint32_t i = 0; i < troops->count(); ++i) {
            const storage_item_base_c* item = troops->get(i);
            // The kind test also makes the cast below valid.
            if (item == nullptr || item->kind() != servlib::storage_kind_folder) continue;
            army_troop_s troop;
            troop_read(troop, static_cast<const storage_folder_c&>(*item));
            choice->troops.push_back(std::move(troop));
        }
    }
    return choice;
}

// Leaves out prob, because the folder's name carries it. The caller must therefore create the
// folder under the weight, or the weight is lost.
void choice_write(const army_choice_s& choice, storage_folder_c& folder) {
    army_add_uint(folder, "bod", choice.bod ? 1 : 0);
    army_add_uint(folder, "hero", choice.hero);
    if (choice.bonus) {
        auto* bonus = new storage_folder_c("bonus");
        folder.add(bonus);
        choice.bonus->write_storage(*bonus);
    }
    army_add_uint(folder, "lead1", static_cast<std::uint32_t>(choice.lead1));
    army_add_uint(folder, "lead2", static_cast<std::uint32_t>(choice.lead2));
    army_add_str(folder, "script", choice.script);
    army_add_uint(folder, "disp", static_cast<std::uint32_t>(choice.disp));
    army_add_uint(folder, "arra", static_cast<std::uint32_t>(choice.arra));
    army_add_str(folder, "beh", choice.beh);
    auto* troops = new storage_folder_c("troops");
    folder.add(troops);
    for (const army_troop_s& troop : choice.troops) {
        auto* entry = new storage_folder_c("");
        troops->add(entry);
        troop_write(troop, *entry);
    }
}

// The one-army-per-hero list of the pregeneration folder ("army": u32 ids,
// little-endian): true when the id was already there, else it is appended.
bool army_hero_already_used(storage_folder_c& pregen_folder, std::uint32_t hero) {
    // Lookup and registration are one step, so a second call for the same army would report its
    // own hero as used. Call it once, when nothing else can reject the army any more.
    storage_item_base_c* item = pregen_folder.find_item("army");
    if (item != nullptr && item->kind() != servlib::storage_kind_file) {
        // Something else under the name: the list starts anew.
        pregen_folder.delete_item(item);
        item = nullptr;
    }
    if (item == nullptr) {
        item = new servlib::storage_file_c("army");
        pregen_folder.add(item);
    }
    // By now the item is a file in either case, found as one or just created, so the cast holds.
    auto& list = static_cast<servlib::storage_file_c&>(*item);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(list.get_data(size));
    // Only whole ids count: 10 bytes give 2 ids and leave 2 bytes over. A null pointer gives 0, so
    // neither the loop nor the copy below touches it.
    const std::uint32_t count = bytes != nullptr ? size / 4 : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* at = bytes + 4 * i;
        // Put together byte by byte, so neither the machine's byte order nor alignment matters:
        // the bytes 04 03 02 01 give 0x01020304.
        const std::uint32_t id = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                 static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        if (id == hero) return true;
    }
    // A trailing partial id (damaged data) is dropped with the rewrite.
    std::vector<std::uint8_t> grown;
    // The old ids are copied to a separate buffer first, because bytes came from the list itself
    // and set_data gives the list new content. With 2 ids present, the data grows from 8 to 12
    // bytes.
    if (count != 0) grown.assign(bytes, bytes + 4 * count);
    for (int k = 0; k < 4; ++k) grown.push_back(static_cast<std::uint8_t>(hero >> (8 * k)));
    list.set_data(grown.data(), static_cast<std::uint32_t>(grown.size()));
    return false;
}

}  // namespace

// ---- slots ----------------------------------------------------------------------------------------

army_choice_s::army_choice_s() = default;
// Defined here because the header only forward-declares embryo_box_c, and the unique_ptr needs the
// complete type to delete the bonus.
army_choice_s::~army_choice_s() = default;

bool army_choice_s::is_valid() const {
    if (beh.empty() || troops.empty() || lead1 > lead2) return false;
    // A script excuses unusable troop entries but not an empty list, which the test above has
    // already refused.
    if (!script.empty()) return true;
    for (const army_troop_s& troop : troops)
        if (troop.usable()) return true;
    return false;
}

// ---- the embryo ------------------------------------------------------------------------------------

std::uint32_t embryo_army_c::save(storage_folder_c& folder) const {
    folder.add(new servlib::storage_wstr_c(
        "name", servlib::storage_wstr_t(name.c_str(), static_cast<std::uint32_t>(name.size()))));
    folder.add(new servlib::storage_int_c("jnt", jnt));
    army_add_uint(folder, "tdf", tdf ? 1 : 0);
    auto* list = new storage_folder_c("choice");
    folder.add(list);
    // The slots must keep their order: jnt is an index into it, so sorting them or dropping one
    // would make jnt name another slot.
    for (const auto& choice : choices) {
        auto* entry = new storage_folder_c(std::to_string(static_cast<std::uint32_t>(choice->prob)).c_str());
        list->add(entry);
        choice_write(*choice, *entry);
    }
    return kArmy;
}

std::uint32_t embryo_army_c::save_text(block_par_c& block) const {
    block.add_par(u"name", name.c_str());
    block.add_par(u"jnt", army_decimal(jnt).c_str());
    block.add_par(u"tdf", tdf ? u"1" : u"0");
    // Removed first, so that slots from an earlier save don't stay beside the new ones.
    block.remove_block(u"choice");
    if (block_par_c* list = block.add_block(u"choice"))
        for (const auto& choice : choices)
            if (block_par_c* entry = list->add_block(u"")) choice_write_text(*choice, *entry);
    return kArmy;
}

void embryo_army_c::init(const storage_folder_c& folder) {
    embryo_c::init(folder);
    const storage_item_base_c* text = folder.find_item("name");
    if (text != nullptr) {
        const servlib::storage_wstr_t wide = text->get_wstr();
        name.assign(wide.c_str(), wide.length());
    } else {
        name.clear();
    }
    jnt = army_stored_int(folder, "jnt", -1);
    tdf = army_stored_uint(folder, "tdf", 0) != 0;
    choices.clear();
    if (const storage_folder_c* list = army_stored_folder(folder, "choice")) {
        // Slots are fetched by index and not by name, since two slots of equal weight have the
        // same folder name. Items that are no folder are left out and don't count towards the
        // index in jnt.
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            const storage_item_base_c* item = list->get(i);
            if (item != nullptr && item->kind() == servlib::storage_kind_folder)
                choices.push_back(choice_read(static_cast<const storage_folder_c&>(*item)));
        }
    }
}

void embryo_army_c::init_text(const block_par_c& block) {
    embryo_c::init_text(block);
    const servlib::bp_str_t* text = block.get_par(u"name");
    name = text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
    jnt = army_text_int(block, u"jnt", -1);
    const servlib::bp_str_t* flag = block.get_par(u"tdf");
    std::uint32_t value = 0;
    // The operands run left to right, so value is parsed before it is tested. An absent key, text
    // that is no number and 0 all give false.
    tdf = flag != nullptr && servlib::wstr_to_uint(flag->c_str(), value) && value != 0;
    choices.clear();
    if (const block_par_c* list = block.get_block(u"choice"))
        for (const servlib::block_par_entry_c* e = list->first_entry(); e != nullptr; e = e->next())
            if (e->block() != nullptr) choices.push_back(choice_read_text(*e->block()));
}

// One invalid slot condemns the whole army, even a slot of weight 0. jnt isn't looked at, since
// pregenerate treats an index out of range as no joint slot.
bool embryo_army_c::is_broken() const {
    if (choices.empty()) return true;
    for (const auto& choice : choices)
        if (!choice->is_valid()) return true;
    return false;
}

std::unique_ptr<pregen_c> embryo_army_c::pregenerate(const embryo_generation_context_s& context,
                                                     storage_folder_c& pregen_folder, std::uint32_t flags,
                                                     const char* record_name) {
    if (choices.empty()) return nullptr;
    std::uint32_t fallback = 0;
    // The state comes from the context, else from embryo_rng_state(), else from a local that
    // starts at 0. With that last one, every call starts from the same seed.
    std::uint32_t* state = context.state != nullptr ? context.state : embryo_rng_state();
    if (state == nullptr) state = &fallback;
    // Rolled before a slot is drawn, so a failed chance leaves the pregeneration folder untouched.
    if ((flags & kEmbryoApplyChance) != 0 && !embryo_passes_chance(state, chance)) return nullptr;

    // Both scope objects live until the return and so span the calls to generate(), which receives
    // neither the state nor the record name as an argument.
    embryo_rng_scope_c scope(state);
    embryo_generation_name_scope_c naming(record_name);
    const bool joint = jnt >= 0 && static_cast<std::size_t>(jnt) < choices.size();
    // 64 bits, because the weights count as unsigned 32-bit numbers and their sum may exceed that
    // range. The joint slot is left out: it is generated anyway and must not compete with the
    // others.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (!joint || i != static_cast<std::size_t>(jnt)) sum += static_cast<std::uint32_t>(choices[i]->prob);
    // The number is drawn even when nothing weighs: the sequence stays the
    // same whatever the weights.
    const std::uint64_t r = servlib::rand_below(state, sum);
    // Stays 0 when the weights add up to 0, so slot 0 is taken then.
    std::int32_t picked = 0;
    std::uint64_t running = 0;
    // Each slot owns the range from running up to, but not including, running + w. With weights
    // 10, 20, 30 and jnt = 1 the sum is 40; r = 15 misses slot 0 (0 to 9), passes over slot 1 and
    // hits slot 2 (10 to 39). A weight of 0 makes an empty range that no r can hit.
    for (std::size_t i = 0; i < choices.size() && sum != 0; ++i) {
        if (joint && i == static_cast<std::size_t>(jnt)) continue;
        const std::uint64_t w = static_cast<std::uint32_t>(choices[i]->prob);
        if (r >= running && r < running + w) {
            picked = static_cast<std::int32_t>(i);
            break;
        }
        running += w;
    }

    auto record = std::make_unique<embpg_army_stack_s>();
    const army_choice_s* bonus_slot = nullptr;
    if (!joint) {
        record->slot = picked;
        choices[static_cast<std::size_t>(picked)]->generate(*record);
        bonus_slot = choices[static_cast<std::size_t>(picked)].get();
    } else {
        // The head record belongs to the joint slot, and the drawn slot hangs on next. The joint
        // slot generates first and alone supplies the bonus and the hero; those of the drawn slot
        // aren't looked at.
        record->slot = jnt;
        record->next = std::make_unique<embpg_army_stack_s>();
        record->next->slot = picked;
        choices[static_cast<std::size_t>(jnt)]->generate(*record);
        choices[static_cast<std::size_t>(picked)]->generate(*record->next);
        bonus_slot = choices[static_cast<std::size_t>(jnt)].get();
    }

    record->bonus.clear();
    // The folder's name tells what it holds: "" for nothing, "1" for a box definition, "0" for a
    // box already generated.
    record->bonus.set_name("");
    if (bonus_slot->bonus) {
        if (bonus_slot->bod) {
            // Stores the definition without drawing from it. The difficulty goes into the record
            // with it, since the record doesn't keep the context.
            bonus_slot->bonus->write_storage(record->bonus);
            record->bonus.set_name("1");
            record->difficulty = context.difficulty;
        } else {
            // The box is drawn now, and its own chance applies whatever flags says. If it yields
            // nothing, the bonus stays empty and unnamed, and the army is still returned.
            std::unique_ptr<pregen_c> box =
                bonus_slot->bonus->pregenerate(context, pregen_folder, kEmbryoApplyChance, record_name);
            if (box) {
                box->save(record->bonus);
                record->bonus.set_name("0");
            }
        }
    }

    // The lookup comes last in the condition because it also registers the id: it must run only
    // for a slot with a hero, and only when heroes count. A hero already used discards the
    // finished record, though its random numbers stay spent.
    if ((flags & kEmbryoTakesPart) != 0 && (flags & kEmbryoOnRequest) == 0 && bonus_slot->hero != 0 &&
        army_hero_already_used(pregen_folder, bonus_slot->hero))
        return nullptr;
    return record;
}

void embryo_army_c::bind_spawn_point(embryo_world_record_s&, pregen_c*, embryo_instance_s&) {}

// Registers under kArmy, the same value that save and save_text return. The lambda captures
// nothing and only passes both ids on.
void army_register_army_embryo() {
    atom_register_embryo_factory(embryo_c::kArmy, [](std::uint32_t uid, std::uint32_t wuid) -> std::unique_ptr<embryo_c> {
        return std::make_unique<embryo_army_c>(uid, wuid);
    });
}
