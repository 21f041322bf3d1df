/*
 * Carries a map object's client through its life: contact tests on numbered shape layers, a linked
 * chain of brains, the tie to a logic unit, and saving and loading. Contact queries walk the
 * client's list neighbours, write hits into a byte buffer and sort them by facing. Chain changes
 * go through set_brain, insert_after_head and update, which tell brains by numbered events when
 * they are covered, started or resumed. Binding a unit keeps the pointers on both sides in step. A
 * stored record can be checked whole before a load, and region lookups map a position to a trigger
 * zone and its unit.
 */
#include "game/atoms/client.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_way_walk.h"
#include "game/core/achtung.h"
#include "game/core/debug_draw.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_data.h"
#include "game/location/passfield.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

namespace {

constexpr float kClientPi = 3.14159265358979323846f;

// Raised while the chain is being relinked or its brains are deleted, and lowered again before the
// new head gets its event. Does nothing without a core.
void client_core_marker(bool on) {
    if (g_core == nullptr) return;
    if (on)
        g_core->flags |= CORE_BRAIN_SWITCH;
    else
        g_core->flags &= ~CORE_BRAIN_SWITCH;
}

lu_storage_c* client_session_units() {
    if (g_core == nullptr || g_core->session == nullptr) return nullptr;
    return g_core->session->units();
}

}  // namespace

// ---- contact buffer ------------------------------------------------------------------------

servlib::buf_granula_c& client_contact_buffer() {
    // One buffer shared by every caller, so a second query overwrites the results of the first.
    // Code that calls out while reading it must copy the entry beforehand, as in_radius does.
    static servlib::buf_granula_c buffer;
    return buffer;
}

std::uint32_t contact_count(const servlib::buf_granula_c& buffer) {
    return buffer.size() / static_cast<std::uint32_t>(sizeof(client_contact_s));
}

// Entries are stored as raw bytes by append_contact, so client_contact_s has to stay plain data
// without pointers into itself. Fetch the pointer again after the buffer changes.
client_contact_s* contact_entries(servlib::buf_granula_c& buffer) {
    return reinterpret_cast<client_contact_s*>(buffer.bytes());
}

void append_contact(servlib::buf_granula_c& buffer, const client_contact_s& entry) {
    buffer.append(&entry, sizeof entry);
}

// Sorts the entries first..last, both included, by facing from high to low. Negative indices count
// from the end: with 5 entries, 0 and -1 mean 0..4. A range that is still outside the buffer, or
// holds fewer than two entries, leaves the order as it is. Equal facings may change places.
void sort_contacts(servlib::buf_granula_c& buffer, std::int32_t first, std::int32_t last) {
    const auto n = static_cast<std::int32_t>(contact_count(buffer));
    if (n < 2) return;
    if (first < 0) first += n;
    if (last < 0) last += n;
    if (first < 0 || last >= n || first >= last) return;
    client_contact_s* e = contact_entries(buffer);
    struct range_s {
        std::int32_t lo;
        std::int32_t hi;
    };
    // Continuing with the smaller part keeps the stack within log2(n) ranges.
    range_s stack[64];
    std::int32_t depth = 0;
    std::int32_t lo = first;
    std::int32_t hi = last;
    for (;;) {
        while (lo < hi) {
            // The pivot is a copied value, because the swaps below may move the entry it came
            // from. For facings 0.2, 0.9, 0.5 the pivot is 0.9: the first pass swaps the first two
            // and leaves [1, 2], whose pass swaps 0.2 and 0.5, giving 0.9, 0.5, 0.2.
            const float pivot = e[lo + (hi - lo) / 2].facing;
            std::int32_t i = lo;
            std::int32_t j = hi;
            while (i <= j) {
                while (e[i].facing > pivot) ++i;
                while (e[j].facing < pivot) --j;
                // Entries equal to the pivot are swapped as well, so both indices move on at each
                // swap and the loop ends even when all facings are the same.
                if (i <= j) {
                    std::swap(e[i], e[j]);
                    ++i;
                    --j;
                }
            }
            // [lo, j] and [i, hi] remain.
            if (j - lo < hi - i) {
                // The larger part is stored and the loop goes on with the smaller one; parts of a
                // single entry are not stored.
                if (i < hi) stack[depth++] = {i, hi};
                hi = j;
            } else {
                if (lo < j) stack[depth++] = {lo, j};
                lo = i;
            }
        }
        if (depth == 0) break;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}

// ---- construction ----------------------------------------------------------------------------

client_c::client_c() = default;

// The uid is read from the atom once, here; a client made without an atom has uid 0.
client_c::client_c(atom_c* atom_in) : atom(atom_in), uid(atom_in != nullptr ? atom_in->uid() : 0) {}

// Takes the client apart in order: pending events first, then the brains, which may still look at
// the unit while they go, and the unit last.
client_c::~client_c() {
    // Events still waiting for this client run no more and never reach
    // back; the list's references go (the queue may still hold one).
    std::vector<move_event_s*> pending;
    // The list is emptied before any event is released, so a call to remove_pending_event during
    // the loop finds nothing and cannot disturb the iteration.
    pending.swap(pending_events);
    for (move_event_s* event : pending) {
        event->owner_gone = true;
        move_event_s::release(event);
    }
    clear_brains();
    // The bound unit is unbound; one made at run time or bound by id goes
    // with its map object.
    logic_unit_c* bound = unit;
    // The unit may have been given to another client meanwhile; it is detached only if it still
    // points back here. Our own pointer is cleared first, so detach_client finds this client
    // already without a unit.
    const bool mine = bound != nullptr && bound->client() == this;
    unit = nullptr;
    if (mine) bound->detach_client();
}

// Takes the event out of the list without releasing the list's reference; on true that reference
// is the caller's to deal with. False means the event was not listed.
bool client_c::remove_pending_event(move_event_s* event) {
    const auto it = std::find(pending_events.begin(), pending_events.end(), event);
    if (it == pending_events.end()) return false;
    pending_events.erase(it);
    return true;
}

// The chain is unhooked before the delete, so code that runs while the brains are destroyed sees a
// client without brains.
void client_c::clear_brains() {
    brain_c* head = brains;
    brains = nullptr;
    delete head;
}

bool client_c::is_persistent() const { return atom != nullptr && atom->is_persistent(); }

void client_c::unboard(client_c*) {}
void client_c::board(client_c*) {}
void client_c::set_collision_active(bool) {}
void client_c::on_logic_unit(logic_unit_c*) {}

// ---- logic shapes --------------------------------------------------------------------------

void client_c::init(const servlib::storage_folder_c* definition) {
    if (definition == nullptr) return;
    const servlib::storage_item_base_c* item = definition->find_item("collisions");
    if (item == nullptr || item->kind() != servlib::storage_kind_folder) return;
    const auto& collisions = static_cast<const servlib::storage_folder_c&>(*item);
    for (std::uint32_t n = 0; n < CLIENT_LAYER_COUNT; ++n) {
        // The layer digit overwrites the fifth character, so layer 3 reads "test3". One digit is
        // enough for at most ten layers.
        char key[8] = "test0";
        key[4] = static_cast<char>('0' + n);
        // Shapes are created around the origin, not at the client's place. The mask bit follows
        // whether a shape came out, which lets collect_contact reject pairs without a common layer
        // early.
        layer_shapes[n].reset(servlib::shape_c::create(collisions.get_str(key).c_str(), 0.0f, 0.0f));
        if (layer_shapes[n] != nullptr)
            layer_mask |= 1u << n;
        else
            layer_mask &= ~(1u << n);
    }
    update_shape_transforms();
}

// Has to run after scale or angle change, since both are baked into the shapes. A move needs no
// call: the tests subtract the position themselves.
void client_c::update_shape_transforms() {
    const bool ignore_scale = atom != nullptr && (atom->flags & COLSHAPE_IGNORE_SCALE) != 0;
    const float k = ignore_scale ? 1.0f : scale;
    for (auto& shape : layer_shapes)
        if (shape != nullptr) shape->place(k, angle);
}

void client_c::draw_logic_shapes() {
    if ((flags & CLIENT_DISABLED) != 0) return;
    for (std::uint32_t n = 0; n < CLIENT_LAYER_COUNT; ++n) {
        if (layer_shapes[n] == nullptr) continue;
        // Each layer is drawn 0.1 above the one before, starting 0.5 over the client, so that
        // overlapping layers can be told apart: layer 3 is drawn 0.8 up.
        const float at[4] = {position[0], position[1] + 0.5f + 0.1f * static_cast<float>(n), position[2], 1.0f};
        if (!debug_draw_shape(*layer_shapes[n], at, 0xffffff00u, false, false))
            DAchtung("Error!! Invalid collision shape detected!!!\nobject: %s\nshape type: logic(%u)",
                     atom != nullptr ? atom->name().c_str() : "client", n);
    }
}

// A disabled client counts as having no layers here, while logic_shape still returns its shapes.
bool client_c::has_logic_layer(std::uint32_t n) const {
    return n < CLIENT_LAYER_COUNT && (flags & CLIENT_DISABLED) == 0 && layer_shapes[n] != nullptr;
}

const servlib::shape_c* client_c::logic_shape(std::uint32_t n) const {
    return n < CLIENT_LAYER_COUNT ? layer_shapes[n].get() : nullptr;
}

float client_c::logic_shape_radius(std::uint32_t n) const {
    const servlib::shape_c* shape = logic_shape(n);
    if (shape == nullptr) {
        DAchtung("Atom %s has no logic shape at layer %i", atom != nullptr ? atom->name().c_str() : "",
                 static_cast<int>(n));
        return 0.0f;
    }
    return shape->get_bound_radius();
}

// The point is given in map coordinates and moved into the client's frame: with the client at x =
// 10, a point at x = 12 is tested at 2.
bool client_c::point_in_layer(float x, float z, std::uint32_t n) const {
    if (!has_logic_layer(n)) return false;
    return layer_shapes[n]->contains_point({x - position[0], z - position[2]});
}

// x and z are where the other client is taken to stand; its own position is not read. A place can
// thus be tried before the other client is moved there.
bool client_c::test_collision(const client_c& other, std::uint32_t n, float x, float z) const {
    if (!has_logic_layer(n) || !other.has_logic_layer(n)) return false;
    return layer_shapes[n]->intersects(*other.layer_shapes[n], {x - position[0], z - position[2]});
}

// ---- contacts --------------------------------------------------------------------------------

void client_c::collect_contact(client_c& other, servlib::buf_granula_c& buffer) {
    if ((flags & CLIENT_DISABLED) != 0 || (other.flags & CLIENT_DISABLED) != 0) return;
    // The AND of both masks is a cheap way out before any shape test, as a layer counts only when
    // both clients have it.
    const std::uint32_t common = layer_mask & other.layer_mask;
    if (common == 0) return;
    const float dx = other.position[0] - position[0];
    const float dz = other.position[2] - position[2];
    // One bit per touching layer: hits on layers 0 and 2 give 5.
    std::uint32_t hits = 0;
    for (std::uint32_t n = 0; n < CLIENT_LAYER_COUNT; ++n) {
        if ((common & (1u << n)) == 0) continue;
        if (layer_shapes[n] == nullptr || other.layer_shapes[n] == nullptr) continue;
        if (layer_shapes[n]->intersects(*other.layer_shapes[n], {dx, dz})) hits |= 1u << n;
    }
    if (hits == 0) return;
    float ux = dx;
    float uz = dz;
    const float length = std::sqrt(dx * dx + dz * dz);
    // Two clients on the same spot have no direction between them; the vector stays zero and
    // facing becomes 0 instead of a division by zero.
    if (length > 0.0f) {
        ux /= length;
        uz /= length;
    }
    // The cosine between the direction to the other client and this client's angle turned by half
    // a circle, from 1 to -1. With angle 0, another client at dz = -5 gives uz = -1 and cos(-pi) =
    // -1, so facing is 1 and it sorts to the front.
    const float facing = ux * std::sin(angle - kClientPi) + uz * std::cos(angle - kClientPi);
    append_contact(buffer, {facing, &other, hits});
}

bool client_c::collect_contacts(servlib::buf_granula_c& buffer) {
    // Cleared before the disabled test, so a false result leaves no entries of an earlier query
    // behind.
    buffer.clear();
    if ((flags & CLIENT_DISABLED) != 0) return false;
    auto visit = [&](client_base_c* entry) {
        client_c* other = entry->as_client();
        if (other == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        collect_contact(*other, buffer);
    };
    // The client sits in a doubly linked list; going back from prev and forward from next reaches
    // the others without testing the client against itself.
    for (client_base_c* c = prev; c != nullptr; c = c->prev) visit(c);
    for (client_base_c* c = next; c != nullptr; c = c->next) visit(c);
    if (contact_count(buffer) == 0) return false;
    sort_contacts(buffer, 0, -1);
    return true;
}

bool client_c::in_radius(const char* name, std::uint32_t layers, bool by_kind) {
    // Bit 31 asks for regions rather than a contact layer. Standing in a region that has a unit
    // answers true at once, whatever the name; otherwise the contact search still runs with the
    // remaining bits.
    if ((layers & 0x80000000u) != 0 && atom != nullptr && atom->location() != nullptr) {
        logic_unit_c* region_unit = nullptr;
        if (client_region_at(atom->location(), position[0], position[2], &region_unit) != 255 &&
            region_unit != nullptr)
            return true;
    }
    servlib::buf_granula_c& buffer = client_contact_buffer();
    collect_contacts(buffer);
    const std::uint32_t n = contact_count(buffer);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The buffer may be reused by a nested query; read the entry first.
        const client_contact_s entry = contact_entries(buffer)[i];
        // Bits 0 to 8 of the request select contact layers; an entry has to touch on at least one
        // of them.
        if ((entry.hits & layers & 0x1FFu) == 0) continue;
        const atom_c* other = entry.other->atom;
        // With by_kind the name is compared with the kind name of the other atom, and a null name
        // matches nothing. Without it, a null or empty name accepts the first contact on the
        // layers.
        if (by_kind) {
            if (other != nullptr && name != nullptr && std::strcmp(name, atom_kind_name(other->kind())) == 0)
                return true;
            continue;
        }
        if (name == nullptr || name[0] == '\0') return true;
        if (other != nullptr && (name == other->name().c_str() || std::strcmp(name, other->name().c_str()) == 0))
            return true;
    }
    return false;
}

// ---- brain chain ---------------------------------------------------------------------------

std::int32_t client_c::pop_head() {
    brain_c* head = brains;
    if (head == nullptr) return -1;
    brains = head->next;
    // The head is cut from the chain and from the client before it is deleted, so its destructor
    // cannot reach the brains that stay. The serial is read first because the next head is told
    // who left.
    head->next = nullptr;
    const auto serial = static_cast<std::int32_t>(head->serial);
    head->client = nullptr;
    delete head;
    return serial;
}

// Event 5 with the queued bit still set (a queued scenario runs its setup
// from it), then the bit goes, if the brain is still in the chain.
void client_c::start_queued_head(std::int32_t prev_serial) {
    brain_c* head = brains;
    head->on_event(5, prev_serial);
    // The event may have deleted the head, so its address is looked up in the chain before its
    // flags are written.
    for (brain_c* b = brains; b != nullptr; b = b->next)
        if (b == head) {
            head->flags &= ~BRAIN_QUEUED;
            break;
        }
}

// A brain that ran before is resumed with event 4; one that was queued and has not started yet
// gets event 5 through start_queued_head.
void client_c::wake_head(std::int32_t prev_serial) {
    if (brains == nullptr) return;
    if ((brains->flags & BRAIN_QUEUED) == 0) {
        brains->on_event(4, prev_serial);
    } else {
        start_queued_head(prev_serial);
    }
}

bool client_c::set_brain(brain_c* brain, bool push) {
    // The brain belongs to this call from here on, even when it is refused: it is deleted, and the
    // caller must not touch it after a false. An uninterruptible head that has finished no longer
    // blocks. A null brain asks to pop the head, and is refused by the same rule.
    if (brains != nullptr && (brains->flags & BRAIN_UNINTERRUPTIBLE) != 0 && (brains->flags & BRAIN_FINISHED) == 0) {
        delete brain;
        return false;
    }
    client_core_marker(true);
    std::int32_t prev_serial = -1;
    const bool pop = brain == nullptr && brains != nullptr;
    if (pop) {
        prev_serial = pop_head();
        brain = brains;
    } else if (push) {
        if (brains != nullptr) {
            // The covered brain gets event 3 while it is still the client's head, with the
            // newcomer already linked to it. Pushing serial 9 over serial 7 sends 7 event 3 with
            // 9, then 9 event 5 with 7; popping 9 later sends 7 event 4 with 9.
            brain->next = brains;
            prev_serial = static_cast<std::int32_t>(brains->serial);
            brains->on_event(3, static_cast<std::int32_t>(brain->serial));
        }
    } else if (brains != nullptr) {
        prev_serial = static_cast<std::int32_t>(brains->serial);
        // Without push the whole chain goes, not just its head; the serial of the old head was
        // saved for the start event.
        clear_brains();
    }
    brains = brain;
    if (brains == nullptr) {
        client_core_marker(false);
        return false;
    }
    brains->client = this;
    client_core_marker(false);
    // Only a pop can uncover a brain that ran before, so only then is event 4 possible. A pushed
    // or replacing brain, or a queued one uncovered by the pop, is started with event 5.
    if (pop && (brains->flags & BRAIN_QUEUED) == 0) {
        brains->on_event(4, prev_serial);
    } else {
        start_queued_head(prev_serial);
    }
    // The event may have changed the chain.
    return brains != nullptr && (brains->flags & BRAIN_FINISHED) == 0;
}

// Puts the brain directly behind the head without sending an event, so later insertions run
// earlier: inserting C into A, B gives A, C, B. Takes ownership, and works even when the head is
// uninterruptible.
bool client_c::insert_after_head(brain_c* brain) {
    if (brain == nullptr) return false;
    if (brains == nullptr) {
        // Nothing to queue behind: the brain waits as the head, unstarted.
        brains = brain;
    } else {
        brain->next = brains->next;
        brains->next = brain;
    }
    brain->client = this;
    // The bit makes the brain receive event 5 instead of 4 when it becomes the head.
    brain->flags |= BRAIN_QUEUED;
    return true;
}

// Removes finished brains anywhere in the chain and sends no events, so a new head is not woken.
// update in contrast looks at the head alone and wakes what it uncovers.
void client_c::remove_finished_brains() {
    brain_c** link = &brains;
    while (*link != nullptr) {
        brain_c* b = *link;
        if ((b->flags & BRAIN_FINISHED) != 0) {
            *link = b->next;
            b->next = nullptr;
            b->client = nullptr;
            delete b;
        } else {
            link = &b->next;
        }
    }
}

// Pops finished heads one after another. Each uncovered brain is woken before its own finished bit
// is tested, so a brain that finishes during its event is popped in the same call. Finished brains
// further down stay until they become the head.
void client_c::update(float) {
    while (brains != nullptr && (brains->flags & BRAIN_FINISHED) != 0) {
        client_core_marker(true);
        const std::int32_t popped = pop_head();
        client_core_marker(false);
        wake_head(popped);
    }
}

// push is handed to the factory alone; in the chain the brain is either pushed over the head or
// queued behind an uninterruptible one. An empty text creates nothing.
void client_c::run_scenario_brain(void* param, const char* text, bool push) {
    if (text == nullptr || text[0] == '\0') return;
    brain_c* brain = brain_client_scenario_create(push);
    if (brain == nullptr) return;
    if (brains != nullptr && (brains->flags & BRAIN_UNINTERRUPTIBLE) != 0) {
        insert_after_head(brain);
    } else if (!set_brain(brain, true)) {
        // Refused (deleted), or installed and at once finished: only a live
        // brain of the chain gets the message.
        bool alive = false;
        // Compares addresses only, because the brain may already be deleted and must not be
        // dereferenced. Without this test the message below could go to freed memory.
        for (brain_c* b = brains; b != nullptr; b = b->next) alive |= b == brain;
        if (!alive) return;
    }
    const servlib::str_c keep(text);
    brain_msg_s msg{};
    msg.code = 4;
    msg.text = keep.c_str();
    msg.param = param;
    // The text comes as message 4 after the brain is in the chain: a pushed brain has had its
    // start event by now, a queued one has not.
    brain->command(msg);
}

void client_c::post_to_scenario_brain() {
    // Only the first brain of type 4, counted from the head, gets message 5. The loop ends right
    // after it, since the command may change the chain being walked.
    for (brain_c* b = brains; b != nullptr; b = b->next) {
        if (b->type != 4) continue;
        brain_msg_s msg{};
        msg.code = 5;
        b->command(msg);
        return;
    }
}

// ---- logic unit ----------------------------------------------------------------------------

void client_c::bind_unit(logic_unit_c* unit_in, bool import_vars) {
    // Binding the same unit again changes nothing, and its variables are not imported a second
    // time. A null unit just unbinds the present one.
    if (unit == unit_in) return;
    detach_unit();
    if (unit_in == nullptr) return;
    // A unit has one client at most: the previous one loses its pointer before the unit is turned
    // over, so its later detach cannot clear the new tie.
    if (client_c* old = unit_in->client(); old != nullptr && old != this) old->unit = nullptr;
    unit_in->set_client(this);
    // A bound unit is placed where its map object stands.
    unit_in->set_flags((unit_in->flags() | logic_unit_c::kBound | logic_unit_c::kPlaced) & ~logic_unit_c::kClientUid);
    unit_in->set_position(position[0], position[1], position[2]);
    unit = unit_in;
    if (import_vars) import_definition_vars();
}

namespace {
constexpr std::uint32_t kClientArmyKind = 3;
}  // namespace

void client_c::import_definition_vars() {
    // An army's map object hands its own named texts to the unit it stands
    // for (a later binding replaces them).
    if (unit == nullptr || atom == nullptr || atom->kind() != kClientArmyKind || !GameUiExists()) return;
    // Each named entry of the definition becomes a text variable in the unit's own set; entries
    // without a name are skipped.
    const servlib::storage_folder_c* vars = atom->get_definition_vars();
    if (vars == nullptr) return;
    for (std::uint32_t i = 0; i < vars->count(); ++i) {
        const servlib::storage_item_base_c* entry = vars->get(i);
        const servlib::storage_name_t name(entry->name().c_str());
        if (name.length() == 0) continue;
        auto variable = std::make_unique<logic_var_c>(name, logic_var_c::kUnitData);
        variable->set_str(unit, entry->get_str().c_str());
        unit->vars().put(std::move(variable), name);
    }
}

void client_c::detach_unit() {
    if (unit == nullptr) return;
    // The unit's side is cleared only if it still names this client; a unit bound elsewhere keeps
    // its client and its bound flag.
    if (unit->client() == this) {
        unit->set_client(nullptr);
        unit->set_flags(unit->flags() & ~logic_unit_c::kBound);
    }
    unit = nullptr;
}

bool client_c::attach_logic_unit(game_location_c* location) {
    // An existing unit counts as success without a new search or event. Otherwise the session's
    // units are searched by location name and uid, and false means there is no session, location
    // or match.
    if (unit != nullptr) return true;
    lu_storage_c* units = client_session_units();
    if (units == nullptr || location == nullptr) return false;
    logic_unit_c* found = units->find_for_map_object(location->get_name(), uid);
    if (found == nullptr) return false;
    bind_unit(found);
    // Sent after the binding, so the head brain can already use the unit when event 6 arrives.
    // Brains below the head are not told.
    if (brains != nullptr) brains->on_event(6, -1);
    on_logic_unit(found);
    return true;
}

// ---- save and load -------------------------------------------------------------------------

bool client_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                    servlib::storage_folder_c& folder, std::uint32_t full) {
    // A failing atom or brain ends the save with the folder partly filled, so after false the
    // folder is not a usable record.
    if (atom != nullptr && !atom->save(pfd, parent, folder, full)) return false;
    folder.add_binary16("po", position);
    folder.add(new servlib::storage_float_c("cs", scale));
    folder.add(new servlib::storage_float_c("ca", angle));
    folder.add(new servlib::storage_uint_c("fl", flags & CLIENT_SAVED_BITS));
    if (brains != nullptr) {
        auto* out = new servlib::storage_folder_c("brains");
        folder.add(out);
        // Written from the head down; load appends in the same order, so the chain comes back with
        // the same head.
        for (brain_c* b = brains; b != nullptr; b = b->next) {
            std::unique_ptr<servlib::storage_folder_c> child = b->save();
            if (child == nullptr) {
                DAchtung("client %u: a brain (type %u) wrote nothing; the client is not saved", uid, b->type);
                return false;
            }
            out->add(child.release());
        }
    }
    return true;
}

bool client_c::save_sorted(client_base_c* client, servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                           servlib::storage_folder_c& folder, std::uint32_t full) {
    if (client == nullptr || !client->save(pfd, parent, folder, full)) return false;
    // Sorted last, when the entries of the atom and the client are both in the folder.
    folder.sort(false);
    return true;
}

void client_c::load(const servlib::storage_folder_c& folder) {
    if (atom != nullptr) atom->load(folder);
    // A missing position keeps the present one silently, while one of the wrong size is reported
    // and also kept.
    if (folder.find_item("po") != nullptr) {
        if (!folder.get_binary16("po", position))
            DAchtung("client %u: \"po\" is not a 16-byte position; position kept", uid);
    }
    scale = folder.get_float("cs", 0.0f);
    angle = folder.get_float("ca", 0.0f);
    // Bits outside CLIENT_SAVED_BITS keep their present value, whatever the record holds in them.
    flags = (flags & ~CLIENT_SAVED_BITS) | (folder.get_uint("fl", 0) & CLIENT_SAVED_BITS);
    if (atom != nullptr) {
        const float at[3] = {position[0], position[1], position[2]};
        // The atom is placed from the client's values, after its own load, so the two agree on
        // position, scale and angle.
        atom->set_transform_parts(2 | 4, at, scale, angle, 0.0f, 0.0f);
    }
    clear_brains();
    if (const servlib::storage_item_base_c* item = folder.find_item("brains");
        item != nullptr && item->kind() == servlib::storage_kind_folder) {
        const auto& list = static_cast<const servlib::storage_folder_c&>(*item);
        // tail points at the link to fill next. A child that cannot be created is skipped and
        // leaves no gap: of A, bad, C the chain becomes A, C. No start or resume events are sent
        // for loaded brains here.
        brain_c** tail = &brains;
        for (std::uint32_t i = 0; i < list.count(); ++i) {
            const servlib::storage_item_base_c* child = list.get(i);
            brain_c* b = brain_c::create_from_storage(this, *child);
            if (b == nullptr) {
                DAchtung("brain not loaded: %s", child->name().c_str());
                continue;
            }
            *tail = b;
            tail = &b->next;
        }
        // The walks a way-walk brain had running are searched again from
        // the loaded state, not resumed.
        for (brain_c* b = brains; b != nullptr; b = b->next)
            if (auto* way = dynamic_cast<brain_map_actor_way_walk_c*>(b)) {
                // The loop stops at the first way-walk brain because the reset takes brains out of
                // the chain that is being walked.
                way->reset_chain_below();
                break;
            }
    }
}

// ---- placeholder ---------------------------------------------------------------------------

atom_c* client_revive(const client_anabiosis_c& stored, game_location_c* location) {
    // Builds the atom anew from its definition, named by "at", under its stored uid, then lets the
    // client's load fill in the rest. Null comes back when the name, the core, the definition or
    // the creation is missing.
    const servlib::storage_folder_c& folder = stored.stored();
    const servlib::str_c at = folder.get_str("at");
    if (at.empty() || g_core == nullptr) return nullptr;
    servlib::storage_folder_c* definition = g_core->find_atom_data(at.c_str());
    if (definition == nullptr) return nullptr;
    const servlib::storage_folder_c* override_folder = nullptr;
    // The override is the first child of "ov"; an empty "ov", or a first child that is not a
    // folder, means no override.
    if (const servlib::storage_folder_c* ov = folder.find_folder("ov"); ov != nullptr && ov->count() != 0) {
        const servlib::storage_item_base_c* first = ov->get(0);
        if (first->kind() == servlib::storage_kind_folder)
            override_folder = static_cast<const servlib::storage_folder_c*>(first);
    }
    const std::uint32_t uid = folder.get_uint("uid", 0);
    atom_c* atom = atom_c::create(location, uid, at, definition, override_folder, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    atom->set_location(location);
    // The client's load also reads the atom's part of the same record, so there is no separate
    // atom load here.
    if (auto* client = dynamic_cast<client_c*>(atom->client())) client->load(folder);
    return atom;
}

// ---- record check ----------------------------------------------------------------------------

namespace {

struct client_record_key_s {
    const char* key;
    std::uint32_t kind;
    std::uint32_t size;  // exact byte size of a file item; 0 = any
};

// Every key an atom or a client of any kind writes into its record, with the
// kind it is written as. The loads read them with getters that would quietly
// turn a wrong kind into 0, so a record is checked whole before it is used.
constexpr client_record_key_s kClientRecordKeys[] = {
    // the atom
    {"uid", servlib::storage_kind_uint, 0},
    {"at", servlib::storage_kind_str, 0},
    {"spr", servlib::storage_kind_str, 0},
    {"sc", servlib::storage_kind_float, 0},
    {"axc", servlib::storage_kind_float, 0},
    {"ayc", servlib::storage_kind_float, 0},
    {"azc", servlib::storage_kind_float, 0},
    {"tr", servlib::storage_kind_file, 64},
    {"bl", servlib::storage_kind_int, 0},
    {"co", servlib::storage_kind_uint, 0},
    {"af", servlib::storage_kind_uint, 0},
    {"nlf", servlib::storage_kind_uint, 0},
    {"ov", servlib::storage_kind_folder, 0},
    {"ibh", servlib::storage_kind_wstr, 0},
    {"ibm", servlib::storage_kind_wstr, 0},
    // atom kinds
    {"an", servlib::storage_kind_str, 0},
    {"eff", servlib::storage_kind_str, 0},
    {"brnu", servlib::storage_kind_uint, 0},
    {"bp", servlib::storage_kind_uint, 0},
    {"cei", servlib::storage_kind_int, 0},
    {"nao", servlib::storage_kind_uint, 0},
    {"dyal", servlib::storage_kind_str, 0},
    {"offsb", servlib::storage_kind_uint, 0},
    {"hfl", servlib::storage_kind_uint, 0},
    {"mss", servlib::storage_kind_str, 0},
    {"msa", servlib::storage_kind_folder, 0},
    // the client
    {"po", servlib::storage_kind_file, 16},
    {"cs", servlib::storage_kind_float, 0},
    {"ca", servlib::storage_kind_float, 0},
    {"fl", servlib::storage_kind_uint, 0},
    {"brains", servlib::storage_kind_folder, 0},
    // the walker, the hero, the map objects
    {"ambp", servlib::storage_kind_file, 16},
    {"amsa", servlib::storage_kind_float, 0},
    {"amfl", servlib::storage_kind_uint, 0},
    {"ampa", servlib::storage_kind_folder, 0},
    {"amrs", servlib::storage_kind_float, 0},
    {"amta", servlib::storage_kind_float, 0},
    {"amma", servlib::storage_kind_float, 0},
    {"amsp", servlib::storage_kind_float, 0},
    {"amds", servlib::storage_kind_float, 0},
    {"ampi", servlib::storage_kind_int, 0},
    {"amst", servlib::storage_kind_int, 0},
    {"amsu", servlib::storage_kind_uint, 0},
    {"amg2", servlib::storage_kind_int, 0},
    {"amg2u", servlib::storage_kind_uint, 0},
    {"amhf", servlib::storage_kind_uint, 0},
    {"cafl", servlib::storage_kind_uint, 0},
};

// The walker's path request ("ampa").
constexpr client_record_key_s kClientPathKeys[] = {
    {"st", servlib::storage_kind_file, 8},
    {"fi", servlib::storage_kind_file, 8},
    {"chkpts", servlib::storage_kind_file, 0},
    {"sr", servlib::storage_kind_float, 0},
    {"ec", servlib::storage_kind_uint, 0},
};

// Absent keys pass, since records hold just what their kind writes, and keys outside the table are
// not looked at. The first bad item stops the check and its path goes to where, if given; where is
// left alone on success.
template <std::size_t N>
bool client_check_keys(const servlib::storage_folder_c& folder, const client_record_key_s (&keys)[N],
                       const std::string& prefix, std::string* where) {
    for (const client_record_key_s& k : keys) {
        const servlib::storage_item_base_c* item = folder.find_item(k.key);
        if (item == nullptr) continue;
        bool good = item->kind() == k.kind;
        if (good && k.kind == servlib::storage_kind_file && k.size != 0)
            good = static_cast<const servlib::storage_file_c*>(item)->size() == k.size;
        if (!good) {
            if (where != nullptr) *where = prefix + k.key;
            return false;
        }
    }
    return true;
}

// The key table runs first: it has proved "ampa" a folder and "chkpts" a file before the cast
// below relies on it. The point list must be a multiple of 8 bytes, so 24 passes and 20 fails as
// "ampa/chkpts".
bool client_check_record_at(const servlib::storage_folder_c& record, const std::string& prefix, std::string* where) {
    if (!client_check_keys(record, kClientRecordKeys, prefix, where)) return false;
    if (const servlib::storage_folder_c* path = record.find_folder("ampa")) {
        if (!client_check_keys(*path, kClientPathKeys, prefix + "ampa/", where)) return false;
        if (const servlib::storage_item_base_c* points = path->find_item("chkpts");
            points != nullptr && static_cast<const servlib::storage_file_c*>(points)->size() % 8 != 0) {
            if (where != nullptr) *where = prefix + "ampa/chkpts";
            return false;
        }
    }
    // A multistate atom keeps its components' atom records by index.
    if (const servlib::storage_folder_c* parts = record.find_folder("msa")) {
        for (std::uint32_t i = 0; i < parts->count(); ++i) {
            const servlib::storage_item_base_c* part = parts->get(i);
            const std::string inner = prefix + "msa/" + part->name().c_str();
            if (part->kind() != servlib::storage_kind_folder) {
                if (where != nullptr) *where = inner;
                return false;
            }
            // Each component is checked as a full record of its own, nested ones included; a bad
            // "tr" in component 2 is reported as "msa/2/tr".
            if (!client_check_record_at(*static_cast<const servlib::storage_folder_c*>(part), inner + "/", where))
                return false;
        }
    }
    return true;
}

}  // namespace

bool client_check_record(const servlib::storage_folder_c& record, std::string* where) {
    return client_check_record_at(record, std::string(), where);
}

// ---- regions -------------------------------------------------------------------------------

logic_unit_c* client_region_unit(game_location_c* location, std::uint32_t index) {
    // Index 255 stands for no region throughout these lookups.
    if (location == nullptr || index == 255) return nullptr;
    const passfield_c* field = location->landscape().passfield();
    if (field == nullptr) return nullptr;
    // The region's unit is the session's (not a template) whose id is the
    // trigger zone's name.
    const passfield_trigger_zone_s* zone = field->trigger_zone(index);
    if (zone == nullptr || zone->name.length() == 0) return nullptr;
    lu_storage_c* units = client_session_units();
    return units != nullptr ? units->find_by_id(zone->name.c_str(), true) : nullptr;
}

std::uint32_t client_region_at(game_location_c* location, float x, float z, logic_unit_c** unit) {
    // The output is cleared before any early return, so the caller never reads a stale unit.
    if (unit != nullptr) *unit = nullptr;
    if (location == nullptr) return 255;
    const passfield_c* field = location->landscape().passfield();
    if (field == nullptr || !std::isfinite(x) || !std::isfinite(z)) return 255;
    // Cells are centred on whole coordinates: under the default rounding 7.4 falls in cell 7, 7.6
    // in cell 8 and -0.4 still in cell 0. The range is tested in double, before the conversion to
    // int, so a huge coordinate cannot overflow.
    const double cx = std::nearbyint(double{x});
    const double cz = std::nearbyint(double{z});
    if (cx < 0.0 || cz < 0.0 || cx >= field->szx() || cz >= field->szy()) return 255;
    const passfield_cell_s* cell = field->cell(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
    const std::uint32_t index = cell != nullptr ? cell->tags[0] : 255u;
    // The index is returned even when no unit is found for the zone, so a caller that needs the
    // unit has to test both, as in_radius does.
    if (unit != nullptr && index != 255) *unit = client_region_unit(location, index);
    return index;
}
