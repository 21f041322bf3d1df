// The data folders of the running campaign.
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/directory.h"
#include "engine/servlib/files/path.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"

#include <cstring>

namespace {

// Runs the path through servlib's resolver and copies the result into a std::string, so callers
// keep no hold on servlib's own string type.
std::string full_path(const std::string& path) {
    return std::string(servlib::get_full_path(servlib::str_c(path.c_str()), true).c_str());
}

// Folds slashes and ASCII capitals, so "Data/Items" becomes "data\items". Other bytes stay as they
// are. path_in_folder folds both sides with it before comparing them.
std::string lower_backslash(const char* path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A leading separator or a colon in second place counts as absolute; an empty path is relative.
bool is_absolute(const std::string& path) {
    return !path.empty() && (path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':'));
}

}  // namespace

// Kinds 0 to 12 follow the add-on's session when one is set, else the base session; 14 and 16 keep
// to the base session. Kinds 22, 23 and 24 return early and skip the shared ending below.
std::string ModuleCore_c::folder_path(int kind, bool trailing) const {
    app_config_c* app = g_app_config();
    const std::string session = app != nullptr ? app->session : "";
    std::string add = app != nullptr ? app->sessionadd : "";
    // A non-empty add proves that app is not null, as add stays empty without a config. The
    // clearing reaches the shared config although the method is const, so later calls find no
    // add-on either.
    if (kind >= 0 && kind <= 12 && !add.empty() && add == session) {
        // An add-on named like the base session is no add-on.
        app->sessionadd[0] = 0;
        app->sessionadd_wide[0] = 0;
        add.clear();
    }
    // With session "base" and add-on "extra" this gives "sessions\extra"; with no add-on,
    // "sessions\base".
    const std::string s = "sessions\\" + (add.empty() ? session : add);
    const std::string language = app != nullptr ? app->language : "eng";
    std::string path;
    switch (kind) {
        case 0: path = s; break;
        case 1: path = s + "\\actors"; break;
        case 2: path = s + "\\chats"; break;
        case 3: path = s + "\\quests"; break;
        case 4: path = s + "\\heros"; break;
        case 5: path = s + "\\config"; break;
        case 6: path = s + "\\scripts"; break;
        case 7: path = s + "\\localization\\" + language; break;
        case 8: path = s + "\\localization"; break;
        case 9: path = s + "\\config\\camera"; break;
        case 10: path = s + "\\config\\items"; break;
        case 11: path = s + "\\lus"; break;
        case 12: path = s + "\\locations"; break;
        case 14: path = "sessions\\" + session + "\\localization"; break;
        case 15: path = "sessions"; break;
        case 16: path = "sessions\\" + session; break;
        case 17: path = "sessions\\" + add; break;
        case 19: path = "data\\textures"; break;
        case 20: path = "data\\textures\\decals"; break;
        case 21: path = "data\\declarations"; break;
        case 22: {
            path = full_path("data\\interface");
            if (!trailing)
                while (!path.empty() && path.back() == '\\') path.pop_back();
            else if (path.empty() || path.back() != '\\')
                path += '\\';
            return path;
        }
        case 23: {
            path = std::string(servlib::path_join(servlib::str_c(full_path("data/interface/textures").c_str()), "items").c_str());
            if (trailing && (path.empty() || path.back() != '\\')) path += '\\';
            if (path.size() > 259) path.resize(259);
            return path;
        }
        case 24: return personal_folder();
        default: path = "data"; break;  // 13, 18, 25 and above
    }
    // The language and session names come from the config and may hold forward slashes, so the
    // whole path is folded before the separator is tested.
    for (char& c : path)
        if (c == '/') c = '\\';
    if (trailing && (path.empty() || path.back() != '\\')) path += '\\';
    return path;
}

// Creates the folder with the very path it returns, so a caller can append a file name to it at
// once when trailing is set.
std::string ModuleCore_c::ensure_folder(int kind, bool trailing) const {
    const std::string path = folder_path(kind, trailing);
    servlib::create_directories(servlib::wstr_c(servlib::str_c(path.c_str())), false);
    return path;
}

bool ModuleCore_c::path_in_folder(const char* path, int kind) const {
    if (path == nullptr || *path == 0) return false;
    // The closing separator keeps sibling names apart: "c:\g\data\" is no prefix of
    // "c:\g\database\x". It also means that the folder's own path without a separator does not
    // count as inside.
    std::string prefix = lower_backslash(full_path(folder_path(kind, true)).c_str());
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    // A relative path is taken from the working folder, as the folders are.
    std::string tested = lower_backslash(path);
    if (!is_absolute(tested)) tested = lower_backslash(full_path(tested).c_str());
    return tested.size() >= prefix.size() && tested.compare(0, prefix.size(), prefix) == 0;
}

// A null file lies in no folder; otherwise the file's full path goes through the same prefix test.
bool ModuleCore_c::file_in_folder(const File_c* file, int kind) const {
    if (file == nullptr) return false;
    char full[256];
    file->GetFullPath(full);
    return path_in_folder(full, kind);
}

