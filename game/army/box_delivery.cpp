// What box records write into logic units: the taken messages and the
// content (counters, items, scrolls, shop units), the variant's messages
// and guard army, the hand-over of a flush, the box's map object, and the
// deferred box rolled when it is opened.
#include "game/army/box_content.h"
#include "game/army/box_text.h"
#include "game/army/embryo_army.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/army/item_builder.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client.h"
#include "game/atoms/minimap_mark.h"
#include "game/core/achtung.h"
#include "game/core/economy_table.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/logic/item_templates.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;

namespace {

// Puts the content of box records into logic units. A record writes its message variables and its
// goods into a unit; a flush does this on a temporary unit and then hands the goods over to the
// real one. A deferred box is first rebuilt from its stored definition and rolled with the
// location's random state, after which its record is written the same way. The variant's messages
// come last, so that they can replace the default "taken" text. Opening a box directly writes into
// the unit itself and falls back to money when the roll gives no usable record.
logic_var_c* delivery_var(logic_unit_c& unit, const char* name) {
    logic_var_c* variable = unit.vars().find(name);
    if (variable == nullptr) {
        unit.vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u));
        variable = unit.vars().find(name);
    }
    return variable;
}

}  // namespace

void box_unit_set_str(logic_unit_c& unit, const char* name, const std::string& value) {
    if (logic_var_c* v = delivery_var(unit, name)) v->set_str(&unit, servlib::storage_name_t(value.c_str()));
}

void box_unit_set_wstr(logic_unit_c& unit, const char* name, const std::u16string& value) {
    if (logic_var_c* v = delivery_var(unit, name)) v->set_wstr(&unit, servlib::storage_wstr_t(value.c_str()));
}

namespace {

std::u16string delivery_tag(const std::u16string& label) {
    const servlib::lang_str_t tag = servlib::make_label_tag(servlib::lang_str_t(label.c_str()));
    return tag.c_str();
}

// A logic unit of its own registry, deleted with it.
struct scratch_unit_s {
    scratch_unit_s()
        : unit(registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("boxtemp")))) {}
    // Must stay declared ahead of unit: members are built in declaration order, and the
    // initialiser of unit already uses the registry.
    lu_storage_c registry;
    logic_unit_c* unit;
};

// The random state kept in the current location's data (made when the
// location has none); a process-wide state without a current location.
std::uint32_t* delivery_location_state() {
    static std::uint32_t fallback = 0;
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    location_data_c* data = location != nullptr ? location->get_location_data() : nullptr;
    // Points into the location's data and is no copy, so draws made through it carry on from one
    // opened box to the next.
    return data != nullptr ? &data->seed1 : &fallback;
}

}  // namespace

std::u16string box_config_label(const char16_t* key) {
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    const servlib::bp_str_t* text = labels != nullptr ? labels->get_par(key) : nullptr;
    // A missing block or key gives an empty text, which the write_taken methods store as the
    // "taken" message all the same.
    return text != nullptr ? std::u16string(text->c_str()) : std::u16string();
}

// ---- taken variables -------------------------------------------------------------------------

void embpg_bcommon_pregen_s::write_template(logic_unit_c* unit) const {
    if (unit == nullptr || item == nullptr) return;
    // A category that is neither object nor counter leaves "template" as the caller set it, which
    // is why the scroll record writes its own before calling this.
    if (item->category() == item_kind_object) {
        box_unit_set_wstr(*unit, "template", item->find_hint_template(u"taken"));
        box_unit_set_str(*unit, "object", item->name().c_str());
    } else if (item->category() == item_kind_counter) {
        box_unit_set_wstr(*unit, "ctaken", boxtext::widen(item->name().c_str()));
        box_unit_set_wstr(*unit, "template", u"taken_counter");
    }
    const item_spell_data_s* spell = item->spell();
    box_unit_set_str(*unit, "image", spell != nullptr ? spell->button_image.c_str() : item->image().c_str());
}

void embpg_bpregen_s::write_taken(logic_unit_c* unit) const {
    if (unit == nullptr || item == nullptr) return;
    // Empty labels leave the unit's variables alone. There is no configured default here, unlike
    // for items, scrolls and units.
    if (!taken_label.empty()) box_unit_set_wstr(*unit, "taken", delivery_tag(taken_label));
    if (!ffo_label.empty()) box_unit_set_wstr(*unit, "takenffo", delivery_tag(ffo_label));
    box_unit_set_str(*unit, "count", std::to_string(amount));
    write_template(unit);
    // The limit first (a change of 0 makes the entry), then the amount.
    unit->item_add_amount(item, 0, 1);
    unit->item_add_amount(item, amount, limited != 0 ? 1 : 0);
}

void embpg_biregen_s::write_taken(logic_unit_c* unit) const {
    if (unit == nullptr || item == nullptr) return;
    box_unit_set_wstr(*unit, "taken",
                      !taken_label.empty() ? delivery_tag(taken_label) : box_config_label(u"taken_object"));
    box_unit_set_str(*unit, "count", std::to_string(count));
    write_template(unit);
    const item_state_s state = item_state_new(item);
    // Stackable items go in as one state with the full count. Others get a fresh state apiece, so
    // a count of 3 makes three separate entries. A count of 0 or less adds nothing, though the
    // message variables are already written.
    if (item->is_stackable()) {
        if (count > 0) unit->item_add_state(state, count, -1);
    } else {
        for (std::int32_t i = 0; i < count; ++i) unit->item_add_state(item_state_new(item), 1, -1);
    }
}

void embpg_bsregen_s::write_taken(logic_unit_c* unit) const {
    if (unit == nullptr || item == nullptr) return;
    box_unit_set_wstr(*unit, "taken",
                      !taken_label.empty() ? delivery_tag(taken_label) : box_config_label(u"taken_scrolls"));
    box_unit_set_wstr(*unit, "template", u"taken_scrolls");
    box_unit_set_str(*unit, "scroll", item->name().c_str());
    box_unit_set_str(*unit, "scrollc", std::to_string(count));
    write_template(unit);
    unit->book_add_scroll(item->name().c_str(), count, true);
    // The unit's ".spells" changed directly: its open books follow.
    ic_book_c::reload_owner(unit);
}

void embpg_units_s::write_taken(logic_unit_c* unit) const {
    if (unit == nullptr) return;
    box_unit_set_wstr(*unit, "taken", box_config_label(u"taken_units"));
    // The message can name one kind of unit, so just the first pair is put into the variables,
    // while the loop below hands all pairs to the shop.
    box_unit_set_str(*unit, "unit", !units.empty() ? units[0] : std::string());
    box_unit_set_str(*unit, "unitc", units.size() > 1 ? units[1] : std::string());
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        std::int32_t n = 0;
        // A count that is no number is passed on as a change of 0.
        if (!servlib::str_to_int(units[i + 1].c_str(), n)) n = 0;
        unit->shop_units_change(units[i].c_str(), n);
    }
}

void embpg_base_pregen_s::write_messages(const embryo_box_c& box, logic_unit_c* unit) const {
    if (unit == nullptr) return;
    std::int32_t i = variant;
    const std::int32_t last = static_cast<std::int32_t>(box.variants.size()) - 1;
    // An index past the end uses the last variant: with 2 variants, 5 becomes 1. A negative index,
    // or a box without variants, skips the block.
    if (i > last) i = last;
    if (i >= 0) {
        const box_variant_s& v = *box.variants[static_cast<std::size_t>(i)];
        if (v.army) {
            if (army) army->flush_to_lu(v.army.get(), unit, 2);
            if (!v.arena.empty()) unit->set_arena(v.arena.c_str());
        }
        if (!v.btq.empty()) box_unit_set_wstr(*unit, "btq", delivery_tag(v.btq));
        // Replaces the "taken" text that write_taken stored, so this method has to run after it.
        if (!v.tak.empty()) box_unit_set_wstr(*unit, "taken", delivery_tag(v.tak));
        if (!v.ntak.empty()) box_unit_set_wstr(*unit, "ntaken", delivery_tag(v.ntak));
        // A variant with its own taken text is done. The check below just reports one particular
        // map object that got here without such a text.
        if (!v.tak.empty()) return;
    }
    const client_c* client = unit->client();
    const atom_c* atom = client != nullptr ? client->atom : nullptr;
    if (atom != nullptr && std::strcmp(atom->name().c_str(), "altar_bonus_02") == 0) {
        const game_location_c* location = atom->location();
        DAchtung("catch altar generatation without message (altar_bonus_02), %s:%u",
                 location != nullptr ? location->name.c_str() : "", atom->uid());
    }
}

// ---- flushes ---------------------------------------------------------------------------------

bool embpg_bcommon_pregen_s::flush_to_lu(embryo_c*, logic_unit_c* unit, std::uint32_t request_flags) {
    // Bit 1 of the request asks for delivery. Without it nothing is written and the answer is
    // false.
    if ((request_flags & 1) == 0 || item == nullptr || unit == nullptr) return false;
    // The message variables are written on this temporary unit too and go away with it;
    // give_items_to is the one step here that touches the target.
    scratch_unit_s scratch;
    write_taken(scratch.unit);
    scratch.unit->give_items_to(unit, (request_flags & 0x20000) == 0);
    return true;
}

bool embpg_units_s::flush_to_lu(embryo_c*, logic_unit_c* unit, std::uint32_t request_flags) {
    if ((request_flags & 1) == 0 || unit == nullptr) return false;
    scratch_unit_s scratch;
    write_taken(scratch.unit);
    scratch.unit->take_units(unit, false);
    return true;
}

namespace {

// A box definition rolled now into the unit: a common record's content
// through a scratch unit (or straight in), a unit record's shop units;
// then the variant's messages. The rolled kind, or null.
const pregen_c* delivery_roll(const storage_folder_c& definition, std::uint32_t difficulty, logic_unit_c& target,
                              std::uint32_t request, const char* caller, bool direct,
                              std::unique_ptr<pregen_c>& rolled, std::unique_ptr<embryo_c>& embryo) {
    // The caller owns both the embryo and the rolled record, so the returned pointer, which refers
    // to the record, is still valid after this function ends.
    embryo = embryo_create_from_storage(definition, 0, 0);
    auto* box = dynamic_cast<embryo_box_c*>(embryo.get());
    if (box == nullptr) return nullptr;
    const embryo_generation_context_s context{delivery_location_state(), difficulty};
    rolled = box->pregenerate(context, box_pregen_folder(), request, caller);
    if (auto* common = dynamic_cast<embpg_bcommon_pregen_s*>(rolled.get())) {
        if (direct) {
            common->write_taken(&target);
        } else {
            scratch_unit_s scratch;
            common->write_taken(scratch.unit);
            scratch.unit->give_items_to(&target, false);
        }
        // The direct way skips the messages when no variant was recorded. The other way calls
        // write_messages even then: it writes nothing for a negative index but still makes its map
        // object check.
        if (!direct || common->variant >= 0) common->write_messages(*box, &target);
        return common;
    }
    if (auto* units = dynamic_cast<embpg_units_s*>(rolled.get())) {
        units->write_taken(&target);
        if (!direct || units->variant >= 0) units->write_messages(*box, &target);
        return units;
    }
    // The record may exist here and yet be of another kind, such as an empty box. rolled then
    // stays set although the answer is null.
    return nullptr;
}

}  // namespace

bool embpg_box_ondemand_s::flush_to_lu(embryo_c*, logic_unit_c* unit, std::uint32_t request_flags) {
    if ((request_flags & 1) == 0 || unit == nullptr) return false;
    std::unique_ptr<pregen_c> rolled;
    std::unique_ptr<embryo_c> embryo;
    delivery_roll(definition, difficulty, *unit, 2, "embpg_box_ondemand_s::flush_to_lu", false, rolled, embryo);
    // Tests the record and not the returned pointer, so a box that rolled empty still counts as
    // delivered. army_open_box tests the pointer and pays money in that case.
    return rolled != nullptr;
}

void army_open_box(logic_unit_c& unit, const storage_folder_c& embox, std::uint32_t difficulty) {
    std::unique_ptr<pregen_c> rolled;
    std::unique_ptr<embryo_c> embryo;
    if (delivery_roll(embox, difficulty, unit, 3, "box_beforetake", true, rolled, embryo) != nullptr) return;
    // No record, or one of another kind: money, drawn from the session's
    // random numbers keyed by the box's map object.
    const client_c* client = unit.client();
    // A unit without a map object is keyed as 0.
    const std::uint32_t uid = client != nullptr && client->atom != nullptr ? client->atom->uid() : 0;
    std::uint32_t x = 0;
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server_session_data_c* data = server->session_data()) {
            servlib::buf_granula_c key;
            key.append(&uid, sizeof uid);
            x = data->random(100000, key);
        }
    // A local state made from the keyed draw, so the money leaves the location's random state
    // where it was. Without a server or session x is 0, and the state is the same each time.
    std::uint32_t state = servlib::mix_draw(x);
    const emb_loc_specific_data_s& economy = box_economy_row(difficulty);
    // At least 1, also when the pattern yields 0 or less. The record then rounds it: with a
    // coefficient of 1, an amount of 1 becomes 10.
    const std::int32_t amount =
        std::max(1, LuaRoundToInt(servlib::random_float_from_spec(&state, economy.ecmoney, 0.0f)));
    const embpg_bpregen_s money(box_item_template("money"), amount, false);
    money.write_taken(&unit);
}
