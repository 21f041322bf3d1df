// Fonts of the render device: a global list of named fonts that measure and
// draw text. On the null device a font measures with fixed metrics (every
// character half the font's size wide, one line the size high) and records
// what it draws; a font made without an implementation can do neither.
#pragma once

#include <cstdint>
#include <string>

namespace hw3d {

// A rectangle of four floats in pixels.
struct Rect {
    float left, top, right, bottom;
};

// Text flags of the bounded draw (the console measures and draws with
// DT_NOCLIP | DT_LEFT, 0x40 here as on the device).
enum : std::uint32_t { TEXT_CENTER = 0x1, TEXT_RIGHT = 0x2, TEXT_VCENTER = 0x4, TEXT_NOCLIP = 0x40 };

class Font {
public:
    // Joins the global font list; `implemented` false makes a font whose
    // implementation was never created.
    Font(const char16_t* name, float size, bool implemented = true);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The first font of the list with exactly this name; logs a warning
    // (channel "HW3D") and answers null when there is none. Null name: null.
    static Font* findFont(const char16_t* name);

    // Measures the text as drawn in the rectangle with the flags (an empty
    // rectangle and flags 0 for a plain measurement); without an
    // implementation logs an error and leaves the outputs untouched.
    void calculateTextWidthAndHeight(float* width, float* height, const Rect& bounds, const char16_t* text,
                                     std::uint32_t flags);
    // One line of text at a pixel position.
    void drawString(float x, float y, const char16_t* text, const std::uint32_t* colour);
    // Text inside a rectangle, placed by the flags.
    void drawStringInBounds(const Rect& bounds, const char16_t* text, std::uint32_t flags,
                            const std::uint32_t* colour);

    const std::u16string& getName() const { return name_; }
    float getSize() const { return size_; }

private:
    bool measure(const char16_t* text, float* width, float* height) const;
    void record(float x, float y, const char16_t* text, const std::uint32_t* colour);

    std::u16string name_;
    float size_;
    bool implemented_;
    Font* next_ = nullptr;
};

}  // namespace hw3d
