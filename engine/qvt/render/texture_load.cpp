/*
 * Turns a texture name into a shared, reference-counted texture object. A request tries the name
 * table first, then resolves the name to a file, then tries the table again under that file's own
 * name; when both lookups miss, the extension and, for DDS, the header pick the class to build.
 * The new object is entered under the file's name, which is how later requests reach it. Plain
 * lookups add no reference; RenderLoadTexture adds one before it hands out a shared object.
 */
#include "engine/qvt/render/texture_load.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/video_texture.h"
#include "engine/servlib/text/string_hash.h"

#include "platform/d3d9/d3dx_image.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace platform;

namespace texture_load_detail {

constexpr const char* kNormalisationMapName = "normalization-map.dds";

using NameTable = StringHash_T<4096, RenderTextureObject_c*>;

// Built on first use, so a caller that runs during static initialisation still gets a finished
// table.
NameTable& table() {
    static std::unique_ptr<NameTable> t = std::make_unique<NameTable>();
    return *t;
}

RenderTextureObject_c* lookUp(const char* key) {
    if (!key || !*key) return nullptr;
    NameTable::slot_s* slot = table().find(key);
    return slot && slot->key ? slot->value : nullptr;
}

// The last three characters after a "." four places from the end, or "".
const char* extensionOf(const char* name) {
    // "brick.dds" has 9 characters and a "." at index 5, so the result points at "dds"; "a.jpeg"
    // gives "".
    const std::size_t n = std::strlen(name);
    return n >= 4 && name[n - 4] == '.' ? name + n - 3 : "";
}

bool sameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The file of a name, and whether finding it opened it (the caller closes
// it once after making its texture, which opens the file for itself).
File_c* findFile(const char* name, bool* opened) {
    *opened = false;
    // The working copy is lower case and holds at most 63 characters, so from here on names that
    // differ only in case or past that length resolve alike.
    char lower[64];
    std::size_t n = 0;
    for (; n < 63 && name[n]; ++n) lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    lower[n] = 0;
    const char* ext = extensionOf(lower);
    if (!std::strcmp(ext, "dds") || !std::strcmp(ext, "bik") || !std::strcmp(ext, "ogm")) {
        if (RenderTextureObject_c* t = lookUp(lower)) return t->m_pFile;
        // "bik" and "ogm" files are only looked up, not opened, so the flag stays false and the
        // caller has nothing to close.
        if (std::strcmp(ext, "dds") != 0) return FileFind(lower);
        File_c* file = FileOpenByName(lower);
        *opened = file != nullptr;
        return file;
    }
    // No extension, or another: a ".dds" of the same base name first.
    const char* base = lower;
    // The folder part is dropped for the ".dds" candidate: "walls/Brick.TGA" becomes
    // "walls/brick.tga", base "brick.tga", candidate "brick.dds".
    for (const char* p = lower; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    char dds[260];
    const char* dot = std::strrchr(base, '.');
    const int baseLength = static_cast<int>(dot ? dot - base : static_cast<std::ptrdiff_t>(std::strlen(base)));
    const bool fits = std::snprintf(dds, sizeof dds, "%.*s.dds", baseLength, base) < static_cast<int>(sizeof dds);
    if (fits)
        if (RenderTextureObject_c* t = lookUp(dds)) return t->m_pFile;
    // The table is asked for both names before any file is opened; a hit returns the file the
    // texture already holds.
    if (RenderTextureObject_c* t = lookUp(lower)) return t->m_pFile;
    File_c* file = fits && FileExists(dds) ? FileOpenByName(dds) : nullptr;
    if (!file) file = FileOpenByName(lower);
    *opened = file != nullptr;
    return file;
}

// Reads the caps2 field at byte 112, which is the 4-byte magic plus 108 bytes of header. The file
// must be loaded and hold at least 116 bytes. The bytes are little-endian: 00 FE 00 00 gives
// 0xFE00, a cube map with all six faces.
std::uint32_t ddsCaps2(const File_c* file) {
    const auto* p = static_cast<const std::uint8_t*>(file->GetData());
    return static_cast<std::uint32_t>(p[112]) | static_cast<std::uint32_t>(p[113]) << 8 |
           static_cast<std::uint32_t>(p[114]) << 16 | static_cast<std::uint32_t>(p[115]) << 24;
}

}  // namespace texture_load_detail

using namespace texture_load_detail;

bool RenderRegisterTextureName(const char* key, RenderTextureObject_c* texture) {
    return key && *key && table().insert(texture, key) == NameTable::inserted;
}

RenderTextureObject_c* RenderFindLoadedTexture(const char* key) { return lookUp(key); }

File_c* RenderFindTextureFile(const char* name) {
    if (!name || !*name) return nullptr;
    bool opened = false;
    return findFile(name, &opened);
}

// The file's own name wins over the name argument, since loaded textures are entered under the
// file's name.
bool RenderForgetTexture(File_c* file, const char* name) {
    const char* key = file ? file->GetName() : name;
    if (!key || !*key) return false;
    NameTable::slot_s* slot = table().find(key);
    if (!slot || !slot->key || !slot->value) return false;
    table().remove(key);
    return true;
}

RenderTextureObject_c* RenderLoadTexture(const char* name, D3DPOOL pool) {
    if (!name || !*name) return nullptr;
    if (RenderTextureObject_c* t = lookUp(name)) {
        t->addRef();
        return t;
    }
    bool opened = false;
    File_c* file = findFile(name, &opened);
    if (!file) return nullptr;
    // Different names can lead to one file, as "brick.tga" does to "brick.dds". Without this
    // second lookup the file would get a second texture object.
    if (RenderTextureObject_c* t = lookUp(file->GetName())) {
        t->addRef();
        if (opened) FileClose(file);
        return t;
    }
    const char* ext = extensionOf(file->GetName());
    RenderTextureObject_c* made = nullptr;
    if (sameText(ext, "dds")) {
        // The header is read straight from memory below, so the data must be loaded; setting the
        // flag pairs this open with the close further down.
        if (!file->IsLoaded()) FileOpen(file), opened = true;
        if (file->GetSize() < 128) {
            // Too short to hold a header: no texture, and the file says which.
            QXE_LOG(zv::LOG_WARNING, u"RenderLoadTexture", "texture file %s is shorter than a DDS header",
                    file->GetName());
        } else {
            const std::uint32_t caps2 = ddsCaps2(file);
            if (caps2 & DDSCAPS2_CUBEMAP)
                made = new RenderCubeMap_c(file);
            else if (caps2 & DDSCAPS2_VOLUME)
                made = new RenderVolumeTexture_c(file);
            else
                made = new RenderTexture_c(file, pool);
        }
    } else if (sameText(ext, "avi")) {
        made = new RenderAviTexture_c(file);
    } else if (sameText(ext, "ddv")) {
        // This calls back into RenderLoadTexture for the names in the list, so no state may be
        // kept here across the call. It returns null when no frame loads.
        made = RenderCreateDDVTexture(file);
    } else if (sameText(ext, "ogm")) {
        made = RenderCreateTheoraTexture(file);
    } else {
        made = new RenderTexture_c(file, pool);
    }
    if (opened) FileClose(file);
    if (made) RenderRegisterTextureName(file->GetName(), made);
    return made;
}

RenderTextureObject_c* RenderGetNormalizationMap(std::int32_t size) {
    // A file of that name first; RenderLoadTexture also finds the table's
    // entry, the procedural map made before.
    if (RenderTextureObject_c* t = RenderLoadTexture(kNormalisationMapName, D3DPOOL_MANAGED)) return t;
    // The size counts only when the map is first made; later calls get the shared map whatever
    // size they ask for.
    auto* cube = new RenderCubeMap_c(size);
    RenderRegisterTextureName(cube->m_name, cube);
    return cube;
}
