// The add-on list: every campaign of the sessions folder with its texts,
// screenshot and atom pictures, for the main menu's add-on screen.
#include "game/core/achtung.h"
#include "game/core/addon_desc.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/directory.h"
#include "engine/servlib/pack/zip.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/text.h"
#include "platform/win/find_file.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// A null text gives an empty string. The cast to unsigned char is needed because std::tolower is
// undefined for negative values other than EOF.
std::string addon_list_lower(const char* text) {
    std::string out(text != nullptr ? text : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool addon_list_ends_with(const std::string& text, const char* tail) {
    // The length test in the return must come first: for a shorter text the subtraction would wrap
    // round to a huge position.
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Folders no campaign keeps its files in (version-control leftovers).
bool addon_list_skipped(const std::string& lower) {
    return lower == "." || lower == ".." || lower == ".svn" || lower == "cvs";
}

// A file of a campaign folder: on disk (path) or an entry of one of the
// scan's packs.
struct addon_source_s {
    // Null for a file on disk. The pack belongs to the scan's `packs`, so a source must not be
    // read after its scan is gone.
    servlib::pack_file_c* pack = nullptr;
    // The full path for a file on disk, the entry's path inside the pack otherwise.
    std::string path;
    // Stays false for a file the scan did not meet, which addon_list_read then reports as a
    // failure with empty bytes.
    bool found = false;
};

// Reads the whole file; on failure the output is empty, never partly filled.
bool addon_list_read_disk(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    platform::HANDLE file = platform::CreateFileA(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                                  nullptr, platform::OPEN_EXISTING, 0, nullptr);
    if (file == platform::INVALID_HANDLE_VALUE) return false;
    platform::DWORD high = 0;
    const platform::DWORD size = platform::GetFileSize(file, &high);
    // A non-zero high part means 4 GB or more, and 0xFFFFFFFF is GetFileSize's error value; both
    // are refused before memory is taken.
    bool ok = high == 0 && size != 0xFFFFFFFFu;
    if (ok) {
        out.resize(size);
        platform::DWORD read = 0;
        // An empty file succeeds without a read, and a read that comes up short counts as a
        // failure.
        ok = size == 0 || (platform::ReadFile(file, out.data(), size, &read, nullptr) && read == size);
    }
    platform::CloseHandle(file);
    if (!ok) out.clear();
    return ok;
}

// Keeps the same contract as the disk reader: an empty entry succeeds, a failure leaves no bytes,
// and an opened handle is closed either way.
bool addon_list_read_entry(servlib::pack_file_c& pack, const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    const servlib::pack_handle_t handle = pack.open_file(path.c_str());
    if (handle == servlib::pack_invalid_handle) return false;
    out.resize(pack.size(handle));
    const bool ok = out.empty() || pack.read(handle, out.data(), static_cast<std::uint32_t>(out.size()));
    pack.close_file(handle);
    if (!ok) out.clear();
    return ok;
}

bool addon_list_read(const addon_source_s& source, std::vector<std::uint8_t>& out) {
    if (!source.found) {
        out.clear();
        return false;
    }
    return source.pack != nullptr ? addon_list_read_entry(*source.pack, source.path, out)
                                  : addon_list_read_disk(source.path, out);
}

// What one campaign folder holds, gathered by the scan.
struct addon_scan_s {
    // Must be lower case, as it is compared with lower-cased names, and set before the scan
    // begins.
    std::string language;  // the language code the ".lng" names begin with
    addon_source_s properties;
    addon_source_s screenshot;
    std::map<std::string, addon_source_s> atoms;     // by title
    std::map<std::string, addon_source_s> pictures;  // by title
    std::map<std::string, std::vector<std::uint8_t>> languages;  // bytes by file name
    // Held by pointer so that the packs keep their addresses while the vector grows and sources
    // refer to them.
    std::vector<std::unique_ptr<servlib::zip_file_c>> packs;

    // One file, by its lower-cased bare name.
    void take(const std::string& name, const addon_source_s& source) {
        // The title ends at the last dot, so "port.old.atom" has the title "port.old" and pairs
        // with "port.old.png".
        const std::size_t dot = name.rfind('.');
        const std::string title = dot != std::string::npos ? name.substr(0, dot) : name;
        // The tests are not exclusive: "screenshot.png" is also kept as the picture titled
        // "screenshot". A later file of the same name replaces the earlier one, so the order of
        // the scan decides which is used.
        if (name == "properties.txt") properties = source;
        if (name == "screenshot.png") screenshot = source;
        if (addon_list_ends_with(name, ".atom")) atoms[title] = source;
        if (addon_list_ends_with(name, ".png")) pictures[title] = source;
        // With language "eng", "engcommon.lng" is taken and "ruscommon.lng" is not. These files
        // are read at once, while the other kinds are remembered by source and read when needed.
        if (addon_list_ends_with(name, ".lng") && name.compare(0, language.size(), language) == 0)
            addon_list_read(source, languages[name]);
        // The null test keeps packs inside packs closed. It also keeps `packs` from growing while
        // scan_packs is iterating over it, which would invalidate the loop's iterators.
        if (source.pack == nullptr && (addon_list_ends_with(name, ".qpk") || addon_list_ends_with(name, ".hfs"))) {
            auto pack = std::make_unique<servlib::zip_file_c>(source.path.c_str(), 0);
            if (pack->open())
                packs.push_back(std::move(pack));
            else
                DAchtung("Add-on list: pack %s cannot be read", source.path.c_str());
        }
    }

    // The folder's files in listing order, then its sub-folders.
    void scan_folder(const std::string& folder, int depth) {
        // A folder tree deeper than this is no campaign's.
        if (depth > 32) return;
        const std::string pattern = folder + "\\*.*";
        servlib::str_array_c files;
        servlib::list_files(pattern.c_str(), files, 0xFFFFFFFFu, platform::FILE_ATTRIBUTE_DIRECTORY);
        for (std::uint32_t i = 0; i < files.count(); ++i) {
            addon_source_s source;
            source.path = folder + "\\" + files[i].c_str();
            source.found = true;
            take(addon_list_lower(files[i].c_str()), source);
        }
        servlib::str_array_c folders;
        servlib::list_files(pattern.c_str(), folders, platform::FILE_ATTRIBUTE_DIRECTORY, 0);
        for (std::uint32_t i = 0; i < folders.count(); ++i)
            if (!addon_list_skipped(addon_list_lower(folders[i].c_str())))
                scan_folder(folder + "\\" + folders[i].c_str(), depth + 1);
    }

    // Every file of the packs met, by the same rules (packs inside packs
    // are not opened).
    void scan_packs() {
        // Runs after the whole folder tree has been walked, so a pack entry replaces a disk file
        // of the same name, and a later pack replaces an earlier one.
        for (const auto& pack : packs) {
            servlib::pack_file_c* p = pack.get();
            p->enum_all([&](const char* path, servlib::pack_file_c*) {
                // Moves past each separator of either kind: "maps\\old/a.atom" gives "a.atom". The
                // full path stays in the source, since the pack opens entries by it.
                const char* bare = path;
                for (const char* c = path; *c != 0; ++c)
                    if (*c == '\\' || *c == '/') bare = c + 1;
                addon_source_s source;
                source.pack = p;
                source.path = path;
                source.found = true;
                take(addon_list_lower(bare), source);
                return true;
            });
        }
    }
};

// The campaign's language files for the table's reader, while it loads.
const std::map<std::string, std::vector<std::uint8_t>>* g_addon_languages = nullptr;

// The table's reader has no argument for the campaign's files, so they come through
// g_addon_languages. An unknown name or a file without bytes leaves the block as it was.
void addon_list_read_language(servlib::block_par_c& block, const char* file, std::uint32_t) {
    if (g_addon_languages == nullptr || file == nullptr) return;
    const auto found = g_addon_languages->find(file);
    if (found == g_addon_languages->end() || found->second.empty()) return;
    block.load_from_buffer(found->second.data(), static_cast<std::uint32_t>(found->second.size()), false);
}

servlib::wstr_c addon_list_wide(const servlib::bp_str_t* value) {
    return value != nullptr ? servlib::wstr_c(value->c_str(), value->length()) : servlib::wstr_c();
}

// Describes a campaign folder. With a descriptor (the base campaign) that
// one keeps its texts and screenshot and takes the language tables and
// pictures; without, the folder's properties must give "name" and "desc"
// (null otherwise).
std::unique_ptr<addon_desc_c> addon_list_describe(const std::string& folder, const std::string& folder_name,
                                                  addon_desc_c* given, const char* language) {
    // Must live until the pictures are read at the end, as their sources may point into its packs.
    addon_scan_s scan;
    scan.language = addon_list_lower(language);
    scan.scan_folder(folder, 0);
    if (!scan.packs.empty()) scan.scan_packs();

    std::unique_ptr<addon_desc_c> made;
    addon_desc_c* desc = given;
    if (desc == nullptr) {
        // When no properties can be read, the block stays empty and the check for "name" and
        // "desc" turns the folder away.
        std::vector<std::uint8_t> bytes;
        servlib::block_par_c properties;
        if (addon_list_read(scan.properties, bytes) && !bytes.empty())
            properties.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
        const servlib::bp_str_t* name = properties.get_par(u"name");
        const servlib::bp_str_t* text = properties.get_par(u"desc");
        if (name == nullptr || text == nullptr) return nullptr;
        made = std::make_unique<addon_desc_c>();
        desc = made.get();
        desc->name = addon_list_wide(name);
        desc->desc = addon_list_wide(text);
        // "based" names the session the campaign builds on; without it the base campaign's session
        // is used.
        if (const servlib::bp_str_t* based = properties.get_par(u"based")) {
            char narrow[256];
            zv::wideToAnsi(based->c_str(), narrow, sizeof narrow);
            desc->session = narrow;
        } else {
            desc->session = "addon";
        }
        // A folder "mymod" without "based" becomes session "addon" with add-on "mymod". A folder
        // that names itself in "based" is a base session, so its add-on stays empty. The
        // comparison is exact, and the caller passes the folder name in lower case.
        desc->addon = folder_name == desc->session ? std::string() : folder_name;
        addon_list_read(scan.screenshot, desc->screenshot);
    }

    // The map orders its names bytewise.
    servlib::str_array_c files;
    for (const auto& [name, bytes] : scan.languages) files.add(servlib::str_c(name.c_str()));
    // Set just for the load and cleared right after it, because it points into the local scan.
    // Nested or parallel loads would share this one pointer.
    g_addon_languages = &scan.languages;
    desc->texts.load_tables(files, "common.lng", "templates.lng", &addon_list_read_language, 0);
    g_addon_languages = nullptr;
    // Must follow the load, as the labels are looked up in the tables just filled.
    desc->texts.expand_labels(desc->name);
    desc->texts.expand_labels(desc->desc);

    for (const auto& [title, atom] : scan.atoms) {
        // An atom's contents are not read: its title merely selects a picture, so "harbour.png" is
        // kept when there is a "harbour.atom". Pictures without an atom are dropped, and so are
        // atoms without a picture.
        const auto picture = scan.pictures.find(title);
        if (picture == scan.pictures.end()) continue;
        addon_list_read(picture->second, desc->images[title]);
    }
    // Null also when a descriptor was given, which keeps the caller from adding the base campaign
    // a second time.
    return made;
}

}  // namespace

// The list owns the descriptors and the result points at one of them. Clearing the list here ends
// the pointers handed out by an earlier call.
addon_desc_c* ModuleCore_c::build_addon_list(std::vector<std::unique_ptr<addon_desc_c>>& list) {
    list.clear();
    const app_config_c* app = g_app_config();
    const char* language = app != nullptr ? app->language : "eng";

    auto base = std::make_unique<addon_desc_c>();
    base->name = make_label("addon_name_");
    base->desc = make_label("addon_desc_");
    base->session = "addon";
    if (File_c* shot = FileExists("basescreenshot.png") ? FileOpenByName("basescreenshot.png") : nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(shot->GetData());
        if (bytes != nullptr) base->screenshot.assign(bytes, bytes + shot->GetSize());
        FileClose(shot);
    }
    // The base campaign is the answer when no folder matches the running name. Both pointers are
    // taken before the move and stay valid, since moving a unique_ptr does not move its object.
    addon_desc_c* running = base.get();
    addon_desc_c* base_desc = base.get();
    list.push_back(std::move(base));

    // The add-on when one is named, else the base session, is running.
    const char* running_name = app == nullptr ? "" : app->sessionadd[0] != 0 ? app->sessionadd : app->session;
    const std::string sessions = servlib::get_full_path(servlib::str_c(folder_path(15, false).c_str()), false).c_str();
    servlib::str_array_c folders;
    servlib::list_files((sessions + "\\*.*").c_str(), folders, platform::FILE_ATTRIBUTE_DIRECTORY, 0);
    for (std::uint32_t i = 0; i < folders.count(); ++i) {
        const std::string name = addon_list_lower(folders[i].c_str());
        if (addon_list_skipped(name)) continue;
        const bool is_running = strcasecmp(name.c_str(), running_name) == 0;
        const bool is_base = name == "addon";
        // The path keeps the folder's own spelling, while the lower-cased name is used for
        // comparing and is stored as the add-on.
        std::unique_ptr<addon_desc_c> desc = addon_list_describe(sessions + "\\" + folders[i].c_str(), name,
                                                                 is_base ? base_desc : nullptr, language);
        if (!desc) continue;
        if (is_running) running = desc.get();
        list.push_back(std::move(desc));
    }
    return running;
}

void ModuleCore_c::count_addon_saves(std::vector<std::unique_ptr<addon_desc_c>>& list) const {
    const app_config_c* app = g_app_config();
    for (const auto& desc : list) {
        // A campaign without a session name is counted under the configured session, or under an
        // empty name when there is no configuration.
        const char* session_name = !desc->session.empty() ? desc->session.c_str() : app != nullptr ? app->session : "";
        // Without a session object the count is 0, which also replaces a count from an earlier
        // call.
        desc->save_count = session ? session->count_saves(session_name, desc->addon.c_str()) : 0;
    }
}
