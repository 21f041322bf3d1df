/*
 * Keeps fonts handed over as bytes in a process-wide map from handle id to resource, each resource
 * owning a copy of the bytes and the FreeType faces opened over it. Adding fills the map and
 * removing erases from it; the lookups walk it in installation order and compare family names. One
 * mutex covers the map and the FreeType library, which is started by the first add that brings
 * data.
 */
#include "platform/font/font_memory.h"
#include "platform/font/font_faces.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace font_memory_impl {

struct face_deleter_s {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

struct resource_s {
    // FreeType reads the faces from here; the text layer opens faces of its
    // own over the same bytes, which outlive a removal while it holds them.
    std::shared_ptr<std::vector<std::uint8_t>> data;
    // Declared after the bytes and so destroyed before them: FT_Done_Face runs while the memory
    // under the face is still there.
    std::vector<std::unique_ptr<FT_FaceRec_, face_deleter_s>> faces;
};

struct state_s {
    std::mutex lock;
    FT_Library library = nullptr;
    // Starts at 1, so no handle is null and a null handle is never found.
    std::uintptr_t next_id = 1;
    std::map<std::uintptr_t, resource_s> resources;  // ids rise: installation order
    // Faces must be closed before their library: FT_Done_FreeType destroys those still open, and
    // the deleters would then release them a second time.
    ~state_s() {
        resources.clear();
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

state_s& state() {
    static state_s s;
    return s;
}

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace font_memory_impl

HFONTMEM AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* count) {
    using namespace font_memory_impl;
    (void)reserved;
    if (count != nullptr) *count = 0;
    if (data == nullptr || size == 0) return nullptr;
    state_s& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.library == nullptr && FT_Init_FreeType(&s.library) != 0) return nullptr;
    resource_s r;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    r.data = std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + size);
    // One face is assumed until the first opens and tells the real number: a collection of 4 is
    // then read at indices 0 to 3. A face that fails ends the loop, and those opened before it
    // stay.
    FT_Long faces = 1;
    for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(s.library, r.data->data(), static_cast<FT_Long>(r.data->size()), i, &face) != 0) break;
        faces = face->num_faces;
        r.faces.emplace_back(face);
    }
    if (r.faces.empty()) return nullptr;
    if (count != nullptr) *count = static_cast<DWORD>(r.faces.size());
    const std::uintptr_t id = s.next_id++;
    s.resources.emplace(id, std::move(r));  // the bytes stay where they are: the faces stay valid
    return reinterpret_cast<HFONTMEM>(id);
}

BOOL RemoveFontMemResourceEx(HFONTMEM handle) {
    using namespace font_memory_impl;
    state_s& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.resources.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0 ? TRUE : FALSE;
}

std::u16string MemoryFontFamilies() {
    using namespace font_memory_impl;
    state_s& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::u16string out;
    for (const auto& [id, r] : s.resources)
        for (const auto& face : r.faces) {
            if (!out.empty()) out += u'\n';
            // Widened through unsigned char, so a byte such as 0xE9 becomes U+00E9 and not a
            // sign-extended 0xFFE9.
            for (const char* p = face->family_name; p != nullptr && *p != '\0'; ++p)
                out += static_cast<char16_t>(static_cast<unsigned char>(*p));
        }
    return out;
}

namespace font_memory_impl {

// Both strings must end together, so "Sans" does not match "Sans Mono"; a face without a name
// matches nothing.
bool family_is(const char* name, const char16_t* family) {
    const char* p = name;
    const char16_t* q = family;
    for (; p != nullptr && *p != '\0' && *q != u'\0'; ++p, ++q)
        if (fold(static_cast<char16_t>(static_cast<unsigned char>(*p))) != fold(*q)) break;
    return p != nullptr && *p == '\0' && *q == u'\0';
}

}  // namespace font_memory_impl

bool FindMemoryFontFace(const char16_t* family, bool bold, bool italic, MemoryFontFace& out) {
    using namespace font_memory_impl;
    if (family == nullptr) return false;
    state_s& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Below the lowest score, 0, so a face that matches neither style still counts as found. With
    // no family match `out` stays untouched.
    int best = -1;
    for (const auto& [id, r] : s.resources)
        for (std::size_t i = 0; i < r.faces.size(); ++i) {
            const FT_Face face = r.faces[i].get();
            if (!family_is(face->family_name, family)) continue;
            const bool face_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
            const bool face_italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            // Weight counts more than slant. Asked for bold upright, a regular face scores 0 + 1 =
            // 1 and a bold italic one 2 + 0 = 2, so the bold italic wins. On equal scores the face
            // met first stays.
            const int score = (face_bold == bold ? 2 : 0) + (face_italic == italic ? 1 : 0);
            if (score <= best) continue;
            best = score;
            out.data = r.data;
            out.index = static_cast<long>(face->face_index);
            out.bold = face_bold;
            out.italic = face_italic;
        }
    return best >= 0;
}

// Compares as family_is does and stops at the first match.
bool HasMemoryFontFamily(const char16_t* family) {
    using namespace font_memory_impl;
    if (family == nullptr) return false;
    state_s& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& [id, r] : s.resources)
        for (const auto& face : r.faces) {
            const char* p = face->family_name;
            const char16_t* q = family;
            for (; p != nullptr && *p != '\0' && *q != u'\0'; ++p, ++q)
                if (fold(static_cast<char16_t>(static_cast<unsigned char>(*p))) != fold(*q)) break;
            if (p != nullptr && *p == '\0' && *q == u'\0') return true;
        }
    return false;
}

}  // namespace platform
