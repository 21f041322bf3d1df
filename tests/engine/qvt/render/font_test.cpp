// Bitmap fonts on the null device, from fonts the test writes with
// fontmake's writers: the variant a view size selects and whether it is
// filtered, the file versions and the fonts that cannot be had, the layout
// read from the batch's vertex positions (alignment, word wrap,
// justification, measuring, the cuts), colour codes and the marked
// rectangle.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tools/fontmake/fontmake_tool.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace font_test {

// Checks text layout without looking at pixels: fonts are synthesised, written to a temporary
// folder and loaded through the real file and font modules, and the glyph positions are read from
// the draw batch before it is flushed. A test writes its fonts, calls Start() or BeginSynth(),
// draws between FontDrawBegin and FontDrawEnd, and inspects quads() or lines() while the block is
// still open. ClearBatch() separates one drawing from the next. Fatal errors arrive as this
// exception, so a test can catch them and compare their text.
struct FontFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the unwind hook, it leaves the failing call by an exception, and what() returns the
// fatal error's message.
[[noreturn]] void FontTestThrow(const char* text) { throw FontFatal(text); }

// The line height in pixels, used both for the rows of the glyph page and for the expected heights
// of text blocks.
constexpr int kLine = 10;

// A face whose printable glyphs are 6 pixels wide with one pixel before
// and after (an 8-pixel advance); the space advances 4 pixels and draws
// no cell.
fontmake::Variant synthVariant(std::int32_t w, std::int32_t h) {
    // The design size is the caller's choice, while the cells stay the same in pixels, so variants
    // differ in their scale alone.
    fontmake::Variant v;
    v.lineHeight = kLine;
    v.designWidth = w;
    v.designHeight = h;
    v.pageWidth = 128;
    v.pageHeight = 256;
    v.page.assign(128 * 256, 0xFFFFFFFFu);
    // Codes outside 33 to 126, apart from the space below, keep their zeroed entries and count as
    // absent from the font.
    for (int code = 33; code < 127; ++code) {
        fontmake::Glyph& g = v.glyphs[code];
        // Sixteen cells of 8 pixels fill a page row of 128. 'A' is 65, so its cell starts at x = 1
        // * 8 = 8 and y = 4 * 10 = 40.
        g.x = static_cast<std::uint16_t>((code % 16) * 8);
        g.y = static_cast<std::uint16_t>((code / 16) * kLine);
        g.a = 1;
        g.b = 6;
        g.c = 1;
    }
    // With b left at 0 the space has an advance but no width to draw. It still gets a quad in the
    // batch, so the quad counts below include the spaces between words.
    v.glyphs[static_cast<unsigned char>(' ')].c = 4;
    return v;
}

// One glyph cell as read back from the batch. The u of its left edge tells which column of the
// page it came from, and so identifies the letter where the text has no other from that column.
struct Quad {
    float left, top, right, bottom;
    std::uint32_t colour;
    float u;
};

// The two flags record which modules are running, so that TearDown can follow a test that stopped
// halfway through its start.
class FontTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer; the
        // finished path is kept for the clean-up.
        std::string pattern = testing::TempDir() + "font_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FatalErrorHooks hooks;
        hooks.unwind = &FontTestThrow;
        SetFatalErrorHooks(hooks);
    }
    void TearDown() override {
        // The order runs against the start: fonts go while the device that holds their textures is
        // alive, then an open scene is closed in case a test left its block early, then buffers
        // and device, and the files last.
        if (fonts_) ModuleFont_c::Instance()->Shutdown();
        if (DrawGetPrimitive() != kDrawNoScene) DrawEndScene();
        DrawReleaseBuffers();
        RenderTest::TearDown();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        SetFatalErrorHooks(FatalErrorHooks{});
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(std::filesystem::path(root_) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The minor version goes into both the font file and the names of its pages, so the two must
    // be written with the same number. Passing false for pages leaves a font whose textures cannot
    // be found.
    void WriteFont(const std::string& name, const std::vector<fontmake::Variant>& variants, std::uint32_t minor,
                   bool pages = true) {
        Write(name + ".fnt", fontmake::write_fnt(variants, minor));
        if (pages)
            for (const auto& v : variants)
                Write(fontmake::page_name(name, v, minor), fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
    }
    // Registers the folder (again, after new files) and starts the device
    // full screen at the size, then the font module.
    void Start(std::int32_t w, std::int32_t h) {
        // The file module is restarted so that it registers files written since the last start.
        if (files_) ModuleFile_c::Instance()->Shutdown();
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        ASSERT_TRUE(start(w, h, false));
        ASSERT_EQ(RenderGetVideoMode()->viewWidth, w);
        ASSERT_EQ(RenderGetVideoMode()->viewHeight, h);
        DrawCreateBuffers();
        // A second Start must not initialise the font module again, which keeps fonts loaded so
        // far.
        if (!fonts_) ASSERT_TRUE(ModuleFont_c::Instance()->Initialize());
        fonts_ = true;
    }
    // The device again at another size; the fonts stay loaded.
    void Restart(std::int32_t w, std::int32_t h) {
        // The draw buffers belong to the device, so they are released before it shuts down and
        // created afresh on the new one.
        DrawReleaseBuffers();
        RenderShutdown();
        ASSERT_TRUE(start(w, h, false));
        DrawCreateBuffers();
    }
    // The usual synthetic font "syn" for 1024 x 768, begun with states.
    void BeginSynth() {
        // The view equals the design size, so one glyph pixel is one screen pixel and the expected
        // positions can be written in px and py.
        WriteFont("syn", {synthVariant(1024, 768)}, 2);
        Start(1024, 768);
        ASSERT_TRUE(FontDrawBegin("syn", true));
    }
    // Reads the pending batch, so it must be called before FontDrawEnd flushes it. A glyph is six
    // vertices: the first gives left and top, the second the right side and the third the bottom.
    static std::vector<Quad> quads() {
        std::vector<Quad> out;
        const DrawVertex_t* v = DrawGetBatch();
        for (std::int32_t i = 0; i + 6 <= DrawGetCount(); i += 6)
            out.push_back(Quad{v[i].x, v[i].y, v[i + 1].x, v[i + 2].y, v[i].colour, v[i].u});
        return out;
    }
    // Glyph quads grouped by line (by their top).
    static std::vector<std::vector<Quad>> lines() {
        // Glyphs of one line share the very same top, so an exact comparison is enough. A line
        // without glyphs leaves no entry here.
        std::vector<std::vector<Quad>> out;
        for (const Quad& q : quads()) {
            if (out.empty() || out.back().front().top != q.top) out.emplace_back();
            out.back().push_back(q);
        }
        return out;
    }
    // Opening a new batch sets the vertex count back to zero, so the next quads() sees just the
    // text drawn after it.
    static void ClearBatch() {
        DrawBegin(D3DPT_TRIANGLELIST);
    }
    // These pixel sizes hold for the 1024 x 768 view of BeginSynth; tests with another view
    // compute their own.
    static constexpr float px = 1.0f / 1024.0f;
    static constexpr float py = 1.0f / 768.0f;

    std::string root_;
    bool files_ = false;
    bool fonts_ = false;
};

TEST_F(FontTest, TheViewSelectsTheVariantAndItsFiltering) {
    WriteFont("two", {synthVariant(1024, 768), synthVariant(1280, 1024)}, 2);
    Start(800, 600);
    struct Case {
        std::int32_t w, h, design;
        bool exact;
    };
    // A view smaller than both designs takes the smaller one and a view larger than both takes the
    // larger; an equal size counts as exact and is drawn unfiltered.
    const Case cases[] = {{800, 600, 1024, false}, {1024, 768, 1024, true}, {1920, 1080, 1280, false},
                          {1280, 1024, 1280, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Restart(c.w, c.h);
        ASSERT_TRUE(FontDrawBegin("two", true));
        ASSERT_NE(FontGetCurrent(), nullptr);
        EXPECT_EQ(FontGetCurrent()->designWidth, c.design);
        EXPECT_EQ(FontIsExactMatch(), c.exact);
        // The scale follows the design and not the view: a 6-pixel cell designed for 1024 covers
        // 6/1024 of the width, about 4.7 pixels on an 800-pixel view.
        EXPECT_FLOAT_EQ(FontGetCurrent()->xScale, 1.0f / static_cast<float>(c.design));
        ASSERT_NE(FontGetCurrent()->texture, nullptr);
        // Cleared after the begin, so the filter looked for below must come from drawing or from
        // the flush in FontDrawEnd.
        calls().clear();
        FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "A", 0, 0.0f, 0.0f);
        FontDrawEnd();
        EXPECT_EQ(FontGetCurrent(), nullptr);
        const std::string point = "SetSamplerState(0, D3DSAMP_MAGFILTER, 1)";
        bool pointFilter = false;
        // The last magnification filter set before the draw: POINT (1) or
        // the quality's linear.
        for (const auto& line : calls())
            if (line.rfind("SetSamplerState(0, 5, ", 0) == 0) pointFilter = line == "SetSamplerState(0, 5, 0x1)";
        EXPECT_EQ(pointFilter, c.exact);
        EXPECT_GE(find("DrawPrimitive"), 0);
    }
}

TEST_F(FontTest, FileVersionsLoadAndBrokenFontsAreNotRemembered) {
    WriteFont("v10", {synthVariant(1024, 768)}, 0);
    WriteFont("v11", {synthVariant(1024, 768)}, 1);
    WriteFont("v12", {synthVariant(1024, 768), synthVariant(1280, 1024)}, 2);
    WriteFont("v13", {synthVariant(1024, 768)}, 3);
    // The font file itself is sound, but neither of its two pages is written.
    WriteFont("nopage", {synthVariant(1024, 768), synthVariant(1280, 1024)}, 2, false);
    WriteFont("zero", {}, 2);
    // A design width of 0 has no usable scale, since the scale is one over the design size.
    WriteFont("flat", {synthVariant(0, 768)}, 2);
    std::vector<std::uint8_t> cut = fontmake::write_fnt({synthVariant(1024, 768)}, 2);
    // One byte short of what the variant needs. Unlike "nopage", this font does have a page file
    // beside it.
    cut.pop_back();
    Write("cut.fnt", cut);
    Write("cut_1024.dds", fontmake::write_dds(4, 4, {}));
    std::vector<std::uint8_t> major2 = fontmake::write_fnt({synthVariant(1024, 768)}, 2);
    // Byte 2 carries the major version, so the loader reads this file as v.2.
    major2[2] = 2;
    Write("major2.fnt", major2);
    Start(1024, 768);

    for (const char* name : {"v10", "v11", "v12"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FontDrawBegin(name, false));
        ASSERT_NE(FontGetCurrent(), nullptr);
        EXPECT_EQ(FontGetCurrent()->lineHeight, kLine);
        EXPECT_EQ(FontGetCurrent()->glyphs[static_cast<unsigned char>('A')].b, 6);
        // Being present does not depend on having a cell: the space has just an advance, while
        // code 1 has an all-zero entry.
        EXPECT_TRUE(FontGetCurrent()->glyphs[static_cast<unsigned char>(' ')].present);
        EXPECT_FALSE(FontGetCurrent()->glyphs[1].present);
        FontDrawEnd();
    }
    // Ending a block does not unload its font, so the three good ones stay counted.
    EXPECT_EQ(FontLoadedCount(), 3);
    for (const char* name : {"v13", "nopage", "zero", "flat", "cut", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FontDrawBegin(name, true));
        EXPECT_EQ(FontGetCurrent(), nullptr);
        // With no font current, drawing is a quiet no-op and adds no vertices.
        FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "A", 0, 0.0f, 0.0f);
        EXPECT_EQ(DrawGetCount(), 0);
    }
    EXPECT_EQ(FontLoadedCount(), 3);
    EXPECT_EQ(log.count(u"Font 'flat.fnt': variant 0 has the design size 0 x 768; the font is not loaded."), 1);
    // An unknown minor version makes the begin return false, but an unknown major version is a
    // fatal error, which the hook turns into an exception.
    try {
        FontDrawBegin("major2", false);
        ADD_FAILURE() << "a major version 2 font loaded";
    } catch (const FontFatal& e) {
        EXPECT_NE(std::string(e.what()).find("is v.2."), std::string::npos) << e.what();
    }
    // The missing pages arrive: the next begin tries the file again.
    for (const auto& v : {synthVariant(1024, 768), synthVariant(1280, 1024)})
        Write(fontmake::page_name("nopage", v, 2), fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
    // The fonts go down before the files they are read from and come up after them. The file
    // module's restart makes the new pages visible; the font module's empties the count.
    ModuleFont_c::Instance()->Shutdown();
    ModuleFile_c::Instance()->Shutdown();
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    ASSERT_TRUE(ModuleFont_c::Instance()->Initialize());
    EXPECT_EQ(FontLoadedCount(), 0);
    EXPECT_TRUE(FontDrawBegin("nopage", false));
    EXPECT_EQ(FontLoadedCount(), 1);
    FontDrawEnd();
}

TEST_F(FontTest, SnappingPutsCoordinatesOnPixelCentres) {
    WriteFont("syn", {synthVariant(1000, 750)}, 2);
    Start(1000, 750);
    struct Case {
        float in, out;
    };
    // A coordinate is scaled to pixels, cut towards zero and moved half a pixel away from it: 0.3
    // gives 300 and then 300.5. Zero takes the negative branch and becomes -0.5.
    for (const Case& c : {Case{0.3f, 300.5f / 1000.0f}, Case{0.0f, -0.5f / 1000.0f}, Case{-0.3f, -300.5f / 1000.0f},
                          Case{0.0004f, 0.5f / 1000.0f}}) {
        // The y values use the height of 750: 0.3 * 0.75 * 750 = 168.75, which is cut to 168 and
        // becomes 168.5.
        float x = c.in, y = c.in * 0.75f;
        FontSnapToPixel(&x, &y);
        EXPECT_FLOAT_EQ(x, c.out) << c.in;
        float expectY = (std::trunc(c.in * 0.75f * 750.0f) + (c.in > 0 ? 0.5f : -0.5f)) / 750.0f;
        EXPECT_FLOAT_EQ(y, expectY) << c.in;
    }
}

TEST_F(FontTest, AlignmentFlagsPlaceTheBlock) {
    BeginSynth();
    // Snapping moves a line by part of a pixel, so positions are compared to within one pixel,
    // with a little more for rounding.
    const float eps = 1.01f * px;
    struct Case {
        std::uint32_t flags;
        const char* what;
    };
    // The two middle cases set contradicting flags on purpose: right takes precedence over centre,
    // and bottom over vertical centre.
    for (const Case& c : {Case{JF_CENTER | JF_VCENTER, "centre"}, Case{JF_RIGHT | JF_CENTER, "right wins"},
                          Case{JF_BOTTOM | JF_VCENTER, "bottom wins"}, Case{0, "plain"}}) {
        SCOPED_TRACE(c.what);
        // FontDrawAt aligns the block to its point, while FontDraw aligns it to the sides or the
        // middle of the rectangle.
        for (bool at : {true, false}) {
            ClearBatch();
            float rect[4] = {0.25f, 0.25f, 0.75f, 0.75f};
            const char* text = "ab\ncdefg";
            if (at)
                FontDrawAt(0.5f, 0.5f, 0xFFFFFFFFu, text, c.flags, 0.0f, 0.0f);
            else
                FontDraw(rect, 0xFFFFFFFFu, text, c.flags, 0.0f, 0.0f);
            const auto ls = lines();
            ASSERT_EQ(ls.size(), 2u);
            // The conditions are tested in the same precedence as the flags. For the rectangle,
            // right with centre therefore expects 0.75 and not 0.5.
            const float ax = at ? 0.5f : (c.flags & JF_RIGHT) ? 0.75f : (c.flags & JF_CENTER) ? 0.5f : 0.25f;
            const float ay = at ? 0.5f : (c.flags & JF_BOTTOM) ? 0.75f : (c.flags & JF_VCENTER) ? 0.5f : 0.25f;
            for (const auto& l : ls) {
                // The line's ink spans from the first cell's left (less a) to
                // the last cell's right.
                const float left = l.front().left - px, right = l.back().right;
                if (c.flags & JF_RIGHT)
                    EXPECT_NEAR(right, ax, eps);
                else if (c.flags & JF_CENTER)
                    EXPECT_NEAR((left + right) * 0.5f, ax, eps);
                else
                    EXPECT_NEAR(left, at ? ax : 0.25f, eps);
            }
            const float top = ls.front().front().top, bottom = ls.back().front().bottom;
            // Two lines of 10 pixels make 20/768 whatever the alignment, since the whole block is
            // moved and not its lines apart.
            EXPECT_NEAR(bottom - top, 2 * kLine * py, 1e-6f);
            if (c.flags & JF_BOTTOM)
                EXPECT_NEAR(bottom, ay, 1.01f * py);
            else if (c.flags & JF_VCENTER)
                EXPECT_NEAR((top + bottom) * 0.5f, ay, 1.01f * py);
            else
                EXPECT_NEAR(top, ay, 1.01f * py);
        }
    }
    FontDrawEnd();
}

TEST_F(FontTest, WordWrapBreaksBetweenWordsAndFoldsBlanks) {
    BeginSynth();
    // 100 pixels wide: "aa" fits, the 20-letter word (160 px) does not and
    // stands alone, "cc" follows on a line of its own.
    float rect[4] = {0.0f, 0.0f, 100 * px, 0.5f};
    FontDraw(rect, 0xFFFFFFFFu, "aa  \t bbbbbbbbbbbbbbbbbbbb   cc", JF_FONTBREAK | JF_NOCLIP, 0.0f, 0.0f);
    auto ls = lines();
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ(ls[0].size(), 2u);
    EXPECT_EQ(ls[1].size(), 20u);
    EXPECT_EQ(ls[2].size(), 2u);
    // The blanks at a break are dropped and do not indent the line that follows.
    EXPECT_NEAR(ls[1].front().left, ls[0].front().left, 1e-6f);

    // Runs of blanks become one space: the same picture as the text with one.
    ClearBatch();
    // The rectangle is wide enough for one line, so just the folding is at work, including the
    // blanks at the beginning.
    float wide[4] = {0.0f, 0.0f, 0.9f, 0.5f};
    FontDraw(wide, 0xFFFFFFFFu, "  aa \t\r  bb  ", JF_FONTBREAK, 0.0f, 0.0f);
    const auto wrapped = quads();
    ClearBatch();
    FontDraw(wide, 0xFFFFFFFFu, "aa bb", 0, 0.0f, 0.0f);
    const auto plain = quads();
    ASSERT_EQ(wrapped.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_FLOAT_EQ(wrapped[i].left, plain[i].left) << i;
    FontDrawEnd();
}

TEST_F(FontTest, JustificationSpreadsExtraPixelsOverTheGaps) {
    BeginSynth();
    Font_c* f = FontGetCurrent();
    // E = 7 over 3 gaps: 3, 2 and 2 extra pixels, cumulative at the words.
    f->DrawLine(0.1f, 0.1f, "ab cd ef gh", 0.0f, 0.0f, (7u << 16) | 3u, nullptr, false, nullptr);
    std::uint32_t colour = 0xFFFFFFFFu;
    f->DrawLine(0.1f, 0.1f, "ab cd ef gh", 0.0f, 0.0f, 0, &colour, true, nullptr);
    const auto flat = quads();
    ClearBatch();
    f->DrawLine(0.1f, 0.1f, "ab cd ef gh", 0.0f, 0.0f, (7u << 16) | 3u, &colour, true, nullptr);
    const auto just = quads();
    // Eight letters and three spaces, since a space takes a quad as well.
    ASSERT_EQ(flat.size(), 11u);
    ASSERT_EQ(just.size(), 11u);
    // The 7 pixels are dealt out as 3, 2 and 2, so the words after the first move by 3, 5 and 7. A
    // space keeps the shift of the word before it.
    const int extra[11] = {0, 0, 0, 3, 3, 3, 5, 5, 5, 7, 7};
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR((just[i].left - flat[i].left) * 1024.0f, static_cast<float>(extra[i]), 1e-3f) << i;

    // Through word wrap: broken lines end one pixel short of the right
    // side; the line ended by the text's line feed and the last line are
    // left as they are.
    const char* text = "aa bb cc dd ee ff gg hh ii\njj kk ll mm nn oo pp";
    // Five pairs take 5 * 16 + 4 * 4 = 96 of the 100 pixels and a sixth would need 116, so lines
    // break after five pairs unless the line feed comes first.
    float rect[4] = {0.0f, 0.0f, 100 * px, 0.9f};
    ClearBatch();
    FontDraw(rect, 0xFFFFFFFFu, text, JF_FONTBREAK, 0.0f, 0.0f);
    const auto ragged = lines();
    ClearBatch();
    FontDraw(rect, 0xFFFFFFFFu, text, JF_FONTBREAK | JF_JUSTIFY, 0.0f, 0.0f);
    const auto justified = lines();
    ASSERT_EQ(ragged.size(), justified.size());
    ASSERT_GE(ragged.size(), 4u);
    // The line the text's own line feed ends: the one ending in "ii".
    const float uI = static_cast<float>(('i' % 16) * 8) / 128.0f;
    // The size serves as "not found", and the checks below then also demand that the line is
    // neither the first nor the last. The comparison with uI can be exact: 'i' is 105, in column
    // 9, and 72 / 128 is a sum of binary fractions.
    std::size_t forced = ragged.size();
    for (std::size_t i = 0; i < ragged.size(); ++i)
        if (ragged[i].back().u == uI) forced = i;
    ASSERT_LT(forced, ragged.size() - 1);
    ASSERT_GT(forced, 0u);
    for (std::size_t i = 0; i < ragged.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ragged[i].size(), justified[i].size());
        if (i != forced && i + 1 != ragged.size()) {
            EXPECT_GT(justified[i].back().right, ragged[i].back().right);
            EXPECT_LE(justified[i].back().right, 100 * px);
            EXPECT_GE(justified[i].back().right, 98 * px);
        } else {
            for (std::size_t g = 0; g < ragged[i].size(); ++g)
                EXPECT_FLOAT_EQ(justified[i][g].left, ragged[i][g].left);
        }
    }

    // Justification needs the line widths that word wrap works out, so asking for it alone is
    // fatal.
    try {
        FontDraw(rect, 0xFFFFFFFFu, "a b", JF_JUSTIFY, 0.0f, 0.0f);
        ADD_FAILURE() << "justification without word wrap went on";
    } catch (const FontFatal& e) {
        EXPECT_STREQ(e.what(), "FontDraw(): JF_JUSTIFY is not supported (yet) without JF_FONTBREAK");
    }
    FontDrawEnd();
}

TEST_F(FontTest, MeasuringAnswersTheBoxAndDrawsNothing) {
    BeginSynth();
    Font_c* f = FontGetCurrent();
    float rect[4] = {0.2f, 0.1f, 0.8f, 0.9f};
    // With JF_MEASURE the rectangle is both input and output: its sides are replaced by those of
    // the text's box.
    FontDraw(rect, 0xFFFFFFFFu, "ab\nabcdef", JF_MEASURE | JF_CENTER, 0.0f, 0.0f);
    EXPECT_EQ(DrawGetCount(), 0);
    // The box is as wide as the longest line, here the second.
    const float w = f->MeasureLine("abcdef", 0.0f, 1024, 0.0f);
    // The rectangle's middle is (0.2 + 0.8) / 2 = 0.5, and the box extends half the line's width
    // to either side. Its top stays at 0.1, as no vertical flag is set.
    EXPECT_FLOAT_EQ(rect[0], 0.5f - w * 0.5f);
    EXPECT_FLOAT_EQ(rect[2], 0.5f - w * 0.5f + w);
    EXPECT_FLOAT_EQ(rect[1], 0.1f);
    EXPECT_FLOAT_EQ(rect[3], 0.1f + 2 * kLine * py);
    // FontDrawAt draws whatever the other flags say.
    FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "abc", JF_MEASURE | JF_FONTBREAK | JF_JUSTIFY | JF_NOCLIP, 0.0f, 0.0f);
    const auto flagged = quads();
    ClearBatch();
    FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "abc", 0, 0.0f, 0.0f);
    const auto plain = quads();
    ASSERT_EQ(flagged.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(flagged[i].left, plain[i].left);
    FontDrawEnd();
}

TEST_F(FontTest, LongTextsAreCut) {
    BeginSynth();
    // Past x = 2.0 (2048 pixels at 8 a glyph) the line ends.
    FontDrawAt(0.0f, 0.1f, 0xFFFFFFFFu, std::string(300, 'a').c_str(), 0, 0.0f, 0.0f);
    // 2048 / 8 = 256 glyphs; the last one starts at 255 * 8 = 2040 pixels, still short of the
    // limit.
    EXPECT_EQ(quads().size(), 256u);
    EXPECT_LT(quads().back().left, 2.0f);
    // 1,500 characters in lines of nine letters: the first 1023 characters
    // hold 102 lines and "abc".
    ClearBatch();
    std::string text;
    while (text.size() < 1500) text += "abcdefghi\n";
    text.resize(1500);
    FontDrawAt(0.0f, 0.0f, 0xFFFFFFFFu, text.c_str(), 0, 0.0f, 0.0f);
    // Line feeds count as characters but add no quads: 1023 = 102 * 10 + 3, which leaves 102 * 9 +
    // 3 letters.
    EXPECT_EQ(quads().size(), 102u * 9u + 3u);
    // Word wrap keeps to its buffer: of 3,000 words of 20 letters the
    // wrapped text holds the 96 that fit in 2035 characters (the measured
    // height counts its lines), of which 1023 characters are drawn.
    ClearBatch();
    std::string words;
    // With its blank a word takes 21 characters. 96 words need 96 * 21 - 1 = 2015 of the 2035, and
    // a 97th would raise that to 2036.
    for (int i = 0; i < 3000; ++i) words += std::string(20, 'w') + " ";
    float rect[4] = {0.0f, 0.0f, 1.9f, 100.0f};
    FontDraw(rect, 0xFFFFFFFFu, words.c_str(), JF_FONTBREAK | JF_JUSTIFY | JF_NOCLIP, 0.0f, 0.0f);
    const auto ls = lines();
    ASSERT_GE(ls.size(), 2u);
    // A line of n words has 20n letters and n - 1 spaces, 21n - 1 quads in all, so adding one
    // before dividing gives n back.
    const std::size_t perLine = (ls[0].size() + 1) / 21;
    ASSERT_EQ(ls[0].size(), perLine * 21 - 1);
    std::size_t drawn = 0;
    for (const auto& l : ls) drawn += l.size();
    // Each line break is one of the 1023 characters but has no quad, so it is added back, one
    // fewer than there are lines.
    EXPECT_EQ(drawn + ls.size() - 1, 1023u);
    float box[4] = {0.0f, 0.0f, 1.9f, 100.0f};
    FontDraw(box, 0xFFFFFFFFu, words.c_str(), JF_FONTBREAK | JF_MEASURE, 0.0f, 0.0f);
    // Rounds up, because a partly filled last line is as high as a full one.
    const std::size_t wrappedLines = (96 + perLine - 1) / perLine;
    EXPECT_NEAR(box[3] - box[1], static_cast<float>(wrappedLines * kLine) * py, 1e-5f);
    // And to its line records: 300 forced breaks keep 128.
    std::string feeds;
    for (int i = 0; i < 300; ++i) feeds += "a\n";
    FontDraw(box, 0xFFFFFFFFu, feeds.c_str(), JF_FONTBREAK | JF_MEASURE, 0.0f, 0.0f);
    // 128 kept breaks part the text into 129 lines, the last one being whatever follows the final
    // break.
    EXPECT_NEAR(box[3] - box[1], static_cast<float>(129 * kLine) * py, 1e-5f);
    FontDrawEnd();
}

TEST_F(FontTest, ColourCodesParse) {
    BeginSynth();
    struct Case {
        const char* text;
        std::int32_t length;
        std::uint32_t colour;
    };
    // A digit d becomes d * 255 / 9, cut: 1, 2 and 3 give 0x1C, 0x38 and 0x55, and the old alpha
    // 0xAB stays. The long form is red, green, blue, alpha, so 00FF0080 becomes 0x8000FF00. An
    // incomplete code, a wrong digit or a code further on in the text gives length 0 and leaves
    // the colour alone.
    const Case cases[] = {
        {"^900Red", 4, 0xABFF0000u},   {"^123", 4, 0xAB1C3855u},     {"^90Red", 0, 0xAB123456u},
        {"^#00FF0080", 10, 0x8000FF00u}, {"^#00ff0080x", 10, 0x8000FF00u}, {"^#00FF008", 0, 0xAB123456u},
        {"^#00FG0080", 0, 0xAB123456u},  {"x^900", 0, 0xAB123456u},    {"^", 0, 0xAB123456u},
    };
    for (const Case& c : cases) {
        std::uint32_t colour = 0xAB123456u;
        EXPECT_EQ(FontParseColorCode(c.text, &colour), c.length) << c.text;
        EXPECT_EQ(colour, c.colour) << c.text;
        // The colour pointer may be null when just the length is wanted.
        EXPECT_EQ(FontParseColorCode(c.text, nullptr), c.length) << c.text;
    }
    FontSetColorCodes(false);
    EXPECT_EQ(FontParseColorCode("^900", nullptr), 0);
    FontDrawEnd();
}

TEST_F(FontTest, ColourCodesColourTheRestOfTheCall) {
    BeginSynth();
    float rect[4] = {0.1f, 0.1f, 0.9f, 0.9f};
    // The code itself adds no glyphs, and its three digits leave the call's alpha of 0x80 in
    // place.
    FontDrawAt(0.1f, 0.1f, 0x80FFFFFFu, "^900Red", 0, 0.0f, 0.0f);
    auto q = quads();
    ASSERT_EQ(q.size(), 3u);
    for (const Quad& g : q) EXPECT_EQ(g.colour, 0x80FF0000u);
    ClearBatch();
    // A malformed code is ordinary text, so all six characters are drawn.
    FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "^90Red", 0, 0.0f, 0.0f);
    EXPECT_EQ(quads().size(), 6u);

    ClearBatch();
    // The colour set within the first line carries over the line feed to "c", but not into the
    // next call, which starts from its own colour.
    FontDraw(rect, 0xFFFFFFFFu, "a^900b\nc", 0, 0.0f, 0.0f);
    q = quads();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(q[1].colour, 0xFFFF0000u);
    EXPECT_EQ(q[2].colour, 0xFFFF0000u);
    ClearBatch();
    FontDraw(rect, 0xFFFFFFFFu, "c", 0, 0.0f, 0.0f);
    EXPECT_EQ(quads().at(0).colour, 0xFFFFFFFFu);

    // Disabled codes hold for the first line only.
    ClearBatch();
    FontSetColorCodes(false);
    FontDraw(rect, 0xFFFFFFFFu, "^900a\n^090b", 0, 0.0f, 0.0f);
    const auto ls = lines();
    ASSERT_EQ(ls.size(), 2u);
    // "^900" is drawn as four glyphs before the "a". On the second line codes are read again, so
    // "^090" is swallowed and colours the "b" green.
    EXPECT_EQ(ls[0].size(), 5u);
    for (const Quad& g : ls[0]) EXPECT_EQ(g.colour, 0xFFFFFFFFu);
    ASSERT_EQ(ls[1].size(), 1u);
    EXPECT_EQ(ls[1][0].colour, 0xFF00FF00u);
    FontDrawEnd();
}

TEST_F(FontTest, MarkedRectangleAndCarriageReturns) {
    BeginSynth();
    Font_c* f = FontGetCurrent();
    struct Case {
        const char* text;
        std::int32_t marked;
        std::size_t glyph;
    };
    // The index does not count carriage returns: in "ab\rcdef" index 3 is the "d", the fourth
    // quad. An index past the end, or none set at all, marks the last character.
    for (const Case& c : {Case{"abcdef", 3, 3}, Case{"abcdef", -1, 5}, Case{"ab\rcdef", 3, 3}, Case{"abcdef", 9, 5}}) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.marked));
        ClearBatch();
        if (c.marked >= 0) FontSetMarkedIndex(c.marked);
        FontDrawAt(0.1f, 0.2f, 0xFFFFFFFFu, c.text, 0, 0.0f, 0.0f);
        const auto q = quads();
        ASSERT_EQ(q.size(), 6u);
        float r[4];
        FontGetMarkedRect(r);
        // The marked rectangle spans the whole advance of 8 pixels, so it reaches one pixel beyond
        // the 6-pixel cell on either side.
        EXPECT_FLOAT_EQ(r[0], q[c.glyph].left - px);
        EXPECT_FLOAT_EQ(r[1], q[c.glyph].top);
        EXPECT_FLOAT_EQ(r[2], q[c.glyph].right + px);
        EXPECT_FLOAT_EQ(r[3], q[c.glyph].bottom);
    }
    EXPECT_FLOAT_EQ(f->MeasureLine("ab\rcdef", 0.0f, 1024, 0.0f), f->MeasureLine("abcdef", 0.0f, 1024, 0.0f));
    // The setting lasted one line: the next call marks its last character.
    ClearBatch();
    FontDrawAt(0.1f, 0.2f, 0xFFFFFFFFu, "abcdef", 0, 0.0f, 0.0f);
    float r[4];
    FontGetMarkedRect(r);
    EXPECT_FLOAT_EQ(r[2], quads()[5].right + px);
    FontDrawEnd();
}

TEST_F(FontTest, BeginSetsTheTextStatesAndEndClosesTheBlock) {
    BeginSynth();
    // BeginSynth has already opened a block; it is closed first so that the calls recorded below
    // belong to a fresh begin.
    FontDrawEnd();
    calls().clear();
    ASSERT_TRUE(FontDrawBegin("syn", true));
    EXPECT_EQ(DrawGetPrimitive(), static_cast<std::int32_t>(D3DPT_TRIANGLELIST));
    FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "ab", 0, 0.0f, 0.0f);
    // Two glyphs of six vertices are pending until FontDrawEnd, which draws them and ends the
    // scene.
    EXPECT_EQ(DrawGetCount(), 12);
    FontDrawEnd();
    EXPECT_EQ(DrawGetCount(), 0);
    EXPECT_GE(find("DrawPrimitive("), 0);
    EXPECT_EQ(DrawGetPrimitive(), kDrawNoScene);
    // Without states only the current font changes.
    calls().clear();
    ASSERT_TRUE(FontDrawBegin("syn", false));
    EXPECT_TRUE(calls().empty());
    FontDrawEnd();
    EXPECT_TRUE(calls().empty());
    // A failed begin leaves no font current: drawing and ending do nothing.
    EXPECT_FALSE(FontDrawBegin("nothing", true));
    // The log has not been cleared since the block without states, so the last check also covers
    // the failed begin, although that one asked for states.
    FontDrawAt(0.1f, 0.1f, 0xFFFFFFFFu, "ab", 0, 0.0f, 0.0f);
    FontDrawEnd();
    EXPECT_TRUE(calls().empty());
}

}  // namespace font_test
