#include "game/session/game_save.h"

#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/session/session_data.h"

#include "game/core/achtung.h"
#include "game/core/daytime.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_server.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "platform/win/clock.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

// The save tree's binary form starts with this much room (it grows).
constexpr std::uint32_t kGameSaveStreamStep = 2u * 1024u * 1024u;
// No save of ours comes near this; a larger "data" is damage, and never
// sizes an allocation.
constexpr std::uint32_t kGameSaveMaxData = 512u * 1024u * 1024u;
constexpr std::uint32_t kGameSaveMaxInfo = 16u * 1024u * 1024u;

// ---- record checks --------------------------------------------------------------------------

// Walks one record with its path; the first fault is kept.
class game_save_checker_c {
public:
    explicit game_save_checker_c(std::string* where) : where_(where) {}

    bool failed() const { return failed_; }

    // The child of that name, when present, must be of that kind.
    const storage_item_base_c* expect(const storage_folder_c& folder, const std::string& path, const char* key,
                                      std::uint32_t kind, bool required = false) {
        if (failed_) return nullptr;
        const storage_item_base_c* item = folder.find_item(key);
        if (item == nullptr) {
            if (required) fail(path + key);
            return nullptr;
        }
        if (item->kind() != kind) {
            fail(path + key);
            return nullptr;
        }
        return item;
    }
    const storage_folder_c* folder(const storage_folder_c& parent, const std::string& path, const char* key,
                                   bool required = false) {
        return static_cast<const storage_folder_c*>(expect(parent, path, key, servlib::storage_kind_folder, required));
    }
    // Every child of the folder must be of that kind.
    void children(const storage_folder_c& folder, const std::string& path, std::uint32_t kind) {
        for (std::uint32_t i = 0; i < folder.count() && !failed_; ++i) {
            const storage_item_base_c* child = folder.get(i);
            if (child->kind() != kind) fail(path + child->name().c_str());
        }
    }
    void fail(const std::string& path) {
        if (failed_) return;
        failed_ = true;
        if (where_ != nullptr) *where_ = path;
    }

private:
    std::string* where_;
    bool failed_ = false;
};

void game_save_check_server(game_save_checker_c& check, const storage_folder_c& server) {
    const std::string path = "server/";
    check.expect(server, path, "plid", servlib::storage_kind_uint);
    check.expect(server, path, "pool", servlib::storage_kind_uint);
    for (const char* queue : {"0", "1"})
        if (const storage_folder_c* messages = check.folder(server, path, queue))
            check.children(*messages, path + queue + "/", servlib::storage_kind_folder);
    if (const storage_folder_c* nt = check.folder(server, path, "nt"))
        check.children(*nt, path + "nt/", servlib::storage_kind_str);
    if (const storage_folder_c* quests = check.folder(server, path, "quest")) {
        for (std::uint32_t i = 0; i < quests->count(); ++i) {
            const storage_item_base_c* child = quests->get(i);
            if (child->kind() != servlib::storage_kind_folder && std::strcmp(child->name().c_str(), "n2s") != 0)
                check.fail(path + "quest/" + child->name().c_str());
        }
    }
    check.folder(server, path, "embs");
}

void game_save_check_session(game_save_checker_c& check, const storage_folder_c& session) {
    const std::string path = "session/";
    if (const storage_folder_c* lus = check.folder(session, path, "lus")) {
        if (const storage_folder_c* bodies = check.folder(*lus, path + "lus/", "lubodies"))
            check.children(*bodies, path + "lus/lubodies/", servlib::storage_kind_folder);
        check.folder(*lus, path + "lus/", "subs");
    }
    if (const storage_folder_c* sesd = check.folder(session, path, "sesd", true)) {
        std::string inner;
        if (!session_data_c::check_folder(*sesd, &inner)) check.fail(path + "sesd/" + inner);
    }
    check.folder(session, path, "curloc");
    if (const storage_folder_c* timers = check.folder(session, path, "timers"))
        check.children(*timers, path + "timers/", servlib::storage_kind_folder);
    check.folder(session, path, "actos");
}

void game_save_check_core(game_save_checker_c& check, const storage_folder_c& core) {
    const std::string path = "core/";
    if (const auto* uniqs = static_cast<const servlib::storage_file_c*>(
            check.expect(core, path, "uniqs", servlib::storage_kind_file))) {
        std::uint32_t size = 0;
        (void)uniqs->get_data(size);
        if (size % 4 != 0 || size > sizeof(ModuleCore_c::uniqs)) check.fail(path + "uniqs");
    }
    check.expect(core, path, "seed", servlib::storage_kind_uint);
    if (const storage_folder_c* pending = check.folder(core, path, "logtimer"))
        if (const storage_folder_c* traps = check.folder(*pending, path + "logtimer/", "traps"))
            check.children(*traps, path + "logtimer/traps/", servlib::storage_kind_folder);
}

}  // namespace

bool game_save_check_tree(const storage_folder_c& tree, std::string* where) {
    game_save_checker_c check(where);
    check.expect(tree, "", "initserver", servlib::storage_kind_str, true);
    if (const storage_folder_c* session = check.folder(tree, "", "session", true))
        game_save_check_session(check, *session);
    for (const char* links : {"slavedeps", "spawndeps"})
        if (const storage_folder_c* folder = check.folder(tree, "", links))
            check.children(*folder, std::string(links) + "/", servlib::storage_kind_str);
    if (const storage_folder_c* server = check.folder(tree, "", "server", true)) game_save_check_server(check, *server);
    if (const storage_folder_c* core = check.folder(tree, "", "core", true)) game_save_check_core(check, *core);
    return !check.failed();
}

// ---- writing ------------------------------------------------------------------------------------

bool game_save_write_records(storage_folder_c& tree) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr || g_core == nullptr) return false;
    if (!server->save_records(tree)) return false;
    return g_core->save_core(tree);
}

namespace {

}  // namespace

// "saveinfo": what the save and load screens show without unpacking.
void game_save_fill_info(storage_folder_c& info) {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    const std::uint16_t words[kGameSaveTimeWords] = {now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
                                                     now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
    std::uint8_t time_bytes[kGameSaveTimeBytes];
    static_assert(sizeof words == sizeof time_bytes);
    for (std::uint32_t i = 0; i < kGameSaveTimeWords; ++i) {
        time_bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        time_bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    info.add(new servlib::storage_file_c("time", time_bytes, sizeof time_bytes));
    info.add(new servlib::storage_str_c("session", servlib::storage_name_t(app_campaign_text().c_str())));
    const auto* data = ModuleLogicServer_c::existing() != nullptr
                           ? dynamic_cast<const session_data_c*>(ModuleLogicServer_c::existing()->session_data())
                           : nullptr;
    info.add(new servlib::storage_uint_c("game_day", data != nullptr ? data->day : 0));
    info.add(new servlib::storage_float_c("game_time", world_time_of_day()));
    const char* location = g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr;
    info.add(new servlib::storage_str_c("location", servlib::storage_name_t(location != nullptr ? location : "")));
    if (g_core != nullptr && g_core->ui) g_core->ui->write_save_info(info);
    info.add(new servlib::storage_int_c("version", kGameSaveVersion));
}

namespace {

bool game_save_tree_bytes(const storage_folder_c& folder, servlib::buf_granula_c& out) {
    servlib::stream_output_memory_c<kGameSaveStreamStep> stream;
    if (!folder.save(stream, 0)) return false;
    out.clear();
    return out.append(stream.data(), stream.size());
}

}  // namespace

bool game_save_build(game_save_blocks_s& blocks) {
    storage_folder_c tree;
    game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
    if (ui != nullptr && !ui->write_ui_records_front(tree)) return false;
    if (!game_save_write_records(tree)) return false;
    if (ui != nullptr) ui->write_ui_records_back(tree);
    servlib::stream_output_memory_c<kGameSaveStreamStep> plain;
    if (!tree.save(plain, 0)) return false;
    const game_config_c* config = g_game_config();
    const bool fast = config == nullptr || !config->SlowSave;
    blocks.data.clear();
    if (!blocks.data.resize(4)) return false;
    if (!servlib::slcb_compress(plain.data(), plain.size(), blocks.data, 0, 4, fast)) return false;
    std::memcpy(blocks.data.bytes(), "slcb", 4);
    const std::uint32_t crc = servlib::calc_crc(blocks.data.bytes(), blocks.data.size());
    for (std::uint32_t i = 0; i < kGameSaveCrcBytes; ++i) blocks.crc[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    storage_folder_c info("saveinfo");
    game_save_fill_info(info);
    return game_save_tree_bytes(info, blocks.info);
}

bool game_save_write(save_entry_c& entry) {
    game_save_blocks_s blocks;
    if (!game_save_build(blocks)) {
        DAchtung("Game not saved: a record could not be written (save %s)", entry.folder_name8().c_str());
        return false;
    }
    return entry.write(blocks.data.size(), blocks.data.bytes(), sizeof blocks.crc, blocks.crc, blocks.info.size(),
                       blocks.info.bytes());
}

// ---- loading ------------------------------------------------------------------------------------

bool game_save_decode(const void* data, std::uint32_t data_size, const void* crc, std::uint32_t crc_size,
                      storage_folder_c& tree, std::string* file, std::string* where) {
    auto refuse = [&](const char* which, const std::string& path) {
        if (file != nullptr) *file = which;
        if (where != nullptr) *where = path;
        return false;
    };
    if (crc_size != kGameSaveCrcBytes) return refuse("crc", "");
    const auto* c = static_cast<const std::uint8_t*>(crc);
    const std::uint32_t stored = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
    if (data == nullptr || data_size == 0 || servlib::calc_crc(data, data_size) != stored)
        return refuse("data", "(checksum)");
    if (!servlib::is_slcb(data, data_size)) return refuse("data", "(not packed)");
    servlib::stream_input_memory_c stream(data, data_size);
    if (stream.size() == 0) return refuse("data", "(does not unpack)");
    tree.clear();
    if (!tree.load(stream, 0) || stream.remaining() != 0) return refuse("data", "(no storage tree)");
    std::string path;
    if (!game_save_check_tree(tree, &path)) return refuse("data", path);
    return true;
}

bool game_save_read_info(const void* info, std::uint32_t size, storage_folder_c& folder) {
    if (info == nullptr || size == 0) return false;
    servlib::stream_input_memory_c stream(info, size);
    folder.clear();
    if (!folder.load(stream, 0) || stream.remaining() != 0) return false;
    const storage_item_base_c* version = folder.find_item("version");
    return version != nullptr && version->kind() == servlib::storage_kind_int;
}

namespace {

// Reads one whole file of the entry; false when its size is unknown, too
// large, or fewer bytes came than it holds.
bool game_save_read_file(const save_entry_c& entry, const char* file, std::uint32_t size, std::uint32_t limit,
                         std::vector<std::uint8_t>& bytes) {
    if (size == save_entry_c::kMissing || size == 0 || size > limit) return false;
    bytes.assign(size, 0);
    std::uint32_t read = 0;
    bool opened = false;
    if (std::strcmp(file, "data") == 0)
        opened = entry.read_data(bytes.data(), size, &read);
    else if (std::strcmp(file, "crc") == 0)
        opened = entry.read_crc(bytes.data(), size, &read);
    else
        opened = entry.read_info(bytes.data(), size, &read);
    return opened && read == size;
}

}  // namespace

bool game_save_load(const save_entry_c& entry) {
    const std::string folder = entry.folder_name8();
    auto refuse = [&](const std::string& file, const std::string& path) {
        DAchtung("Save not loaded: %s, file %s, record %s", folder.c_str(), file.c_str(),
                 path.empty() ? "-" : path.c_str());
        return false;
    };
    if (g_core == nullptr || !g_core->ui) return refuse("-", "(no game UI to load into)");
    std::vector<std::uint8_t> crc, data, info_bytes;
    if (!game_save_read_file(entry, "crc", entry.crc_size, 4, crc) || crc.size() != 4)
        return refuse("crc", "(missing or truncated)");
    if (!game_save_read_file(entry, "data", entry.data_size, kGameSaveMaxData, data))
        return refuse("data", "(missing or truncated)");
    storage_folder_c info;
    if (!game_save_read_file(entry, "info", entry.info_size, kGameSaveMaxInfo, info_bytes) ||
        !game_save_read_info(info_bytes.data(), static_cast<std::uint32_t>(info_bytes.size()), info))
        return refuse("info", "(missing or damaged)");
    storage_folder_c tree;
    std::string file, path;
    if (!game_save_decode(data.data(), static_cast<std::uint32_t>(data.size()), crc.data(), 4, tree, &file, &path))
        return refuse(file, path);

    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    server->flags() |= ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost;
    g_core->flags |= CORE_UI_LOADING;
    const bool applied = g_core->ui->apply_records(tree, true);
    g_core->flags &= ~CORE_UI_LOADING;
    server->flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
    if (!applied) DAchtung("Save %s: a record could not be applied", folder.c_str());
    return applied;
}
