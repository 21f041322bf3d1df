// Server data a unit keeps in ".temp" until it is used: a box's contents
// made when the player is about to take it, and the map-icon record "bmd"
// the big map shows.
#include "game/logic/embryo_world_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/unit_traps.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"

#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// Works with data held in a unit's temp folder until it is needed: the definition "embox" with its
// difficulty "embdiff", from which a box or castle gets its goods, and the map-icon record "bmd".
// Generation hands a copy of the definition to the embryo world and removes the two stored values
// only on success, so a failed attempt can be repeated. Taking a box then runs the scripts of what
// it holds. On the map side, init_map_icon and make_map_label both write through set_map_icon,
// which replaces the whole record, and map_icon_record reads it back. All readers here start from
// this helper, which gives null unless the variable really holds a folder.
const storage_folder_c* box_prep_temp(const logic_var_table_c& vars) {
    const logic_var_c* temp = vars.find(logic_unit_c::reserved_var_name(logic_unit_c::kTempVar));
    return temp != nullptr && temp->value() != nullptr && temp->value()->kind() == servlib::storage_kind_folder
               ? static_cast<const storage_folder_c*>(temp->value())
               : nullptr;
}

embryo_world_if_c* box_prep_world() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? server->embryo_world() : nullptr;
}

// Sets an int variable, made (kind 0) when missing.
void box_prep_set_int(logic_unit_c& unit, const char* name, std::int32_t value) {
    logic_var_c* variable = unit.vars().find(name);
    if (variable == nullptr) {
        unit.vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u));
        // The new variable was moved into the table, so its pointer has to come from a second
        // lookup.
        variable = unit.vars().find(name);
    }
    variable->set_int(&unit, value);
}

}  // namespace

// Needs both stored values and does nothing when either is missing. As success removes them, a
// further call then has no effect.
void logic_unit_c::prepare_castle_boxes() {
    const storage_folder_c* temp = box_prep_temp(vars_);
    const storage_folder_c* embox = temp != nullptr ? temp->find_folder("embox") : nullptr;
    const servlib::storage_item_base_c* embdiff = temp != nullptr ? temp->find_item("embdiff") : nullptr;
    if (embox == nullptr || embdiff == nullptr) return;
    // The generation writes into this unit: it works on a copy.
    const storage_folder_c goods(*embox);
    // Taken by value before the generation starts, because that writes into this unit and the
    // stored item may not outlast it.
    const std::uint32_t difficulty = embdiff->get_uint();
    embryo_world_if_c* world = box_prep_world();
    if (world == nullptr || !world->prepare_castle_goods(*this, goods, difficulty)) {
        // Held weakly: a later unit at the same address is reported again.
        static servlib::hook_s reported;
        // Only the last reported unit is remembered. One unit failing again and again is logged
        // once, but two units failing in turn are logged each time.
        if (reported.get<logic_unit_c>() == this) return;
        reported.set_target(this);
        QXE_LOG(zv::LOG_WARNING, u"prepare_castle_boxes", "%s: the castle's goods are kept: no embryo generation",
                name_.c_str());
        return;
    }
    // Reached only on success; the failure path above returns with both values in place for a
    // later try.
    remove_temp_value("embox");
    remove_temp_value("embdiff");
}

// Works in two parts: a pending box gets its contents rolled, then the items in the folder are
// checked for scripts. The second part runs on every call, whether or not there was something to
// roll.
void logic_unit_c::box_before_take() {
    // Steps 1 to 5: a box made on demand rolls its contents now, from a copy
    // of its definition (the roll writes into this unit); both values go.
    if (const storage_folder_c* temp = box_prep_temp(vars_); temp != nullptr && temp->find_folder("embox") != nullptr &&
                                                             temp->find_item("embdiff") != nullptr) {
        const storage_folder_c definition(*temp->find_folder("embox"));
        const std::uint32_t difficulty = temp->find_item("embdiff")->get_uint();
        embryo_world_if_c* world = box_prep_world();
        // A missing world and a failed roll are handled alike: both values stay, and the script
        // part below still runs on what the box holds now.
        if (world != nullptr && world->open_box(*this, definition, difficulty)) {
            remove_temp_value("embdiff");
            remove_temp_value("embox");
        } else {
            static servlib::hook_s reported;
            if (reported.get<logic_unit_c>() != this) {
                reported.set_target(this);
                QXE_LOG(zv::LOG_WARNING, u"box_before_take", "%s: the box's embryo is kept: no embryo generation",
                        name_.c_str());
            }
        }
    }
    // 6. Item scripts and counter change scripts of what the box holds.
    const item_template_if_c* templates = item_templates();
    logic_var_c* items = items_var();
    storage_folder_c* folder = items != nullptr ? items->get_folder() : nullptr;
    if (templates == nullptr || folder == nullptr) return;
    // Paired with the unlock after the loop. Nothing in between may return early, which is why
    // skipped items use continue.
    items->lock();
    bool updated = false;
    std::int32_t last = 0;
    // A change script may change the folder: the walk keeps names, never
    // entries, across it.
    std::vector<servlib::storage_name_t> names;
    for (std::uint32_t i = 0; i < folder->count(); ++i)
        if (folder->get(i)->kind() == servlib::storage_kind_folder) names.push_back(folder->get(i)->name());
    for (const servlib::storage_name_t& name : names) {
        const item_builder_c* item = templates->find(name.c_str());
        if (item == nullptr) continue;
        const std::int32_t kind = templates->kind(item);
        if (kind == item_kind_object) {
            // An object's script is not run here; having one only marks the box through the
            // "nobox" variable.
            if (templates->has_script(item)) box_prep_set_int(*this, "nobox", 1);
            continue;
        }
        if (kind != item_kind_counter) continue;
        // Looked up afresh for each name, since the script of an earlier item may have removed
        // this entry.
        const storage_folder_c* entry = folder->find_folder(name.c_str());
        if (entry == nullptr) continue;
        const std::int32_t count = entry->get_int("count", 0);
        const std::int32_t limit = entry->get_int("limit", 0);
        std::int32_t new_count = count;
        std::int32_t new_limit = limit;
        // The two copies go in equal to the stored count and limit, so a difference afterwards is
        // the script's answer.
        templates->run_onchest(item, this, new_count, new_limit);
        // The script may also have removed its own entry, so the pointer from before the call is
        // not used again.
        storage_folder_c* after = folder->find_folder(name.c_str());
        if (after == nullptr) continue;
        // A changed count goes before a changed limit, and zero never counts as a change. From
        // count 5 and limit 10, a script leaving 7 and 12 gives 7, one leaving 5 and 12 gives 12,
        // and one leaving 0 and 10 gives 0, meaning no update.
        const std::int32_t value = new_count != 0 && new_count != count ? new_count
                                   : new_limit != 0 && new_limit != limit ? new_limit
                                                                          : 0;
        if (value != 0) {
            after->put(new servlib::storage_int_c("updated", value));
            updated = true;
            last = value;
        } else {
            // Drops a mark left by an earlier call, which would otherwise pass for a result of
            // this one.
            after->remove_all("updated");
        }
    }
    items->unlock(this);
    // 7. The last value written, for the box's texts.
    lu_count_writer_c(this, last, updated).finish();
}

// ---- map icons --------------------------------------------------------------------------------

void logic_unit_c::set_map_icon(const client_c* client, const char16_t* h, const char16_t* e, const char* l,
                                const char* p) {
    // The unit's own "mapicon" wins when it is 0 or more, next comes the client's icon. With
    // neither, the number stays -1 and no record is written.
    std::int32_t icon = -1;
    const logic_var_c* own = vars_.find("mapicon");
    if (own != nullptr && own->value() != nullptr && own->get_int(-1) >= 0) {
        icon = own->get_int(-1);
    } else if (client != nullptr) {
        icon = logic_world_port().client_map_icon(*client);
    }
    const servlib::block_par_c* icons = game_config().config_table().get_block(u"mapicons");
    const std::string digits = std::to_string(icon);
    const std::u16string key(digits.begin(), digits.end());
    // The "mapicons" block is keyed by the decimal number, so icon 12 needs a parameter "12". An
    // unlisted icon returns before anything is removed and leaves the earlier record standing.
    if (icons == nullptr || icon < 0 || icons->get_par(key.c_str()) == nullptr) return;
    const bool has_label = l != nullptr && l[0] != 0;
    storage_folder_c* temp = lock_temp_folder();
    // The old record goes before the texts are read below, so callers must not pass pointers into
    // it.
    temp->remove_all("bmd");
    auto* record = new storage_folder_c("bmd");
    // "h" is stored even when empty, while the other texts are left out. An empty "h" is what
    // makes map_icon_record build the text from "e".
    record->put(new servlib::storage_wstr_c("h", servlib::storage_wstr_t(h != nullptr ? h : u"")));
    if (e != nullptr && e[0] != 0) record->put(new servlib::storage_wstr_c("e", servlib::storage_wstr_t(e)));
    if (has_label) record->put(new servlib::storage_str_c("l", servlib::storage_name_t(l)));
    if (p != nullptr && p[0] != 0) record->put(new servlib::storage_str_c("p", servlib::storage_name_t(p)));
    // A record with a label always gets 1. Without one, icon 1 is stored as 2, so 1 stays the mark
    // of labelled records: icon 5 gives 1 with a label and 5 without.
    record->put(new servlib::storage_uint_c("i", has_label ? 1u : (icon == 1 ? 2u : static_cast<std::uint32_t>(icon))));
    temp->add(record);
    unlock_temp_folder();
}

// Fills the record from the first portal among the unit's traps, at most once per unit. The flag
// is set even when no portal was found, so later calls do not search again.
void logic_unit_c::init_map_icon(const client_c* client) {
    if ((flags_ & kMapIconDone) != 0) return;
    // The portals are read from the traps, so traps still waiting to be restored have to come
    // first.
    if ((flags_ & kTrapsPending) != 0) restore_traps();
    std::vector<servlib::str_c> portals;
    if (traps_) unit_traps_port().collect_portals(*traps_, portals);
    if (!portals.empty()) {
        const std::string first(portals.front().c_str());
        const std::size_t dot = first.find('.');
        const std::string p = first.substr(0, dot);
        // The split is at the first dot: "north.gate.x" gives "north" for p and "gate.x" for l.
        // Without a dot the whole text is p and l stays empty.
        std::string l = dot != std::string::npos ? first.substr(dot + 1) : std::string();
        const servlib::wstr_c h = ModuleCore_c::make_label(l.c_str());
        // The text h was made from l beforehand, so a cave keeps its text and loses only the
        // label, and with it the fixed icon number 1.
        if (g_core != nullptr && g_core->session && g_core->session->is_cave(l.c_str())) l.clear();
        set_map_icon(client, h.c_str(), u"", l.c_str(), p.c_str());
    }
    flags_ |= kMapIconDone;
}

// Gives null when the port hides the unit, when "off" is not zero, or when no record was stored.
// Otherwise the caller owns a filled copy that does not depend on the temp folder.
std::unique_ptr<map_icon_record_s> logic_unit_c::map_icon_record() const {
    if (logic_world_port().hides_map_icon(*this)) return nullptr;
    const logic_var_c* off = vars_.find("off");
    if (off != nullptr && off->get_int(0) != 0) return nullptr;
    const storage_folder_c* temp = box_prep_temp(vars_);
    const storage_folder_c* bmd = temp != nullptr ? temp->find_folder("bmd") : nullptr;
    if (bmd == nullptr) return nullptr;
    auto record = std::make_unique<map_icon_record_s>();
    record->l = bmd->get_str("l").c_str();
    record->p = bmd->get_str("p").c_str();
    const servlib::storage_wstr_t h = bmd->get_wstr("h");
    const servlib::storage_wstr_t e = bmd->get_wstr("e");
    record->h.assign(h.c_str(), h.length());
    record->e.assign(e.c_str(), e.length());
    const game_ui_port_c* ui = g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr;
    const char* icon = ui != nullptr ? ui->map_icon_name(bmd->get_uint("i", 0)) : nullptr;
    // Without a UI, or without a name for the number, the icon is an empty string and the record
    // is still returned.
    record->icon = icon != nullptr ? icon : "";
    // With no ready text the port makes one from "e", which is then cleared so that the same label
    // is not handed on twice.
    if (record->h.empty()) {
        record->h = logic_world_port().map_label_text(*this, record->e);
        record->e.clear();
    }
    return record;
}

namespace {

// The text of the unit's variable (empty when it is missing or empty).
std::u16string unit_var_text(logic_unit_c& unit, const char* name) {
    const logic_var_c* var = unit.vars().find(name);
    if (var == nullptr) return {};
    const servlib::storage_wstr_t text = var->get_string(&unit);
    return std::u16string(text.c_str(), text.length());
}

std::u16string label_tag(const std::u16string& name) { return u"<label=" + name + u">"; }

}  // namespace

// Rebuilds only the "e" text of the record. Given sources are joined in order with nothing between
// them; without sources the unit's "name" is used, then the client's infobox hint, followed by the
// kind code. A unit without a client is left alone.
void logic_unit_c::make_map_label(std::span<const std::u16string> sources) {
    client_c* bound = client();
    if (bound == nullptr) return;
    std::u16string label;
    if (sources.empty()) {
        label = unit_var_text(*this, "name");
        if (label.empty()) logic_world_port().map_infobox_hint(*bound, label);
        // A label with nothing to show gets no code either: the big map then
        // shows no text for it rather than a lone letter.
        const char16_t code = logic_world_port().map_kind_code(*bound);
        if (!label.empty() && code != 0) label += code;
    } else {
        for (const std::u16string& source : sources) label += source;
    }
    // The record's other texts (a portal's destination label, its place)
    // stay: only the label changes.
    const storage_folder_c* temp = box_prep_temp(vars_);
    const storage_folder_c* old = temp != nullptr ? temp->find_folder("bmd") : nullptr;
    // The kept texts are held in local strings because set_map_icon removes the record they come
    // from.
    const servlib::storage_wstr_t h = old != nullptr ? old->get_wstr("h") : servlib::storage_wstr_t();
    const std::string l = old != nullptr ? old->get_str("l").c_str() : "";
    const std::string p = old != nullptr ? old->get_str("p").c_str() : "";
    set_map_icon(bound, h.c_str(), label.c_str(), l.c_str(), p.c_str());
}

// Passes the unit's "hint" and "msg" to the client's map object as label tags, so a hint "door" is
// sent as "<label=door>", then rebuilds the map label.
void logic_unit_c::refresh_atom_texts() {
    client_c* bound = client();
    if (bound == nullptr) return;
    const std::u16string hint = unit_var_text(*this, "hint");
    const std::u16string msg = unit_var_text(*this, "msg");
    const std::u16string hint_tag = hint.empty() ? std::u16string() : label_tag(hint);
    const std::u16string msg_tag = msg.empty() ? std::u16string() : label_tag(msg);
    // An empty text is passed as null, and when both are empty the port is not called at all.
    if (!hint.empty() || !msg.empty())
        logic_world_port().set_map_object_texts(*bound, hint.empty() ? nullptr : &hint_tag,
                                                msg.empty() ? nullptr : &msg_tag);
    make_map_label();
}
