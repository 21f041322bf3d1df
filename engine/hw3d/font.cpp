#include "engine/hw3d/font.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <algorithm>

namespace hw3d {

namespace {
Font* g_fonts = nullptr;  // newest last
}  // namespace

Font::Font(const char16_t* name, float size, bool implemented)
    : name_(name ? name : u""), size_(size), implemented_(implemented) {
    Font** tail = &g_fonts;
    while (*tail) tail = &(*tail)->next_;
    *tail = this;
}

Font::~Font() {
    for (Font** f = &g_fonts; *f; f = &(*f)->next_)
        if (*f == this) {
            *f = next_;
            break;
        }
}

Font* Font::findFont(const char16_t* name) {
    if (!name) return nullptr;
    for (Font* f = g_fonts; f; f = f->next_)
        if (f->name_ == name) return f;
    ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Font::findFont", u"Font with name '" << name << u"' not found");
    return nullptr;
}

bool Font::measure(const char16_t* text, float* width, float* height) const {
    if (!implemented_) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::Font::calculateTextWidthAndHeight",
               u"Font implemetation is not created");
        return false;
    }
    float widest = 0, line = 0;
    int lines = 1;
    for (const char16_t* c = text ? text : u""; *c; ++c) {
        if (*c == u'\n') {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            continue;
        }
        line += size_ * 0.5f;
    }
    *width = std::max(widest, line);
    *height = static_cast<float>(lines) * size_;
    return true;
}

void Font::calculateTextWidthAndHeight(float* width, float* height, const Rect&, const char16_t* text,
                                       std::uint32_t) {
    float w, h;
    if (!measure(text, &w, &h)) return;
    if (width) *width = w;
    if (height) *height = h;
}

void Font::record(float x, float y, const char16_t* text, const std::uint32_t* colour) {
    ManagerImp* m = Manager::instance();
    float w, h;
    if (!m || !measure(text, &w, &h)) return;
    DrawRecord r;
    r.kind = DrawRecord::Text;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colour = colour ? *colour : 0xFFFFFFFFu;
    r.text = text ? text : u"";
    r.font = name_;
    m->record(std::move(r));
}

void Font::drawString(float x, float y, const char16_t* text, const std::uint32_t* colour) {
    record(x, y, text, colour);
}

void Font::drawStringInBounds(const Rect& bounds, const char16_t* text, std::uint32_t flags,
                              const std::uint32_t* colour) {
    float w = 0, h = 0;
    if (!measure(text, &w, &h)) return;
    float x = bounds.left, y = bounds.top;
    if (flags & TEXT_CENTER) x = (bounds.left + bounds.right - w) / 2;
    if (flags & TEXT_RIGHT) x = bounds.right - w;
    if (flags & TEXT_VCENTER) y = (bounds.top + bounds.bottom - h) / 2;
    record(x, y, text, colour);
}

}  // namespace hw3d
