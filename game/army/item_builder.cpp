/*
 * Turns an item definition block into an item_builder_c, then answers questions about price, costs
 * and texts from it and makes the stored entries units hold. The constructor reads the shared
 * fields first, picks one of three categories, and fills the matching data: spell_, object_ or
 * counter_. The other two stay null, so later methods test those pointers instead of the category.
 * Scripts and conditions arrive as hex text and become folder trees through item_hex_folder. The
 * item_state_* functions carry the per-copy part of an object (id, moral, lvars) between a builder
 * and a stored entry.
 */
#include "game/army/item_builder.h"
#include "game/army/embryo_army.h"
#include "game/army/item_texts.h"

#include "game/scenario/logic_action.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include "engine/servlib/text/nameset.h"

#include "engine/servlib/pack/stream.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>

using servlib::block_par_c;
using servlib::bp_str_t;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

// The constructor and destructor are defined here, where embryo_army.h is included, because
// destroying the army held by the struct needs the full type of embryo_army_c.
item_object_data_s::item_object_data_s() = default;
item_object_data_s::~item_object_data_s() = default;

namespace item_builder_local {

// A null block and an absent parameter both give an empty name, so callers test length() and
// cannot tell an absent value from an empty one.
storage_name_t par_text(const block_par_c* block, const char16_t* name) {
    if (block == nullptr) return storage_name_t();
    const bp_str_t* value = block->get_par(name);
    return value != nullptr ? storage_name_t(*value) : storage_name_t();
}

// The fallback covers three cases alike: no block, no such parameter, and text that is not a
// number. The second return names the fallback again instead of out, so whatever a failed parse
// left in out is not used.
std::int32_t par_int(const block_par_c* block, const char16_t* name, std::int32_t fallback) {
    if (block == nullptr) return fallback;
    const bp_str_t* value = block->get_par(name);
    std::int32_t out = fallback;
    if (value == nullptr || !servlib::wstr_to_int(value->c_str(), out)) return fallback;
    return out;
}

// Non-zero number: set; absent or not a number: unset.
bool par_flag(const block_par_c* block, const char16_t* name) {
    if (block == nullptr) return false;
    const bp_str_t* value = block->get_par(name);
    std::uint32_t out = 0;
    return value != nullptr && servlib::wstr_to_uint(value->c_str(), out) && out != 0;
}

std::uint32_t par_uint(const block_par_c* block, const char16_t* name, std::uint32_t fallback) {
    if (block == nullptr) return fallback;
    const bp_str_t* value = block->get_par(name);
    std::uint32_t out = fallback;
    if (value == nullptr || !servlib::wstr_to_uint(value->c_str(), out)) return fallback;
    return out;
}

// Widens char by char without decoding, so it suits ASCII text only; its use here is the level
// keys "1" to "3".
std::u16string widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// The folder is cleared before anything is looked up, so a missing block leaves it empty instead
// of keeping earlier contents.
void copy_block(const block_par_c* block, const char16_t* name, storage_folder_c& folder) {
    folder.clear();
    if (block == nullptr) return;
    if (const block_par_c* sub = block->get_block(name)) sub->to_storage_folder(folder, true);
}

}  // namespace item_builder_local

// A null name, definition or load is accepted: the name becomes empty, the definition's values
// take their defaults, and what load would supply is created here or left at its default. The
// category must be settled before the spell, object and counter parts below, since it decides
// which of them is built.
item_builder_c::item_builder_c(const char* name, const block_par_c* definition, const item_load_s* load)
    : name_(name != nullptr ? name : "") {
    using namespace item_builder_local;
    copy_block(definition, u"params", params_);
    price_ = par_int(definition, u"price", 0);
    const storage_name_t category = par_text(definition, u"category");
    // Only the first letter counts, and it is case-sensitive: "spell" gives a spell, "object" an
    // object, while "Object", an empty text or an absent category stays a counter.
    category_ = item_kind_counter;
    if (category.length() > 0 && category.c_str()[0] == 's') category_ = item_kind_spell;
    if (category.length() > 0 && category.c_str()[0] == 'o') category_ = item_kind_object;

    if (definition != nullptr) {
        static constexpr std::array<const char16_t*, text_key_count> kTextKeyNames = {
            u"hint_config", u"label", u"hint", u"information_label", u"maphint", u"mapinfo"};
        // The store is made or borrowed at the first non-empty text, so an item without such texts
        // ends with a null text_store_. When load brings a store, many items can share its chunks.
        std::shared_ptr<item_text_store_c> store;
        for (std::size_t k = 0; k < kTextKeyNames.size(); ++k) {
            const bp_str_t* value = definition->get_par(kTextKeyNames[k]);
            if (value == nullptr || value->length() == 0) continue;
            if (!store)
                store = load != nullptr && load->text_store != nullptr ? load->text_store
                                                                       : std::make_shared<item_text_store_c>();
            // text_key_sources_ holds views into the store, not copies. They stay valid because
            // text_store_ shares ownership of the store for as long as the item lives.
            text_key_sources_[k] = store->add(std::u16string_view(value->c_str(), value->length()));
        }
        text_store_ = std::move(store);
    }
    copy_block(definition, u"atoms", atoms_);

    if (category_ == item_kind_spell) {
        spell_ = std::make_unique<item_spell_data_s>();
        item_spell_data_s& s = *spell_;
        s.button_image = par_text(definition, u"button_image");
        if (s.button_image.length() == 0) s.button_image = storage_name_t("unknown_picture.png");
        s.icon = par_text(definition, u"icon");
        s.school = par_int(definition, u"school", 1);
        s.hide = par_flag(definition, u"hide");
        s.rare = par_flag(definition, u"rare");
        s.level = par_int(definition, u"level", 1);
        // An absent profit gives 2 and a message, which hidden spells are spared; that is why hide
        // has to be read earlier. A profit that is present but not a number also ends as 2,
        // without the message.
        if (definition == nullptr || definition->get_par(u"profit") == nullptr) {
            s.profit = 2;
            if (!s.hide) GAchtung("No profit level defined for spell [%s].", name_.c_str());
        } else {
            s.profit = par_int(definition, u"profit", 2);
        }
        s.onremove = par_text(definition, u"onremove");
        // School 5 takes its class straight from "action" and reads no attack blocks, so attack
        // and each_turn_attack stay empty for it.
        if (s.school == 5) {
            s.attack_class = par_text(definition, u"action");
        } else if (definition != nullptr) {
            const storage_name_t item_class = par_text(definition, u"class");
            // The parameter's value is the name of a sub-block holding the attack's data. With
            // attack = "bolt" the block "bolt" is copied and the class is "bolt", unless the
            // definition has a "class", which then replaces it for both attacks. If the named
            // block is missing, class and folder both stay untouched.
            auto attack = [&](const char16_t* key, storage_name_t& klass, storage_folder_c& folder) {
                const bp_str_t* attack_name = definition->get_par(key);
                const block_par_c* sub = attack_name != nullptr ? definition->get_block(attack_name->c_str()) : nullptr;
                if (sub == nullptr) return;
                klass = item_class.length() > 0 ? item_class : storage_name_t(*attack_name);
                sub->to_storage_folder(folder, true);
            };
            attack(u"attack", s.attack_class, s.attack);
            attack(u"each_turn_attack", s.each_turn_class, s.each_turn_attack);
        }
        if (const block_par_c* levels = definition != nullptr ? definition->get_block(u"levels") : nullptr) {
            // Each level's text is "mana,crystals" and level n lands at index n - 1: "1" = "10,2"
            // gives mana[0] = 10 and crystals[0] = 2. Without a comma both costs are 0; a half
            // that is not a number becomes 0 on its own. A negative mana is kept, as get_mana_cost
            // reads it as a percentage.
            for (int level = 1; level <= 3; ++level) {
                const std::u16string key = widen(std::to_string(level).c_str());
                const storage_name_t text = par_text(levels, key.c_str());
                const char* comma = std::strchr(text.c_str(), ',');
                std::int32_t mana = 0;
                std::int32_t crystals = 0;
                if (comma != nullptr) {
                    const std::string first(text.c_str(), static_cast<std::size_t>(comma - text.c_str()));
                    if (!servlib::str_to_int(first.c_str(), mana)) mana = 0;
                    if (!servlib::str_to_int(comma + 1, crystals)) crystals = 0;
                }
                s.mana[level - 1] = mana;
                s.crystals[level - 1] = crystals;
            }
        }
    }

    if (category_ == item_kind_object) {
        object_ = std::make_unique<item_object_data_s>();
        item_object_data_s& o = *object_;
        copy_block(definition, u"wifeslots", o.wifeslots);
        const storage_name_t children = par_text(definition, u"children");
        if (children.length() > 0)
            for (const std::string& child : item_slot_list(children)) o.children.push_back(child);
        o.maxcount = par_uint(definition, u"maxcount", 0);
        o.weight = par_uint(definition, u"weight", 10);
        // Raised to at least 1, so an explicit level of 0 also ends as 1.
        o.level = std::max<std::uint32_t>(par_uint(definition, u"level", 1), 1);
        o.set_mods([&](storage_folder_c& mods) { copy_block(definition, u"mods", mods); });
        copy_block(definition, u"fight", o.fight);
        copy_block(definition, u"use", o.use);
        o.arena = par_text(definition, u"arena");
        o.openmap = par_text(definition, u"openmap");
        o.setref = par_text(definition, u"setref");
        if (const block_par_c* army = definition != nullptr ? definition->get_block(u"army") : nullptr) {
            o.army = std::make_unique<embryo_army_c>(0, 0);
            o.army->init_text(*army);
        }
        if (const block_par_c* actions = definition != nullptr ? definition->get_block(u"actions") : nullptr) {
            // The value of "@" is a common beginning put before each script's hex text, so prefix
            // and script are decoded as one tree. "@" itself is met again in the loop below and
            // skipped, as it is not a script name.
            const std::string common = par_text(actions, u"@").c_str();
            for (std::uint32_t i = 0; i < actions->par_count(); ++i) {
                const bp_str_t* key = actions->get_par_name(i);
                const bp_str_t* value = actions->get_par_at(i);
                if (key == nullptr || value == nullptr) continue;
                const storage_name_t key8(*key);
                const std::int32_t kind = item_script_index(key8.c_str());
                // item_script_index answers item_script_count for an unknown name, which would be
                // one past the end of scripts; this test must stay ahead of the indexing.
                if (kind >= item_script_count) continue;
                const std::string text = common + storage_name_t(*value).c_str();
                o.scripts[kind] = item_hex_folder(text.c_str());
                if (!o.scripts[kind]) GAchtung("item [%s]: script %s is not a coded action list", name_.c_str(), key8.c_str());
            }
        }
        // An absent condition leaves the pointer null silently; a text that does not decode leaves
        // it null too, but with a message. Code reading these pointers therefore sees both cases
        // as no condition.
        auto condition = [&](const char16_t* key, std::unique_ptr<storage_folder_c>& out) {
            const storage_name_t text = par_text(definition, key);
            if (text.length() == 0) return;
            out = item_hex_folder(text.c_str());
            if (!out) GAchtung("item [%s]: a condition is not coded as a tree", name_.c_str());
        };
        condition(u"usec", o.usec);
        condition(u"pacic", o.pacic);
        condition(u"medc", o.medc);
        o.medclass = par_int(definition, u"medclass", -1);
        o.medtype = par_int(definition, u"medtype", -1);
        // Race and props come from the load data alone, not from the definition; without load they
        // keep the struct's initial values.
        if (load != nullptr) {
            o.race = load->race;
            o.props = load->props;
        }
    } else if (category_ == item_kind_counter) {
        counter_ = std::make_unique<item_counter_data_s>();
        counter_->count = par_int(definition, u"count", 0);
        counter_->limit = par_int(definition, u"limit", 0);
        if (par_flag(definition, u"zerocount")) counter_->flags |= item_counter_zero_kept;
        if (par_flag(definition, u"nolimit")) counter_->flags |= item_counter_no_limit;
        // This flag is inverted: clamping at zero is the default and "allowneg" switches it off,
        // whereas the other flags are set by their parameter being non-zero.
        if (!par_flag(definition, u"allowneg")) counter_->flags |= item_counter_clamp_zero;
        if (par_flag(definition, u"cmc")) counter_->flags |= item_counter_count_mods;
        if (par_flag(definition, u"cml")) counter_->flags |= item_counter_limit_mods;
        counter_->onchange = par_text(definition, u"onchange");
        counter_->onchest = par_text(definition, u"onchest");
        // The change callback is registered only when there is an onchange text, so other counters
        // start with no callback from here.
        if (counter_->onchange.length() > 0) counter_->callbacks.push_back(&item_builder_c::on_counter_change);
    }
    image_ = par_text(definition, u"image");
    if (image_.length() == 0) image_ = storage_name_t("unknown_picture.png");
    // The texts themselves wait for their first reader (built_texts).
    hint_templates_ = load != nullptr && load->templates != nullptr ? load->templates
                                                                     : std::make_shared<const item_hint_templates_c>();
}

item_builder_c::~item_builder_c() = default;

// Copies the stored views into owned strings and then sets the flag. It is const yet writes
// members, since it only fills a cache; the sources must still be backed by text_store_ at that
// moment.
void item_builder_c::copy_text_keys() const {
    for (std::size_t k = 0; k < text_keys_.size(); ++k) text_keys_[k].assign(text_key_sources_[k]);
    text_keys_copied_ = true;
}

// Appends the text to the last chunk and returns a view of the copy. Chunks are separate heap
// arrays that are not resized, so growing chunks_ moves just the pointers and earlier views stay
// valid. The view has no terminating zero, so its size must be used. An empty text stores nothing.
std::u16string_view item_text_store_c::add(std::u16string_view text) {
    if (text.empty()) return {};
    // used_ and room_ describe the last chunk only. When a text does not fit, a new chunk is
    // started and the remaining room of the previous one is given up.
    if (text.size() > room_) {
        // A text longer than a chunk gets a chunk of its own size.
        const std::size_t size = std::max(kChunk, text.size());
        chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
        used_ = 0;
        room_ = size;
    }
    char16_t* at = chunks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
}

// Moral lives in the object's "use" folder; 0 stands for a non-object, a missing entry and a real
// 0 alike.
std::int32_t item_builder_c::get_moral() const {
    if (!object_) return 0;
    const storage_item_base_c* moral = object_->use.find_item("moral");
    return moral != nullptr ? moral->get_int(0) : 0;
}

bool item_builder_c::has_upgrade() const { return object_ && object_->use.find_item("upgrade") != nullptr; }

storage_name_t item_builder_c::get_upgrade() const {
    const storage_item_base_c* upgrade = object_ ? object_->use.find_item("upgrade") : nullptr;
    return upgrade != nullptr ? upgrade->get_str() : storage_name_t();
}

// The base price times the hero's trade coefficient, or the plain price without a hero; only mode
// 1 passes true to trade_coeff. The fraction is cut toward zero: 7 * 1.5 = 10.5 gives 10.
std::int32_t item_builder_c::get_price(std::int32_t mode) const {
    const logic_unit_c* hero = logic_hero_lu();
    const float coefficient = hero != nullptr ? hero->trade_coeff(mode == 1, this) : 1.0f;
    const float price = static_cast<float>(price_) * coefficient;
    // Converting a float outside the int32 range is undefined in C++, so such prices are pinned to
    // the nearest limit first. The test is written negated so that NaN also enters the branch,
    // where both comparisons fail and 0 is returned.
    if (!(price > -2147483648.0f && price < 2147483648.0f)) return price > 0 ? INT32_MAX : (price < 0 ? INT32_MIN : 0);
    return static_cast<std::int32_t>(price);
}

// A stored value of 0 or more is the cost itself. A negative one is a percentage of the hero's
// mana limit: -25 with a limit of 50 gives -1250 / 100 = -12, so the cost is 12. Without a hero
// the limit counts as 0 and so does the cost. Levels outside 1 to 3 and non-spells cost 0.
std::int32_t item_builder_c::get_mana_cost(std::int32_t level) const {
    if (!spell_ || level < 1 || level > 3) return 0;
    const std::int32_t word = spell_->mana[level - 1];
    if (word >= 0) return word;
    const logic_unit_c* hero = logic_hero_lu();
    const std::int64_t limit = hero != nullptr ? hero->item_limit_by_name("mana") : 0;
    // Cut toward zero, then negated: a percentage of the limit.
    return static_cast<std::int32_t>(-(limit * word / 100));
}

// The given discount and the hero's own are added up and taken off the stored cost, with a floor
// of 1: cost 5, discount 2 and a hero's 4 give -1, returned as 1. So a spell stored with 0
// crystals still costs 1, as do non-spells and bad levels. The sums use 64 bits so they cannot
// overflow before the clamp.
std::int32_t item_builder_c::get_crystal_cost(std::int32_t level, std::int32_t discount, const logic_unit_c* hero) const {
    if (!spell_ || level < 1 || level > 3) return 1;
    const std::int32_t word = spell_->crystals[level - 1];
    std::int64_t off = discount;
    if (hero != nullptr) off += alchemist_crystal_discount(hero, word);
    const std::int64_t cost = static_cast<std::int64_t>(word) - off;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cost, 1, INT32_MAX));
}

// Takes medtype from the first item of a series. For "star_3" the base is "star", and the walk
// back along prev_ stops at the first name that begins with "star" and ends in "_1". If none
// matches, the item at the chain's end is used whatever its name. An item without prev_ answers
// for itself, and a chosen item without object data gives -1.
std::int32_t item_builder_c::medal_type() const {
    const item_builder_c* chosen = this;
    if (prev_ != nullptr) {
        const std::string base(name_.c_str(), name_.length() >= 2 ? name_.length() - 2 : 0);
        // The loop's only exits are a match and a null prev_, so the prev_ chain must not form a
        // ring.
        for (const item_builder_c* at = this;; at = at->prev_) {
            if (at->prev_ == nullptr) {
                chosen = at;
                break;
            }
            const std::string name = at->name_.c_str();
            if (name.compare(0, base.size(), base) == 0 && name.size() >= 2 && name.compare(name.size() - 2, 2, "_1") == 0) {
                chosen = at;
                break;
            }
        }
    }
    return chosen->object_ ? chosen->object_->medtype : -1;
}

storage_name_t item_builder_c::get_param_str(const char* name) const {
    const storage_item_base_c* item = params_.find_item(name);
    return item != nullptr ? item->get_str() : storage_name_t();
}

// Several mods can share the name "@", so they are told apart by the beginning of their text; the
// first match in folder order wins. The pointer refers to an item inside this builder's mods, so
// the caller must not delete it.
const storage_item_base_c* item_builder_c::find_special_mod(const char* prefix) const {
    if (!object_ || prefix == nullptr) return nullptr;
    const std::size_t n = std::strlen(prefix);
    for (std::uint32_t i = 0; i < object_->mods().count(); ++i) {
        const storage_item_base_c* item = object_->mods().get(i);
        if (std::strcmp(item->name().c_str(), "@") != 0) continue;
        const storage_name_t text = item->get_str();
        if (text.length() >= n && std::strncmp(text.c_str(), prefix, n) == 0) return item;
    }
    return nullptr;
}

// Builds the entry a unit stores for this item, under the item's name; the caller receives a newly
// allocated folder and has to take ownership. Counters add their limit, objects their starting
// state, and spells carry the count alone.
storage_folder_c* item_builder_c::make_entry(logic_unit_c* unit, std::int32_t count, bool with_mods) const {
    auto* entry = new storage_folder_c(name_);
    entry->add(new servlib::storage_int_c("count", count));
    if (counter_) {
        entry->add(new servlib::storage_int_c("limit", counter_->limit));
        // The modifier fields start at zero, so a fresh entry has no bonus on its count or limit
        // yet.
        if (with_mods) {
            entry->add(new servlib::storage_int_c("%count", 0));
            entry->add(new servlib::storage_int_c("%limit", 0));
            entry->add(new servlib::storage_int_c("%cpr", 0));
            entry->add(new servlib::storage_int_c("%lpr", 0));
        }
    } else if (object_) {
        write_state(unit, *entry);
    }
    return entry;
}

// Writes the starting state of a fresh object, built in a temporary item_state_s. Moral is stored
// only for a living item with a non-empty "use" folder and a moral above 0. Unlike
// item_state_write, it stores no id.
void item_builder_c::write_state(logic_unit_c* unit, storage_folder_c& folder) const {
    if (!object_) return;
    const std::int32_t moral = get_moral();
    if (object_->use.count() > 0 && is_living() && moral > 0) folder.put(new servlib::storage_int_c("moral", moral));
    item_state_s state = item_state_new(this);
    item_state_init_lvars(state, unit, false);
    // The rndid is added after the params have been copied into lvars. If there is no shared seed,
    // a local one starting at 0 stands in so the call gets a valid pointer.
    if (logic_ui_exists()) {
        std::uint32_t* seed = logic_item_id_seed();
        std::uint32_t local = 0;
        item_state_ensure_rndid(state, seed != nullptr ? seed : &local, false);
    }
    if (state.lvars.length() > 0) folder.put(new servlib::storage_str_c("lvars", state.lvars));
}

// ---- scripts and coded trees ----------------------------------------------------------------

const char* const kItemScriptNames[item_script_count] = {"tick",    "onuse",  "ondlg",   "onupg",
                                                         "bfight",  "afight", "aafight", "apacify",
                                                         "newobjr", "clean",  "custom0", "custom1"};

// The position in kItemScriptNames is also the index into an object's scripts, so reordering the
// names changes which slot a script lands in. A null or unknown name gives item_script_count.
std::int32_t item_script_index(const char* name) {
    for (std::int32_t i = 0; i < item_script_count; ++i)
        if (name != nullptr && std::strcmp(name, kItemScriptNames[i]) == 0) return i;
    return item_script_count;
}

// Two digits make one byte, high digit first: "1f" gives 31. A trailing single digit is checked
// but adds no byte, so "1f0" also yields just 31. On a bad digit the result is false, and bytes
// still holds what was decoded before it.
bool item_hex_bytes(const char* text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return n % 2 == 0 || digit(text[n - 1]) >= 0;
}

// Null covers every failure: no text, a bad digit, too few digits for one byte, or bytes the
// folder cannot load. The byte vector only has to outlive the load call.
std::unique_ptr<storage_folder_c> item_hex_folder(const char* text) {
    std::vector<std::uint8_t> bytes;
    if (!item_hex_bytes(text, bytes) || bytes.empty()) return nullptr;
    auto folder = std::make_unique<storage_folder_c>();
    servlib::stream_input_memory_c stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!folder->load(stream, 0)) return nullptr;
    return folder;
}

// ---- item_state_s ---------------------------------------------------------------------------

item_state_s item_state_new(const item_builder_c* item) {
    item_state_s state;
    state.item = item;
    // 100 applies to objects that are not living and to other items; a living object takes its
    // defined moral instead, which may be 0.
    state.moral = 100;
    if (item != nullptr && item->object() != nullptr && item->is_living()) state.moral = item->get_moral();
    return state;
}

// Rebuilds a state from what a unit stores. Moral starts from the item's definition and the
// entry's own value replaces it, so entries saved without one still work. For a null item or a
// non-object the entry is not read at all.
item_state_s item_state_from_entry(const item_builder_c* item, const storage_folder_c& entry) {
    item_state_s state;
    state.item = item;
    if (item == nullptr || item->object() == nullptr) return state;
    state.id = entry.get_int("id", 0);
    state.moral = item->get_moral();
    if (const storage_item_base_c* moral = entry.find_item("moral")) state.moral = moral->get_int(0);
    if (const storage_item_base_c* vars = entry.find_item("lvars")) state.lvars = vars->get_str();
    return state;
}

void item_state_write(const item_state_s& state, storage_folder_c& folder) {
    folder.put(new servlib::storage_int_c("id", state.id));
    if (state.item != nullptr && state.item->is_living()) folder.put(new servlib::storage_int_c("moral", state.moral));
    if (state.lvars.length() > 0)
        folder.put(new servlib::storage_str_c("lvars", state.lvars));
    else
        folder.remove_all("lvars");
}

// Copies the item's params into lvars, overwriting variables of the same name and leaving the
// others in place. With keep_rndid the old rndid is read before the copy and written back last, so
// a param called "rndid" cannot replace it.
void item_state_init_lvars(item_state_s& state, logic_unit_c* unit, bool keep_rndid) {
    storage_name_t kept;
    if (keep_rndid) lvars_get(state.lvars, "rndid", &kept);
    if (state.item != nullptr) {
        const storage_folder_c& params = state.item->params();
        for (std::uint32_t i = 0; i < params.count(); ++i) {
            const storage_item_base_c* param = params.get(i);
            lvars_set(state.lvars, param->name().c_str(), param->get_str().c_str());
        }
        if (logic_ui_exists()) {
            std::string text;
            // When the map text is available it replaces the "map" variable. Otherwise, an item
            // that has a "map" variable asks to wait for the text, passing its name and unit;
            // items without one do nothing.
            if (logic_map_init_text(state.item->name().c_str(), &text))
                lvars_set(state.lvars, "map", text.c_str());
            else if (lvars_has(state.lvars, "map"))
                logic_wait_map_init(state.item->name().c_str(), unit);
        }
    }
    if (keep_rndid) lvars_set(state.lvars, "rndid", kept.c_str());
}

void item_state_ensure_rndid(item_state_s& state, std::uint32_t* seed, bool force) {
    lvars_ensure_rndid(state.lvars, seed, force);
}

// Builds a template set from the config table on each call, so callers with many lookups should
// use the overload that takes a ready set. Both return an owned string, which is needed here
// because the set is gone when the function returns.
std::u16string item_builder_c::find_hint_template(const char16_t* kind) const {
    if (kind == nullptr) return {};
    const item_hint_templates_c templates(game_config().config_table(), kind);
    return find_hint_template(templates, kind);
}

std::u16string item_builder_c::find_hint_template(const item_hint_templates_c& templates, const char16_t* kind) const {
    return kind != nullptr ? std::u16string(templates.find(kind, get_props())) : std::u16string();
}

// ---- the spell's battle attack -------------------------------------------------------------

namespace {
// Null until set_item_attack_maker is called; create_attack returns false and leaves out untouched
// until then.
item_attack_maker_t g_item_attack_maker = nullptr;
}  // namespace

void set_item_attack_maker(item_attack_maker_t maker) { g_item_attack_maker = maker; }

// Hands the chosen class and data folder to the installed maker. An item that is not a spell still
// reaches it, with an empty class and a null folder. Success is read from out after the call, so
// out should come in empty. The class text and folder belong to this item's spell data.
bool item_builder_c::create_attack(std::unique_ptr<aa_attack_c>& out, client_arena_actor_c* owner, std::int32_t level,
                                   bool each_turn) const {
    if (g_item_attack_maker == nullptr) return false;
    const item_spell_data_s* s = spell_.get();
    const char* klass = s == nullptr ? "" : (each_turn ? s->each_turn_class.c_str() : s->attack_class.c_str());
    const servlib::storage_folder_c* folder = s == nullptr ? nullptr : (each_turn ? &s->each_turn_attack : &s->attack);
    g_item_attack_maker(out, klass, owner, folder, this, level);
    return out != nullptr;
}
