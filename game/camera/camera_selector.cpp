/*
 * Chooses which camera track, if any, to play for a battle action. Rules are read from a block
 * file, one per sub-block named after a track, and hold filters on sides, names, animations,
 * damage and arena. When an atom's frame event arrives for a pending phase, the selector gathers
 * the rules that pass every filter and draws one at random, weighted by priority, and the tracker
 * is started with it. The turn counter carries over between actions and limits which rules may
 * take part, while the random state is shared through the core.
 */
#include "game/camera/camera_selector.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/camera/camera_facts.h"
#include "game/camera/track_player.h"
#include "game/camera/tracker.h"
#include "game/core/core_files.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <string>

namespace {

std::string selector_narrow(const servlib::bp_str_t* text) {
    std::string out;
    if (text == nullptr) return out;
    // Characters outside ASCII become '?', so a name containing them will not match its original
    // spelling.
    for (const char16_t* c = text->c_str(); *c != 0; ++c) out += static_cast<char>(*c < 0x80 ? *c : '?');
    return out;
}

std::string selector_trim(const std::string& text) {
    const char* const space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Items split at commas and trimmed; empty items dropped.
std::vector<std::string> selector_list(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The bound is inclusive so that the last item is handled too: its comma is set to the text's
    // end, and the next start lies one past it. "a, ,b" gives "a" and "b".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = selector_trim(text.substr(start, comma - start));
        if (!item.empty()) items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

std::int32_t selector_int(const std::string& text, std::int32_t fallback) {
    std::int32_t value = 0;
    return servlib::str_to_int(selector_trim(text).c_str(), value) ? value : fallback;
}

// Bit n stands for side n as battle_side() numbers them, so "player, neutral" gives 1 | 4 = 5. A
// result of 0 means no restriction; "any" forces it whatever else is listed, and unknown words add
// no bit.
std::uint32_t selector_sides(const std::vector<std::string>& items) {
    std::uint32_t mask = 0;
    for (const std::string& item : items) {
        if (item == "any") return 0;
        if (item == "player") mask |= 1;
        if (item == "computer") mask |= 2;
        if (item == "neutral") mask |= 4;
    }
    return mask;
}

}  // namespace

// Sets at most one loss class, plus the army and crit bits. A fall from 10 to 3 is 70 percent and
// gives MOST, 10 to 5 gives HALF, and 10 to 6 is exactly 40 percent and gives FEW. A gain in
// health sets no class.
std::uint32_t classify_damage(std::int32_t before, std::int32_t after, bool army, bool crit) {
    std::uint32_t bits = 0;
    // Tested first, so an end value of zero or less is ALL even when only one point was lost.
    if (after <= 0) {
        bits |= CAMERA_DAMAGE_ALL;
    } else {
        // The subtraction is done in 64 bits because two extreme 32-bit values could overflow it.
        const std::int64_t d = static_cast<std::int64_t>(before) - after;
        if (d == 0) {
            bits |= CAMERA_DAMAGE_NONE;
        } else if (d == 1) {
            bits |= CAMERA_DAMAGE_ONE;
        } else if (d > 1) {
            // No division by zero can occur: after is at least 1 and d at least 2 here, so before
            // is at least 3.
            const float p = static_cast<float>(d) * 100.0f / static_cast<float>(before);
            if (p > 60.0f)
                bits |= CAMERA_DAMAGE_MOST;
            else if (p > 40.0f)
                bits |= CAMERA_DAMAGE_HALF;
            else
                bits |= CAMERA_DAMAGE_FEW;
        }
    }
    if (army) bits |= CAMERA_DAMAGE_ARMY;
    if (crit) bits |= CAMERA_DAMAGE_CRIT;
    return bits;
}

void camera_selector_rule_s::load(const char* name, const servlib::block_par_c& block) {
    *this = camera_selector_rule_s{};
    track_name = name != nullptr ? name : "";
    // Reports whether the key exists apart from its text, so a missing key keeps the default while
    // an empty one is still processed.
    const auto text = [&block](const char16_t* key, bool& present) {
        const servlib::bp_str_t* value = block.get_par(key);
        present = value != nullptr;
        return selector_narrow(value);
    };
    bool present = false;
    std::string value = text(u"type", present);
    // In matches(), type 1 serves only the attacker's phase, type 2 only the receiver's, and 0
    // both.
    if (present) type = std::clamp(selector_int(value, 0), 0, 2);
    value = text(u"priority", present);
    // The minimum of 1 gives each rule some weight in the draw and keeps the total of a non-empty
    // candidate list above zero.
    if (present) priority = std::clamp(selector_int(value, 1), 1, 65535);
    value = text(u"actionturn", present);
    if (present) {
        std::uint32_t turn = 0;
        action_turn = servlib::str_to_uint(selector_trim(value).c_str(), turn) ? turn : 0;
    }
    value = text(u"camlevel", present);
    if (present) {
        // "3" sets both limits to 3 and "2:5" sets 2 and 5; text with a second colon is ignored
        // and the default range stays.
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos) {
            camlevel_min = camlevel_max = selector_int(value, 0);
        } else if (value.find(':', colon + 1) == std::string::npos) {
            camlevel_min = selector_int(value.substr(0, colon), 0);
            camlevel_max = selector_int(value.substr(colon + 1), 0);
        }
    }
    value = text(u"lifetime", present);
    if (present) lifetime = std::strtof(selector_trim(value).c_str(), nullptr);
    attackers = selector_list(text(u"attacker", present));
    receivers = selector_list(text(u"receiver", present));
    animations = selector_list(text(u"animation", present));
    value = text(u"damage", present);
    if (present) {
        static const char* const kClasses[8] = {"none", "one", "few", "half", "most", "all", "army", "crit"};
        const std::vector<std::string> items = selector_list(value);
        // An empty list sets all eight bits, which is not the same as 0: matches() skips the
        // damage test for 0, but with 0xFF it still refuses an action that has no class bit.
        if (items.empty()) damage_mask = 0xFF;
        for (const std::string& item : items)
            for (std::uint32_t bit = 0; bit < 8; ++bit)
                if (item == kClasses[bit]) damage_mask |= 1u << bit;
    }
    value = text(u"arshape", present);
    if (present) arena_shape = selector_int(value, 0);
    side_attack_mask = selector_sides(selector_list(text(u"sideattack", present)));
    side_receive_mask = selector_sides(selector_list(text(u"sidereceive", present)));
    if (const servlib::bp_str_t* shown = block.get_par(u"showdamage")) show_damage = servlib::str_to_bool(*shown, false);
}

void camera_selector_c::load(const char* file) {
    // The old rules go first, so a null name or an unreadable file leaves the selector empty.
    rules.clear();
    base_turn = turn = 0;
    servlib::block_par_c block;
    if (file == nullptr || !read_block_file(file, block)) return;
    load_block(block);
}

void camera_selector_c::load_block(const servlib::block_par_c& block) {
    rules.clear();
    // Candidates are raw pointers into rules and must not outlive them.
    candidates_.clear();
    std::uint32_t base = 0;
    if (!servlib::str_to_uint(selector_trim(selector_narrow(block.get_par(u"baseactionturn"))).c_str(), base)) base = 0;
    // The unsigned value is capped at the largest signed 32-bit number so that the turn counter
    // cannot start out negative.
    base_turn = turn = static_cast<std::int32_t>(std::min<std::uint32_t>(base, 0x7FFFFFFF));
    for (std::uint32_t n = 0; n < block.block_count(); ++n) {
        const servlib::block_par_c* sub = block.get_block_at(n);
        const std::string name = selector_narrow(block.get_block_name(n));
        // A block is used only if the core knows a track file of its name; without a core no rule
        // is loaded.
        if (sub == nullptr || g_core == nullptr || g_core->get_track_file(name.c_str()) == nullptr) continue;
        auto rule = std::make_unique<camera_selector_rule_s>();
        rule->load(name.c_str(), *sub);
        rules.push_back(std::move(rule));
    }
    // choose() adds each rule at most once, so this capacity spares it from reallocating.
    candidates_.reserve(rules.size());
}

// Advances the seed by one linear congruential step, then scrambles a copy of it and scales that
// to 0..total: a scrambled value of 0x80000000 with a total of 6 gives 3. Conversion to float can
// round up to 2^32, so total itself is a possible result.
float camera_selector_draw(std::uint32_t& seed, float total) {
    std::uint32_t x = seed * 1664525u + 1013904223u;
    // The unscrambled value is stored, as the next step has to continue from it.
    seed = x;
    std::uint32_t h = x + ~(x << 16);
    h ^= h >> 5;
    h = h * 9u;
    h ^= h >> 13;
    h += ~(h << 9);
    h ^= h >> 17;
    return static_cast<float>(h) * (1.0f / 4294967296.0f) * total;
}

namespace {

bool listed(const std::vector<std::string>& names, const char* name) {
    // An empty list places no restriction, so every name passes.
    if (names.empty()) return true;
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

int sign_of(float v) { return v > 0.0f ? 1 : v < 0.0f ? -1 : 0; }

}  // namespace

bool camera_selector_c::matches(const camera_selector_rule_s& rule, const camera_action_s& action,
                                bool attacker_phase) const {
    if (attacker_phase ? rule.type == 2 : rule.type == 1) return false;
    camera_facts_c& facts = camera_facts();
    if (rule.arena_shape != 0) {
        std::int32_t shape = 0;
        if (!facts.arena_layout(shape) || shape != rule.arena_shape) return false;
    }
    if (rule.side_attack_mask != 0) {
        const std::int32_t side = facts.battle_side(action.attacker);
        // The range check keeps the shift below within the width of the mask.
        if (side < 0 || side > 31 || (rule.side_attack_mask & (1u << side)) == 0) return false;
    }
    if (rule.side_receive_mask != 0) {
        const std::int32_t side = facts.battle_side(action.receiver);
        if (side < 0 || side > 31 || (rule.side_receive_mask & (1u << side)) == 0) return false;
    }
    if (action.camlevel < rule.camlevel_min || action.camlevel > rule.camlevel_max) return false;
    if (rule.damage_mask != 0 && (rule.damage_mask & action.damage_class) == 0) return false;
    // The list is checked for emptiness first so that the atom's name is only asked for when a
    // rule restricts it.
    if (!rule.attackers.empty() && !listed(rule.attackers, facts.atom_name(action.attacker))) return false;
    if (!rule.receivers.empty() && !listed(rule.receivers, facts.atom_name(action.receiver))) return false;
    const std::string& animation = attacker_phase ? action.attacker_animation : action.receiver_animation;
    if (!listed(rule.animations, animation.c_str())) return false;
    // The acting atom comes first, as the track's start point is taken in that atom's frame.
    return attacker_phase ? CameraTrackKeepsSide(rule.track_name.c_str(), action.attacker, action.receiver)
                          : CameraTrackKeepsSide(rule.track_name.c_str(), action.receiver, action.attacker);
}

// Returns a rule and resets turn to base_turn, or returns null after count_down(). The pointer
// belongs to rules and is valid until the next load.
const camera_selector_rule_s* camera_selector_c::choose(const camera_action_s& action, bool attacker_phase) {
    candidates_.clear();
    float total = 0.0f;
    for (const auto& rule : rules) {
        // With turn at 2, a rule whose action_turn is 1 sits out and one with 2 takes part. Both
        // sides are widened so the comparison is signed for any value.
        if (static_cast<std::int64_t>(rule->action_turn) < static_cast<std::int64_t>(turn)) continue;
        if (!matches(*rule, action, attacker_phase)) continue;
        candidates_.push_back(rule.get());
        total += static_cast<float>(rule->priority);
    }
    if (!candidates_.empty()) {
        // Without a core the seed starts at 0 on each call, so the draw is then the same fraction
        // of the total every time.
        std::uint32_t spare_seed = 0;
        std::uint32_t& seed = g_core != nullptr ? g_core->random_state : spare_seed;
        const float r = camera_selector_draw(seed, total);
        float c = 0.0f;
        for (const camera_selector_rule_s* rule : candidates_) {
            const float next = c + static_cast<float>(rule->priority);
            // Each candidate owns a stretch as long as its priority: with 1, 3 and 2 the total is
            // 6, and a draw of 3.5 falls in 1..4, the second. The upper end is inclusive because
            // the draw can equal the total; a draw on a shared border goes to the earlier rule.
            if (c <= r && r <= next) {
                turn = base_turn;
                return rule;
            }
            c = next;
        }
    }
    count_down();
    return nullptr;
}

// Tells whether the track would start on the same side of the line from a to b as the current
// camera, so that the cut does not swap left and right on screen. A missing atom, camera or start
// point counts as no, which rules the track out.
bool CameraTrackKeepsSide(const char* name, atom_c* a, atom_c* b) {
    if (a == nullptr || b == nullptr) return false;  // no line of action
    Camera_c* camera = CameraFind("default");
    if (camera == nullptr) return false;
    D3DXMATRIX view, world;
    camera->GetViewMatrix(&view);
    CameraRelease(camera);
    // The inverse of the view matrix is the camera's world matrix, whose fourth row holds the eye
    // position.
    platform::D3DXMatrixInverse(&world, nullptr, &view);
    camera_facts_c& facts = camera_facts();
    float pa[4], pb[4], ma[16], mb[16];
    facts.atom_frame(a, pa, ma);
    facts.atom_frame(b, pb, mb);
    D3DXMATRIX frame;
    std::copy(ma, ma + 16, frame.f);
    Vec4_t t{};
    if (!CameraTrackStartPoint(name, frame, &t)) return false;
    const float ux = pb[0] - pa[0], uz = pb[2] - pa[2];
    const float vx = world._41 - pa[0], vz = world._43 - pa[2];
    const float wx = t.x - pa[0], wz = t.z - pa[2];
    // Compares the signs of two cross products in the ground plane, ignoring height. With a at
    // (0,0), b at (10,0) and the eye at x 3, z 5 the first is 50; a start at x 4, z -2 gives -20,
    // so the track is rejected. A point exactly on the line has sign 0 and agrees only with
    // another such point.
    return sign_of(ux * vz - uz * vx) == sign_of(ux * wz - uz * wx);
}

void camera_action_s::on_frame_event(atom_c* atom, camera_selector_c& selector) {
    const auto phase = [&](bool attacker_phase, std::uint32_t pending) {
        // A phase that is not pending must not reach choose(), which changes the turn counter and
        // the random state.
        if ((flags & pending) == 0) return;
        camera_facts_c& facts = camera_facts();
        if (const camera_selector_rule_s* rule = selector.choose(*this, attacker_phase)) {
            camera_track_s frame;
            float position[4];
            // The track runs in the frame of the atom whose event this is, the attacker or the
            // receiver.
            facts.atom_frame(atom, position, frame.M);
            frame.show_flying_numbers = rule->show_damage;
            frame.lifetime = rule->lifetime;
            GameCameraStartTracker(rule->track_name.c_str(), &frame, 0);
        }
        // Cleared whether or not a rule was found, so repeated frame events of one action do not
        // draw again. The marks below are likewise set in both cases.
        flags &= ~pending;
        facts.mark_action_camera(attacker);
        if (receiver != nullptr) facts.mark_action_camera(receiver);
    };
    // The receiver may be null, and a null atom would otherwise compare equal to it.
    if (atom == nullptr) return;
    // A unit acting on itself has the attacker's phase only.
    if (atom == attacker)
        phase(true, kAttackerPending);
    else if (atom == receiver)
        phase(false, kReceiverPending);
}

camera_selector_c* game_camera_selector() {
    // Yields null without a core, and also when camera_tracks is empty or holds an object of
    // another class.
    return g_core != nullptr ? dynamic_cast<camera_selector_c*>(g_core->camera_tracks.get()) : nullptr;
}
