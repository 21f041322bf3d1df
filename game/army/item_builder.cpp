#include "game/army/item_builder.h"

#include "game/logic/logic_ports.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <cstdio>
#include <cstring>

using servlib::block_par_c;
using servlib::bp_str_t;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace item_builder_local {

storage_name_t par_text(const block_par_c* block, const char16_t* name) {
    if (block == nullptr) return storage_name_t();
    const bp_str_t* value = block->get_par(name);
    return value != nullptr ? storage_name_t(*value) : storage_name_t();
}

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

void copy_block(const block_par_c* block, const char16_t* name, storage_folder_c& folder) {
    folder.clear();
    if (block == nullptr) return;
    if (const block_par_c* sub = block->get_block(name)) sub->to_storage_folder(folder, true);
}

}  // namespace item_builder_local

item_builder_c::item_builder_c(const char* name, const block_par_c* definition) : name_(name != nullptr ? name : "") {
    using namespace item_builder_local;
    copy_block(definition, u"params", params_);
    price_ = par_int(definition, u"price", 0);
    const storage_name_t category = par_text(definition, u"category");
    category_ = item_kind_counter;
    if (category.length() > 0 && category.c_str()[0] == 's') category_ = item_kind_spell;
    if (category.length() > 0 && category.c_str()[0] == 'o') category_ = item_kind_object;

    if (category_ == item_kind_object) {
        object_ = std::make_unique<item_object_data_s>();
        copy_block(definition, u"wifeslots", object_->wifeslots);
        copy_block(definition, u"mods", object_->mods);
        copy_block(definition, u"use", object_->use);
        object_->setref = par_text(definition, u"setref");
        object_->openmap = par_text(definition, u"openmap");
    } else if (category_ == item_kind_counter) {
        counter_ = std::make_unique<item_counter_data_s>();
        counter_->count = par_int(definition, u"count", 0);
        counter_->limit = par_int(definition, u"limit", 0);
        if (par_flag(definition, u"zerocount")) counter_->flags |= item_counter_zero_kept;
        if (par_flag(definition, u"nolimit")) counter_->flags |= item_counter_no_limit;
        if (!par_flag(definition, u"allowneg")) counter_->flags |= item_counter_clamp_zero;
        if (par_flag(definition, u"cmc")) counter_->flags |= item_counter_count_mods;
        if (par_flag(definition, u"cml")) counter_->flags |= item_counter_limit_mods;
        counter_->onchange = par_text(definition, u"onchange");
        counter_->onchest = par_text(definition, u"onchest");
        if (counter_->onchange.length() > 0) counter_->callbacks.push_back(&item_builder_c::on_counter_change);
    }
}

item_builder_c::~item_builder_c() = default;

std::int32_t item_builder_c::get_moral() const {
    if (!object_) return 0;
    const storage_item_base_c* moral = object_->use.find_item("moral");
    return moral != nullptr ? moral->get_int(0) : 0;
}

storage_name_t item_builder_c::get_param_str(const char* name) const {
    const storage_item_base_c* item = params_.find_item(name);
    return item != nullptr ? item->get_str() : storage_name_t();
}

const storage_item_base_c* item_builder_c::find_special_mod(const char* prefix) const {
    if (!object_ || prefix == nullptr) return nullptr;
    const std::size_t n = std::strlen(prefix);
    for (std::uint32_t i = 0; i < object_->mods.count(); ++i) {
        const storage_item_base_c* item = object_->mods.get(i);
        if (std::strcmp(item->name().c_str(), "@") != 0) continue;
        const storage_name_t text = item->get_str();
        if (text.length() >= n && std::strncmp(text.c_str(), prefix, n) == 0) return item;
    }
    return nullptr;
}

storage_folder_c* item_builder_c::make_entry(logic_unit_c* unit, std::int32_t count, bool with_mods) const {
    auto* entry = new storage_folder_c(name_);
    entry->add(new servlib::storage_int_c("count", count));
    if (counter_) {
        entry->add(new servlib::storage_int_c("limit", counter_->limit));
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

void item_builder_c::write_state(logic_unit_c* unit, storage_folder_c& folder) const {
    (void)unit;
    if (!object_) return;
    const std::int32_t moral = get_moral();
    if (object_->use.count() > 0 && is_living() && moral > 0) folder.put(new servlib::storage_int_c("moral", moral));
    item_state_s state = item_state_new(this);
    item_state_init_lvars(state, false);
    if (logic_ui_exists()) {
        std::uint32_t* seed = logic_item_id_seed();
        std::uint32_t local = 0;
        item_state_ensure_rndid(state, seed != nullptr ? seed : &local, false);
    }
    if (state.lvars.length() > 0) folder.put(new servlib::storage_str_c("lvars", state.lvars));
}

// ---- item_state_s ---------------------------------------------------------------------------

item_state_s item_state_new(const item_builder_c* item) {
    item_state_s state;
    state.item = item;
    state.moral = 100;
    if (item != nullptr && item->object() != nullptr && item->is_living()) state.moral = item->get_moral();
    return state;
}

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

void item_state_init_lvars(item_state_s& state, bool keep_rndid) {
    storage_name_t kept;
    if (keep_rndid) lvars_get(state.lvars, "rndid", &kept);
    if (state.item != nullptr) {
        const storage_folder_c& params = state.item->params();
        for (std::uint32_t i = 0; i < params.count(); ++i) {
            const storage_item_base_c* param = params.get(i);
            lvars_set(state.lvars, param->name().c_str(), param->get_str().c_str());
        }
    }
    if (keep_rndid) lvars_set(state.lvars, "rndid", kept.c_str());
}

void item_state_ensure_rndid(item_state_s& state, std::uint32_t* seed, bool force) {
    lvars_ensure_rndid(state.lvars, seed, force);
}
