// Session add-ons: the add-on campaign's files laid over the registered ones.
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include "engine/qvt/kernel/files/data_pack.h"
#include "engine/qvt/kernel/files/file_lng.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <typeinfo>

namespace {

std::string addon_lower(const char* text) {
    std::string out(text != nullptr ? text : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string addon_extension(const char* name) {
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    return dot != nullptr ? addon_lower(dot + 1) : std::string();
}

// Whether the name's extension (after its last '.') is `lower_extension`,
// whatever its case (ASCII letters: the C locale the process keeps lowers
// no others).
bool addon_extension_is(const char* name, const char* lower_extension) {
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    if (dot == nullptr) return false;
    const char* e = dot + 1;
    for (; *e != 0 && *lower_extension != 0; ++e, ++lower_extension)
        if ((*e >= 'A' && *e <= 'Z' ? static_cast<char>(*e - 'A' + 'a') : *e) != *lower_extension) return false;
    return *e == 0 && *lower_extension == 0;
}

const char* addon_bare_name(const char* path) {
    const char* bare = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '\\' || *p == '/') bare = p + 1;
    return bare;
}

// A "sessionadd" that could reach outside the sessions folder.
bool addon_name_unsafe(const char* name) {
    if (name[0] == '/' || name[0] == '\\' || (name[0] != 0 && name[1] == ':')) return true;
    const std::string text(name);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool addon_scan_callback(File_c* file) {
    g_core->add_addon_file(file);
    return true;  // taken
}

bool addon_in_base_folders(const ModuleCore_c& core, const File_c* file) {
    return core.file_in_folder(file, ModuleCoreServices_c::kSessionFolder) ||
           core.file_in_folder(file, ModuleCoreServices_c::kDataFolder);
}

// Whether a pending add-on file replaces the registered file of its name:
// a pack entry over a pack entry when its priority is higher; otherwise a
// loose file always, anything else only over a file of the base session or
// the data folder.
bool addon_replaces(const ModuleCore_c& core, const File_c* file, const File_c* registered) {
    const auto* pending_entry = dynamic_cast<const VostrelFile_c*>(file);
    const auto* registered_entry = dynamic_cast<const VostrelFile_c*>(registered);
    if (pending_entry != nullptr && registered_entry != nullptr)
        return pending_entry->GetPriority() > registered_entry->GetPriority();
    return dynamic_cast<const FileOnDisk_c*>(file) != nullptr || addon_in_base_folders(core, registered);
}

servlib::wstr_c addon_wide(const servlib::bp_str_t* value) {
    return value != nullptr ? servlib::wstr_c(value->c_str(), value->length()) : servlib::wstr_c();
}

}  // namespace

void ModuleCore_c::mount_session_addon() {
    addon.properties_read = false;
    for (File_c* file : addon.pending) delete file;
    addon.pending.clear();
    addon.excluded.clear();
    app_config_c* app = g_app_config();
    if (app == nullptr) return;
    if (std::strcmp(app->sessionadd, app->session) == 0) {
        app->sessionadd[0] = 0;
        app->sessionadd_wide[0] = 0;
    }
    if (app->sessionadd[0] != 0) {
        if (addon_name_unsafe(app->sessionadd)) {
            DAchtung("Session add-on \"%s\" lies outside the sessions folder: nothing mounted", app->sessionadd);
        } else {
            std::string folder = std::string("sessions\\") + app->sessionadd;
            std::replace(folder.begin(), folder.end(), '/', '\\');
            folder = std::string(servlib::get_full_path(servlib::str_c(folder.c_str()), true).c_str());
            FileScanDirectory(folder.c_str(), true, false, &addon_scan_callback);
        }
    }
    commit_addon_files();
}

void ModuleCore_c::add_addon_file(File_c* file) {
    if (file == nullptr) return;
    const std::string extension = addon_extension(file->GetName());
    if (extension == "qpk" || extension == "hfs") {
        char path[256];
        file->GetFullPath(path);
        const std::uint32_t priority = strncasecmp(file->GetName(), "mod_", 4) == 0 ? 3 : 2;
        MountPackFile(path,
                      [this](const char* entry, servlib::pack_file_c* pack) {
                          std::unique_ptr<VostrelFile_c> entry_file = CreatePackEntryFile(entry, pack);
                          if (entry_file) add_addon_file(entry_file.release());
                          return true;
                      },
                      priority);
        addon.pending.push_back(file);
        return;
    }
    if (!addon.properties_read && strcasecmp(file->GetName(), "properties.txt") == 0) {
        // Captured once; the file object goes with it.
        if (file->Load()) {
            const auto* bytes = static_cast<const std::uint8_t*>(file->GetData());
            addon.properties_text.assign(bytes, bytes + file->GetSize());
            addon.properties_read = true;
            file->Unload();
        } else {
            DAchtung("Session add-on: properties.txt cannot be read");
        }
        delete file;
        return;
    }
    addon.pending.push_back(file);
}

void ModuleCore_c::commit_addon_files() {
    if (addon.properties_read) {
        servlib::block_par_c properties;
        properties.load_from_buffer(addon.properties_text.data(), static_cast<std::uint32_t>(addon.properties_text.size()),
                                    false);
        if (const servlib::bp_str_t* name = properties.get_par(u"name")) addon.addon_name = addon_wide(name);
        if (const servlib::bp_str_t* desc = properties.get_par(u"desc")) addon.addon_desc = addon_wide(desc);
        if (const servlib::bp_str_t* based = properties.get_par(u"based")) addon.addon_based = addon_wide(based);
        if (const servlib::block_par_c* exclude = properties.get_block(u"exclude")) {
            for (std::uint32_t i = 0; i < exclude->par_count(); ++i) {
                const servlib::bp_str_t* value = exclude->get_par_at(i);
                if (value == nullptr) continue;
                char narrow[256];
                zv::wideToAnsi(value->c_str(), narrow, sizeof narrow);
                addon.excluded.push_back(narrow);
            }
        }
        // A name hides only a file of the base session or the data folder.
        for (std::size_t i = addon.excluded.size(); i-- > 0;) {
            File_c* registered = FileFind(addon.excluded[i].c_str());
            if (registered != nullptr && addon_in_base_folders(*this, registered)) {
                drop_cached_file(registered->GetName());
                FileRemove(registered);
            } else {
                addon.excluded.erase(addon.excluded.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        addon.properties_read = true;
        addon.exclusion_folder_known = false;
    }

    std::vector<File_c*>& pending = addon.pending;
    for (std::size_t i = pending.size(); i-- > 0;) {
        File_c* file = pending[i];
        FileRegistryPlace place;
        File_c* registered = FileFind(file->GetName(), &place);
        File_c* to_register = file;
        File_c* replaced = nullptr;  // the registered file the pending one takes the place of
        if (registered != nullptr) {
            // A loose file (the common case) always replaces, which the
            // kind checks would also find, at some cost each.
            if (typeid(*file) != typeid(FileOnDisk_c) && !addon_replaces(*this, file, registered)) continue;
            // Its name is the bare key it was found under, so it is the file
            // a drop by that name would find.
            drop_cached(registered);
            if (addon_extension_is(file->GetName(), "lng")) {
                // Both stay readable: the overlay reads the add-on's over the base's.
                if (FileLNG_c* overlay = FileLNG_c::Create(file, registered)) {
                    FileUnregister(registered);
                    to_register = overlay;
                } else {
                    FileRemove(registered);
                }
            } else {
                replaced = registered;
            }
        }
        pending[i] = pending.back();
        pending.pop_back();
        const bool taken = replaced != nullptr ? FileReplace(replaced, to_register, place) : FileRegister(to_register);
        if (!taken) delete to_register;
    }
    for (File_c* file : pending) delete file;
    pending.clear();
    pending.reserve(1024);
}

bool ModuleCore_c::is_file_allowed(const char* folder, const char* name) const {
    const std::string where = folder != nullptr ? folder : "";
    if (!addon.exclusion_folder_known || where != addon.exclusion_folder) {
        addon.exclusion_folder_known = true;
        addon.exclusion_folder = where;
        addon.exclusion_folder_is_base = path_in_folder(where.c_str(), kSessionFolder) ||
                                         path_in_folder(where.c_str(), kDataFolder);
    }
    if (!addon.exclusion_folder_is_base || name == nullptr) return true;
    // The list holds file names; an entry is named by its path in the pack.
    const char* bare = addon_bare_name(name);
    for (const std::string& excluded : addon.excluded)
        if (strcasecmp(excluded.c_str(), bare) == 0) return false;
    return true;
}

std::string ModuleCore_c::remove_file(const char* name, bool delete_from_disk) {
    return remove_registered_file(name, delete_from_disk);
}
