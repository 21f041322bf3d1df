/*
 * Reads and writes the world records and the lists that hold them. A record's load needs its
 * embryo first and gives up without one; the instances and traps follow, then, for a full read
 * while a game UI exists, the rolled state. A list's load builds each record with the index bit
 * equal to its own full argument, and that bit then decides whether traps are read. The save
 * methods mirror the load methods key by key, so a key changed on one side has to change on the
 * other.
 */
#include "game/army/embryo_records.h"

#include "game/core/game_ui_port.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// A missing key reads as 0, so callers need no test of their own for optional keys.
std::uint32_t records_uint(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_uint() : 0;
}

float records_float(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_float() : 0.0f;
}

// Only the folder children: a variable or trap list holding anything else
// is hostile data, which the readers below would take as fatal.
storage_folder_c records_folders_only(const storage_folder_c& folder) {
    // The result holds clones, so the source folder keeps its children and the filtered copy can
    // be passed on as a temporary.
    storage_folder_c kept(folder.name());
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* child = folder.get(i);
        if (child != nullptr && child->kind() == servlib::storage_kind_folder) kept.add(child->clone());
    }
    return kept;
}

// The single-instance form passes with_uid false: its point gets uid 0, which stands for an object
// that has not been spawned yet.
void records_read_instance(embryo_instance_s& instance, const storage_folder_c& folder, bool with_uid) {
    float position[4] = {};
    // The buffer holds four floats, so only a file item of exactly 16 bytes is read into it; with
    // anything else the position stays at zero.
    const storage_item_base_c* p = folder.find_item("p");
    if (p != nullptr && p->kind() == servlib::storage_kind_file && static_cast<const servlib::storage_file_c*>(p)->size() == 16)
        folder.get_binary16("p", position);
    std::memcpy(instance.position, position, sizeof position);
    instance.uid = with_uid ? records_uint(folder, "u") : 0;
    instance.scale = records_float(folder, "s");
    instance.angle = records_float(folder, "a");
    if (const storage_folder_c* vp = pregen_child_folder(folder, "vp"))
        instance.variables.load(records_folders_only(*vp));
    else
        instance.variables.clear();
}

}  // namespace

army_embryo_record_s::army_embryo_record_s(std::uint32_t difficulty_value, bool index_record) {
    difficulty = difficulty_value;
    // A new index record therefore starts with 0x402 and a location's record with 0x2.
    flags = kNotIndexed | (index_record ? kIndexRecord : 0);
}

army_embryo_record_s::~army_embryo_record_s() {
    // The pregeneration record goes before the embryo that made it.
    pregen.reset();
    embryo.reset();
    traps.reset();
    instances.clear();
}

bool army_embryo_record_s::load(const storage_folder_c& folder, bool full) {
    // Taken before the flags are overwritten from the file below: whether this is an index record
    // is decided by the list that owns it, not by the stored bits.
    const bool index_record = (flags & kIndexRecord) != 0;
    const storage_folder_c* e = pregen_child_folder(folder, "e");
    if (e == nullptr) return false;
    // Made into a local first, so a failed load returns before anything in the record has changed.
    std::unique_ptr<embryo_c> made = embryo_create_from_storage(*e, records_uint(*e, "uid"), records_uint(*e, "wuid"));
    if (!made) return false;
    embryo = std::move(made);
    rndid = records_uint(folder, "rndid");
    if (const storage_folder_c* overrides = pregen_child_folder(folder, "aov"))
        aov.copy_from(*overrides);
    else
        aov.clear();

    instances.clear();
    const storage_item_base_c* cnt = folder.find_item("cnt");
    if (cnt != nullptr && cnt->kind() == servlib::storage_kind_uint) {
        // Bounded by what the folder holds: a count from the file is never
        // trusted beyond its children.
        const std::uint32_t n = std::min(cnt->get_uint(), folder.count());
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::string key = "ii" + std::to_string(k);
            const storage_folder_c* point = pregen_child_folder(folder, key.c_str());
            // A missing point is skipped and the later ones move up: without "ii1", the point
            // "ii2" becomes instance 1.
            if (point == nullptr) continue;
            auto instance = std::make_unique<embryo_instance_s>();
            records_read_instance(*instance, *point, true);
            instances.push_back(std::move(instance));
        }
    } else {
        // No count (or one of the wrong kind, read as absent): the older
        // single-instance form, read from the record's own folder.
        auto instance = std::make_unique<embryo_instance_s>();
        records_read_instance(*instance, folder, false);
        instances.push_back(std::move(instance));
    }

    name = folder.find_item("n") != nullptr ? folder.get_str("n") : servlib::storage_name_t();
    aa = folder.find_item("aa") != nullptr ? folder.get_str("aa") : servlib::storage_name_t();
    flags = records_uint(folder, "f");
    // The stored index bit gives way to the constructor's: a stored 0x411 read into a location's
    // list becomes 0x11.
    flags = index_record ? flags | kIndexRecord : flags & ~kIndexRecord;

    const storage_folder_c* tr = pregen_child_folder(folder, "tr");
    // An index record ends up without traps even when its folder has "tr"; an earlier list is
    // dropped in both cases.
    if (index_record || tr == nullptr) {
        traps.reset();
    } else {
        if (!traps) traps = std::make_unique<trap_c::list_t>();
        trap_c::load_all(nullptr, *traps, records_folders_only(*tr), false);
    }

    // Reset before the test below, so a read that is not full, or one without a game UI, leaves
    // neither a roll nor an object standing. The difficulty and the shop keep their values in that
    // case.
    pregen.reset();
    gauid = 0;
    if (full && GameUiExists()) {
        // The difficulty has to be read before the context is built, because both the
        // pregeneration record and the shop's records are re-created with it.
        difficulty = records_uint(folder, "dif");
        const embryo_generation_context_s context{nullptr, difficulty};
        if (const storage_folder_c* saved = pregen_child_folder(folder, "pregen"))
            pregen = pregen_c::create_from_storage(*saved, context);
        gauid = records_uint(folder, "gauid");
        shop.reset();
        if (const storage_folder_c* asso = pregen_child_folder(folder, "asso")) shop_block_load(shop, *asso, context);
    }
    return true;
}

// Each subfolder is added to its parent first and filled afterwards through the kept pointer; the
// parent holds it from then on, so nothing is deleted here.
void army_embryo_record_s::save(storage_folder_c& folder) const {
    folder.clear();
    folder.add(new servlib::storage_uint_c("rndid", rndid));
    folder.add(new servlib::storage_str_c("n", name));
    folder.add(new servlib::storage_str_c("aa", aa));
    folder.add(new servlib::storage_uint_c("f", flags));
    if (!instances.empty()) {
        folder.add(new servlib::storage_uint_c("cnt", static_cast<std::uint32_t>(instances.size())));
        for (std::size_t k = 0; k < instances.size(); ++k) {
            const embryo_instance_s& instance = *instances[k];
            auto* point = new storage_folder_c(("ii" + std::to_string(k)).c_str());
            folder.add(point);
            point->add_binary16("p", instance.position);
            point->add(new servlib::storage_float_c("a", instance.angle));
            point->add(new servlib::storage_float_c("s", instance.scale));
            point->add(new servlib::storage_uint_c("u", instance.uid));
            auto* vp = new storage_folder_c("vp");
            point->add(vp);
            instance.variables.save(*vp);
        }
    }
    auto* overrides = new storage_folder_c("aov");
    folder.add(overrides);
    overrides->copy_from(aov);
    auto* e = new storage_folder_c("e");
    folder.add(e);
    if (embryo) embryo->write_storage(*e);
    if (traps) {
        auto* tr = new storage_folder_c("tr");
        folder.add(tr);
        trap_c::save_all(*traps, *tr);
    }
    // The same condition as in load: without a game UI the record ends here. There is no full
    // argument on this side, so a location's records get these keys too while a UI exists.
    if (!GameUiExists()) return;
    folder.add(new servlib::storage_uint_c("dif", difficulty));
    if (!shop.assortments.empty()) {
        auto* asso = new storage_folder_c("asso");
        folder.add(asso);
        shop_block_save(shop, *asso);
    }
    if (pregen) {
        auto* saved = new storage_folder_c("pregen");
        folder.add(saved);
        pregen->save(*saved);
    }
    folder.add(new servlib::storage_uint_c("gauid", gauid));
}

void embryo_location_record_s::load(const storage_folder_c& folder, bool full) {
    records.clear();
    const storage_folder_c* list = pregen_child_folder(folder, "els");
    // "gd" is looked up only beside "els". In the older form the folder's children are the records
    // themselves, so a child called "gd" would be one of them.
    const storage_folder_c* gd = list != nullptr ? pregen_child_folder(folder, "gd") : nullptr;
    if (list == nullptr) list = &folder;
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const storage_item_base_c* child = list->get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        // The full argument doubles as the index bit, so a list read in full consists of index
        // records and carries no traps.
        auto record = std::make_unique<army_embryo_record_s>(0, full);
        if (record->load(static_cast<const storage_folder_c&>(*child), full)) records.push_back(std::move(record));
    }
    if (gd != nullptr) general.copy_from(*gd);
}

std::unique_ptr<storage_folder_c> embryo_location_record_s::save() const {
    auto folder = std::make_unique<storage_folder_c>("embs");
    auto* list = new storage_folder_c("els");
    folder->add(list);
    for (const auto& record : records) {
        auto* child = new storage_folder_c("");
        list->add(child);
        record->save(*child);
    }
    auto* gd = new storage_folder_c("gd");
    folder->add(gd);
    gd->copy_from(general);
    // The name is set again after the copy because load finds this folder by the key "gd".
    gd->set_name("gd");
    return folder;
}

std::uint32_t embryo_records_max_uid(const embryo_location_record_s& list) {
    std::uint32_t highest = 0;
    for (const auto& record : list.records)
        for (const auto& instance : record->instances) highest = std::max(highest, instance->uid);
    return highest;
}

void army_location_embryos_c::load(const storage_folder_c& folder) {
    list.load(folder, false);
    // The bit can come in with the stored "f"; it is cleared so that a list just read starts
    // without it.
    for (const auto& record : list.records) record->flags &= ~army_embryo_record_s::kLocationRead;
}
