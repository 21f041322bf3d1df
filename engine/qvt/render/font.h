// Bitmap fonts: a ".fnt" file holds variants of one face, each made for a
// screen resolution, each with its glyphs in one page texture (".dds").
// ModuleFont_c keeps the loaded fonts by name and picks the variant for the
// current view; a text block begins with FontDrawBegin (the named font
// becomes current; with setUpStates the block also opens a scene and sets
// the text states), draws with FontDraw / FontDrawAt and ends with
// FontDrawEnd. Positions are fractions of the view size: (0, 0) top left,
// (1, 1) bottom right. Text is 8-bit, one glyph per byte; "^rgb" (three
// decimal digits) and "^#RRGGBBAA" change the colour inside a text.
//
// Fixed limits of one drawing call: the text drawn is cut to 1023
// characters, word wrap builds at most 2035 characters and 128 line breaks
// (what would pass either limit is dropped).
//
// Other names: FontDrawAt is also called FontDrawText.
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/kernel/module.h"

#include <cstdint>
#include <vector>

class File_c;
class FontVariants_t;
class RenderTextureObject_c;
class Serializeable_c;

// Layout flags of FontDraw; FontDrawAt honours the first four only.
enum : std::uint32_t {
    JF_CENTER = 0x1,
    JF_RIGHT = 0x2,
    JF_VCENTER = 0x4,
    JF_BOTTOM = 0x8,
    JF_FONTBREAK = 0x10,
    JF_NOCLIP = 0x100,
    JF_MEASURE = 0x400,
    JF_JUSTIFY = 0x400000,
};

// The archive version the reader supports (1.2) and the fixed sizes.
constexpr std::uint32_t kFontFileVersion = 0x00010002;
constexpr std::int32_t kFontMaxText = 1023;
constexpr std::int32_t kFontWrapBuffer = 2036;
constexpr std::int32_t kFontMaxLineRecords = 128;
constexpr std::uint32_t kFontGlyphRecordBytes = 7;

struct FontGlyph_t {
    std::uint16_t x = 0, y = 0;  // the cell's top-left texel in the page
    std::int8_t a = 0;           // pen advance before the cell (design pixels)
    std::uint8_t b = 0;          // cell width (design pixels)
    std::int8_t c = 0;           // pen advance after the cell
    bool present = false;        // any of a, b, c non-zero
};
static_assert(sizeof(FontGlyph_t) == 8);

// One variant of a font.
class Font_c : public hw3d::RenderObject {
public:
    Font_c();
    // Releases the page texture's reference and leaves its font's list.
    ~Font_c() override;
    void deviceLost(bool) override {}
    void deviceReset() override {}
    // The device goes and takes every render object with it: the page
    // texture's reference is given back first.
    void prepareRelease() override;

    // Reads the variant's header (from version 1.1 on) and its 256 glyph
    // records; false when the data ran out.
    bool Read(Serializeable_c& archive);
    // The glyph a character is drawn with (the space's when it has none).
    const FontGlyph_t& Glyph(unsigned char c) const;

    float GetTextHeight(const char* text, float lineSpacing) const;
    // The right end of the text drawn from x0 (the trailing spacing not
    // counted), at most maxLength bytes of it.
    float MeasureLine(const char* text, float spacing, std::int32_t maxLength, float x0) const;
    // One line (to its terminator) from (x, y): justification packs the extra
    // pixels (signed, high 16 bits) and the gaps they spread over (low 16).
    // A colour code writes *colour. clip: {left, top, right, bottom} or null.
    void DrawLine(float x, float y, const char* text, float spacing, float lineSpacing, std::uint32_t justification,
                  std::uint32_t* colour, bool draw, const float* clip);
    // FontDraw and FontDrawAt on this variant.
    void Draw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
              float lineSpacing);
    void DrawAt(float x, float y, std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                float lineSpacing);

    float screenWidth = 1024.0f, screenHeight = 768.0f;
    FontGlyph_t glyphs[256];
    std::int32_t lineHeight = 0;
    float xScale = 1.0f / 1024.0f, yScale = 1.0f / 768.0f;
    std::int32_t designWidth = -1, designHeight = -1;
    float extraSpacing = 0.0f;
    File_c* pageFile = nullptr;
    RenderTextureObject_c* texture = nullptr;

private:
    friend class FontVariants_t;
    FontVariants_t* owner_ = nullptr;
    void RefreshScreen();
    float SnapX(float x) const;
    float SnapY(float y) const;
};

// A font's variants in file order. It holds one reference of each; a
// variant the device destroys at its shutdown leaves the list a hole, and
// the font is then read again at its next use.
class FontVariants_t {
public:
    FontVariants_t() = default;
    ~FontVariants_t();
    FontVariants_t(const FontVariants_t&) = delete;
    FontVariants_t& operator=(const FontVariants_t&) = delete;

    // Appends a new variant with its defaults.
    Font_c* Add();
    // Releases every variant.
    void Clear();
    // Every variant still alive (and at least one).
    bool Intact() const;
    std::size_t size() const { return fonts_.size(); }
    Font_c* operator[](std::size_t i) const { return fonts_[i]; }
    void Reserve(std::size_t n) { fonts_.reserve(n); }

private:
    friend class Font_c;
    std::vector<Font_c*> fonts_;
};

class ModuleFont_c : public Module_c {
public:
    ModuleFont_c() : Module_c("ModuleFont_c") {}
    static ModuleFont_c* Instance();

    // Puts the one-shot settings to their defaults.
    bool Initialize() override;
    // Destroys every font's variants and empties the name table.
    void Shutdown() override;
    // The file and render modules.
    Module_c* const* Dependencies() override;
};

bool FontDrawBegin(const char* name, bool setUpStates);
// The default font ("tahoma") with states, always sampled unfiltered.
bool FontDrawBeginDefault();
// Text laid out in rect {left, top, right, bottom}; with JF_MEASURE nothing
// is drawn and rect receives the text's bounding box.
void FontDraw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
              float lineSpacing);
void FontDrawAt(float x, float y, std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                float lineSpacing);
void FontDrawEnd();

// One-shot settings: they hold until the end of the next line drawn.
void FontSetColorCodes(bool enable);
void FontSetMarkedIndex(std::int32_t index);
void FontSetOffsetX(float dx);
// The rectangle {left, top, right, bottom} of the marked character (or the
// last one) of the last line drawn.
void FontGetMarkedRect(float out[4]);

// The current variant (null outside a block) and whether it was made for
// exactly the view's size.
Font_c* FontGetCurrent();
bool FontIsExactMatch();
// Loads (or finds) the font, selects and scales its variant; null when it
// cannot be had.
Font_c* FontGet(const char* name);
// Reads "<name>.fnt" into variants and finds their pages; false leaves the
// load to be tried again.
bool FontLoadFile(FontVariants_t& variants, const char* name);
// The variants of an opened archive (count, headers, glyph tables); false
// when the data ran out, declares no variants or a variant has no positive
// design size.
bool FontReadVariants(Serializeable_c& archive, FontVariants_t& variants);
Font_c* FontSelectVariant(FontVariants_t& variants);
// Moves a point onto the middle of its pixel of the current view.
void FontSnapToPixel(float* x, float* y);
// The length of the colour code at text (0: none); writes *colour unless
// colour is null.
std::int32_t FontParseColorCode(const char* text, std::uint32_t* colour);
// How many fonts the name table and the overflow list hold.
std::int32_t FontLoadedCount();
