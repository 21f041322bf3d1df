// The markup parser: every tag, digit grouping, the cutting of words,
// spaces, punctuation and ideographs, labels, tags answered by the frame,
// unfinished tags, the "cbr" switch, the depth limit, and the piece-array
// operations.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/servlib/text/servlang.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace gui_text_markup_test {

std::string ascii(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

// One line per piece: kind, then what it holds.
std::string describe(const gui_font_texture_c& t) {
    // The fields come in a fixed order: kind, alignment, value, flags, name, text. A field that is
    // zero or empty is left out, so "3|" stands for a break with value 0 as well as for one whose
    // parameter was rejected. The expected strings throughout these tests depend on this order and
    // spelling.
    std::string out;
    for (std::int32_t i = 0; i < t.piece_count(); ++i) {
        const gui_text_piece_s& p = *t.piece(i);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%u", p.kind());
        out += buf;
        if (p.align() != 0) out += " a" + std::to_string(p.align());
        if (p.value != 0) {
            // Printed as unsigned hex, which shows a negative value in two's complement: -4 reads
            // FFFFFFFC.
            std::snprintf(buf, sizeof buf, " v%X", static_cast<unsigned>(p.value));
            out += buf;
        }
        // The low eleven bits are masked off, so a test fails only on flags from 0x800 upwards; a
        // change confined to the lower bits goes unnoticed here.
        if ((p.flags & ~0x7FFu) != 0) {
            std::snprintf(buf, sizeof buf, " f%X", p.flags & ~0x7FFu);
            out += buf;
        }
        if (!p.name.empty()) out += " n" + p.name;
        if (!p.text.empty()) out += " '" + ascii(p.text) + "'";
        out += "|";
    }
    return out;
}

// The module's singleton for a test, deleted at its end.
struct module_scope_s {
    module_scope_s() : m(gui_module_c::get()) {}
    ~module_scope_s() {
        // A language table declared after the scope in a test is destroyed before this destructor
        // runs, so the module must let go of it before it is deleted itself.
        m->set_language_table(nullptr);
        delete m;
    }
    gui_module_c* m;
};

// A frame answering every unknown tag with a text of its own.
class answering_frame_c : public gui_frame_c {
public:
    explicit answering_frame_c(std::u16string answer) : answer_(std::move(answer)) {}
    // The result is parsed again as markup. With a fixed answer the tag is replaced by that text;
    // with an empty answer the tag is rebuilt as "<tag=param>", which the parser hands straight
    // back here, one level deeper.
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override {
        ++calls;
        // Copied into a std::string, so control_name must not be null.
        last_control = control_name;
        result = answer_.empty() ? u"<" + tag + u"=" + param + u">" : answer_;
    }
    int calls = 0;
    std::string last_control;

private:
    // Empty selects the echo of the tag instead of a fixed text.
    std::u16string answer_;
};

TEST(GuiTextMarkup, EveryTagMakesItsPieces) {
    module_scope_s scope;
    struct case_s {
        const char16_t* text;
        const char* pieces;
    };
    // Tag names and their values are case-sensitive: "Left" yields alignment 0 and "Align" is not
    // recognised at all. Colour parts are packed as red, green, blue from bit 16 down without
    // clamping, so 300 (0x12C) in red gives 12C0000, and missing or unreadable parts count as 0,
    // so "1,2" gives 10200. The imb and imu families make two pieces each, the named picture first
    // and its slot or border picture after it.
    const case_s cases[] = {
        {u"<br>", "3|"},
        {u"<br=-4>", "3 vFFFFFFFC|"},
        {u"<br=x>", "3|"},
        {u"<align=center><align=right><align=justify><align=left><align=Left>", "1 a1|1 a3|1 a2|1 a4|1|"},
        {u"<valign=center><valign=bottom><valign=top>", "2 a1|2 a6|2|"},
        {u"<color=255,0,0>red</color>", "4 vFF0000|0 'red'|16|"},
        {u"<color=1,2>", "4 v10200|"},
        {u"<color=300,0,0>", "4 v12C0000|"},
        {u"<color=1,,z>", "4 v10000|"},
        {u"<font=none>", "5|"},
        {u"<image=coin.png><blend=glow.png><imgl=left.png>", "9 ncoin.png|9 f4000 nglow.png|9 f40000 nleft.png|"},
        {u"<preimgl=7><preimgl=x7>", "8 v7|8|"},
        {u"<shadow=on><shadow=off><stroke=on><stroke=off><gradient=on><gradient=off>", "10|11|12|13|14|15|"},
        {u"<imb=sword>", "9 f2000 nsword|9 fC000 ninventory_slot_normal.png|"},
        {u"<imbb=sword>", "9 f6000 nsword|9 fC000 ninventory_slot_normal.png|"},
        {u"<imbx=sword>", "9 f2000 nsword|9 fC000 ninventory_slot_normal.png|"},
        {u"<imu=knight>", "9 f22000 nknight|9 f1C000 nunit_border1_normal.png|"},
        {u"<imqb=knight>", "9 f26000 nknight|9 f11C000 nunit_border1_normal.png|"},
        {u"<p=on><p=off><p>", "20|21|20|"},
        {u"<mtc=begin><mtc=end><mtc=gold>", "17|18|19 ngold|"},
        {u"<subrect=image,1,2,3,4><subrect=end><subrect=other>", "22 nimage,1,2,3,4|23|"},
        {u"<unknown=1>", ""},
        {u"<Align=center>", ""},
        {u"<shadow=maybe>", ""},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        std::u16string plain;
        // The result is false even for the rows that make no piece, so it does not tell whether a
        // tag was recognised. With a null frame nobody answers the unknown tags, and they vanish.
        EXPECT_FALSE(t.parse_rich_text(nullptr, c.text, plain, 0));
        EXPECT_EQ(describe(t), c.pieces) << ascii(c.text);
    }
}

TEST(GuiTextMarkup, FontTagFindsTheGroupsDefaultStyle) {
    module_scope_s scope;
    // The module's list is filled by its loader; the tag only reads names.
    auto& fonts = const_cast<std::vector<gui_font_s>&>(scope.m->fonts());
    // The value of a font piece is the index in this list: "body" finds 2, and "title" skips the
    // bold entry at 0 and finds 1. Having bold first matters, because describe() leaves out a zero
    // value and a hit at index 0 would look the same as the failed "Title".
    fonts.push_back({u"title", u"bold", nullptr, 0.0f});
    fonts.push_back({u"title", u"default", nullptr, 0.0f});
    fonts.push_back({u"body", u"default", nullptr, 0.0f});
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(nullptr, u"<font=body><font=title><font=Title>", plain, 0);
    EXPECT_EQ(describe(t), "5 v2|5 v1|5|");
    // The hand-made entries are taken out before the scope deletes the module.
    fonts.clear();
}

TEST(GuiTextMarkup, DigitGroupsGetTheSeparator) {
    module_scope_s scope;
    struct case_s {
        char separator;
        const char16_t* text;
        const char16_t* plain;
    };
    // Grouping starts at five digits: "1234" stays whole while "12345" becomes "12 345". Each run
    // is counted by itself, so "12<b>345" is a run of two and a run of three, both too short, even
    // though the plain text reads as five digits. A separator of 0 turns grouping off.
    const case_s cases[] = {
        {' ', u"Gold: 1234567", u"Gold: 1 234 567"},
        {' ', u"1234", u"1234"},
        {' ', u"12345 and 67890", u"12 345 and 67 890"},
        {',', u"x123456789y", u"x123,456,789y"},
        {' ', u"<br=12345>99999", u"99 999"},  // digits inside a tag stay
        {' ', u"12<b>345", u"12345"},          // a tag ends a run
        {0, u"1234567", u"1234567"},
    };
    for (const case_s& c : cases) {
        // The module outlives the rows, so each row has to set its separator before parsing.
        scope.m->thousands_separator = c.separator;
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, c.text, plain, 0);
        EXPECT_EQ(ascii(plain), ascii(c.plain)) << ascii(c.text);
    }
    // The tag's own number is read unchanged.
    scope.m->thousands_separator = ' ';
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(nullptr, u"<br=12345>", plain, 0);
    // 0x3039 is 12345, so no separator got into the number before it was read.
    EXPECT_EQ(describe(t), "3 v3039|");
}

TEST(GuiTextMarkup, HighSeparatorByteGoesThroughTheCodePage) {
    module_scope_s scope;
    // Where char is signed this byte is negative, and widening it directly to a 16-bit unit would
    // give 0xFFA0 instead of U+00A0.
    scope.m->thousands_separator = static_cast<char>(0xA0);
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(nullptr, u"12345", plain, 0);
    // Five digits and one separator, which lands at index 2. The assertion also guards the
    // indexing below.
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_LT(plain[2], 0xFF80);  // never a sign-extended unit
    EXPECT_EQ(plain[2], u'\x00A0');
}

TEST(GuiTextMarkup, WordsSpacesPunctuationAndIdeographsArePiecesOfTheirOwn) {
    // Ideographs of the test: U+4E00..U+4E07.
    for (char16_t c = 0x4E00; c < 0x4E08; ++c) gui_glyph_classes[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
    struct case_s {
        const char16_t* text;
        const char* pieces;
    };
    // Flag 800 marks a space, 1000 punctuation and 80000 an ideograph. Each space is a piece of
    // its own, so two in a row make two. The ideographic full stop joins the ideograph before it
    // instead of standing alone. An unfinished tag is dropped with what follows it, but a new "<"
    // starts over: in "a<x<br>b" only "<x" is lost and the break still counts.
    const case_s cases[] = {
        {u"Hello, world.", "0 'Hello'|0 f1000 ','|0 f800 ' '|0 'world'|0 f1000 '.'|"},
        {u"\u4E00\u4E01\u4E02\u3002", "0 f80000 '\\u4E00'|0 f80000 '\\u4E01'|0 f80000 '\\u4E02\\u3002'|"},
        {u"a  b", "0 'a'|0 f800 ' '|0 f800 ' '|0 'b'|"},
        {u"x.<br>.", "0 'x'|0 f1000 '.'|3|0 f1000 '.'|"},
        {u"> gt", "0 '>'|0 f800 ' '|0 'gt'|"},
        {u"a<b", "0 'a'|"},
        {u"a<x<br>b", "0 'a'|3|0 'b'|"},
        {u"red<color=1,0,0>der", "0 'red'|4 v10000|0 'der'|"},
        // A tag that makes no piece: the stop sticks to the word before it,
        // never to an earlier piece (the text keeps its order).
        {u",2<cbr>:", "0 f1000 ','|0 '2:'|"},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, c.text, plain, 0);
        EXPECT_EQ(describe(t), c.pieces) << ascii(c.text);
    }
    // The class table is global and holds one bit per character, with the byte at c >> 3 and the
    // bit at c & 7; the eight test ideographs share byte 0x9C0. They are cleared again so that
    // later tests do not see them as ideographs.
    for (char16_t c = 0x4E00; c < 0x4E08; ++c) gui_glyph_classes[c >> 3] &= static_cast<std::uint8_t>(~(1u << (c & 7)));
}

TEST(GuiTextMarkup, LabelsExpandAndContinueTheWord) {
    module_scope_s scope;
    servlib::servlang_c table;
    table.set_label(nullptr, u"sword", servlib::lang_str_t(u"Sword"));
    // A label whose text holds a tag, to show that the expansion is parsed as markup and not just
    // copied.
    table.set_label(nullptr, u"nested", servlib::lang_str_t(u"<color=0,0,255>blue"));
    struct case_s {
        bool with_table;
        const char16_t* text;
        const char* plain;
        const char* pieces;
    };
    // The expansion runs on into the text after the tag, so "Sword" and "s" make one word piece. A
    // label that is not found turns into "[name] NF", the same whether the table lacks it or no
    // table is installed, and that text is cut into words like any other.
    const case_s cases[] = {
        {true, u"<label=sword>s!", "Swords!", "0 'Swords'|0 f1000 '!'|"},
        {true, u"a <label=nested>", "a blue", "0 'a'|0 f800 ' '|4 vFF|0 'blue'|"},
        {true, u"<label=x>", "[x] NF", "0 '[x]'|0 f800 ' '|0 'NF'|"},
        {false, u"<label=sword>", "[sword] NF", "0 '[sword]'|0 f800 ' '|0 'NF'|"},
    };
    for (const case_s& c : cases) {
        scope.m->set_language_table(c.with_table ? &table : nullptr);
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, c.text, plain, 0);
        EXPECT_EQ(ascii(plain), c.plain) << ascii(c.text);
        EXPECT_EQ(describe(t), c.pieces) << ascii(c.text);
    }
}

TEST(GuiTextMarkup, UnknownTagsGoToTheFrame) {
    gui_frame_c frame;
    struct case_s {
        gui_frame_c* frame;
        const char16_t* text;
        const char* plain;
    };
    // A plain gui_frame_c answers with "{tag=param}", leaving the part after "=" empty when the
    // tag has no parameter. A known tag with a value it does not accept is passed on too, whereas
    // "<shadow=on>" is handled by the parser and adds no text.
    const case_s cases[] = {
        {&frame, u"<shadow=maybe>", "{shadow=maybe}"},
        {nullptr, u"<shadow=maybe>", ""},
        {&frame, u"<gold>", "{gold=}"},
        {&frame, u"<shadow=on>", ""},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(c.frame, c.text, plain, 0);
        EXPECT_EQ(ascii(plain), c.plain) << ascii(c.text);
    }

    answering_frame_c named(u"Bob");
    gui_font_texture_c t;
    // The texture's name is what the frame receives as the control name, so it has to be set
    // before the parse.
    t.name = "hero_name";
    std::u16string plain;
    t.parse_rich_text(&named, u"Hi <who>!", plain, 0);
    EXPECT_EQ(ascii(plain), "Hi Bob!");
    EXPECT_EQ(named.last_control, "hero_name");
    EXPECT_EQ(describe(t), "0 'Hi'|0 f800 ' '|0 'Bob'|0 f1000 '!'|");
}

TEST(GuiTextMarkup, FrameAnsweringATagWithItselfStopsAtDepth100) {
    // The empty answer makes the frame return each tag unchanged, which would recurse without end
    // if the parser had no limit.
    answering_frame_c echo(u"");
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(&echo, u"<loop=1>x", plain, 0);
    // Asked at depths 0 to 100; the answer at depth 100 is not parsed.
    EXPECT_EQ(echo.calls, 101);
    // The echo holds the tag alone, so the "x" after it belongs to the outermost text and appears
    // once, after all the nested parses have returned.
    EXPECT_EQ(ascii(plain), "x");
}

TEST(GuiTextMarkup, ConditionalBreakOnlyAfterEbrOfTheSameText) {
    struct case_s {
        const char16_t* text;
        const char* pieces;
    };
    // The order within the text decides: in the last row the first "cbr" comes before "ebr" and is
    // ignored, and the second one breaks. A "cbr" that takes effect makes the same piece as "br",
    // value included.
    const case_s cases[] = {
        {u"a<cbr>b", "0 'a'|0 'b'|"},
        {u"<ebr>a<cbr=5>b", "0 'a'|3 v5|0 'b'|"},
        {u"<cbr>a<ebr><cbr>", "0 'a'|3|"},
    };
    for (const case_s& c : cases) {
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, c.text, plain, 0);
        EXPECT_EQ(describe(t), c.pieces) << ascii(c.text);
    }
    // The switch does not outlive its text.
    gui_font_texture_c first, second;
    std::u16string plain;
    first.parse_rich_text(nullptr, u"<ebr>", plain, 0);
    second.parse_rich_text(nullptr, u"a<cbr>b", plain, 0);
    EXPECT_EQ(describe(second), "0 'a'|0 'b'|");
}

TEST(GuiTextMarkup, AParseAtDepthZeroStartsOverAndDeeperParsesAppend) {
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(nullptr, u"old words", plain, 0);
    // Emptied by hand so that the final check sees the text of the last two parses alone.
    plain.clear();
    t.parse_rich_text(nullptr, u"new", plain, 0);
    EXPECT_EQ(describe(t), "0 'new'|");
    // Depth 1 keeps the existing pieces; depth 0 would have dropped "new" first.
    t.parse_rich_text(nullptr, u" more", plain, 1);
    EXPECT_EQ(describe(t), "0 'new'|0 f800 ' '|0 'more'|");
    EXPECT_EQ(ascii(plain), "new more");
}

TEST(GuiTextMarkup, PieceArrayOperations) {
    gui_font_texture_c t;
    std::u16string plain;
    // Eleven pieces: a, space, begin, b, space, c, end, space, marker "one", d, marker "two". The
    // markers add nothing to the plain text.
    t.parse_rich_text(nullptr, u"a <mtc=begin>b c<mtc=end> <mtc=one>d<mtc=two>", plain, 0);
    std::u16string text;
    t.get_plain_text(text);
    EXPECT_EQ(ascii(text), "a b c d");

    gui_font_texture_c side;
    // Filled beforehand to show that taking a block replaces what the target held.
    side.parse_rich_text(nullptr, u"stale", plain, 0);
    // Moves the pieces between begin and end into the target and removes both markers, which
    // leaves the two spaces around the block side by side.
    EXPECT_TRUE(t.take_marked_block(side));
    EXPECT_EQ(describe(side), "0 'b'|0 f800 ' '|0 'c'|");
    EXPECT_EQ(describe(t), "0 'a'|0 f800 ' '|0 f800 ' '|19 none|0 'd'|19 ntwo|");
    // With no block left the call fails, yet it still empties the target.
    EXPECT_FALSE(t.take_marked_block(side));
    EXPECT_EQ(side.piece_count(), 0);

    std::vector<std::string> names{"kept"};
    // Names are added behind those already in the list, in text order, and their marker pieces are
    // removed.
    t.take_marker_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "one", "two"}));
    EXPECT_EQ(describe(t), "0 'a'|0 f800 ' '|0 f800 ' '|0 'd'|");

    t.remove_piece(1);
    // An index past the end changes nothing.
    t.remove_piece(99);
    auto p = std::make_unique<gui_text_piece_s>(GUI_PIECE_COLOR_END);
    t.insert_piece(0, std::move(p));
    // Four pieces are present at this point, so inserting at 5 first fills index 4 with a blank
    // piece of kind 0, and the break lands at 5.
    t.insert_piece(5, std::make_unique<gui_text_piece_s>(GUI_PIECE_BREAK));
    EXPECT_EQ(describe(t), "16|0 'a'|0 f800 ' '|0 'd'|0|3|");
    t.truncate_pieces(2);
    EXPECT_EQ(describe(t), "16|0 'a'|");

    gui_font_texture_c other;
    other.parse_rich_text(nullptr, u"x", plain, 0);
    // The old pieces of the receiver are dropped and the source is left empty.
    t.take_pieces(other);
    EXPECT_EQ(describe(t), "0 'x'|");
    EXPECT_EQ(other.piece_count(), 0);
    t.clear_pieces();
    EXPECT_EQ(t.piece_count(), 0);
}

// A deeper parse keeps filling the piece it stopped in; once that piece is
// deleted (each route frees it through delete_piece), the next parse must start a piece of its own
// (ASan reports a write into the freed one).
TEST(GuiTextMarkup, DeletingThePieceBeingFilledStartsANewOne) {
    struct case_s {
        const char* route;
        void (*remove)(gui_font_texture_c&);
        const char* expected;
    };
    // Before each removal the pieces are 'new', space, 'more', with the last one still open. The
    // first two routes delete just that one and the third deletes them all, so "st" must show up
    // as a separate word and not as a continuation of the space or of "new".
    const case_s cases[] = {
        {"remove_piece", [](gui_font_texture_c& t) { t.remove_piece(t.piece_count() - 1); },
         "0 'new'|0 f800 ' '|0 'st'|"},
        {"truncate_pieces", [](gui_font_texture_c& t) { t.truncate_pieces(2); }, "0 'new'|0 f800 ' '|0 'st'|"},
        {"clear_pieces", [](gui_font_texture_c& t) { t.clear_pieces(); }, "0 'st'|"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.route);
        gui_font_texture_c t;
        std::u16string plain;
        t.parse_rich_text(nullptr, u"new", plain, 0);
        t.parse_rich_text(nullptr, u" more", plain, 1);
        c.remove(t);
        // Parsed at depth 1 on purpose: depth 0 starts over and would not exercise the piece left
        // open.
        t.parse_rich_text(nullptr, u"st", plain, 1);
        EXPECT_EQ(describe(t), c.expected);
    }
}

TEST(GuiTextMarkup, MissingImageKeepsAnEmptyPicture) {
    gui_font_texture_c t;
    std::u16string plain;
    t.parse_rich_text(nullptr, u"<image=no_such_image.png>", plain, 0);
    ASSERT_EQ(t.piece_count(), 1);
    gui_int_rect_s r{9, 9, 9, 9};
    // A picture comes back even though the image does not exist, so a caller gets a zero-sized
    // picture rather than null.
    gui_picture_c* picture = t.piece(0)->get_picture(&r);
    ASSERT_NE(picture, nullptr);
    // The second call must return the same object, so the picture is kept with the piece and not
    // made anew for each request.
    EXPECT_EQ(picture, t.piece(0)->get_picture());
    EXPECT_EQ(picture->natural_width(), 0);
    EXPECT_EQ(picture->natural_height(), 0);
}

}  // namespace gui_text_markup_test
