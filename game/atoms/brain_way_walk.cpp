/*
 * Walks a client round a graph of path nodes, one leg at a time. choose() loads the graph and
 * picks a node near the client, go_to_node() puts a follow-path brain on the chain for the leg,
 * and the RESUMED event then finds the node reached, plays out its events or scenario and picks
 * the next one. The flags word ties these steps together: kWaiting while a leg or reach notice is
 * due, kSettingUp while a leg is being pushed, kChooseAgain to start over on the next ACT. Without
 * nodes the client goes back to its base point and idles there. Contact messages drive a separate
 * test of the nodes' chase circles.
 */
#include "game/atoms/brain_way_walk.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/servlib/maths/random.h"
#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_automoved.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

namespace brain_way_walk_impl {

constexpr const char* kOwner = "brain_map_actor_way_walk_c";
constexpr float kWanderReach = 10.0f;

// The core's random state (a local one without a core).
std::uint32_t* roll_state() {
    // Starts at 0 in each run, so without a core the rolls repeat the same sequence.
    static std::uint32_t local = 0;
    return g_core != nullptr ? &g_core->random_state : &local;
}

// A value in [0, 100) against a node chance.
bool roll_below(std::uint32_t chance) { return servlib::rand_below(roll_state(), 100) < chance; }

// The process-wide 15-bit draw as a fraction of its range.
float draw_fraction() {
    return static_cast<float>(servlib::crt_random().next()) / static_cast<float>(servlib::crt_random_c::max_value);
}

// A point on the edge counts as inside. Squaring loses the sign of the radius, so a negative one
// would act like a positive one; chase_node() tests the sign before it calls this.
bool circle_holds(float cx, float cz, float radius, float x, float z) {
    const float dx = x - cx, dz = z - cz;
    return dx * dx + dz * dz <= radius * radius;
}

// The deferred reach notice: runs once on the core's deferred queue, then
// goes; a brain that went first is left alone.
class do_reach_c final : public servlib::timer_subscriber_c {
public:
    explicit do_reach_c(brain_map_actor_way_walk_c* brain) : brain_(brain) {}
    void on_timer(std::uint32_t) override {
        // The brain is read out of the hook before the object deletes itself, since brain_ is gone
        // afterwards.
        auto* brain = brain_.get<brain_map_actor_way_walk_c>();
        delete this;
        if (brain != nullptr) brain->deliver_reach();
    }
    // Removal without a run is the other way the object ends; it has no other owner to free it.
    void on_timer_removed() override { delete this; }

private:
    servlib::hook_s brain_;
};

}  // namespace brain_way_walk_impl

using namespace brain_way_walk_impl;

brain_map_actor_way_walk_c::brain_map_actor_way_walk_c(const char* way_in)
    : brain_c(BRAIN_WAY_WALK), way(way_in != nullptr ? way_in : "") {}

// ---- helpers -------------------------------------------------------------------------------------

void brain_map_actor_way_walk_c::post(std::uint32_t message_id, std::int32_t code) {
    logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
    if (unit == nullptr) return;
    auto* message = new msg_inpool_c(message_id, MSG_TO_TARGET);
    message->set_source(unit);
    message->set_target(unit);
    message->parameter = static_cast<std::uint32_t>(code);
    ModuleLogicServer_c::instance()->post_message(message);
}

void brain_map_actor_way_walk_c::idle_script() {
    if (client != nullptr && client->atom != nullptr) client->atom->spr = servlib::str_c();
    brain_run_idle_script(client, kOwner);
}

// From "move" the client goes through "stop" if that animation can be played; in other cases it
// goes straight to "idle".
void brain_map_actor_way_walk_c::end_animation() {
    atom_c* atom = client != nullptr ? client->atom : nullptr;
    if (atom == nullptr) return;
    if (std::strcmp(atom->animation_name(), "move") == 0 && atom->play_animation("stop", false, false)) return;
    atom->play_animation("idle", false, false);
}

// A way that begins with '$' names a variable of the unit: with "$route" and route holding
// "north", the path "north" is loaded. A missing variable or value gives an empty name, and that
// an empty graph.
void brain_map_actor_way_walk_c::load_way() {
    servlib::str_c name = way;
    if (name.c_str()[0] == '$') {
        const logic_var_c* var = client != nullptr && client->unit != nullptr
                                     ? client->unit->vars().find(name.c_str() + 1)
                                     : nullptr;
        name = var != nullptr && var->value() != nullptr ? servlib::str_c(var->value()->get_str().c_str())
                                                           : servlib::str_c();
    }
    auto* map = client != nullptr && client->atom != nullptr
                    ? dynamic_cast<game_location_map_c*>(client->atom->location())
                    : nullptr;
    const path_graph_c* graph = map != nullptr && !name.empty() ? map->paths.find(name.c_str()) : nullptr;
    // The brain works on its own copy of the map's graph, so its visit counts do not touch the
    // map. Each load replaces the counts, and node pointers taken before it are no longer valid.
    nodes = graph != nullptr ? *graph : path_graph_c();
}

// Puts a follow-path brain above this one and sends it to the point. True means the leg is under
// way and its serial is in awaited; false covers a refused leg as well as one that ended on its
// first step.
bool brain_map_actor_way_walk_c::push_leg(float x, float z, float y) {
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return false;
    auto* leg = new brain_map_actor_follow_path_c(brain_map_actor_follow_path_c::kGiveUp |
                                                  brain_map_actor_follow_path_c::kQuietEnd);
    walker->set_brain(leg, true);
    // Compares addresses only and never looks into the leg, which may already have been deleted
    // when this is asked.
    const auto in_chain = [walker](const brain_c* brain) {
        for (const brain_c* b = walker->brains; b != nullptr; b = b->next)
            if (b == brain) return true;
        return false;
    };
    if (!in_chain(leg)) {
        // Refused: as a walk that finished at once.
        flags &= ~kSuspended;
        return false;
    }
    brain_msg_s go{};
    go.code = BRAIN_MSG_GO;
    go.f[0] = x;
    go.f[1] = z;
    go.f[2] = y;
    leg->command(go);
    // A push can bring this brain a SUSPENDED event. If its flag stayed set, the RESUMED at the
    // end of the leg would be taken for an interruption and not for an arrival.
    flags &= ~kSuspended;
    // A leg that stopped on its first step may have left the chain already.
    if (!in_chain(leg)) return false;
    if (!leg->finished()) {
        // The RESUMED event compares its parameter with this serial to tell the end of this leg
        // from that of another brain.
        awaited = leg->serial;
        return true;
    }
    if (walker->brains == leg) walker->set_brain(nullptr, false);
    return false;
}

// Tests whether the client already stands within 1 unit of target: offsets of 0.6 and 0.6 give
// 0.72 and pass. The notice is deferred and not handled here, so that choosing and arriving do not
// call each other in a growing recursion.
bool brain_map_actor_way_walk_c::reach_test() {
    // While one notice is being delivered no second one is posted; a node close by is then walked
    // to as a normal leg.
    if ((flags & kDeliveringReach) != 0 || client == nullptr) return false;
    const float dx = client->position[0] - target[0];
    const float dz = client->position[2] - target[1];
    if (!(dx * dx + dz * dz < 1.0f)) return false;
    if (g_core != nullptr) g_core->post_deferred(new do_reach_c(this));
    return true;
}

bool brain_map_actor_way_walk_c::go_to_node(std::int32_t index) {
    // Pushing a leg that ends at once can raise RESUMED inside this call; the flag makes
    // on_event() ignore it. Each way out has to clear it again.
    flags |= kSettingUp;
    // This value equals -1 as an unsigned number, the parameter deliver_reach() passes, so a reach
    // notice also counts as the awaited end of a walk.
    awaited = 0xFFFFFFFFu;
    const path_node_s* node = nodes.node(index);
    if (node == nullptr) {
        flags &= ~kSettingUp;
        return false;
    }
    // A random point of the node is tried first, then its centre, in case the random one cannot be
    // walked to.
    float tries[2][2];
    node->random_point(tries[0][0], tries[0][1]);
    tries[1][0] = node->x;
    tries[1][1] = node->y;
    for (const auto& point : tries) {
        // target has to be set before reach_test(), which measures against it.
        target[0] = point[0];
        target[1] = point[1];
        if (reach_test()) {
            flags &= ~kSettingUp;
            return true;
        }
        if (push_leg(point[0], point[1], 1024.0f)) {
            flags &= ~kSettingUp;
            return true;
        }
    }
    flags &= ~kSettingUp;
    return false;
}

void brain_map_actor_way_walk_c::wander() {
    // The two draws in this order: the first gives z, the second x.
    const float dz = draw_fraction() * 10.0f - 5.0f;
    const float dx = draw_fraction() * 10.0f - 5.0f;
    atom_c* atom = client != nullptr ? client->atom : nullptr;
    passfield_c* field = atom != nullptr ? atom->field() : nullptr;
    if (atom != nullptr && field != nullptr) {
        float at[4];
        atom->get_position(at);
        passfield_point_s point{};
        if (field->find_nearest_free_point({at[0] + dx, at[2] + dz}, kWanderReach, *atom, point)) {
            flags |= kSettingUp;
            // target is left as it was, since this walk leads to no node.
            if (push_leg(point.x, point.z, 1024.0f)) {
                flags &= ~kSettingUp;
                flags |= kWaiting;
                return;
            }
            flags &= ~kSettingUp;
        }
    }
    // Nowhere to go: the client idles, and the next ACT event starts the choice afresh.
    flags |= kChooseAgain;
    idle_script();
}

// ---- choosing ------------------------------------------------------------------------------------

void brain_map_actor_way_walk_c::choose() {
    if ((flags & kWaiting) != 0 || client == nullptr || client->unit == nullptr) return;
    load_way();
    const float x = client->position[0];
    const float z = client->position[2];
    if (nodes.count() > 0) {
        current = nodes.find_nearest(x, z, -1);
        const std::int32_t second = nodes.find_nearest(x, z, current);
        // With a one-way link from the nearest node to the second nearest, the walk starts at the
        // second, which saves a step back to a node the link leads away from.
        if (current >= 0 && second >= 0 && nodes.node(current)->links_to(second) &&
            !nodes.node(second)->links_to(current))
            current = second;
        if (!go_to_node(current)) {
            bool reached = false;
            // The draw comes first in the condition, so it is made whenever the first node fails,
            // even without a second node. Reordering the tests would shift the random sequence.
            // The second node is tried in about one case in five.
            if (draw_fraction() < 0.2f && second >= 0 && second != current) {
                current = second;
                reached = go_to_node(current);
            }
            if (!reached) {
                wander();
                return;
            }
        }
        // The visit is counted as soon as the client sets out.
        if (path_node_s* node = nodes.node(current)) ++node->visits;
        // Covers both a pushed leg and a deferred reach notice; deliver_reach() would wander off
        // if it found the flag clear.
        flags |= kWaiting;
        return;
    }

    client_automoved_c* walker = brain_walker(client);
    float base[4];
    float base_angle = 0.0f;
    // With neither nodes nor a base point there is nothing to walk to, so the brain ends.
    if (walker == nullptr || !walker->get_base_point(base, base_angle)) {
        flags |= BRAIN_FINISHED;
        return;
    }
    const float dx = x - base[0], dz = z - base[2];
    if (dx * dx + dz * dz >= 1.0f) {
        flags |= kSettingUp;
        // push_leg() takes x, z, y, hence the swapped indices. kReturning makes the RESUMED event
        // call choose() again, which then finds the client at its base.
        if (push_leg(base[0], base[2], base[1])) {
            flags &= ~kSettingUp;
            flags |= kWaiting | kReturning;
        } else {
            flags &= ~kSettingUp;
            flags |= kChooseAgain;
            idle_script();
        }
        return;
    }
    flags &= ~kWaiting;
    // From now on each ACT event runs the idle script again, unless a new choice is pending.
    flags |= kAtBase;
    idle_script();
    walker->turn_to(base_angle, kBrainTurnRate);
}

// ---- nodes ---------------------------------------------------------------------------------------

int brain_map_actor_way_walk_c::leave_roll(const path_node_s& node) {
    if (!roll_below(node.leave_chance())) return 0;
    if (node.ng >= 0) post(MSG_CUSTOM_EVENT, node.ng);
    if (!node.g.empty()) {
        const std::int32_t next_node = nodes.find_by_tag(node.g.c_str());
        if (next_node >= 0) {
            previous = current;
            current = next_node;
            return 1;
        }
    }
    return 0;
}

// Plays out the node just reached. 0 means go on to a linked node, 1 that leave_roll() has already
// set the next node, 2 that a scenario has taken over and the walk must wait.
int brain_map_actor_way_walk_c::arrive() {
    if (client == nullptr || client->unit == nullptr) return 0;
    const path_node_s* node = nodes.node(current);
    if (node == nullptr) return 0;
    if (node->nr >= 0) post(MSG_CUSTOM_EVENT, node->nr);
    if (roll_below(node->stop_chance())) {
        if (node->ns >= 0) post(MSG_CUSTOM_EVENT, node->ns);
        // Remembers that the walk animation was ended for the turn, so it is not ended twice when
        // the node also has a scenario.
        bool played = false;
        if (node->facing_enabled()) {
            end_animation();
            played = true;
            if (auto* walker = brain_walker(client)) walker->turn_to(node->a, kBrainTurnRate);
        }
        if (!node->s.empty()) {
            if (!played) end_animation();
            // The copy keeps the name alive even if the graph is replaced while the scenario
            // starts.
            const servlib::str_c scenario = node->s;
            client->run_scenario_brain(nullptr, scenario.c_str(), false);
            // Only a scenario brain now at the head counts as started; otherwise the walk carries
            // on with the leave roll. After a started scenario that roll is made up for in the
            // RESUMED event.
            if (client->brains != nullptr && client->brains->type == BRAIN_CLIENT_SCENARIO) {
                flags |= kScenarioStarted;
                return 2;
            }
        }
    }
    return leave_roll(*node);
}

// Chooses among the current node's links and favours the less visited. A node without links leaves
// current unchanged.
void brain_map_actor_way_walk_c::pick_next() {
    const path_node_s* node = nodes.node(current);
    if (node == nullptr || node->links.empty()) return;
    // A single link is followed even if it leads back where the client came from, or a dead end
    // would hold it.
    if (node->links.size() == 1) {
        if (nodes.node(node->links[0]) == nullptr) return;
        previous = current;
        current = node->links[0];
        return;
    }
    std::vector<std::int32_t> candidates;
    std::vector<float> weights;
    float total = 0.0f;
    for (std::int32_t link : node->links) {
        if (link == previous) continue;
        const path_node_s* other = nodes.node(link);
        if (other == nullptr) continue;
        candidates.push_back(link);
        // The + 1 avoids dividing by zero. Links with 0 and 3 visits weigh 1 and 0.25, total 1.25:
        // a draw up to 1 takes the first, one above it the second, so the first is taken four
        // times out of five.
        weights.push_back(1.0f / static_cast<float>(other->visits + 1));
        total += weights.back();
    }
    if (candidates.empty()) return;
    const float r = servlib::rand_range_f(roll_state(), 0.0f, total);
    std::int32_t choice = -1;
    float sum = 0.0f;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        sum += weights[i];
        if (sum >= r) {
            choice = candidates[i];
            break;
        }
    }
    // Catches a draw that no partial sum reached; then all candidates are equally likely.
    if (choice < 0)
        choice = candidates[servlib::rand_below(roll_state(), static_cast<std::uint64_t>(candidates.size()))];
    previous = current;
    current = choice;
}

// ---- chase circles -------------------------------------------------------------------------------

std::int32_t brain_map_actor_way_walk_c::chase_node(float x, float z) const {
    if (nodes.count() == 0) return kChaseNoCircles;
    for (std::int32_t i = 0; i < nodes.count(); ++i) {
        const path_node_s* node = nodes.node(i);
        if (std::signbit(node->cr)) return kChaseNoCircles;
        if (circle_holds(node->x, node->y, node->cr, x, z)) return i;
    }
    return kChaseOutside;
}

// Posts a message only when the client goes in or out of the circles as a whole: a step from the
// circle of node 2 into that of node 5 changes chase but sends nothing.
void brain_map_actor_way_walk_c::chase_update() {
    if (client == nullptr) return;
    const float x = client->position[0];
    const float z = client->position[2];
    if (chase == kChaseUnknown) {
        chase = chase_node(x, z);
        // The first test reports either way, and a way without circles counts as inside. After
        // that such a way sends nothing more.
        post(chase == kChaseOutside ? MSG_OUT_CHASE : MSG_IN_CHASE, 0);
        return;
    }
    if (chase == kChaseNoCircles) return;
    if (chase >= 0) {
        const path_node_s* node = nodes.node(chase);
        // Still in the same circle, so the scan of all nodes is spared. An index that no longer
        // names a node falls through to the scan.
        if (node != nullptr && circle_holds(node->x, node->y, node->cr, x, z)) return;
    }
    const std::int32_t was = chase;
    chase = chase_node(x, z);
    if (was >= 0 && chase < 0) post(MSG_OUT_CHASE, 0);
    if (was < 0 && chase >= 0) post(MSG_IN_CHASE, 0);
}

// ---- the chain -----------------------------------------------------------------------------------

void brain_map_actor_way_walk_c::reset_chain_below() {
    bool any = false;
    for (brain_c* b = next; b != nullptr; b = b->next) {
        if (b->type == BRAIN_FOLLOW_PATH && b->next != nullptr) {
            if (b->next->type == BRAIN_FOLLOW_PATH) {
                b->next->flags |= BRAIN_FINISHED;
                any = true;
            } else if (b->next->type == BRAIN_WAY_WALK) {
                b->flags |= BRAIN_FINISHED;
                b->next->flags |= BRAIN_FINISHED;
                any = true;
            }
        } else if (b->type == BRAIN_WAY_WALK) {
            b->flags |= BRAIN_FINISHED;
            any = true;
        }
    }
    // Removal waits until the loop is over, as it changes the chain the loop follows.
    if (any && client != nullptr) client->remove_finished_brains();
}

// Treats a notice as the end of a leg, with -1 as the serial that go_to_node() left in awaited. If
// the wait was called off in the meantime, the client wanders instead.
void brain_map_actor_way_walk_c::deliver_reach() {
    if ((flags & kWaiting) != 0) {
        flags |= kDeliveringReach;
        on_event(BRAIN_EVENT_RESUMED, -1);
        flags &= ~kDeliveringReach;
    } else {
        wander();
    }
}

// ---- events and messages -------------------------------------------------------------------------

void brain_map_actor_way_walk_c::on_event(std::int32_t event, std::int32_t param) {
    switch (event) {
    case BRAIN_EVENT_ACT:
        if ((flags & kChooseAgain) != 0) {
            // kWaiting has to go as well, or choose() would return at once.
            flags &= ~(kChooseAgain | kWaiting);
            choose();
        } else if ((flags & kAtBase) != 0) {
            flags &= ~kWaiting;
            idle_script();
        }
        break;
    case BRAIN_EVENT_SUSPENDED:
        // A leg that was under way no longer counts; kSuspended tells the later RESUMED that
        // another brain came in between.
        awaited = 0xFFFFFFFFu;
        flags |= kSuspended;
        break;
    case BRAIN_EVENT_RESUMED: {
        if (finished() || (flags & kSettingUp) != 0) break;
        if ((flags & kSuspended) != 0) {
            flags &= ~kSuspended;
            // The interrupted leg is not picked up again. The client may have been moved, so the
            // next ACT chooses from where it then stands.
            flags |= kChooseAgain;
            idle_script();
            break;
        }
        if ((flags & kReturning) != 0) {
            flags &= ~kWaiting;
            choose();
            break;
        }
        std::int32_t reached = -1;
        // Goes by where the client stands, not by the node it was sent to: the first node whose wr
        // circle holds it counts as reached. If none does, the choice starts again from the
        // nearest node.
        for (std::int32_t i = 0; i < nodes.count() && client != nullptr; ++i) {
            const path_node_s* node = nodes.node(i);
            if (circle_holds(node->x, node->y, node->wr, client->position[0], client->position[2])) {
                reached = i;
                break;
            }
        }
        if (reached < 0) {
            flags &= ~kWaiting;
            choose();
            break;
        }
        current = reached;
        int result = 0;
        // Back from the node's scenario: the arrival was already played out, and only the leave
        // roll is still due.
        if ((flags & kScenarioStarted) != 0) {
            flags &= ~kScenarioStarted;
            if (client != nullptr && client->unit != nullptr) result = leave_roll(*nodes.node(current));
        } else if (static_cast<std::uint32_t>(param) == awaited) {
            ++nodes.node(current)->visits;
            result = arrive();
            if (result == 2) break;
        }
        const float was[2] = {target[0], target[1]};
        flags |= kWaiting;
        // A result of 1 means leave_roll() has already set current; picking again would undo its
        // jump.
        if (result != 1) pick_next();
        if (!go_to_node(current)) wander();
        // go_to_node() leaves target alone when current names no node, and wander() never changes
        // it. An unchanged target thus means there is no new point to go to, and the brain ends.
        if (target[0] == was[0] && target[1] == was[1]) flags |= BRAIN_FINISHED;
        break;
    }
    case BRAIN_EVENT_STARTED:
    case BRAIN_EVENT_UNIT:
        // Older walks are cleared before the choice, so they cannot compete with the leg that
        // choose() pushes.
        reset_chain_below();
        choose();
        break;
    default:
        break;
    }
}

void brain_map_actor_way_walk_c::command(const brain_msg_s& msg) {
    switch (msg.code) {
    case BRAIN_MSG_GO:
        // With awaited cleared, the end of the leg under way no longer matches and does not play
        // out a node's arrival.
        awaited = 0xFFFFFFFFu;
        break;
    case BRAIN_MSG_STOP:
        flags |= BRAIN_FINISHED;
        break;
    case BRAIN_MSG_CONTACTS:
        chase_update();
        break;
    case BRAIN_MSG_WAY:
        way = servlib::str_c(msg.text != nullptr ? msg.text : "");
        // While a walk is under way choose() returns at once; the new name is then read by the
        // next choice that gets through.
        choose();
        break;
    default:
        break;
    }
}

// ---- save form -----------------------------------------------------------------------------------

void brain_map_actor_way_walk_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    way = servlib::str_c(folder.get_str("ptg").c_str());
    if (const servlib::storage_folder_c* path = folder.find_folder("pth"))
        nodes.load(*path);
    else
        nodes = path_graph_c();
    const std::int32_t count = nodes.count();
    // A node index that names no node of the saved way reads as none.
    const auto index = [count](std::int32_t value) { return value >= 0 && value < count ? value : -1; };
    previous = index(folder.get_int("prf", 0));
    current = index(folder.get_int("ctg", 0));
    const std::int32_t saved_chase = folder.get_int("cir", 0);
    // The value for no circles is a valid saved state besides the node indices; anything out of
    // range becomes outside.
    chase = saved_chase >= kChaseNoCircles && saved_chase < count ? saved_chase : kChaseOutside;
    awaited = static_cast<std::uint32_t>(folder.get_int("ufr", 0));
    if (const servlib::storage_item_base_c* item = folder.find_item("tco");
        item != nullptr && item->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
        // The size must match exactly, otherwise target keeps its present value.
        if (size == sizeof target) std::memcpy(target, data, sizeof target);
    }
}

// The keys have to match those in load(). The folder takes over the items added to it, which is
// why the path folder is released from its smart pointer.
std::unique_ptr<servlib::storage_folder_c> brain_map_actor_way_walk_c::save() {
    auto folder = brain_c::save();
    folder->add(new servlib::storage_str_c("ptg", way));
    folder->add(nodes.save("pth").release());
    folder->add(new servlib::storage_int_c("prf", previous));
    folder->add(new servlib::storage_int_c("ctg", current));
    folder->add(new servlib::storage_int_c("cir", chase));
    // Stored as a signed number: 0xFFFFFFFF is written as -1, and the cast in load() turns it
    // back.
    folder->add(new servlib::storage_int_c("ufr", static_cast<std::int32_t>(awaited)));
    folder->add(new servlib::storage_file_c("tco", target, sizeof target));
    return folder;
}

// Brains made through the factory start with the default way; load() then fills in the name, nodes
// and state.
void brain_way_walk_install() {
    brain_register_factory(BRAIN_WAY_WALK, [] { return static_cast<brain_c*>(new brain_map_actor_way_walk_c()); });
}
