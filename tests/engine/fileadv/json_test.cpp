/*
 * Checks the JSON parser and the typed queries on the tree it builds. Parsing writes into the
 * caller's text, so the tests make a mutable buffer and keep it beside the root entry while they
 * query the tree. Values are looked up by name, slash path or array index, and a query may convert
 * between types. Two tables of malformed and unusual texts pin down what parse accepts and which
 * message it logs.
 */
#include "engine/fileadv/json.h"
#include "engine/zv/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fileadv::JsonEntry;

// A mutable, terminated copy of a literal (the parser decodes in place).
std::vector<char16_t> text(const char16_t* s) {
    // The extra unit is the terminator, which parse needs as it gets no length; an empty literal
    // still gives a buffer of one unit.
    std::u16string t(s);
    return std::vector<char16_t>(t.c_str(), t.c_str() + t.size() + 1);
}

TEST(Json, ParsesMembersArraysAndNestedObjects) {
    auto t = text(u"{\"a\":1,\"b\":[1,2.5,\"x\"],\"c\":{\"d\":true}}");
    JsonEntry root;
    ASSERT_TRUE(root.parse(t.data()));
    EXPECT_EQ(root.type(), JsonEntry::TYPE_OBJECT);
    EXPECT_EQ(root.childCount(), 3u);

    const JsonEntry* a = root.find(u"a", JsonEntry::TYPE_INT);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->intValue(), 1);

    const JsonEntry* b = root.findChild(u"b", JsonEntry::TYPE_ARRAY);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->childCount(), 3u);
    const JsonEntry* item = b->firstChild();
    EXPECT_EQ(item->type(), JsonEntry::TYPE_INT);
    EXPECT_EQ(item->name(), nullptr);
    item = item->next();
    EXPECT_EQ(item->type(), JsonEntry::TYPE_FLOAT);
    item = item->next();
    EXPECT_EQ(std::u16string(item->stringValue()), u"x");

    const JsonEntry* d = root.find(u"c/d", JsonEntry::TYPE_INT);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->intValue(), 1);
    EXPECT_EQ(d->parent()->parent(), &root);

    // The number is the index of an array item. Past the end, getString gives null; getInt gives 0
    // for a missing path, which looks like a stored 0, so use find to tell the two apart.
    EXPECT_FLOAT_EQ(root.getFloat(u"b", 1), 2.5f);
    EXPECT_EQ(root.getInt(u"b", 0), 1);
    EXPECT_EQ(std::u16string(root.getString(u"b", 2)), u"x");
    EXPECT_EQ(root.getString(u"b", 3), nullptr);
    EXPECT_EQ(root.getInt(u"c/missing"), 0);
    EXPECT_EQ(root.find(u"x/d", JsonEntry::TYPE_INT), nullptr);
}

TEST(Json, ValuesConvertBetweenQueries) {
    auto t = text(u"{\"s\":\"42\",\"f\":-3.75,\"i\":7,\"n\":null,\"no\":false,"
                  u"\"e\":1e3,\"dot\":.5,\"big\":99999999999999999999}");
    JsonEntry root;
    ASSERT_TRUE(root.parse(t.data()));
    EXPECT_EQ(root.getInt(u"s"), 42);          // integer query takes a string
    EXPECT_EQ(root.getInt(u"f"), -3);          // float truncated
    EXPECT_FLOAT_EQ(root.getFloat(u"i"), 7.0f);
    EXPECT_FLOAT_EQ(root.getFloat(u"s"), 42.0f);
    // A JSON null reads as an empty string, whereas a number gives a null pointer because the
    // string query doesn't convert it.
    EXPECT_EQ(std::u16string(root.getString(u"n")), u"");
    EXPECT_EQ(root.getInt(u"no"), 0);
    EXPECT_NE(root.find(u"no", JsonEntry::TYPE_INT), nullptr);
    EXPECT_FLOAT_EQ(root.getFloat(u"e"), 1000.0f);
    EXPECT_FLOAT_EQ(root.getFloat(u"dot"), 0.5f);
    EXPECT_EQ(root.getInt(u"big"), INT64_MAX);  // saturates, no overflow
    EXPECT_EQ(root.getString(u"i"), nullptr);
}

TEST(Json, StringEscapes) {
    auto t = text(u"{\"k\\u0041\":\"\\u0041\\t\\n\\\\\\/\\\"\\'\\q\"}");
    JsonEntry root;
    ASSERT_TRUE(root.parse(t.data()));
    const JsonEntry* e = root.firstChild();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e->name()), u"kA");
    EXPECT_EQ(std::u16string(e->stringValue()), u"A\\t\n\\/\"'\\q");
}

TEST(Json, FailuresAndTolerance) {
    struct Case {
        const char16_t* text;
        bool ok;
    };
    // Text that ends early is judged by depth: {"a":1 ends in the root object and passes, {"a":{
    // ends one level deeper and fails. Empty text passes too, so a true result doesn't prove that
    // a value was found.
    const Case cases[] = {
        {u"", true},
        {u"   \n", true},
        {u"{}", true},
        {u"[]", true},
        {u"[ ]", true},
        {u"{\"a\" :1}", false},          // blank between key and colon
        {u"{\"a\":[1,2,]}", true},       // trailing comma tolerated
        {u"{a:1}", false},
        {u"1", false},                   // the top level is an object or array
        {u"{\"a\":}", false},
        {u"{\"a\":1", true},             // back at the root: accepted
        {u"{\"a\":{", false},
        {u"{\"a\":\"open", true},      // logged, kept
        {u"{\"a\":1]", false},
        {u"{\"a\":]}", false},
        {u"{\"a\":1}{\"b\":2}", false},  // two top-level values
        {u"{\"a\":1 2}", false},
        {u"{\"a\":nul}", false},
    };
    for (const Case& c : cases) {
        auto t = text(c.text);
        JsonEntry root;
        EXPECT_EQ(root.parse(t.data()), c.ok) << std::string(c.text, c.text + std::u16string(c.text).size());
    }
}

// The messages of failed parses name the fault and its position.
TEST(Json, FailuresAreLoggedWithPositions) {
    struct Sink : zv::ILogTracer {
        void write(const zv::LogRecord& r) override { texts.emplace_back(r.text); }
        std::vector<std::u16string> texts;
    } sink;
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    struct Case {
        const char16_t* text;
        const char16_t* message;
    };
    // Positions leave out leading blanks: in the first text the blank before the colon is at index
    // 6, and the two blanks in front are taken off to give 4.
    const Case cases[] = {
        {u"  {\"a\" :1}", u"':' expected at pos 4"},
        {u"x", u"'{' expected at pos 0"},
        {u"{1}", u"'\"' expected at pos 1"},
        {u"{\"a\":@}", u"Undefined character at pos 5"},
        {u"{\"a\":1}x", u"Unexpected character x at pos 7"},
        {u"{\"a\":[1", u"Unexpected end of stream found"},
        {u"{\"a\":1]", u"Unexpected ']' entry"},
    };
    for (const Case& c : cases) {
        sink.texts.clear();
        auto t = text(c.text);
        JsonEntry root;
        EXPECT_FALSE(root.parse(t.data()));
        ASSERT_FALSE(sink.texts.empty());
        EXPECT_EQ(sink.texts.back(), c.message);
    }
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
}

TEST(Json, TrailingCommaLeavesUntypedItem) {
    auto t = text(u"{\"a\":[1,2,]}");
    JsonEntry root;
    ASSERT_TRUE(root.parse(t.data()));
    // The comma opens a third item before the bracket closes the array, so code that walks the
    // items must expect a last one without a type.
    const JsonEntry* a = root.findChild(u"a", JsonEntry::TYPE_ARRAY);
    ASSERT_EQ(a->childCount(), 3u);
    EXPECT_EQ(a->firstChild()->next()->next()->type(), JsonEntry::TYPE_NONE);
}

TEST(Json, EndPointerStopsAfterFirstValue) {
    auto t = text(u"{\"a\":1} {\"b\":2}");
    JsonEntry root;
    char16_t* end = nullptr;
    ASSERT_TRUE(root.parse(t.data(), &end));
    // The first object takes units 0 to 6 and the blank is unit 7; the end pointer skips it and
    // stands on the next brace, ready for another parse.
    EXPECT_EQ(end - t.data(), 8);
    EXPECT_EQ(root.childCount(), 1u);
    JsonEntry second;
    ASSERT_TRUE(second.parse(end));
    EXPECT_EQ(second.getInt(u"b"), 2);
}

TEST(Json, DeepSearchAndLongNames) {
    auto t = text(u"{\"x\":{\"y\":{\"target\":5}},\"target\":\"top\","
                  u"\"abcdefghijklmnopqrstuvwxyz0123456789\":{\"v\":3}}");
    JsonEntry root;
    ASSERT_TRUE(root.parse(t.data()));
    // Name and type must both match: the top-level target is a string, so the deep search goes on
    // to x/y/target and the shallow one finds nothing.
    const JsonEntry* deep = root.findChild(u"target", JsonEntry::TYPE_INT, true);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->intValue(), 5);
    EXPECT_EQ(root.findChild(u"target", JsonEntry::TYPE_INT, false), nullptr);
    // Inner path names are cut to 31 units, so the full name no longer matches.
    EXPECT_EQ(root.find(u"abcdefghijklmnopqrstuvwxyz0123456789/v", JsonEntry::TYPE_INT), nullptr);
}

TEST(Json, DeepNestingNeitherRecursesNorLeaks) {
    std::u16string s;
    // With a call per level, 200000 levels at even 100 bytes a frame would take 20 MB, more than a
    // usual thread stack. The explicit clear puts the freeing of the tree to the same test.
    const int depth = 200000;
    for (int i = 0; i < depth; ++i) s += u"[";
    for (int i = 0; i < depth; ++i) s += u"]";
    std::vector<char16_t> t(s.c_str(), s.c_str() + s.size() + 1);
    JsonEntry root;
    EXPECT_TRUE(root.parse(t.data()));
    root.clear();
    EXPECT_EQ(root.firstChild(), nullptr);
}

}  // namespace
