/*
 * Holds the state of one location as folders and client records, so that it can be saved and put
 * back into a loaded location. One linked list mixes live clients, which belong to their atoms,
 * with stored records, which belong to the list. capture and freeze_clients turn a running
 * location into this form, save and load move it to and from a storage folder, and apply writes it
 * into a location. Bits in flags mark the parts still waiting to be put back. Client records from
 * a packed save stay packed until apply, or a save with other clients listed, needs them.
 */
#include "game/location/location_data.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client.h"
#include "game/atoms/client_base.h"
#include "game/atoms/client_hero.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/monorails.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "platform/win/clock.h"

namespace {

constexpr std::uint32_t kClientStreamStep = 1024u * 1024u;

// The folders a location data keeps and saves, in the save form's order.
struct locdata_member_s {
    const char* key;
    servlib::storage_folder_c location_data_c::*folder;
};
// save writes through this table, but load and check_folder name the same keys on their own, so a
// new folder has to be entered in all three places. pfd is not in the table because save fills it
// by separate rules.
constexpr locdata_member_s kSavedFolders[] = {
    {"nla", &location_data_c::nla}, {"lts", &location_data_c::lts},
    {"ats", &location_data_c::ats}, {"mnr", &location_data_c::mnr},
    {"landscape", &location_data_c::landscape},
};

void locdata_add_uint(servlib::storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}

// A missing item passes, since load has a fallback for it; only an item present with another kind
// fails, and then its key goes into where.
bool locdata_kind_is(const servlib::storage_folder_c& folder, const char* key, std::uint32_t kind,
                     std::string* where) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() == kind) return true;
    if (where != nullptr) *where = key;
    return false;
}

// Each client record of list, named by its index in the list.
bool locdata_check_records(const servlib::storage_folder_c& list, const char* prefix, std::string* where) {
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        std::string inner;
        if (!client_check_record(*static_cast<const servlib::storage_folder_c*>(list.get(i)), &inner)) {
            if (where != nullptr) *where = prefix + std::to_string(i) + "/" + inner;
            return false;
        }
    }
    return true;
}

}  // namespace

// The result is a four-byte tag followed by the compressed records. If saving the records fails,
// out is still untouched; after a later failure its content must not be used.
bool pack_client_records(const servlib::storage_folder_c& records, servlib::buf_granula_c& out) {
    servlib::stream_output_memory_c<kClientStreamStep> plain;
    if (!records.save(plain, 0)) return false;
    out.clear();
    // Room for the tag is made first, and the compressor is told to write from offset 4 behind it.
    if (!out.resize(4)) return false;
    if (!servlib::slcb_compress(plain.data(), plain.size(), out, 0, 4, false)) return false;
    // The tag goes in last, through a pointer fetched after compression, because the buffer may
    // have moved while it grew.
    std::memcpy(out.bytes(), "slcb", 4);
    return true;
}

// The clock values are starting seeds only: load replaces both, and so does
// location_map_data_c::activate as long as no seeds were chosen.
location_data_c::location_data_c(location_data_owner_c* owner_in, const char* name)
    : seed1(platform::timeGetTime()), seed2(platform::timeGetTime()), owner(owner_in), name_(name) {}

location_data_c::~location_data_c() {
    // The location may outlive its data (the session data goes first when
    // a game ends or a save is loaded).
    if (location != nullptr && location->location_data == this) location->location_data = nullptr;
    // Stored records belong to the record; live clients to their atoms,
    // which only lose their links here.
    client_base_c* c = client_head_;
    // The links and the listed mark are cleared before a record is deleted, and next is read
    // beforehand because c may be gone by the end of the pass.
    while (c != nullptr) {
        client_base_c* next = c->next;
        c->prev = nullptr;
        c->next = nullptr;
        c->unmark_listed();
        if (c->is_stored()) delete c;
        c = next;
    }
}

// Links without marking the client as listed. freeze_clients relies on this to put back records
// that still carry their mark.
void location_data_c::link_tail(client_base_c* client) {
    client->prev = client_tail_;
    client->next = nullptr;
    if (client_tail_ != nullptr)
        client_tail_->next = client;
    else
        client_head_ = client;
    client_tail_ = client;
}

// There is no test for a client that is already listed: linking it twice would overwrite its links
// and break the list. Callers that may meet one ask is_listed first. Without an owner the list
// handle is 0.
void location_data_c::add_client(client_base_c* client) {
    if (client == nullptr) return;
    link_tail(client);
    client->mark_listed(owner != nullptr ? owner->list_handle() : 0);
}

// The head test covers a client that is alone in the list and so has no neighbours. Non-null links
// in any list count, so a client must be in one list at a time and its links must be null once it
// leaves.
bool location_data_c::is_listed(const client_base_c* client) const {
    return client != nullptr && (client->prev != nullptr || client->next != nullptr || client_head_ == client);
}

// Unlinks without deleting, so a caller that removes a stored record must delete it or add it
// again. Calling it for null or an unlisted client does nothing. For a sole client both links are
// null, and head and tail both become null.
void location_data_c::remove_client(client_base_c* client) {
    if (!is_listed(client)) return;
    client->unmark_listed();
    if (client->prev != nullptr)
        client->prev->next = client->next;
    else
        client_head_ = client->next;
    if (client->next != nullptr)
        client->next->prev = client->prev;
    else
        client_tail_ = client->prev;
    client->prev = nullptr;
    client->next = nullptr;
}

void location_data_c::forget_live_clients() {
    client_base_c* c = client_head_;
    while (c != nullptr) {
        client_base_c* next = c->next;
        // Only the list link goes: the clients stay what they are.
        if (!c->is_stored()) location_data_c::remove_client(c);
        c = next;
    }
}

// Takes the whole list off and rebuilds it in the same order. Stored records are linked back,
// persistent live clients are replaced by a record of their state, and other live clients drop
// out. With live persistent A, record B and live non-persistent C, the list ends as a record of A,
// then B. The live clients are not deleted here.
void location_data_c::freeze_clients() {
    client_base_c* c = client_head_;
    client_head_ = client_tail_ = nullptr;
    servlib::storage_folder_c scratch;  // the client saves' parent folder
    std::unique_ptr<servlib::storage_folder_c> folder;
    while (c != nullptr) {
        client_base_c* next = c->next;
        c->prev = c->next = nullptr;
        if (c->is_stored()) {
            link_tail(c);
            c = next;
            continue;
        }
        auto* live = dynamic_cast<client_c*>(c);
        if (live == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
        if (live->is_persistent()) {
            // A folder whose save failed is emptied and serves the next one.
            if (!folder) folder = std::make_unique<servlib::storage_folder_c>();
            // Cross-references go into pfd while the client's own state goes into folder. After
            // the move folder is null, so the next persistent client gets a new one.
            if (live->save(&pfd, &scratch, *folder, 0))
                add_client(new client_anabiosis_c(std::move(folder)));
            else
                folder->clear();
        }
        // The unit keeps the uid of its map object instead of the client.
        if (logic_unit_c* unit = live->unit) {
            // The uid is read before detach_unit, while the client is still whole; the atom's uid
            // is preferred and the client's own serves when there is no atom.
            const std::uint32_t uid = live->atom != nullptr ? live->atom->uid() : live->uid;
            live->detach_unit();
            unit->set_stored_uid(uid);
            // The unit is now found by uid, so the bound bit goes and the client-uid bit comes in
            // the same step.
            unit->set_flags((unit->flags() & ~logic_unit_c::kBound) | logic_unit_c::kClientUid);
        }
        live->unmark_listed();
        c = next;
    }
    // With this bit set, save copies pfd unchanged instead of letting the records write into it.
    flags |= LOCDATA_CLIENTS_PENDING;
}

// Live clients keep their place in the list. load uses this to drop old records, and
// restore_clients to drop those that could not be revived.
void location_data_c::delete_stored_clients() {
    client_base_c* c = client_head_;
    while (c != nullptr) {
        client_base_c* next = c->next;
        if (c->is_stored()) {
            remove_client(c);
            delete c;
        }
        c = next;
    }
}

// Depends on the name alone, so a save without seeds gets the same ones on each load. A null name
// is hashed with length 0.
std::uint32_t location_data_c::name_seed1(const char* name) {
    const std::uint32_t n = name != nullptr ? static_cast<std::uint32_t>(std::strlen(name)) : 0;
    return spread(servlib::calc_crc(name, n));
}

// Adding 1 before spreading gives the second seed a different input from the first; a checksum of
// 0xFFFFFFFF wraps to 0.
std::uint32_t location_data_c::name_seed2(const char* name) {
    const std::uint32_t n = name != nullptr ? static_cast<std::uint32_t>(std::strlen(name)) : 0;
    return spread(servlib::calc_crc(name, n) + 1u);
}

// Reads without changing anything, so load can refuse a folder before it touches its own state. It
// also checks "sol", which only location_map_data_c::load reads. When "clients" is present, "clb"
// is not looked at, in line with load's choice between them.
bool location_data_c::check_folder(const servlib::storage_folder_c& folder, std::string* where) {
    for (const char* key : {"flags", "seed1", "seed2", "sol"})
        if (!locdata_kind_is(folder, key, servlib::storage_kind_uint, where)) return false;
    for (const char* key : {"pfd", "nla", "lts", "ats", "mnr", "landscape"})
        if (!locdata_kind_is(folder, key, servlib::storage_kind_folder, where)) return false;
    const servlib::storage_folder_c* clients = folder.find_folder("clients");
    if (clients != nullptr) {
        for (std::uint32_t i = 0; i < clients->count(); ++i)
            if (clients->get(i)->kind() != servlib::storage_kind_folder) {
                if (where != nullptr) *where = "clients/" + std::string(clients->get(i)->name().c_str());
                return false;
            }
        return locdata_check_records(*clients, "clients/", where);
    }
    if (!locdata_kind_is(folder, "clb", servlib::storage_kind_file, where)) return false;
    const servlib::storage_item_base_c* clb = folder.find_item("clb");
    if (clb == nullptr) return true;
    // Bytes that do not unpack are the damaged block the location reports
    // when it unpacks them (it loads without its clients); records that do
    // unpack are checked like the plain form.
    servlib::storage_folder_c records;
    servlib::stream_input_memory_c in(*static_cast<const servlib::storage_file_c*>(clb));
    if (in.size() == 0 || !records.load(in, 0)) return true;
    for (std::uint32_t i = 0; i < records.count(); ++i)
        if (records.get(i)->kind() != servlib::storage_kind_folder) return true;
    return locdata_check_records(records, "clb/", where);
}

// Returns false before any member has changed. On success it takes the client records out of
// folder, so the caller's folder is altered. Live clients stay linked.
bool location_data_c::load(servlib::storage_folder_c& folder) {
    std::string where;
    if (!check_folder(folder, &where)) {
        DAchtung("location data %s: item %s has the wrong kind or size", name_.c_str(), where.c_str());
        return false;
    }
    delete_stored_clients();
    packed_clients_.reset();

    flags = folder.get_uint("flags", 0);
    // Presence is tested apart from the value, so a seed saved as 0 is kept and only a missing one
    // is derived from the name.
    if (folder.find_item("seed1") != nullptr)
        seed1 = folder.get_uint("seed1");
    else
        seed1 = name_seed1(name_.c_str());
    if (folder.find_item("seed2") != nullptr)
        seed2 = folder.get_uint("seed2");
    else
        seed2 = name_seed2(name_.c_str());

    if (servlib::storage_folder_c* clients = folder.find_folder("clients")) {
        for (std::uint32_t i = 0; i < clients->count(); ++i) {
            auto* child = static_cast<servlib::storage_folder_c*>(clients->get(i));
            add_client(new client_anabiosis_c(std::unique_ptr<servlib::storage_folder_c>(child)));
        }
        // The new records now own the child folders, so the parent has to let go of them or they
        // would be deleted twice.
        clients->detach_all();
    } else if (servlib::storage_item_base_c* clb = folder.find_item("clb")) {
        // The block is unlinked from folder before it is owned here, and stays packed until
        // unpack_clients runs.
        folder.remove_item(clb);
        packed_clients_.reset(static_cast<servlib::storage_file_c*>(clb));
    }

    // A member is emptied even when the save has no such folder, so nothing of the previous state
    // remains; its pending bit is set only when the folder was found.
    auto take = [&](const char* key, servlib::storage_folder_c& member, std::uint32_t bit) {
        member.clear();
        if (const servlib::storage_folder_c* f = folder.find_folder(key)) {
            member.copy_from(*f);
            flags |= bit;
        }
    };
    take("pfd", pfd, 0);
    take("lts", lts, LOCDATA_TIMERS_PENDING);
    take("nla", nla, LOCDATA_OFFLINE_PENDING);
    take("ats", ats, LOCDATA_PASSABILITY_PENDING);
    take("landscape", landscape, 0);
    if (const servlib::storage_folder_c* f = folder.find_folder("mnr")) mnr.copy_from(*f);
    flags |= LOCDATA_CLIENTS_PENDING | LOCDATA_MONORAILS_PENDING;
    // The loaded location of that name takes this data and gets its state
    // back at once (a location linked by the caller stays when no session
    // answers).
    if (g_core != nullptr && g_core->session) {
        if (game_location_c* loaded = g_core->session->find_location_by_name(name_.c_str())) {
            location = loaded;
            loaded->location_data = this;
        }
    }
    // Applies at once when a location is linked; otherwise the pending bits keep the work for a
    // later apply.
    if (location != nullptr) apply(location);
    return true;
}

// Returns null when a client cannot be saved or the records cannot be packed, so callers must test
// the result.
std::unique_ptr<servlib::storage_folder_c> location_data_c::save(servlib::storage_folder_c* context,
                                                                 std::uint32_t mode) {
    auto result = std::make_unique<servlib::storage_folder_c>(name_);
    locdata_add_uint(*result, "flags", flags);
    // result takes the folder over, but the pointer stays in use below as the place where clients
    // write their cross-references.
    auto* out_pfd = new servlib::storage_folder_c("pfd");
    result->add(out_pfd);
    locdata_add_uint(*result, "seed1", seed1);
    locdata_add_uint(*result, "seed2", seed2);

    servlib::storage_folder_c* client_pfd = out_pfd;
    // While clients are pending, pfd still holds the relations of clients that exist only as
    // records. It is copied whole, and null is passed to the client saves so that they add nothing
    // to it. Otherwise what capture left in pfd moves into the result, and the live clients add
    // theirs behind it.
    if (flags & LOCDATA_CLIENTS_PENDING) {
        out_pfd->copy_from(pfd);
        out_pfd->set_name("pfd");
        client_pfd = nullptr;
    } else if (pfd.count() != 0) {
        out_pfd->copy_from(pfd);
        pfd.clear();
    }

    // Records added while packed ones are still pending would otherwise
    // replace them in the saved block: unpack first, so all are written.
    if (packed_clients_ && client_head_ != nullptr) {
        // The loaded records keep their place in front of the added ones.
        std::vector<client_base_c*> added;
        // remove_client moves the head on, which ends the loop. Unpacking into the empty list puts
        // loaded records first: packed A and B with added C are saved as A, B, C. If the block is
        // damaged, only C is written.
        while (client_head_ != nullptr) {
            added.push_back(client_head_);
            remove_client(client_head_);
        }
        unpack_clients(name_.c_str());
        for (client_base_c* c : added) add_client(c);
    }

    servlib::storage_folder_c records;
    for (client_base_c* c = client_head_; c != nullptr; c = c->next) {
        if (!c->is_stored() && !c->is_persistent()) continue;
        auto* child = new servlib::storage_folder_c();
        // The child joins records before it is filled, so an early return frees it together with
        // its parent.
        records.add(child);
        if (!c->save(client_pfd, context, *child, mode)) {
            DAchtung("location data %s: a client could not be saved", name_.c_str());
            return nullptr;
        }
        if (!c->is_stored()) child->sort(false);
    }

    if (records.count() != 0) {
        packed_clients_.reset();
        servlib::buf_granula_c block;
        if (!pack_client_records(records, block)) {
            DAchtung("location data %s: client records could not be packed", name_.c_str());
            return nullptr;
        }
        result->add(new servlib::storage_file_c("clb", block));
    } else if (packed_clients_) {
        auto* clb = static_cast<servlib::storage_file_c*>(packed_clients_->clone());
        clb->set_name("clb");
        result->add(clb);
    }

    for (const locdata_member_s& m : kSavedFolders) {
        auto* f = new servlib::storage_folder_c(m.key);
        f->copy_from(this->*m.folder);
        // The name is set after the copy, so the folder ends up under its key whatever name the
        // copy brought.
        f->set_name(m.key);
        result->add(f);
    }
    return result;
}

// Returns true also when there is nothing to unpack; false means damaged records. The block is
// dropped in both cases, so damage is reported once and a second call returns true.
bool location_data_c::unpack_clients(const char* location_name) {
    if (!packed_clients_) return true;
    servlib::storage_folder_c scratch;
    servlib::stream_input_memory_c in(*packed_clients_);
    bool ok = in.size() != 0 && scratch.load(in, 0);
    // All entries are checked before the first is added, so a damaged block never leaves half of
    // its records in the list.
    if (ok)
        for (std::uint32_t i = 0; i < scratch.count(); ++i)
            if (scratch.get(i)->kind() != servlib::storage_kind_folder) ok = false;
    packed_clients_.reset();
    if (ok) {
        for (std::uint32_t i = 0; i < scratch.count(); ++i)
            add_client(new client_anabiosis_c(
                std::unique_ptr<servlib::storage_folder_c>(static_cast<servlib::storage_folder_c*>(scratch.get(i)))));
        // As in load, ownership has passed to the records and scratch must not delete the folders.
        scratch.detach_all();
        return true;
    }
    DAchtung("location data %s: the saved client records are damaged", location_name);
    if (g_core != nullptr && g_core->ui) {
        servlib::storage_folder_c& vars = g_core->ui->game_vars();
        servlib::storage_folder_c* corrupted = vars.find_folder("corrupted_locations");
        if (corrupted == nullptr) {
            corrupted = new servlib::storage_folder_c("corrupted_locations");
            vars.add(corrupted);
        }
        corrupted->put(new servlib::storage_int_c(location_name, 0));
    }
    return false;
}

// Covers all but the clients, which freeze_clients handles. Since freeze_clients also writes into
// pfd, it has to run after this method: the clearing here would throw its cross-references away.
void location_data_c::capture(game_location_c* target, std::uint32_t mode) {
    if (target == nullptr) return;
    target->finish_dimming();
    pfd.clear();

    ats.clear();
    if (const passfield_c* field = target->landscape().passfield()) field->save_explored(ats);
    ats.set_name("ats");
    flags |= LOCDATA_PASSABILITY_PENDING;

    landscape.clear();
    target->landscape().save_stream_name(landscape);
    landscape.set_name("landscape");

    capture_offline_atoms(*target, mode);

    // The timers of the units whose location label is this location's name.
    lts.clear();
    if (g_core != nullptr && g_core->session) g_core->session->save_timers(lts, target->get_name().c_str());
    lts.set_name("lts");
    flags |= LOCDATA_TIMERS_PENDING;

    // The monorails write their folder beside their cross-references
    // ("prilip", the platforms' riders), which stay in pfd.
    target->monorails().save_state("mnr", pfd);
    mnr.clear();
    // The monorail folder is moved out of pfd into mnr, so that save does not write it twice.
    // remove_item only unlinks it, hence the delete.
    if (servlib::storage_folder_c* state = pfd.find_folder("mnr")) {
        mnr.copy_from(*state);
        pfd.remove_item(state);
        delete state;
    }
    mnr.set_name("mnr");
    flags |= LOCDATA_MONORAILS_PENDING;
}

// Each part tied to a pending bit is put back once, as its bit is cleared afterwards;
// restore_clients runs on every call with a target. Timers follow it because that is where units
// are attached to the location. With a null target the pending bits stay set.
void location_data_c::apply(game_location_c* target) {
    if (target == nullptr) {
        // No location to restore into: the records are only unpacked.
        unpack_clients(name_.c_str());
        return;
    }
    if ((flags & LOCDATA_MONORAILS_PENDING) != 0) {
        target->monorails().restore_state(mnr);
        flags &= ~LOCDATA_MONORAILS_PENDING;
    }
    restore_offline_atoms(*target);
    restore_clients(*target);
    // The timers wait while no session can take them back.
    if ((flags & LOCDATA_TIMERS_PENDING) != 0 && g_core != nullptr && g_core->session) {
        g_core->session->load_timers(lts);
        flags &= ~LOCDATA_TIMERS_PENDING;
    }
    if ((flags & LOCDATA_PASSABILITY_PENDING) != 0) {
        if (passfield_c* field = target->landscape().passfield()) field->load_explored(ats);
        // The bit is cleared even when the landscape has no passfield, unlike the timers, which
        // wait for a session.
        flags &= ~LOCDATA_PASSABILITY_PENDING;
    }
}

// ---- restore into a loaded location ------------------------------------------------------

namespace {

// Values compared with atom->kind(). The kinds whose offline state is kept and the kinds
// restore_clients spares from removal are different sets: land is only in the first, hollow only
// in the second.
constexpr std::uint32_t kLocdataStaticKind = 0;
constexpr std::uint32_t kLocdataDynamicKind = 1;
constexpr std::uint32_t kLocdataArmyKind = 3;
constexpr std::uint32_t kLocdataNpcKind = 6;
constexpr std::uint32_t kLocdataBoxKind = 4;
constexpr std::uint32_t kLocdataHollowKind = 8;
constexpr std::uint32_t kLocdataLandKind = 10;
// The unit's "flags" variable bit of units that join their location's list.
constexpr std::uint32_t kLocdataTrackedUnit = 8;

// Returns null for a null atom or one without a client, so callers can pass a failed lookup
// straight in. A client of any other class on an atom is fatal.
client_c* locdata_live_client(atom_c* atom) {
    client_base_c* base = atom != nullptr ? atom->client() : nullptr;
    if (base == nullptr) return nullptr;
    auto* live = dynamic_cast<client_c*>(base);
    if (live == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
    return live;
}

}  // namespace

// Called once the client has been attached to its location. A client without a unit is just
// listed; the rest depends on the unit's flags and the atom's kind.
void location_data_c::take_in(game_location_c& target, client_c& client) {
    if (!is_listed(&client)) add_client(&client);
    logic_unit_c* unit = client.unit;
    if (unit == nullptr) return;
    if (unit->test_flags(kLocdataTrackedUnit)) target.add_box(unit, true);
    const std::uint32_t kind = client.atom != nullptr ? client.atom->kind() : ATOM_NO_KIND;
    if (kind == kLocdataArmyKind || kind == kLocdataNpcKind) {
        // The unit's map icon is brought up to date.
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) {
            auto* message = new msg_inpool_c(MSG_REFRESH_ICON, MSG_TO_TARGET);
            message->set_target(unit);
            server->post_message(message);
        }
    } else if (kind == kLocdataBoxKind) {
        // A box shows on the minimap what its unit's taken and buried flags say.
        auto* box = dynamic_cast<atom_box_c*>(client.atom);
        if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
        box->refresh_minimap_mark();
    }
}

// The tests run in order, so a client already listed is not attached again, and one that fails to
// attach stays out of the list.
void location_data_c::register_location_clients(game_location_c& target) {
    target.walk_atoms([&](atom_c* atom) {
        client_c* client = locdata_live_client(atom);
        if (client != nullptr && !is_listed(client) && client->attach_logic_unit(&target)) add_client(client);
    });
}

// Saves atoms without a client, each under its uid as decimal text: uid 57 gives a folder "57".
// Their cross-references go into pfd, so capture must clear pfd before this call.
void location_data_c::capture_offline_atoms(game_location_c& target, std::uint32_t mode) {
    nla.clear();
    servlib::storage_folder_c scratch;
    target.walk_atoms([&](atom_c* atom) {
        if (atom->client() != nullptr) return;
        const std::uint32_t kind = atom->kind();
        if (kind != kLocdataStaticKind && kind != kLocdataDynamicKind && kind != kLocdataLandKind) return;
        const servlib::storage_folder_c* definition = atom->definition();
        const servlib::storage_folder_c* main = definition != nullptr ? definition->find_folder("main") : nullptr;
        // Only atoms that can be switched off keep a state of their own.
        if (main == nullptr || main->get_int("offline", -1) == -1) return;
        auto* saved = new servlib::storage_folder_c(std::to_string(atom->uid()).c_str());
        scratch.clear();
        atom->save(&pfd, &scratch, *saved, mode);
        nla.add(saved);
    });
    nla.sort(true);
    nla.set_name("nla");
    flags |= LOCDATA_OFFLINE_PENDING;
}

// Looks atoms up by the same decimal uid. One without a saved folder keeps the state it was loaded
// with, so the "offline" setting need not be tested again.
void location_data_c::restore_offline_atoms(game_location_c& target) {
    if ((flags & LOCDATA_OFFLINE_PENDING) == 0) return;
    target.walk_atoms([&](atom_c* atom) {
        if (atom->client() != nullptr) return;
        const std::uint32_t kind = atom->kind();
        if (kind != kLocdataStaticKind && kind != kLocdataDynamicKind && kind != kLocdataLandKind) return;
        const std::string key = std::to_string(atom->uid());
        if (const servlib::storage_folder_c* saved = nla.find_folder(key.c_str())) atom->load(*saved);
    });
    flags &= ~LOCDATA_OFFLINE_PENDING;
}

// Works in fixed phases: unpack the records, match them to atoms already loaded, remove the atoms
// left over, revive the remaining records as new atoms, then restore relations. Relations come
// last because they tie clients together and both sides must exist.
void location_data_c::restore_clients(game_location_c& target) {
    // After a damaged block the location's own clients are listed instead. The next loop then
    // meets them as live clients and claims their atoms, which would otherwise be removed.
    if (!unpack_clients(name_.c_str())) register_location_clients(target);

    // Every atom with a client that no record claims goes.
    std::vector<atom_c*> unmatched;
    target.walk_atoms([&](atom_c* atom) {
        const std::uint32_t kind = atom->kind();
        if (kind == kLocdataStaticKind || kind == kLocdataDynamicKind || kind == kLocdataHollowKind) return;
        if (atom->client() != nullptr) unmatched.push_back(atom);
    });
    const auto claim = [&unmatched](atom_c* atom) { std::erase(unmatched, atom); };

    for (client_base_c* c = client_head_; c != nullptr;) {
        // take_in appends to the tail, so this loop may reach a client it has just listed. It then
        // passes as a live one, and claiming its atom again changes nothing.
        client_base_c* next = c->next;
        if (!c->is_stored()) {
            auto* live = dynamic_cast<client_c*>(c);
            if (live == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
            atom_c* atom = live->uid != 0 ? target.find_atom(live->uid) : nullptr;
            if (atom != nullptr && atom->client() != nullptr) {
                claim(atom);
                // When another client sits on the atom with this uid, both that atom and the live
                // client's own are kept.
                if (atom->client() != live && live->atom != nullptr) claim(live->atom);
            }
            c = next;
            continue;
        }
        auto* stored = dynamic_cast<client_anabiosis_c*>(c);
        if (stored == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
        const std::uint32_t uid = stored->stored().get_uint("uid", 0);
        atom_c* atom = uid != 0 ? target.find_atom(uid) : nullptr;
        client_c* client = locdata_live_client(atom);
        // The uid alone is not enough: the atom's name must equal the record's "at". A record with
        // uid 12 and "door" loads into atom 12 only if that is called "door"; otherwise it stays
        // listed and is revived below.
        if (client != nullptr && std::strcmp(atom->name().c_str(), stored->stored().get_str("at").c_str()) == 0) {
            client->load(stored->stored());
            remove_client(stored);
            delete stored;
            // The record is already used up here. If attaching fails, the atom stays unclaimed and
            // is removed below, and nothing revives it.
            if (client->attach_logic_unit(&target)) {
                take_in(target, *client);
                claim(atom);
            }
        }
        c = next;
    }

    for (atom_c* atom : unmatched) {
        // The client leaves the list before its atom goes, so the list keeps no link to it.
        if (client_base_c* client = atom->client(); client != nullptr && is_listed(client)) remove_client(client);
        target.remove_atom(atom, true);
    }

    // All remaining uids are reserved before the first atom is made, so that no new atom takes one
    // that a later record needs.
    for (client_base_c* c = client_head_; c != nullptr; c = c->next)
        if (c->is_stored()) target.reserve_uid(static_cast<client_anabiosis_c*>(c)->stored().get_uint("uid", 0));

    // The records no loaded atom claimed make their atoms anew.
    for (client_base_c* c = client_head_; c != nullptr;) {
        client_base_c* next = c->next;
        if (!c->is_stored()) {
            c = next;
            continue;
        }
        auto* stored = static_cast<client_anabiosis_c*>(c);
        atom_c* atom = client_revive(*stored, &target);
        if (atom != nullptr) {
            client_c* client = locdata_live_client(atom);
            // An atom whose client cannot be attached is cut from the location before it is
            // deleted. The record is dropped in this case too; only when no atom was made does it
            // wait for delete_stored_clients.
            if (client == nullptr || !client->attach_logic_unit(&target)) {
                atom->set_location(nullptr);
                delete atom;
            } else if (target.add_atom(atom, nullptr)) {
                take_in(target, *client);
            }
            remove_client(stored);
            delete stored;
        }
        c = next;
    }
    delete_stored_clients();

    // Filled in by client_restore_relations and may stay null. pfd is cleared right after, since
    // its references have now been used.
    client_automoved_c* mover = nullptr;
    client_restore_relations(target, pfd, &mover);
    pfd.clear();
    flags &= ~LOCDATA_CLIENTS_PENDING;
    if (location != nullptr) location->renumber_atoms(true);
    // The walking client the relations named may be the hero or its boat:
    // the two are linked again (a boat saved before the hero boarded it
    // would otherwise sail on alone).
    if (location != nullptr) client_relink_hero_and_boat(*location, mover);
}

// out is reset first, so a missing "stream" item leaves no earlier name in it.
void location_data_c::get_landscape_stream(zv::FixedString<128>& out) const {
    out.assign(u"");
    const servlib::storage_item_base_c* item = landscape.find_item("stream");
    if (item != nullptr) out.assign(item->get_wstr().c_str());
}

// The base load comes first because it overwrites flags as a whole. "sol" then decides the bit,
// even against the saved flags.
bool location_map_data_c::load(servlib::storage_folder_c& folder) {
    if (!location_data_c::load(folder)) return false;
    if (folder.get_uint("sol", 0) != 0)
        flags |= LOCDATA_SEEDS_CHOSEN;
    else
        flags &= ~LOCDATA_SEEDS_CHOSEN;
    return true;
}

// "sol" is written only when seeds were chosen, as load reads a missing one as 0. A null result
// from the base is passed on.
std::unique_ptr<servlib::storage_folder_c> location_map_data_c::save(servlib::storage_folder_c* context,
                                                                     std::uint32_t mode) {
    auto result = location_data_c::save(context, mode);
    if (result && (flags & LOCDATA_SEEDS_CHOSEN)) locdata_add_uint(*result, "sol", 1);
    return result;
}

// Seeds are chosen on the first activation and kept from then on, also across a save through
// "sol".
void location_map_data_c::activate(game_location_c* target) {
    if (!(flags & LOCDATA_SEEDS_CHOSEN)) {
        std::uint32_t y = mix(owner != nullptr ? owner->first_seed() : 0) + platform::timeGetTime();
        // seed2 comes first because seed1 is derived from it. The unsigned arithmetic wraps at 32
        // bits; a spread value of 1 would give 0x3C88596C.
        seed2 = spread(y) * 0x19660Du + 0x3C6EF35Fu;
        y = mix(seed2) + platform::timeGetTime();
        seed1 = spread(y);
        flags |= LOCDATA_SEEDS_CHOSEN;
    }
    // location has to be set before apply, because restore_clients renumbers atoms and links hero
    // and boat through it rather than through its argument.
    location = target;
    apply(target);
    // The first time, the location's embryo records place their objects.
    if (target != nullptr && target->embryos && (flags & LOCDATA_EMBRYOS_PLACED) == 0 && GameUiExists()) {
        // The bit is set before spawning, so a nested activation does not place the objects again.
        // Without a game UI it stays clear and a later activation tries again.
        flags |= LOCDATA_EMBRYOS_PLACED;
        target->embryos->spawn_all(*target, this);
    }
}
