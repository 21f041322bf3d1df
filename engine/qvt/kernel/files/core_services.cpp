#include "engine/qvt/kernel/files/core_services.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/files/path.h"

#include <cstring>

namespace {

ModuleCoreServices_c g_default_services;
ModuleCoreServices_c* g_services = nullptr;

// The absolute, lower-case, backslash form of a path.
std::string canonical(const char* path) {
    return std::string(servlib::get_full_path(servlib::str_c(path), true).c_str());
}

}  // namespace

std::string ModuleCoreServices_c::folder_path(int kind, bool trailing_separator) const {
    std::string path = kind == kSessionFolder ? "sessions" : "data";
    if (trailing_separator) path += '\\';
    return path;
}

bool ModuleCoreServices_c::path_in_folder(const char* path, int kind) const {
    if (path == nullptr || *path == 0) return false;
    // A relative folder name is taken inside the file registry's data root.
    std::string folder = folder_path(kind, false);
    const bool absolute = !folder.empty() && (folder[0] == '/' || folder[0] == '\\' ||
                                              (folder.size() > 1 && folder[1] == ':'));
    if (!absolute) {
        char root[256];
        FileGetDataRoot(root);
        if (root[0] != 0) folder = std::string(root) + '\\' + folder;
    }
    std::string prefix = canonical(folder.c_str());
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    const std::string full = canonical(path);
    return full.size() >= prefix.size() && full.compare(0, prefix.size(), prefix) == 0;
}

bool ModuleCoreServices_c::file_in_folder(const File_c* file, int kind) const {
    if (file == nullptr || file->GetDirectory() == nullptr) return false;
    // The directory alone would lose its last part to the canonical form's
    // separator trimming; test a name inside it.
    return path_in_folder((std::string(file->GetDirectory()) + "x").c_str(), kind);
}

bool ModuleCoreServices_c::is_file_allowed(const char*, const char*) const { return true; }

void ModuleCoreServices_c::drop_cached_file(const char*) {}

ModuleCoreServices_c& CoreServices() { return g_services != nullptr ? *g_services : g_default_services; }

void SetCoreServices(ModuleCoreServices_c* services) { g_services = services; }
