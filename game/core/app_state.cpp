/*
 * Keeps start-up facts in file-local variables behind getter and setter pairs, and passes two
 * questions on to function pointers that other modules install. Until a setter or an installer has
 * run, the getters answer the defaults given here. Text is copied into fixed buffers, so a
 * caller's string need not outlive the call. The one larger routine takes a file out of the
 * registry, by a route that depends on the kind of file found.
 */
#include "game/core/app_state.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/files/file_lng.h"
#include "engine/qvt/kernel/files/file_system.h"

#include "platform/win/file_io.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

char g_personal[260] = ".\\";
bool g_developer = false;
bool g_first_run = false;
bool g_language_given = false;
char g_language[32] = {};
session_folders_mounted_query_t g_mounted_query = nullptr;
steam_language_query_t g_steam_query = nullptr;

}  // namespace

const char* personal_folder() { return g_personal; }
// A longer path is cut to 259 characters. No backslash is added, so the caller supplies the
// closing one.
void set_personal_folder(const char* path) { std::snprintf(g_personal, sizeof g_personal, "%s", path); }

bool developer_mode() { return g_developer; }
void set_developer_mode(bool on) { g_developer = on; }

bool first_run() { return g_first_run; }
void set_first_run(bool on) { g_first_run = on; }

const char* command_line_language() { return g_language_given ? g_language : nullptr; }
void set_command_line_language(const char* language) {
    // A separate flag tells an empty value from none: "" yields an empty string, null makes the
    // getter answer null.
    g_language_given = language != nullptr;
    std::snprintf(g_language, sizeof g_language, "%s", language != nullptr ? language : "");
}

void set_session_folders_mounted_query(session_folders_mounted_query_t query) { g_mounted_query = query; }
bool session_folders_mounted() { return g_mounted_query != nullptr && g_mounted_query(); }

void set_steam_language_query(steam_language_query_t query) { g_steam_query = query; }
const char* steam_game_language() { return g_steam_query != nullptr ? g_steam_query() : nullptr; }

std::string remove_registered_file(const char* name, bool delete_from_disk) {
    std::string base = name != nullptr ? name : "";
    const auto cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base.erase(0, cut + 1);
    // The name is folded before the look-up, and this form is also the answer, found or not:
    // "Data\Foo.TXT" gives "foo.txt".
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    File_c* file = FileFind(base.c_str());
    if (file == nullptr) return base;
    if (auto* overlay = dynamic_cast<FileLNG_c*>(file)) {
        // The overlay removes its layers (and deletes only a session copy).
        RemoveLanguageOverlay(overlay, delete_from_disk);
    } else if (dynamic_cast<FileOnDisk_c*>(file) != nullptr) {
        // The path and the cache name come from the file object, so both are taken before
        // FileRemove.
        char path[256];
        file->GetFullPath(path);
        CoreServices().drop_cached_file(file->GetName());
        FileRemove(file);
        // Only the registered loose file itself goes from disk.
        if (delete_from_disk) platform::DeleteFileA(path);
    } else {
        // Any other kind only leaves the registry; delete_from_disk has no effect on it.
        FileRemove(file);
    }
    return base;
}
