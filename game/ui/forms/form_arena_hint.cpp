// The battle screen's attack hint: when the pointer move opens and closes
// it, its text (healing, raising, a Lua generator or the "attack_hint"
// label) and its place on the screen.
#include "game/ui/forms/form_arena.h"

#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/army/item_use.h"
#include "game/atoms/atom.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_scripted.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"
#include "game/arena/combat_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

namespace arena_attack_hint_impl {

// The value is narrowed to float before formatting, so very large amounts can lose their last
// digits.
std::u16string number(double value) {
    servlib::wstr_c text;
    text.from_float(static_cast<float>(value));
    return std::u16string(text.c_str(), text.length());
}

std::u16string integer(std::int64_t value) {
    // Decimal digits and the minus sign are plain ASCII, so widening them one character at a time
    // gives correct UTF-16.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// floor(amount / H x 100) in double precision.
double effectiveness(std::int64_t amount, std::int64_t total) {
    // The total must not be zero; both callers return before this when the healing power is not
    // positive. For 50 of 120 the ratio is 41.67 and the result 41.
    return std::floor(static_cast<double>(amount) / static_cast<double>(total) * 100.0);
}

// H = heal x the reaching attack's owner's count, in 64 bits and kept
// within 32.
std::int32_t heal_power(const aa_attack_c& current, const aa_attack_c* reaching) {
    const client_arena_actor_c* owner = reaching != nullptr ? reaching->owner : nullptr;
    // The unit count comes from the logic parameters when the owner has them, else from the actor
    // itself. Without a reaching attack or an owner it is 0, the power becomes 0 and the hint text
    // stays empty.
    const std::int64_t count =
        owner == nullptr ? 0 : owner->logic_params != nullptr ? owner->logic_params->count : owner->count;
    // One factor is widened before multiplying, so the product cannot overflow: 100000 x 50000 =
    // 5000000000 is held exactly and then limited to 2147483647.
    const std::int64_t power = static_cast<std::int64_t>(current.custom_params.get_int("heal", 0)) * count;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(power, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Tells whether the attack is the head itself or one linked behind it, compared by pointer. A null
// attack, as on a cell that nothing reached, belongs to no chain.
bool chain_holds(aa_attack_c* head, const aa_attack_c* attack) {
    if (attack == nullptr) return false;
    // A chain is short; the bound only guards against a link back into it.
    std::int32_t steps = 0;
    for (aa_attack_c* a = head; a != nullptr && steps < 64; a = a->next(), ++steps)
        if (a == attack) return true;
    return false;
}

client_arena_actor_c* actor_of(atom_c* atom) {
    return atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
}

}  // namespace arena_attack_hint_impl

namespace arena_attack_hint {

std::u16string heal_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t top_health) {
    // No healing power: no share of it to show (and no division by 0).
    if (heal_total <= 0) return {};
    // Only the top unit of the stack can be healed, so the need is one unit's full health minus
    // what the top one has left. With power 120, full health 300 and top health 250, 50 is
    // missing, 50 is healed and the effectiveness is 41%.
    const std::int64_t missing = static_cast<std::int64_t>(max_health) - top_health;
    // The outer limit of 0 covers a top unit whose health is above the maximum, which would
    // otherwise show negative healing.
    const std::int64_t amount = std::max<std::int64_t>(0, std::min<std::int64_t>(heal_total, missing));
    return u"<label=dmg_hint_just_heal> " + arena_attack_hint_impl::number(static_cast<double>(amount)) +
           u".<br><label=dmg_hint_just_effectiveness> " +
           arena_attack_hint_impl::number(arena_attack_hint_impl::effectiveness(amount, heal_total)) + u"%.";
}

std::u16string raise_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t max_count,
                          std::int32_t total_health, std::int32_t count) {
    if (heal_total <= 0 || max_health <= 0) return {};
    // Here the need is that of the whole stack at its largest count. The first factor is widened
    // so that big stacks do not overflow 32 bits.
    const std::int64_t missing = static_cast<std::int64_t>(max_health) * max_count - total_health;
    const std::int64_t amount = std::max<std::int64_t>(0, std::min<std::int64_t>(heal_total, missing));
    // Rounding up counts a partly healed unit as a whole one. With power 250, unit health 100, at
    // most 10 units, total health 420 and 5 alive, 580 is missing, 250 is used, 670 / 100 rounds
    // up to 7, and 2 are raised.
    const auto raised = static_cast<std::int64_t>(
                            std::ceil(static_cast<double>(total_health + amount) / static_cast<double>(max_health))) -
                        count;
    return u"<label=dmg_hint_just_raise> " + arena_attack_hint_impl::integer(raised) +
           u".<br><label=dmg_hint_just_effectiveness> " +
           arena_attack_hint_impl::number(arena_attack_hint_impl::effectiveness(amount, heal_total)) + u"%.";
}

// Takes the anchor through both matrices in turn and maps the result to pixels. On false x and y
// are left untouched. A point beyond the side edges still succeeds: a horizontal value of 1.5 on a
// width of 1024 gives x = 1280.
bool project(const float anchor[3], const float (&first)[16], const float (&second)[16], std::int32_t width,
             std::int32_t height, std::int32_t& x, std::int32_t& y) {
    // Row vectors: p' = p M, then divided by w.
    auto apply = [](const float p[3], const float (&m)[16], float out[3]) {
        float r[4];
        for (int c = 0; c < 4; ++c) r[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
        // With w at zero there is no finite result to divide into, so the point is refused.
        if (r[3] == 0.0f) return false;
        for (int c = 0; c < 3; ++c) out[c] = r[c] / r[3];
        return true;
    };
    float view[3], ndc[3];
    // A negative depth after the first matrix puts the point behind the viewer, where dividing by
    // w would mirror it onto the screen.
    if (!apply(anchor, first, view) || view[2] < 0.0f) return false;
    if (!apply(view, second, ndc) || ndc[2] < 0.0f) return false;
    x = static_cast<std::int32_t>((ndc[0] + 1.0f) * 0.5f * static_cast<float>(width));
    // The vertical axis is flipped, since screen rows grow downwards: 1 maps to row 0 and -1 to
    // the full height.
    y = static_cast<std::int32_t>((1.0f - (ndc[1] + 1.0f) * 0.5f) * static_cast<float>(height));
    return true;
}

}  // namespace arena_attack_hint

// ---- the live hint ------------------------------------------------------------------------------

void game_form_arena_c::update_attack_hint(game_location_arena_c& arena) {
    // While an information popup is open the attack hint gives way to it.
    if (info_popup_ != -1) {
        close_attack_hint();
        return;
    }
    aa_attack_c* attack = get_action_attack();
    chesscell_c* chosen = nullptr;
    atom_c* target = nullptr;
    if (attack != nullptr) {
        const bool always = attack->has_flag(ATTACK_ALWAYS_HINT);
        // Searches the pointed cells in order and takes the first that qualifies. Removed cells
        // leave null holes, hence the test inside, and the upper bound keeps a large count within
        // the array.
        for (std::int32_t i = 0; i < std::min(pointed_.count, attack_selection_s::kMaxCells); ++i) {
            chesscell_c* c = pointed_.cells[i];
            if (c == nullptr) continue;
            atom_c* hit = aa_attack_c::get_cell_target(attack, &arena, c, false);
            // Only units and pawns count as something to hint about; any other target is treated
            // as none, which passes only for attacks with the always-hint flag.
            if (hit != nullptr && hit->kind() != CELL_ATOM_CHESSPIECE && hit->kind() != CELL_ATOM_PAWN) hit = nullptr;
            if (hit == nullptr && !always) continue;
            // The cell must have been reached by the current attack or one linked behind it, so a
            // cell reached by some other attack shows no hint.
            if (!arena_attack_hint_impl::chain_holds(attack, c->cell_attack)) continue;
            chosen = c;
            target = hit;
            break;
        }
    }
    if (chosen == nullptr) {
        close_attack_hint();
        return;
    }
    // The same target keeps its hint where it is.
    if (cell_list_equals(pointed_, hint_target_)) return;
    if (UI_Game_c* ui = game_ui()) ui->close_form("attack_hint");
    // Stored before the hint is built, because attack_hint_script_text hands these targets to the
    // script. It is also stored when no hint comes of it, so the attempt is not repeated until the
    // pick changes.
    hint_target_ = pointed_;
    show_attack_hint(arena, *attack, *chosen, target);
}

void game_form_arena_c::show_attack_hint(game_location_arena_c& arena, aa_attack_c& attack, chesscell_c& cell,
                                         atom_c* target) {
    // The plain respawn kind has no hint of its own; a kind made from it,
    // or another kind named "respawn", does.
    if (attack.has_flag(ATTACK_NO_HINT) || typeid(attack) == typeid(aa_attack_respawn_c)) return;
    // The cell's centre serves when the attack shows a hint without a target; a target replaces it
    // with its own position and a height from its bounding box.
    float anchor[3] = {cell.centre[0], cell.centre[1], cell.centre[2]};
    if (target != nullptr) {
        float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float box[8] = {};
        target->get_position(position);
        target->get_bbox(box);
        anchor[0] = position[0];
        anchor[1] = box[5];
        anchor[2] = position[2];
    }
    if (g_core == nullptr) return;
    std::int32_t x = 0, y = 0;
    if (!arena_attack_hint::project(anchor, g_core->camera.view, g_core->camera.projection, gui_virtual_width(),
                                    gui_virtual_height(), x, y))
        return;

    location_arena_data_c* data = arena.battle_data();
    std::u16string text;
    // The script makes the text for attacks with their own generator, for those without an owner,
    // and for those of spirits and the pet. Other attacks get a text only as the head of the cycle
    // and with a target.
    if (!attack.hint_gen_script.empty() || attack.owner == nullptr || client_spirit_c::is_spirit_attack(&attack) ||
        (data != nullptr && data->pet != nullptr && attack.owner == data->pet)) {
        text = attack_hint_script_text(arena, attack);
    } else if (attack.cycle == 0 && target != nullptr) {
        // The attack recorded on the cell may be a later one of the chain than the chosen attack.
        // Its owner supplies the unit count, while the heal value comes from the chosen attack.
        aa_attack_c* reaching = cell.cell_attack;
        client_arena_actor_c* unit = arena_attack_hint_impl::actor_of(target);
        // A target whose client is no arena actor has no parameters; healing and raising then give
        // no text.
        const arena_actor_logic_params_s* params = unit != nullptr ? unit->logic_params : nullptr;
        if (attack.name == "cure") {
            if (params != nullptr)
                text = arena_attack_hint::heal_text(arena_attack_hint_impl::heal_power(attack, reaching),
                                                    get_health(*params), params->top_health);
        } else if (attack.name == "respawn") {
            if (params != nullptr)
                text = arena_attack_hint::raise_text(arena_attack_hint_impl::heal_power(attack, reaching),
                                                     get_health(*params), params->initial_count,
                                                     params->total_health(), params->count);
        } else {
            const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
            const servlib::bp_str_t* label = labels != nullptr ? labels->get_par(u"attack_hint") : nullptr;
            if (label != nullptr) {
                // The attack's data is published before the form opens with the label's text, so
                // the values are in place by then.
                gen_text_c::publish_for_attack(reaching != nullptr ? reaching->owner : nullptr, reaching, unit, &cell);
                text.assign(label->c_str(), label->length());
            }
        }
    }
    // An empty text is the common way to show nothing: no healing power, no label and no script
    // answer all end here.
    if (text.empty()) return;
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The form's name must stay the same as the one update_attack_hint closes, or old hints would
    // remain open.
    ui->open_form(new hint_processing_c(hint_request_s(u"", std::move(text), x, y, x, y, u"object_attack")), 0,
                  "attack_hint", nullptr, 0, 0);
}

std::u16string game_form_arena_c::attack_hint_script_text(game_location_arena_c& arena, aa_attack_c& attack) {
    session_port_c* session = g_core != nullptr && g_core->session ? g_core->session.get() : nullptr;
    lua_funcset_c* lua = session != nullptr ? session->lua_state() : nullptr;
    if (lua == nullptr) return {};
    // The attack's own generator comes first. After that a missing owner selects the magic one,
    // and any other attack arriving here, the pet's included, the spirit one.
    const char* generator = !attack.hint_gen_script.empty() ? attack.hint_gen_script.c_str()
                            : attack.owner == nullptr     ? "magic_attack_hint_gen"
                                                          : "spirit_attack_hint_gen";
    // A spirit's ability reads the spirit's data; any other attack its own
    // parameters.
    servlib::storage_folder_c* custom = &attack.custom_params;
    if (client_spirit_c::is_spirit_attack(&attack)) {
        auto* spirit = dynamic_cast<client_spirit_c*>(attack.owner);
        if (spirit == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
        custom = &spirit->spirit_data;
    }
    logic_unit_c* hero = session->get_hero_lu();
    std::unique_ptr<logic_unit_c> stand_in;
    // Without a hero a blank unit takes its place, so the contexts below have one to refer to. It
    // is owned by the function and outlives the script call.
    if (hero == nullptr) {
        stand_in = std::make_unique<logic_unit_c>(session->units());
        hero = stand_in.get();
    }
    // Only scripted attacks carry an item and a level; for the rest the script sees no item and
    // the value 0.
    const item_builder_c* item = nullptr;
    std::int32_t value = 0;
    if (const auto* scripted = dynamic_cast<const aa_attack_scripted_c*>(&attack)) {
        item = scripted->spell_item;
        value = scripted->spell_level;
    }
    item_use_ctx_s use(hero, item, value, false);
    location_arena_data_c* data = arena.battle_data();
    // The two constructors differ by whether there is an owner, so the record is built in place in
    // one of the branches. As in pick_target, an attack without an owner acts for side 1.
    std::optional<attack_context_s> record;
    if (attack.owner != nullptr)
        record.emplace(attack.owner, &attack, data, attack.owner->get_belligerent(), custom, custom);
    else
        record.emplace(&attack, data, 1u, custom, custom);
    record->targets = hint_target_;

    std::string answer;
    {
        // Popped in the reverse order of the pushes, whatever the call does.
        lua->push_context_ptr(lua_context_e::OBJ, &use);
        lua_context_scope_c use_scope(*lua, lua_context_e::OBJ);
        lua->push_param_block(nullptr, nullptr, 0);
        lua_context_scope_c block_scope(*lua, lua_context_e::PARAM_BLOCK);
        lua->push_logic_context(hero);
        lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
        lua->push_au_context(nullptr, 0);
        lua_context_scope_c unit_scope(*lua, lua_context_e::AU);
        lua->push_context_ptr(lua_context_e::ATTACK, &*record);
        lua_context_scope_c attack_scope(*lua, lua_context_e::ATTACK);
        // The result is ignored because a missing generator, a failed call and an answer that is
        // no string all leave the text empty.
        lua_call_string(*lua, generator, answer);
    }
    return ui_shell::widen(answer.c_str());
}
