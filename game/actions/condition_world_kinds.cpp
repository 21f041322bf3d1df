/*
 * Scenario conditions that answer yes or no about the running world: units, their clients and
 * actors, items, monorail platforms. The registered factories create a condition, load fills its
 * public fields from a storage folder, check evaluates them against the context's self, sender,
 * target and quest, and save writes the fields back under the same keys. The checks here hold no
 * state between calls; they ask the world port, the scenario port, the session's actor list or the
 * game UI anew. A missing object mostly gives false, though the actor condition answers true when
 * it finds nothing to ask.
 */
#include "game/actions/condition_world_kinds.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"
#include "game/scenario/quest.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"

using servlib::storage_folder_c;

namespace condition_world_detail {

// The hero has been sent to the object that asks: the hero's client (its
// boat while it rides one) was marked by the send-for-hero action and is
// linked to a puppet, which is the target's client or else the sender's.
bool cw_hero_touches(const condition_ctx_s& context) {
    action_world_port_c& world = action_world_port();
    const client_c* hero = world.hero_client();
    if (hero == nullptr) return false;
    const client_c* reference = hero;
    if ((world.client_flags(*hero) & action_world_port_c::kClientHidden) != 0) {
        // Aboard a carrier without a boat there is nothing to compare.
        reference = world.hero_boat(*hero);
        if (reference == nullptr) return false;
    }
    // This flag is tested on the reference client, so while the hero is aboard the mark must be on
    // the boat; a mark left on the hidden hero client does not count.
    if ((world.client_flags(*reference) & action_world_port_c::kClientSentForHero) == 0) return false;
    const client_c* puppet = world.marionette_puppet(*reference);
    if (puppet == nullptr) return false;
    if (const client_c* target = action_unit_client(context.target); target != nullptr && target == puppet)
        return true;
    // A target that exists but does not match does not end the test; the sender gets its chance as
    // well. The null test keeps a sender without a client from being compared at all.
    const client_c* sender = action_unit_client(context.sender);
    return sender != nullptr && sender == puppet;
}

// Looks up an actor in the session's list and gives null without a core, a session or a list. Id 0
// stands for no actor and is never searched for.
const actor_c* cw_session_actor(std::uint32_t id) {
    actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
    return actors != nullptr && id != 0 ? actor_c::find_by_id(*actors, id) : nullptr;
}

// An actor's state value: the "se" word it keeps.
constexpr std::uint32_t kActorState = actor_c::kSeMask;
constexpr std::uint32_t kActorReached = 4;

// "what" 4: the unit's actor has reached state 4. The actor of the enemy
// hero the unit stands for comes first, unless it is marked unusable (bit
// 0); failing that, the unit's first enabled actor.
bool cw_actor_reached(const logic_unit_c* unit) {
    if (unit == nullptr) return false;
    // The comparison is a lower bound, so masked values above 4 also count as reached, and a null
    // actor counts as not reached.
    const auto reached = [](const actor_c* actor) {
        return actor != nullptr && (actor->flags() & kActorState) >= kActorReached;
    };
    if (const std::uint32_t hero = unit->get_ehero(); hero != 0) {
        std::uint32_t id = 0;
        if (scenario_port().hero_actor(hero, &id)) {
            const actor_c* actor = cw_session_actor(id);
            // A missing actor is only reported. Like a marked actor, or one below the state, it
            // falls through to the unit's own actor at the end rather than failing the check.
            if (actor == nullptr)
                GAchtung("Actor not found: %u (hero %u)", id, hero);
            else if ((actor->flags() & 1u) == 0 && reached(actor))
                return true;
        }
    }
    return reached(cw_session_actor(unit->get_actor(1)));
}

}  // namespace condition_world_detail

// ---- LOGIC ---------------------------------------------------------------------------------

std::unique_ptr<cs_logic_c> cs_logic_c::make_sfhip() {
    // The result is an ordinary LOGIC condition with its question preset. The fixed mark makes
    // load return early, so whatever the folder holds cannot replace who 0 and what 7.
    auto made = std::make_unique<cs_logic_c>();
    made->who = 0;
    made->what = 7;
    made->fixed_ = true;
    return made;
}

// Picks the unit first, then answers the question. A bad who fails even for questions that never
// use the unit, such as 3 or 6. A null unit is no error here: each case that needs one tests for
// it, so the other questions still work without a self or sender.
bool cs_logic_c::check(const condition_ctx_s& context) {
    logic_unit_c* unit = nullptr;
    if (who == 0) {
        unit = context.self;
    } else if (who == 1) {
        unit = context.sender;
    } else {
        GAchtung("cs_logic_c: bad param <who>: %i", static_cast<std::int32_t>(who));
        return false;
    }
    // Question 2 is rejected with the values above 10, so the switch below receives 0, 1 or 3 to
    // 10 and its default is never reached.
    if (what > 10 || what == 2) {
        DAchtung("cs_logic_c: bad param <what>: %i", static_cast<std::int32_t>(what));
        return false;
    }
    action_world_port_c& world = action_world_port();
    switch (what) {
        case 0: {
            if (unit == nullptr) return false;
            // The army is a temporary view attached to the unit for this one count. One or more in
            // total is enough.
            army_c army;
            army.attach(unit);
            return army.total_count(army_c::kSlots) > 0;
        }
        case 1: {
            if (unit == nullptr) return false;
            const client_c* client = action_unit_client(unit);
            if (client == nullptr) {
                DAchtung("cs_logic_c: logic unit %s has no client", unit->name().c_str());
                return false;
            }
            // The box question is valid only for a client of atom kind 4. Other kinds are reported
            // and answer false before the unit's flag is looked at.
            if (world.client_atom_kind(*client) != 4) {
                DAchtung("cs_logic_c: logic unit %s has non box client", unit->name().c_str());
                return false;
            }
            return unit->test_flags(4);
        }
        case 3: {
            logic_unit_c* hero = scenario_port().hero_unit();
            return hero != nullptr && hero->has_items();
        }
        // The null unit is handled inside the helper, so no test is needed here.
        case 4: return condition_world_detail::cw_actor_reached(unit);
        case 5: return unit != nullptr && unit->test_flags(32);
        case 6: {
            const client_c* hero = world.hero_client();
            return hero != nullptr && (world.client_flags(*hero) & action_world_port_c::kClientHidden) != 0;
        }
        // The touch test takes the whole context and ignores the chosen unit: it compares with
        // target and sender whatever who says.
        case 7: return condition_world_detail::cw_hero_touches(context);
        case 8:
        case 9:
        // Questions 8, 9 and 10 ask whether the option equals 0, 1 or 2. For example, what 9 gives
        // 9 - 8 = 1 and is true only while the option is 1. The case labels guarantee at least 8,
        // so the unsigned subtraction cannot wrap.
        case 10: return game_config().apprehensive_must_die == static_cast<std::int32_t>(what - 8);
        default:
            return false;
    }
}

void cs_logic_c::load(const storage_folder_c& folder) {
    if (fixed_) return;
    who = folder.get_uint("who");
    what = folder.get_uint("what");
}

std::unique_ptr<storage_folder_c> cs_logic_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_uint_c("who", who));
    folder->add(new servlib::storage_uint_c("what", what));
    return folder;
}

// ---- INRAD ---------------------------------------------------------------------------------

bool cs_inradius_c::check(const condition_ctx_s& context) {
    // Without a self unit there is no client to ask.
    if (context.self == nullptr) return false;
    const client_c* client = action_unit_client(context.self);
    if (client == nullptr) {
        Warning("Logic unit %s has no client attached", context.self->name().c_str());
        return false;
    }
    action_world_port_c& world = action_world_port();
    const std::uint32_t flags = world.client_flags(*client);
    // Only the two flags together stop the query. A client that is walking but not frozen, or
    // frozen but not walking, is still tested.
    if ((flags & action_world_port_c::kClientWalking) != 0 && (flags & action_world_port_c::kClientFrozen) != 0)
        return false;
    return world.in_radius(*client, tag.c_str(), layers, by_kind);
}

void cs_inradius_c::load(const storage_folder_c& folder) {
    // Any nonzero value turns the option on and a missing key leaves it off, which is why save can
    // leave the key out when it is false.
    by_kind = folder.get_int("icl", 0) != 0;
    layers = folder.get_uint("lay");
    tag = folder.get_str("taga");
}

std::unique_ptr<storage_folder_c> cs_inradius_c::save() const {
    auto folder = condition_simple_c::save();
    if (by_kind) folder->add(new servlib::storage_int_c("icl", 1));
    folder->add(new servlib::storage_uint_c("lay", layers));
    if (tag.length() != 0) folder->add(new servlib::storage_str_c("taga", tag));
    return folder;
}

// ---- rows ----------------------------------------------------------------------------------

// ---- CHECKITEM -----------------------------------------------------------------------------

bool cs_checkitem_c::check(const condition_ctx_s& context) {
    logic_unit_c* unit = nullptr;
    // Bits 0 and 1 choose the unit and bit 2 is read separately further down. The default opt of 2
    // means the hero, worn and carried; opt 6 is 4 + 2, the hero with worn copies only.
    switch (opt & 3u) {
        case 0: unit = context.self; break;
        case 1: unit = context.sender; break;
        case 2: unit = scenario_port().hero_unit(); break;
        default: return false;
    }
    item_template_if_c* templates = item_templates();
    // A missing unit or an unknown item is false even when MIN is 0, so "has none of it" needs a
    // real unit and a known template. The template must be found before its category is asked for
    // below.
    if (unit == nullptr || templates == nullptr || templates->find(tag.c_str()) == nullptr) return false;
    // For these items MIN and MAX play no part: possession alone decides, and no copies are
    // counted.
    if ((templates->category_flags(templates->find(tag.c_str())) & 1u) != 0) return unit->has_item(tag.c_str());
    std::uint32_t worn = 0;
    std::uint32_t rucksack = 0;
    unit->item_copies(tag.c_str(), &worn, &rucksack);
    // The item on the mouse cursor still counts where it was taken from.
    if (const game_ui_port_c* ui = action_game_ui();
        ui != nullptr && ui->held_item.unit.target == unit && ui->held_item.item == tag.c_str()) {
        // The held count is added to the side it was taken from. With 0 worn, 1 in the rucksack
        // and 2 held from the body, worn becomes 2 and the total 3. Without this, picking up an
        // item would briefly change the answer.
        if ((ui->flags() & game_ui_port_c::kHeldFromBody) != 0)
            worn += ui->held_item.count;
        else
            rucksack += ui->held_item.count;
    }
    // Both bounds are inclusive. With MIN 1, MAX 1, one copy worn and four in the rucksack, the
    // worn-only form passes, while the full count of 5 fails.
    if ((opt & 4u) != 0) return min <= worn && worn <= max;
    const std::uint32_t all = worn + rucksack;
    return min <= all && all <= max;
}

void cs_checkitem_c::load(const storage_folder_c& folder) {
    tag = folder.get_str("TAG");
    min = folder.get_uint("MIN");
    max = folder.get_uint("MAX");
    opt = folder.get_uint("OPT");
}

std::unique_ptr<storage_folder_c> cs_checkitem_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_str_c("TAG", tag));
    folder->add(new servlib::storage_uint_c("MIN", min));
    folder->add(new servlib::storage_uint_c("MAX", max));
    folder->add(new servlib::storage_uint_c("OPT", opt));
    return folder;
}

// ---- ACTOR ---------------------------------------------------------------------------------

bool cs_actor_c::check(const condition_ctx_s& context) {
    using condition_world_detail::cw_session_actor;
    // A nonzero uid shuts out the embryo name: if that actor is not found, emb is not tried and
    // the check goes straight to the quest's actor.
    if (uid != 0) {
        if (const actor_c* actor = cw_session_actor(uid)) return (actor->flags() & 1u) != 0;
    } else if (emb.c_str()[0] != 0) {
        // The logic server or its embryo world may be absent. Either case counts as an embryo not
        // found and falls through to the quest.
        ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
        embryo_world_if_c* world = server != nullptr ? server->embryo_world() : nullptr;
        if (const embryo_world_record_s* embryo = world != nullptr ? world->find(emb.c_str()) : nullptr)
            return (embryo->flags & 0x100u) != 0;
    }
    if (context.quest != nullptr)
        if (const actor_c* actor = cw_session_actor(context.quest->tkact)) return (actor->flags() & 1u) != 0;
    // Nothing found answers the same as a set flag, so a script waiting for the flag is not held
    // up by an actor that does not exist.
    return true;
}

void cs_actor_c::load(const storage_folder_c& folder) {
    uid = folder.get_uint("uid");
    emb = folder.get_str("emb");
}

std::unique_ptr<storage_folder_c> cs_actor_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_uint_c("uid", uid));
    folder->add(new servlib::storage_str_c("emb", emb));
    return folder;
}

// ---- PLATFORM ------------------------------------------------------------------------------

bool cs_platform_c::check(const condition_ctx_s&) {
    action_world_port_c& world = action_world_port();
    // An empty station name is not looked up and keeps -1, the value that means no station in the
    // tests below.
    const std::int32_t station = s.c_str()[0] != 0 ? world.station_index(s.c_str()) : -1;
    if (o == 6 || o == 7) {
        std::uint32_t state = 0;
        if (!world.station_state(s.c_str(), &state)) return false;
        // These two questions concern the station alone and are not opposites. State 0 satisfies
        // only 6, states 1 and 3 only 7, and state 2 satisfies both, since bit 0 is clear while
        // bit 1 is set.
        return o == 6 ? (state & 1u) == 0 : (state & 3u) != 0;
    }
    // Questions 1, 3 and 4 compare station numbers and need a known station; otherwise -1 would be
    // compared with the platforms' fields. Questions 0, 2 and 5 go on without one.
    if (o > 5 || ((o == 1 || o == 3 || o == 4) && station == -1)) return false;
    const std::vector<atom_c*> platforms = world.platforms(p.c_str());
    if (o == 0) return !platforms.empty();
    // One matching platform is enough. A platform whose state cannot be read is skipped and does
    // not fail the whole check.
    for (atom_c* platform : platforms) {
        action_world_port_c::platform_state_s state;
        if (!world.platform_state(platform, state)) continue;
        switch (o) {
            case 1:
                if (!state.moving && state.station == station) return true;
                break;
            case 2:
                if (state.moving) return true;
                break;
            case 3:
                if (state.moving && state.destination == station) return true;
                break;
            case 4:
                if (state.moving && state.departure == station) return true;
                break;
            // Only question 5 gets here, as the others were handled or rejected above. It compares
            // the platform's stop by name, not by station number.
            default:
                if (std::strcmp(state.stop.c_str(), s.c_str()) == 0) return true;
                break;
        }
    }
    return false;
}

void cs_platform_c::load(const storage_folder_c& folder) {
    o = folder.get_uint("o");
    p = folder.get_str("p");
    s = folder.get_str("s");
}

std::unique_ptr<storage_folder_c> cs_platform_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_uint_c("o", o));
    folder->add(new servlib::storage_str_c("p", p));
    folder->add(new servlib::storage_str_c("s", s));
    return folder;
}

namespace condition_world_detail {
std::unique_ptr<condition_simple_c> cw_make_checkitem() { return std::make_unique<cs_checkitem_c>(); }
std::unique_ptr<condition_simple_c> cw_make_actor() { return std::make_unique<cs_actor_c>(); }
std::unique_ptr<condition_simple_c> cw_make_platform() { return std::make_unique<cs_platform_c>(); }
std::unique_ptr<condition_simple_c> cw_make_logic() { return std::make_unique<cs_logic_c>(); }
std::unique_ptr<condition_simple_c> cw_make_sfhip() { return cs_logic_c::make_sfhip(); }
std::unique_ptr<condition_simple_c> cw_make_inrad() { return std::make_unique<cs_inradius_c>(); }
}  // namespace condition_world_detail

// Must run before a scenario needs these kinds created. SFHIP has its own call because its objects
// carry kind_logic too, and that kind already leads to the plain LOGIC factory.
void register_condition_world_kinds() {
    condition_register_kind(condition_simple_c::kind_logic, condition_world_detail::cw_make_logic);
    condition_register_sfhip(condition_world_detail::cw_make_sfhip);
    condition_register_kind(condition_simple_c::kind_inrad, condition_world_detail::cw_make_inrad);
    condition_register_kind(condition_simple_c::kind_checkitem, condition_world_detail::cw_make_checkitem);
    condition_register_kind(condition_simple_c::kind_actor, condition_world_detail::cw_make_actor);
    condition_register_kind(condition_simple_c::kind_platform, condition_world_detail::cw_make_platform);
}
