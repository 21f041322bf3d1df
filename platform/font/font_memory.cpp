#include "platform/font/font_memory.h"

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
    std::vector<std::uint8_t> data;  // FreeType reads the faces from here
    std::vector<std::unique_ptr<FT_FaceRec_, face_deleter_s>> faces;
};

struct state_s {
    std::mutex lock;
    FT_Library library = nullptr;
    std::uintptr_t next_id = 1;
    std::map<std::uintptr_t, resource_s> resources;  // ids rise: installation order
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
    r.data.assign(bytes, bytes + size);
    FT_Long faces = 1;
    for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(s.library, r.data.data(), static_cast<FT_Long>(r.data.size()), i, &face) != 0) break;
        faces = face->num_faces;
        r.faces.emplace_back(face);
    }
    if (r.faces.empty()) return nullptr;
    if (count != nullptr) *count = static_cast<DWORD>(r.faces.size());
    const std::uintptr_t id = s.next_id++;
    s.resources.emplace(id, std::move(r));  // the vector's storage moves with it: the faces stay valid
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
            for (const char* p = face->family_name; p != nullptr && *p != '\0'; ++p)
                out += static_cast<char16_t>(static_cast<unsigned char>(*p));
        }
    return out;
}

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
