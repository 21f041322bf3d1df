/*
 * Holds the texture quality settings: a map of per-texture records filled from two tables, and
 * five quality classes with a level and a changed flag each. Folder rules are read first and
 * texture rules second, so a texture row replaces whatever a folder rule stored for the same name.
 * Records are keyed by file name without extension, cut to a fixed length, and lookups must pass
 * names in that form. Everything lives in one function-local State without locking, so callers
 * have to serialise access themselves.
 */
#include "engine/qvt/render/texture_quality.h"

#include "engine/qvt/kernel/data/warehouse.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include "platform/d3d9_base/d3d9_types.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace texture_quality_detail {

// Applied when storing and when looking up; both sides must cut alike or long names would no
// longer match.
constexpr std::size_t kKeyChars = 63;
constexpr std::uint32_t kFilesPerFolderRule = 1024;

struct State {
    std::unordered_map<std::string, TextureQuality_t> records;
    std::int32_t levels[5] = {};
    bool changed[5] = {};
    bool pending = false;
    std::int32_t pendingClass = 0;
};

State& state() {
    static State s;
    return s;
}

std::string cutKey(const char* name) {
    std::string key(name ? name : "");
    if (key.size() > kKeyChars) key.resize(kKeyChars);
    return key;
}

// The name cut at its last ".".
std::string withoutExtension(const std::string& name) {
    // The extension goes before the cut, so it never uses up key characters: "brick.dds" is stored
    // as "brick".
    const std::size_t dot = name.rfind('.');
    return cutKey((dot == std::string::npos ? name : name.substr(0, dot)).c_str());
}

std::uint32_t formatByName(const char* text) {
    std::string name(text);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, platform::D3DFORMAT> blocks[] = {
        {"dxt1", platform::D3DFMT_DXT1}, {"dxt2", platform::D3DFMT_DXT2}, {"dxt3", platform::D3DFMT_DXT3},
        {"dxt4", platform::D3DFMT_DXT4}, {"dxt5", platform::D3DFMT_DXT5}};
    // The comparison is on the lowered text, so "DXT5" and "dxt5" give the same format.
    for (const auto& [n, f] : blocks)
        if (name == n) return static_cast<std::uint32_t>(f);
    if (name == "argb8" || name == "a8r8g8b8") return platform::D3DFMT_A8R8G8B8;
    FatalError("unknown texture format '%s' in textures.sub", text);
}

// Folder paths compare ignoring case, with either separator.
std::string folderForm(const std::string& path) {
    // "Textures/Walls" becomes "textures\walls". Both sides of the prefix test in readFolderRules
    // must pass through here.
    std::string out(path);
    for (char& c : out) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void readFolderRules() {
    Warehouse_c table;
    if (!table.Open("texquality.sub", Warehouse_c::kModeComma)) return;
    char root[256];
    FileGetDataRoot(root);
    const std::string rootForm = folderForm(root);
    char folder[256];
    while (table.ReadRow(folder, sizeof folder)) {
        std::int32_t group = 0;
        // The group is stored in 8 bits, so a row outside 0 to 255, or without a group, is skipped
        // as a whole, its format included.
        if (!table.GetLong("quality_group", group) || group < 0 || group > 255) continue;
        char formatText[64] = {};
        table.GetCell("format", formatText, sizeof formatText);
        const std::uint32_t format = formatText[0] ? formatByName(formatText) : 0;
        // Full paths are compared, so the row's folder is hung below the data root first.
        const std::string prefix = rootForm + "\\" + folderForm(folder);
        std::uint32_t taken = 0;
        // The limit counts each file found under the folder, whatever its extension, so files that
        // are no images use it up too.
        for (std::uint32_t i = 0; i < FileTableSlotCount() && taken < kFilesPerFolderRule; ++i) {
            File_c* file = FileTableSlot(i);
            if (!file) continue;
            char full[256];
            file->GetFullPath(full);
            // A path shorter than the prefix compares unequal, so it needs no length check.
            if (folderForm(full).compare(0, prefix.size(), prefix) != 0) continue;
            ++taken;
            const std::string name = file->GetName();
            if (!endsWith(name, ".dds") && !endsWith(name, ".tga")) continue;
            const std::string key = withoutExtension(name);
            auto found = state().records.find(key);
            if (found != state().records.end()) {
                // The first rule keeps its record; a later rule's format applies.
                if (format != 0) found->second.format = format;
                continue;
            }
            TextureQuality_t record;
            record.threshold = static_cast<std::uint8_t>(group);
            record.format = format;
            state().records.emplace(key, record);
        }
    }
}

void readTextureRules() {
    Warehouse_c table;
    if (!table.Open("textures.sub", Warehouse_c::kModeComma)) return;
    char name[256];
    while (table.ReadRow(name, sizeof name)) {
        TextureQuality_t record;
        std::int32_t value = 0;
        // Each row starts from the defaults of TextureQuality_t (threshold 3, cutLow 1, alpha 0),
        // and a column that yields no number leaves its default standing.
        record.isExplicit = 1;
        if (table.GetLong("qualitiy_group", value)) record.threshold = static_cast<std::uint8_t>(value);
        if (table.GetLong("cut_low", value)) record.cutLow = static_cast<std::uint8_t>(value);
        if (table.GetLong("alpha", value)) record.alpha = value != 0 ? 1 : 0;
        char formatText[64] = {};
        table.GetCell("format", formatText, sizeof formatText);
        if (formatText[0]) record.format = formatByName(formatText);
        // The whole record is replaced, not merged: a row without a format resets the one a folder
        // rule had set to 0.
        state().records[withoutExtension(name)] = record;
    }
}

bool validClass(std::int32_t c) { return c >= 0 && c < 5; }

}  // namespace texture_quality_detail

using namespace texture_quality_detail;

void TextureQualityLoadTables() {
    readFolderRules();
    readTextureRules();
}

// Pointers handed out by RenderFindTextureQuality dangle after this; adding records does not move
// existing ones.
void TextureQualityClearTables() { state().records.clear(); }

const TextureQuality_t* RenderFindTextureQuality(const char* name) {
    if (!name) return nullptr;
    auto found = state().records.find(cutKey(name));
    if (found != state().records.end()) return &found->second;
    // The prefix is removed before the cut, so "dxt_" does not count towards the 63 characters.
    // "dxt_brick" falls back to the record "brick".
    if (std::strncmp(name, "dxt_", 4) == 0) {
        found = state().records.find(cutKey(name + 4));
        if (found != state().records.end()) return &found->second;
    }
    return nullptr;
}

std::int32_t RenderGetTextureQuality(std::int32_t qualityClass) {
    return validClass(qualityClass) ? state().levels[qualityClass] : 0;
}

// The flag tells about the last call only. Going from level 0 to 2 sets it, and a second call with
// 2 clears it again, even if nobody has acted on the change yet.
bool RenderSetTextureQuality(std::int32_t qualityClass, std::int32_t level) {
    if (!validClass(qualityClass)) return false;
    const bool changed = state().levels[qualityClass] != level;
    state().levels[qualityClass] = level;
    state().changed[qualityClass] = changed;
    return changed;
}

void RenderClearTextureQualityChanged(std::int32_t qualityClass) {
    if (validClass(qualityClass)) state().changed[qualityClass] = false;
}

bool RenderTextureQualityChanged(std::int32_t qualityClass) {
    return validClass(qualityClass) && state().changed[qualityClass];
}

// An invalid class is ignored and leaves an earlier pending class in force.
void RenderSetLoadQualityClass(std::int32_t qualityClass) {
    if (!validClass(qualityClass)) return;
    state().pending = true;
    state().pendingClass = qualityClass;
}

// The class number stays stored, but RenderPendingLoadQualityClass answers -1 while the flag is
// down.
void RenderClearLoadQualityClass() { state().pending = false; }

std::int32_t RenderPendingLoadQualityClass() { return state().pending ? state().pendingClass : -1; }
