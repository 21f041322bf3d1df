// Fonts imported from records the tests write: import and its refusals,
// lookup by name, measuring, line breaking and word wrap, placement by the
// flags, the per-page character queues and their draws on the null device,
// and the font vertex buffer's limits.
#include "engine/fileadv/binreader.h"
#include "engine/hw3d/font.h"
#include "engine/hw3d/import_map.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/zv/events.h"
#include "engine/zv/stream.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/hw3d/zvi_image_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace hw3d_font_test {

using namespace hw3d;
using hw3d_test::FontRecordLayout;
using hw3d_test::FontSpec;
using hw3d_test::GlyphSpec;
namespace null = platform::d3d9null;

// 'a' 10 wide, 'b' 12, 'W' 99, '\x{416}' (a second index table) 7; spacing
// 1, blank without a glyph advancing 4 (+ spacing), lines 16 apart.
FontSpec metricsSpec(const std::string& name = "metrics") {
    // Every advance is the glyph's width plus the spacing of 1, so 'a' moves the pen 11, 'b' 13,
    // 'W' 100 and U+0416 8; the blank moves it 4 + 1 = 5. The expected widths in the tests below
    // are sums of these.
    FontSpec s;
    s.name = name;
    s.spaceAdvance = 4;
    s.spacing = 1;
    s.lineHeight = 16;
    s.pages = {0};
    // The order matters: a test that damages or changes a glyph by its number relies on 'a' being
    // 0 and 'b' 1. The last character has high byte 4, so the written index-table array has five
    // entries, of which only 0 and 4 lead to a table.
    s.glyphs = {{u'a', 0, 0.0f, 0.25f, 0.0f, 0.5f, 16, 10},
                {u'b', 0, 0.25f, 0.25f, 0.0f, 0.5f, 16, 12},
                {u'W', 0, 0.5f, 0.25f, 0.0f, 0.5f, 16, 99},
                {u'\u0416', 0, 0.75f, 0.25f, 0.5f, 0.5f, 16, 7}};
    return s;
}

// The log with the function of every record.
struct FunctionLog : testing_support::LogCapture {
    // The base class is called first and one function name is added per call, so functions[i]
    // belongs to records[i]. A record without a function gives an empty string, which keeps the
    // two lists in step.
    void write(const zv::LogRecord& r) override {
        LogCapture::write(r);
        functions.emplace_back(r.function ? r.function : u"");
    }
    // Compares level and channel but not the text, for tests in which each kind of damage may word
    // its message differently.
    bool any(std::int32_t level, const std::u16string& channel) const {
        for (const auto& r : records)
            if (r.level == level && r.channel == channel) return true;
        return false;
    }
    std::vector<std::u16string> functions;
};

struct Size {
    std::uint32_t w, h;
};

// Both results start as 0xDEAD, a size no text here has, so a call that returns without writing
// them can be told from one that measured zero. The default rectangle is empty, which does not
// matter unless TEXT_WORDWRAP is set.
Size measure(Font& f, const char16_t* text, Rect r = {0, 0, 0, 0}, std::uint32_t flags = 0) {
    Size s{0xDEAD, 0xDEAD};
    f.calculateTextWidthAndHeight(&s.w, &s.h, r, text, flags);
    return s;
}

// Checks widths and heights as sums of advances: "aaaa bb" is 4 * 11 + 5 + 2 * 13 = 75. A blank at
// which a line is cut counts for neither line, so the same text wrapped at 20 is as wide as "aaaa"
// alone, 44. The height is the number of lines times 16, and the width that of the widest line.
TEST(FontLayout, MeasuresLinesBlanksAndWordWrap) {
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    FunctionLog log;
    auto font = hw3d_test::importFont(metricsSpec());
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->impl(), nullptr);
    struct Case {
        const char16_t* text;
        Rect rect;
        std::uint32_t flags;
        std::uint32_t w, h;
        const char* what;
    } cases[] = {
        {u"", {0, 0, 0, 0}, 0, 0, 16, "empty: no width, one line"},
        {nullptr, {0, 0, 0, 0}, 0, 0, 16, "null text as empty"},
        {u"a\nb", {0, 0, 0, 0}, 0, 13, 32, "two lines, the line feed adds no width"},
        {u"a\n", {0, 0, 0, 0}, 0, 11, 32, "a closing line feed opens an empty line"},
        {u"a b", {0, 0, 0, 0}, 0, 29, 16, "blank without glyph: space advance + spacing"},
        {u"a\u00E9a", {0, 0, 0, 0}, 0, 22, 16, "a character without glyph advances nothing"},
        {u"\u0416a", {0, 0, 0, 0}, 0, 19, 16, "glyph of the second index table"},
        {u"\u0516a", {0, 0, 0, 0}, 0, 11, 16, "high byte past the tables: no glyph"},
        {u"aaaa bb", {0, 0, 20, 0}, TEXT_WORDWRAP, 44, 32, "narrower than the first word: kept whole"},
        {u"aaaa", {0, 0, 20, 0}, TEXT_WORDWRAP, 44, 16, "no blank: never cut"},
        {u"aaaa bb", {0, 0, 20, 0}, 0, 75, 16, "without the flag nothing wraps"},
        {u"aaaa bb", {0, 0, 1000, 0}, TEXT_WORDWRAP, 75, 16, "wide enough: one line"},
        {u"a b", {0, 0, 29, 0}, TEXT_WORDWRAP, 13, 32, "reaching the width cuts at the blank"},
        {u"a b", {50, 0, 80, 0}, TEXT_WORDWRAP, 29, 16, "one pixel short of cutting (width right - left)"},
        {u"a b a", {0, 0, 30, 0}, TEXT_WORDWRAP, 29, 32, "cut at the last blank seen"},
        {u"a b\nbb", {0, 0, 20, 0}, TEXT_WORDWRAP, 26, 48, "wrap and line feed together"},
    };
    // The cut comes when the running width reaches the limit, not when it passes it. "a b" adds up
    // to 11 + 5 + 13 = 29, so a width of 29 breaks it into 11 and 13, while 80 - 50 = 30 leaves it
    // on one line.
    for (const Case& c : cases) {
        const Size s = measure(*font, c.text, c.rect, c.flags);
        EXPECT_EQ(s.w, c.w) << c.what;
        EXPECT_EQ(s.h, c.h) << c.what;
    }
    // The variant without rectangle and flags still honours line feeds: "ab" is 24 wide and "W"
    // 100, so the result is 100 by 32.
    Size d{1, 1};
    font->calculateTextWidthAndHeightDefault(&d.w, &d.h, u"ab\nW");
    EXPECT_EQ(d.w, 100u);
    EXPECT_EQ(d.h, 32u);
    // Null text, characters without a glyph and words wider than the rectangle are ordinary input,
    // so none of the cases above may log anything.
    EXPECT_TRUE(log.records.empty());
}

// Covers the list that findFont searches and the calls on a font that has no implementation. Fonts
// enter the list when they are imported and leave it when destroyed, so the lookups depend on
// which of the unique_ptrs are still alive.
TEST(FontLayout, FontsWithoutImplementationAndUnknownNamesAreReported) {
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    FunctionLog log;
    FontSpec bare = metricsSpec("bare");
    // The record then keeps implementation offset 0. That is no import failure: the font exists,
    // has a name and can be found, and only measuring and drawing report an error.
    bare.withImpl = false;
    auto a = hw3d_test::importFont(metricsSpec("tahoma"));
    auto b = hw3d_test::importFont(metricsSpec("tahoma"));
    auto broken = hw3d_test::importFont(bare);
    ASSERT_TRUE(a && b && broken);
    EXPECT_EQ(broken->impl(), nullptr);
    EXPECT_EQ(Font::findFont(u"tahoma"), a.get());  // list order
    EXPECT_EQ(Font::findFont(u"bare"), broken.get());
    EXPECT_EQ(Font::findFont(nullptr), nullptr);
    // Neither the successful lookups nor the one with a null name may have logged. The next lookup
    // differs only in the case of its first letter and does warn, so names are compared with
    // regard to case.
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(Font::findFont(u"Tahoma"), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"HW3D", u"Font with name 'Tahoma' not found"));
    // Destroying the first of two fonts with the same name uncovers the second, which shows that
    // the destructor unlinks its own font and not just any font of that name.
    a.reset();
    EXPECT_EQ(Font::findFont(u"tahoma"), b.get());

    // Both lists are cleared together, since the loop below reads them by the same index.
    log.records.clear();
    log.functions.clear();
    const Size s = measure(*broken, u"ab");
    // The sentinels of measure() are still there: without an implementation the outputs are left
    // alone, so a caller must not read them uninitialised.
    EXPECT_EQ(s.w, 0xDEADu);
    EXPECT_EQ(s.h, 0xDEADu);
    broken->drawString(0, 0, u"ab", nullptr);
    broken->drawStringInBounds({0, 0, 10, 10}, u"ab", TEXT_CENTER, nullptr);
    ASSERT_EQ(log.records.size(), 3u);
    const char16_t* functions[] = {u"hw3d::Font::calculateTextWidthAndHeight", u"hw3d::Font::drawString",
                                   u"hw3d::Font::drawStringInBounds"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.records[static_cast<std::size_t>(i)].level, zv::LOG_ERROR);
        EXPECT_EQ(log.functions[static_cast<std::size_t>(i)], functions[i]);
        EXPECT_EQ(log.records[static_cast<std::size_t>(i)].text, u"Font implemetation is not created");
    }
}

// Records whose offsets, counts or indices leave the data, or whose pages
// overrun the 32 page queues: the font comes without implementation.
TEST(FontImport, DamagedImplementationsAreRefused) {
    // Each case damages one place of a sound record and expects the same outcome: a font comes
    // back, its implementation is null and an error is logged. The layout that writeFontRecord
    // fills in tells the damage where to write.
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    FunctionLog log;
    // This lambda and those in the table capture nothing, which lets them convert to the plain
    // function pointers that Case::damage and its last parameter require.
    auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Case {
        const char* what;
        void (*damage)(std::vector<std::uint8_t>&, const FontRecordLayout&,
                       void (*put)(std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t));
    };
    using Put = void (*)(std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t);
    // Most values miss by the least possible amount. Size - 59 leaves one byte too few for the
    // 60-byte block, size - 3 one too few for a page reference, size - 1020 four too few for a
    // 1024-byte table, and index 4 is one past the four glyphs. The two huge counts wrap in 32
    // bits: 0x0AAAAAAB * 24 becomes 8 and 0x40000000 * 4 becomes 0, so a bounds check on a 32-bit
    // product would let them through.
    const Case cases[] = {
        {"implementation past the data",
         [](auto& b, const auto& l, Put put) { put(b, l.block + 16, static_cast<std::uint32_t>(b.size()) - 59); }},
        {"33 pages", [](auto& b, const auto& l, Put put) { put(b, l.impl + 12, 33); }},
        {"page array past the data",
         [](auto& b, const auto& l, Put put) { put(b, l.impl + 8, static_cast<std::uint32_t>(b.size()) - 3); }},
        {"glyph page past the pages", [](auto& b, const auto& l, Put) { b[l.glyphs + 24 + 2] = 1; }},
        {"glyph count past the data", [](auto& b, const auto& l, Put put) { put(b, l.impl + 28, 0x0AAAAAABu); }},
        {"glyph array at offset 0", [](auto& b, const auto& l, Put put) { put(b, l.impl + 24, 0); }},
        {"index table past the data",
         [](auto& b, const auto& l, Put put) { put(b, l.tableArray, static_cast<std::uint32_t>(b.size()) - 1020); }},
        {"index past the glyphs", [](auto& b, const auto& l, Put put) { put(b, l.tables.at(0) + 4 * 'a', 4); }},
        {"table count past the data", [](auto& b, const auto& l, Put put) { put(b, l.impl + 44, 0x40000000u); }},
    };
    for (const Case& c : cases) {
        FontRecordLayout layout;
        auto bytes = hw3d_test::writeFontRecord(metricsSpec(), &layout);
        c.damage(bytes, layout, put32);
        zv::StreamReadMemory record(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        // importInPlace expects the stream to stand at the font block, not at the record's start.
        // Offsets inside the block still count from the start of the data.
        record.seek(static_cast<std::int32_t>(layout.block), zv::STREAM_FROM_START);
        log.records.clear();
        auto font = Font::importInPlace(record, {});
        ASSERT_NE(font, nullptr) << c.what;
        EXPECT_EQ(font->impl(), nullptr) << c.what;
        EXPECT_TRUE(log.any(zv::LOG_ERROR, u"HW3D")) << c.what;
    }
    // Thirty-two pages, glyphs on the last: accepted.
    FontSpec wide = metricsSpec();
    // The limit from its accepted side: 32 pages are numbered 0 to 31, so a glyph on page 31 uses
    // the last queue. The change to the glyph must precede importFont, which writes the record
    // from the spec.
    wide.pages.assign(32, 0);
    wide.glyphs[0].page = 31;
    auto font = hw3d_test::importFont(wide);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->impl(), nullptr);
    EXPECT_EQ(font->impl()->pages.size(), 32u);
    EXPECT_EQ(font->impl()->glyphOf(u'a')->page, 31);
    // A block that does not fit in the data makes no font.
    auto bytes = hw3d_test::writeFontRecord(metricsSpec());
    zv::StreamReadMemory cut(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
    // Leaves 155 bytes for a block of 156. In contrast to a damaged implementation, this yields no
    // font object at all.
    cut.seek(static_cast<std::int32_t>(bytes.size()) - 155, zv::STREAM_FROM_START);
    EXPECT_EQ(Font::importInPlace(cut, {}), nullptr);
}

// The stand-alone null device: glyph quads land in the font vertex buffer
// and are drawn per page.
class FontDraw : public hw3d_test::StandaloneFrameTest {
protected:
    // The font goes first, while the renderer is still up. Left to the fixture's destructor, it
    // would be destroyed only after the base class's TearDown had run.
    void TearDown() override {
        font.reset();
        StandaloneFrameTest::TearDown();
    }
    // Takes the spec as it stands, so a test that needs other pages or glyphs changes it before
    // the call. References 0 and 1 both resolve to the white texture and higher ones to null. A
    // failing ASSERT leaves only this helper, not the test that called it.
    void importWithPage() {
        font = hw3d_test::importFont(spec, [](std::uint32_t ref) -> Texture* {
            return ref < 2 ? const_cast<TextureDx*>(Manager::getWhiteTexture()) : nullptr;
        });
        ASSERT_NE(font, nullptr);
        ASSERT_NE(font->impl(), nullptr);
    }
    // Mirrors one vertex of the font buffer: three floats, a colour word and two floats, 24 bytes
    // without padding. vertices() copies raw bytes into it, so the order and size of the fields
    // must match what the renderer writes.
    struct V {
        float x, y, z;
        std::uint32_t colour;
        float u, v;
    };
    // Returns the whole buffer, including vertices left over from earlier texts or never written.
    // Callers index it through fontVerticesUsed, usually with the value noted before the draw.
    std::vector<V> vertices() const {
        const auto bytes = null::read_back(m->fontVertexBuffer()->buffer()->buffer());
        std::vector<V> v(bytes.size() / sizeof(V));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(V));
        return v;
    }
    FontSpec spec = metricsSpec();
    std::unique_ptr<Font> font;
};

TEST_F(FontDraw, GlyphQuadsCarryPositionTextureRectangleAndColour) {
    importWithPage();
    null::call_log().clear();
    // The caller's word has red in its low byte, the vertex has blue there, so the two swap and
    // alpha and green stay: 0x80112233 arrives as 0x80332211.
    const std::uint32_t colour = 0x80112233u;  // red 0x33, green 0x22, blue 0x11, alpha 0x80
    font->drawString(5.9f, 7.2f, u"ab", &colour);
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 1);
    EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A2);
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D0);
    EXPECT_EQ(m->fontVerticesUsed, 8u);
    const auto v = vertices();
    // The corners come as top left, bottom left, top right, bottom right. The start (5.9, 7.2) is
    // truncated to (5, 7); 'a' covers x 5 to 15, and 'b' starts at 5 + 10 + 1 = 16 and ends at 28.
    // The spacing lies between the quads and is not part of either.
    const V want[8] = {
        {5, 7, 0.5f, 0x80332211u, 0, 0},         {5, 23, 0.5f, 0x80332211u, 0, 0.5f},
        {15, 7, 0.5f, 0x80332211u, 0.25f, 0},    {15, 23, 0.5f, 0x80332211u, 0.25f, 0.5f},
        {16, 7, 0.5f, 0x80332211u, 0.25f, 0},    {16, 23, 0.5f, 0x80332211u, 0.25f, 0.5f},
        {28, 7, 0.5f, 0x80332211u, 0.5f, 0},     {28, 23, 0.5f, 0x80332211u, 0.5f, 0.5f},
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v[i].x, want[i].x) << i;
        EXPECT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].z, 0.5f) << i;
        EXPECT_EQ(v[i].colour, want[i].colour) << i;
        EXPECT_EQ(v[i].u, want[i].u) << i;
        EXPECT_EQ(v[i].v, want[i].v) << i;
    }
    // A second text goes behind the first; a null colour is white.
    font->drawString(0, 0, u"a", nullptr);
    // One more character adds four vertices to the eight in use, so the new quad begins at index
    // 8, the one read next.
    EXPECT_EQ(m->fontVerticesUsed, 12u);
    EXPECT_EQ(vertices()[8].colour, 0xFFFFFFFFu);
    // The new frame starts the buffer over.
    zv::INewFrame::notifyAll();
    EXPECT_EQ(m->fontVerticesUsed, 0u);
}

// Places one text per case and reads back the top left corner of its first quad. The vertical
// cases use top 10 and bottom 110: the centre is 10 + 50 - 16 = 44, and the bottom 110 - 32 = 78.
TEST_F(FontDraw, FlagsPlaceEveryLine) {
    importWithPage();
    // "W" is 100 wide (99 + spacing 1); two lines make 32 pixels.
    struct Case {
        std::uint32_t flags;
        Rect rect;
        const char16_t* text;
        float x, y;
        const char* what;
    } cases[] = {
        {TEXT_RIGHT, {0, 0, 300, 0}, u"W", 200, 0, "right: width 100 in 0..300 starts at 200"},
        {TEXT_CENTER, {0, 0, 300, 0}, u"W", 100, 0, "centred"},
        {TEXT_CENTER, {0.9f, 0, 301.7f, 0}, u"W", 100, 0, "centred, truncated: 0 + (300 >> 1) - 50"},
        {TEXT_LEFT | TEXT_RIGHT, {12.7f, 0, 300, 0}, u"W", 12, 0, "left wins over right"},
        {0, {-3.7f, 5.9f, 300, 0}, u"W", -3, 5, "no flags: left, top, truncated toward zero"},
        {TEXT_VCENTER, {0, 10, 0, 110}, u"W\nW", 0, 44, "vertical centre of the whole text"},
        {TEXT_BOTTOM, {0, 10, 0, 110}, u"W\nW", 0, 78, "bottom"},
        {TEXT_TOP | TEXT_BOTTOM, {0, 10, 0, 110}, u"W\nW", 0, 10, "top wins"},
    };
    for (const Case& c : cases) {
        const std::uint32_t before = m->fontVerticesUsed;
        font->drawStringInBounds(c.rect, c.text, c.flags, nullptr);
        const auto v = vertices();
        // Good only for the texts of this table, which are either a single "W" or two joined by a
        // line feed. Another text would need a real count of its lines and glyphs.
        const std::uint32_t lines = std::u16string_view(c.text).size() == 1 ? 1 : 2;
        ASSERT_EQ(m->fontVerticesUsed - before, 4 * lines) << c.what;  // one "W" a line
        // Each line's glyph quad starts where the line does.
        EXPECT_EQ(v[before].x, c.x) << c.what;
        EXPECT_EQ(v[before].y, c.y) << c.what;
        EXPECT_EQ(v[before].u, 0.5f) << c.what;  // the "W" glyph
        if (lines > 1) {
            EXPECT_EQ(v[before + 4].x, c.x) << c.what;
            EXPECT_EQ(v[before + 4].y, c.y + 16) << c.what;
        }
    }
    // Each line of a wrapped, right-aligned text ends at the right edge: "aa "
    // (22 wide) from 18, "bb" (26) from 14 one line lower; the blank has no
    // glyph.
    const std::uint32_t before = m->fontVerticesUsed;
    // Wraps although the first three characters and the blank fit: "aa b" comes to 22 + 5 + 13 =
    // 40, which reaches the width, and the cut falls back to the blank. Each line is then aligned
    // by its own width, not by that of the widest.
    font->drawStringInBounds({0, 0, 40, 0}, u"aa bb", TEXT_RIGHT | TEXT_WORDWRAP, nullptr);
    ASSERT_EQ(m->fontVerticesUsed - before, 16u);
    const auto v = vertices();
    EXPECT_EQ(v[before].x, 40 - 22);
    EXPECT_EQ(v[before + 4].x, 40 - 22 + 11);
    EXPECT_EQ(v[before + 8].x, 40 - 26);
    EXPECT_EQ(v[before + 8].y, v[before].y + 16);
    EXPECT_EQ(v[before + 12].x, 40 - 26 + 13);
}

// Drives the queues directly and then through drawString. A queue belongs to a page number and not
// to a font: queued() is static, so characters left behind by one text would show up in the count
// of the next.
TEST_F(FontDraw, EachPageQueuesUpTo128CharactersAndFlushesInBatches) {
    spec.pages = {0, 1};
    spec.glyphs[1].page = 1;  // 'b' on the second page
    importWithPage();
    FontImpl& impl = *font->impl();
    const Glyph* a = impl.glyphOf(u'a');
    null::call_log().clear();
    // Exactly filling the queue draws nothing yet; only a character that finds it full forces the
    // flush. That character is then queued by itself, which is why the count drops to 1 and not to
    // 0.
    for (int i = 0; i < 128; ++i) impl.queueChar(i, 0, a, 0xFFFFFFFFu);
    EXPECT_EQ(FontImpl::queued(0), 128u);
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 0);
    impl.queueChar(500, 0, a, 0xFFFFFFFFu);  // the 129th flushes the first 128
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 1);
    EXPECT_EQ(FontImpl::queued(0), 1u);
    EXPECT_EQ(m->fontVerticesUsed, 512u);
    // The remaining character lands behind the 128 * 4 = 512 vertices of the first batch, and its
    // x of 500 identifies it there. This flush is the second draw counted below; the flush of the
    // empty queue adds none.
    impl._flushDrawChar(0);
    EXPECT_EQ(FontImpl::queued(0), 0u);
    EXPECT_EQ(vertices()[512].x, 500.0f);
    impl._flushDrawChar(0);  // an empty queue draws nothing
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 2);

    // Two pages: one draw each, the pages' queues empty after the text.
    null::call_log().clear();
    // The pages alternate with every character, yet there are two draws and not four, because each
    // queue collects its characters until the text ends.
    font->drawString(0, 0, u"abab", nullptr);
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 2);
    EXPECT_EQ(FontImpl::queued(0) + FontImpl::queued(1), 0u);
    // A 300-character line: 128 + 128 + 44 quads, never more in one draw.
    null::call_log().clear();
    const std::u16string line(300, u'a');
    font->drawString(0, 0, line.c_str(), nullptr);
    std::vector<std::string> draws;
    // Keeps only the draw calls, in order. The last argument in the logged text is the number of
    // primitives, two triangles per quad: 128 quads give 256 and the remaining 44 give 88.
    for (const auto& l : null::call_log())
        if (l.rfind("DrawIndexedPrimitive(", 0) == 0) draws.push_back(l);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_NE(draws[0].find(", 256)"), std::string::npos) << draws[0];
    EXPECT_NE(draws[2].find(", 88)"), std::string::npos) << draws[2];
}

// Restarts the renderer with a font buffer for ten characters, then fills it in steps: 8
// characters take 32 vertices, the next 4 find room for 2, and the last finds none.
TEST_F(FontDraw, AFullFontBufferDropsWhatDoesNotFit) {
    // The fixture has already started a renderer with its own buffer size. The capacity is set in
    // initRender, so that renderer is shut down and a new one initialised, and m must be fetched
    // again because it pointed at the old instance.
    m->endRender();
    Manager::term();
    null::reset();
    ASSERT_TRUE(Manager::init(64, 64));
    m = ManagerImpWinDx9::instance();
    initHw3dParam param;
    param.width = param.height = 64;
    param.colorFormat = 1;
    param.numFontChars = 10;
    ASSERT_TRUE(m->init());
    ASSERT_TRUE(m->initRender(param));
    EXPECT_EQ(m->fontVertexBuffer()->getVertexCount(), 40u);
    m->beginRender();
    // Imported only now, so that the page resolves to the white texture of the new manager.
    importWithPage();
    FunctionLog log;
    null::call_log().clear();
    font->drawString(0, 0, u"aaaaaaaa", nullptr);
    EXPECT_TRUE(log.records.empty());
    font->drawString(0, 20, u"aaaa", nullptr);  // room for two
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Font char buffer overflow"));
    EXPECT_EQ(m->fontVerticesUsed, 40u);
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 2);
    // The part that fits is still drawn: two quads, four triangles, in the second and last draw
    // call.
    EXPECT_NE(null::call_log().back().find(", 4)"), std::string::npos) << null::call_log().back();
    log.records.clear();
    font->drawString(0, 40, u"a", nullptr);  // no room at all: no draw
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Font char buffer overflow"));
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive("), 2);
    // The queue is emptied even when nothing could be drawn. Otherwise the dropped character would
    // come up again with the next text.
    EXPECT_EQ(FontImpl::queued(0), 0u);
}

// Four vertices for each of 0x40000000 characters make 0x100000000, which is 0 in 32 bits. The
// request has to fail instead of yielding a tiny buffer, and the failure leaves neither a font
// buffer nor a device behind. The manager itself still exists and is ended as usual.
TEST(FontBuffer, AnImpossibleCapacityFailsInitRender) {
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    FunctionLog log;
    null::reset();
    ASSERT_TRUE(Manager::init(64, 64));
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    initHw3dParam param;
    param.width = param.height = 64;
    param.colorFormat = 1;
    param.numFontChars = 0x40000000u;  // 4 vertices of 24 bytes each: past 32 bits
    ASSERT_TRUE(m->init());
    EXPECT_FALSE(m->initRender(param));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"pfxCreateVertexBuffer(initHw3dParam.numFontChars*4) fail"));
    EXPECT_EQ(m->fontVertexBuffer(), nullptr);
    EXPECT_EQ(m->device(), nullptr);
    Manager::term();
}

// A texture record as the texture importer takes it, with a 4 x 4 image.
std::vector<std::uint8_t> pageTextureRecord() {
    // Eight bytes of head, whose first word is the block's offset, then a block of 96 bytes with a
    // 1 at its offset 20. The pixels are not in here; they come through the second stream given to
    // the importer.
    std::vector<std::uint8_t> r(8 + 96, 0);
    const std::uint32_t block = 8, inPlace = 1;
    std::memcpy(&r[0], &block, 4);
    std::memcpy(&r[8 + 20], &inPlace, 4);
    return r;
}

// Calls the importers by hand. They find their objects by the address of the record's bytes, so
// each byte vector must stay alive and must not reallocate between import and release.
TEST(FontImport, TheFontImporterBuildsNamedFontsWithResolvedPages) {
    ManagerImpWinDx9* m = hw3d_test::startStandalone(64, 64);
    ASSERT_NE(m, nullptr);
    FunctionLog log;
    {
        // The page's texture, imported first, and a reader that names it.
        auto texBytes = pageTextureRecord();
        const auto img = hw3d_test::makeZvi(4, 4, 1, 0, 1);
        zv::StreamReadMemory texRecord(texBytes.data(), static_cast<std::int32_t>(texBytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory image(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
        ASSERT_TRUE(m->textureImporter().onImportRecord(texRecord, image));
        TextureDx* page = m->textureImporter().textureAt(texBytes.data());
        ASSERT_NE(page, nullptr);
        fileadv::BinReader reader(u"fonts.bin");
        // The reader gets one section, the texture's record, and one table entry that leads to its
        // start. makeGuid(0) therefore resolves to the texture imported above.
        reader.sections().push_back({texBytes.data(), static_cast<std::uint32_t>(texBytes.size())});
        reader.guids() = {{0, 0, nullptr, 0, fileadv::BinReader::kSectionLoaded, 0}};

        FontSpec spec = metricsSpec("Arial Bold");
        // Two references to the same texture, so both pages must come out as the same pointer.
        spec.pages = {fileadv::BinReader::makeGuid(0), fileadv::BinReader::makeGuid(0)};
        auto bytes = hw3d_test::writeFontRecord(spec);
        auto& importer = m->fontImporter();
        EXPECT_EQ(importer.version(), 0x10006u);
        EXPECT_EQ(std::u16string(importer.typeName()), u"font");
        // Has to come before the import, because the page references are resolved through this
        // reader. It is taken away again further down, before the reader goes out of scope.
        importer.setReader(&reader);
        zv::StreamReadMemory record(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory second(nullptr, 0, zv::MEMORY_NOT_OWNED);
        // The stream stands at the start of the record here, where the importer finds the block's
        // offset and the name. It names the font itself, unlike importInPlace, after which
        // importFont has to call setName.
        ASSERT_TRUE(importer.onImportRecord(record, second));
        Font* font = importer.fontAt(bytes.data());
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getName(), u"Arial Bold");
        EXPECT_EQ(Font::findFont(u"Arial Bold"), font);
        ASSERT_NE(font->impl(), nullptr);
        EXPECT_TRUE(font->impl()->inPlace);
        EXPECT_EQ(font->impl()->defaultGlyph, nullptr);
        ASSERT_EQ(font->impl()->pages.size(), 2u);
        EXPECT_EQ(font->impl()->pages[0], page);
        EXPECT_EQ(font->impl()->pages[1], page);
        EXPECT_EQ(font->impl()->lineHeight, 16);

        // A name longer than 64 characters keeps its first 64.
        FontSpec longName = metricsSpec(std::string(70, 'n'));
        auto longBytes = hw3d_test::writeFontRecord(longName);
        zv::StreamReadMemory longRecord(longBytes.data(), static_cast<std::int32_t>(longBytes.size()), zv::MEMORY_NOT_OWNED);
        ASSERT_TRUE(importer.onImportRecord(longRecord, second));
        EXPECT_EQ(importer.fontAt(longBytes.data())->getName(), std::u16string(64, u'n'));

        // A block offset past the record: refused with a message.
        auto bad = bytes;
        // Only 100 bytes follow that offset, too few for the 156-byte block. The copy has an
        // address of its own, so the lookup below cannot hit the good font.
        const std::uint32_t past = static_cast<std::uint32_t>(bad.size()) - 100;
        std::memcpy(bad.data(), &past, 4);
        zv::StreamReadMemory badRecord(bad.data(), static_cast<std::int32_t>(bad.size()), zv::MEMORY_NOT_OWNED);
        log.records.clear();
        EXPECT_FALSE(importer.onImportRecord(badRecord, second));
        EXPECT_EQ(importer.fontAt(bad.data()), nullptr);
        EXPECT_TRUE(log.any(zv::LOG_ERROR, u"HW3D"));

        // Release takes the font off the list.
        zv::StreamReadMemory again(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        // A new stream over the same bytes is enough to release the font, as the address of the
        // data identifies it. Both fonts are released before the texture their pages point to.
        importer.onRelease(again);
        EXPECT_EQ(importer.fontAt(bytes.data()), nullptr);
        EXPECT_EQ(Font::findFont(u"Arial Bold"), nullptr);
        zv::StreamReadMemory longAgain(longBytes.data(), static_cast<std::int32_t>(longBytes.size()), zv::MEMORY_NOT_OWNED);
        importer.onRelease(longAgain);
        importer.setReader(nullptr);
        zv::StreamReadMemory texAgain(texBytes.data(), static_cast<std::int32_t>(texBytes.size()), zv::MEMORY_NOT_OWNED);
        m->textureImporter().onRelease(texAgain);
    }
    Manager::term();
}

// The database reader hands records to the importers of their type names:
// a texture, then a font and an atlas whose texture references resolve
// through that reader; release goes back through it; a type nobody imports
// is refused.
TEST(FontImport, TheDatabaseReaderHandsRecordsToTheirImporters) {
    // The same chain as in the test before, but entered through the reader, which picks the
    // importer by type name. No setReader call is needed: the reader makes itself known to the
    // importer for the length of one import. A type without an importer reports version 0.
    ManagerImpWinDx9* m = hw3d_test::startStandalone(64, 64);
    ASSERT_NE(m, nullptr);
    {
        auto texBytes = pageTextureRecord();
        const auto img = hw3d_test::makeZvi(4, 4, 1, 0, 1);
        fileadv::BinReader reader(u"fonts.bin");
        reader.sections().push_back({texBytes.data(), static_cast<std::uint32_t>(texBytes.size())});
        reader.guids() = {{0, 0, nullptr, 0, fileadv::BinReader::kSectionLoaded, 0}};
        EXPECT_EQ(fileadv::BinReader::importerVersion(u"font"), 0x10006u);
        EXPECT_EQ(fileadv::BinReader::importerVersion(u"texture"), 0x20000u);
        EXPECT_EQ(fileadv::BinReader::importerVersion(u"ui::Atlas"), 0x10001u);
        EXPECT_EQ(fileadv::BinReader::importerVersion(u"no such type"), 0u);

        zv::StreamReadMemory texRecord(texBytes.data(), static_cast<std::int32_t>(texBytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory image(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
        ASSERT_TRUE(reader.importRecord(u"texture", texRecord, image));
        TextureDx* page = m->textureImporter().textureAt(texBytes.data());
        ASSERT_NE(page, nullptr);

        FontSpec spec = metricsSpec("Through the reader");
        spec.pages = {fileadv::BinReader::makeGuid(0)};
        auto bytes = hw3d_test::writeFontRecord(spec);
        zv::StreamReadMemory record(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory none(nullptr, 0, zv::MEMORY_NOT_OWNED);
        ASSERT_TRUE(reader.importRecord(u"font", record, none));
        Font* font = m->fontImporter().fontAt(bytes.data());
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(font->impl()->pages.size(), 1u);
        EXPECT_EQ(font->impl()->pages[0], page);
        EXPECT_EQ(m->fontImporter().importingReader(), nullptr);  // only while it imports

        // An atlas: its map at 8, the atlas at 64 {texture GUID, 1, array at
        // 80}, the array {96}.
        std::vector<std::uint8_t> atlasBytes(128, 0);
        const auto put = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(&atlasBytes[at], &v, 4); };
        put(0, 8);
        put(8, 64);
        put(12, ddl::kImportMapVersion);
        put(16, 12);
        put(64, fileadv::BinReader::makeGuid(0));
        put(68, 1);
        put(72, 80);
        put(80, 96);
        zv::StreamReadMemory atlasRecord(atlasBytes.data(), static_cast<std::int32_t>(atlasBytes.size()), zv::MEMORY_NOT_OWNED);
        // The atlas record starts at its import map, so the stream is moved to 8 and the atlas is
        // filed under data() + 8. The offsets inside still count from the start of the buffer: the
        // 96 stored at 80 becomes data() + 96.
        atlasRecord.seek(8, zv::STREAM_FROM_START);
        ASSERT_TRUE(reader.importRecord(u"ui::Atlas", atlasRecord, none));
        const Atlas* atlas = m->atlasImporter().atlasAt(atlasBytes.data() + 8);
        ASSERT_NE(atlas, nullptr);
        EXPECT_EQ(atlas->texture, page);
        ASSERT_EQ(atlas->entries.size(), 1u);
        EXPECT_EQ(atlas->entries[0], atlasBytes.data() + 96);

        zv::StreamReadMemory other(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        // The bytes are those of a sound font record, so it is the type name alone that gets them
        // refused.
        EXPECT_FALSE(reader.importRecord(u"no such type", other, none));

        zv::StreamReadMemory fontAgain(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
        reader.releaseRecord(u"font", fontAgain);
        EXPECT_EQ(m->fontImporter().fontAt(bytes.data()), nullptr);
        zv::StreamReadMemory atlasAgain(atlasBytes.data(), static_cast<std::int32_t>(atlasBytes.size()), zv::MEMORY_NOT_OWNED);
        // Release needs the same position as the import, since the address under which the atlas
        // is filed includes the 8. The texture goes last because the font and the atlas both refer
        // to it.
        atlasAgain.seek(8, zv::STREAM_FROM_START);
        reader.releaseRecord(u"ui::Atlas", atlasAgain);
        EXPECT_EQ(m->atlasImporter().atlasAt(atlasBytes.data() + 8), nullptr);
        zv::StreamReadMemory texAgain(texBytes.data(), static_cast<std::int32_t>(texBytes.size()), zv::MEMORY_NOT_OWNED);
        reader.releaseRecord(u"texture", texAgain);
        EXPECT_EQ(m->textureImporter().textureAt(texBytes.data()), nullptr);
    }
    // Runs after the block above has closed, so the reader, the streams and the record bytes are
    // gone before the manager ends, and all objects built from them have been released.
    Manager::term();
}

}  // namespace hw3d_font_test
