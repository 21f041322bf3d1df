/*
 * Holds the storage tree tool to a lossless round trip between binary and text, and to refusals
 * that say what is wrong. One sample tree collects values that are hard to write as text, and
 * trees are compared by their binary form. A hand-written text checks the reader on its own, so a
 * mistake shared by reader and writer would still show.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/servlib/storage/storage.h"
#include "tools/storage_tree/storage_tree_tool.h"

namespace {

using storage_tree_tool::binary_to_folder;
using storage_tree_tool::folder_to_binary;
using storage_tree_tool::folder_to_text;
using storage_tree_tool::text_to_folder;

// A tree with every kind, texts that need the hex forms, floats that need
// all their digits, and an order where values follow folders.
servlib::storage_folder_c& sample_tree(servlib::storage_folder_c& root) {
    root.set_name("root");
    auto* inner = new servlib::storage_folder_c("inner");
    inner->add(new servlib::storage_int_c("neg", -2147483647 - 1));
    inner->add(new servlib::storage_folder_c("empty"));
    root.add(inner);
    root.add(new servlib::storage_uint_c("big", 0xFFFFFFFFu));
    root.add(new servlib::storage_float_c("third", 1.0f / 3.0f));
    // Below the smallest normal float (about 1.2e-38), so the text must keep a subnormal value to
    // its last bit.
    root.add(new servlib::storage_float_c("tiny", 1e-40f));
    root.add(new servlib::storage_double_c("pi", 3.141592653589793));
    root.add(new servlib::storage_str_c("plain", servlib::storage_name_t("tree_01")));
    root.add(new servlib::storage_str_c("comment", servlib::storage_name_t("a // b")));
    root.add(new servlib::storage_str_c("high", servlib::storage_name_t("\xC0\xFF")));
    root.add(new servlib::storage_str_c("blank", servlib::storage_name_t(" padded ")));
    root.add(new servlib::storage_str_c("none", servlib::storage_name_t("")));
    root.add(new servlib::storage_wstr_c("wide", servlib::storage_wstr_t(u"Ulmgard \u00e9\u4e16")));
    // A high surrogate with no partner has no valid UTF-8 form, so plain w: text cannot carry it.
    // The escape ends at the x, which is no hex digit.
    root.add(new servlib::storage_wstr_c("lone", servlib::storage_wstr_t(u"\xD800x")));
    const unsigned char bytes[] = {0, 1, 0x7F, 0x80, 0xFF};
    root.add(new servlib::storage_file_c("bin", bytes, sizeof bytes));
    root.add(new servlib::storage_file_c("nothing", nullptr, 0));
    // Two values under one name must both survive, in this order.
    root.add(new servlib::storage_int_c("dup", 1));
    root.add(new servlib::storage_int_c("dup", 2));
    return root;
}

TEST(StorageTreeTool, BinaryTextBinaryIsByteIdentical) {
    servlib::storage_folder_c tree;
    sample_tree(tree);
    const std::string binary = folder_to_binary(tree);
    std::string text, error;
    ASSERT_TRUE(folder_to_text(tree, text, error)) << error;
    servlib::storage_folder_c back;
    ASSERT_TRUE(text_to_folder(text, back, error)) << error << "\n" << text;
    EXPECT_EQ(folder_to_binary(back), binary) << text;
    std::string again;
    // Writing the re-read tree must give the same text again, so the text form is stable as well
    // as lossless.
    ASSERT_TRUE(folder_to_text(back, again, error));
    EXPECT_EQ(again, text);
    servlib::storage_folder_c from_binary;
    ASSERT_TRUE(binary_to_folder(binary, from_binary, error)) << error;
    EXPECT_EQ(folder_to_binary(from_binary), binary);
}

TEST(StorageTreeTool, TextReadsEveryKind) {
    const std::string text =
        "loc {\n"
        "  version=i:3\n"
        "  sc=f:1.5\n"
        "  tag=s:tree\n"
        "  txth=w:hint\n"
        "  pos=x:0000803f000000400000404000000000\n"
        "  atoms {\n"
        "    a {\n"
        "      uid=u:7\n"
        "    }\n"
        "  }\n"
        "}\n";
    servlib::storage_folder_c tree;
    std::string error;
    ASSERT_TRUE(text_to_folder(text, tree, error)) << error;
    EXPECT_STREQ(tree.name().c_str(), "loc");
    EXPECT_EQ(tree.get_int("version", 0), 3);
    EXPECT_EQ(tree.get_float("sc", 0), 1.5f);
    EXPECT_STREQ(tree.get_str("tag").c_str(), "tree");
    EXPECT_TRUE(tree.get_wstr("txth") == servlib::storage_wstr_t(u"hint"));
    float pos[4] = {};
    ASSERT_TRUE(tree.get_binary16("pos", pos));
    // The hex text is 16 bytes, four little-endian floats: bytes 8 to 11 are 00 00 40 40, which is
    // 0x40400000 or 3.0.
    EXPECT_EQ(pos[2], 3.0f);
    EXPECT_EQ(tree.find_folder("atoms")->find_folder("a")->get_uint("uid", 0), 7u);
    // Children keep the order of the text, so the folder written last is the last child.
    EXPECT_EQ(tree.get(tree.count() - 1)->kind(), servlib::storage_kind_folder);
}

TEST(StorageTreeTool, MalformedTextIsRefusedWithThePlaceNamed) {
    struct bad_case_s {
        const char* text;
        const char* message;
    };
    // The values fail for different reasons: 4294967296 is 2^32 and overflows 32 bits, abc is half
    // a byte short, 410042 decodes to 41 00 42 with a zero inside the text, and the byte FF occurs
    // in no UTF-8. A value at the top level, two blocks and empty input all break the one-root
    // rule.
    const bad_case_s cases[] = {
        {"r {\n  a=5\n}\n", "r/a: no kind prefix"},
        {"r {\n  f {\n    a=q:5\n  }\n}\n", "r/f/a: unknown kind prefix \"q\""},
        {"r {\n  a=i:5x\n}\n", "r/a: value \"5x\" is not a valid i: value"},
        {"r {\n  a=u:-1\n}\n", "r/a: value \"-1\" is not a valid u: value"},
        {"r {\n  a=i:4294967296\n}\n", "r/a: value \"4294967296\" is not a valid i: value"},
        {"r {\n  a=x:abc\n}\n", "r/a: value \"abc\" is not a valid x: value"},
        {"r {\n  a=f:\n}\n", "r/a: value \"\" is not a valid f: value"},
        {"r {\n  a=s:\xC3\xA9\n}\n", "r/a: an s: text holds a non-ASCII character"},
        {"r {\n  a=sx:410042\n}\n", "r/a: a text holds a zero byte"},
        {"a=i:1\n", "exactly one root block"},
        {"r {\n}\ns {\n}\n", "exactly one root block"},
        {"", "exactly one root block"},
        {"r {\n  a=w:\xFF\n}\n", "not UTF-8"},
    };
    for (const bad_case_s& c : cases) {
        servlib::storage_folder_c tree;
        std::string error;
        EXPECT_FALSE(text_to_folder(c.text, tree, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error << " / " << c.message;
        // A refusal leaves the caller's folder without children, even in the nested case, where a
        // folder opens before the bad value.
        EXPECT_EQ(tree.count(), 0u);
    }
}

TEST(StorageTreeTool, NamesWithoutTextFormAreRefused) {
    for (const char* name : {"a=b", "x{", "a//b", " lead", ""}) {
        servlib::storage_folder_c tree("root");
        // The bad name sits on a child, under a root whose own name is fine. In the text = ends a
        // value's name and { opens a block, so such a name could not be read back as it was.
        tree.add(new servlib::storage_folder_c(name));
        std::string text, error;
        EXPECT_FALSE(folder_to_text(tree, text, error)) << name;
        EXPECT_NE(error.find("has no text form"), std::string::npos) << error;
    }
}

TEST(StorageTreeTool, BrokenBinaryIsRefused) {
    servlib::storage_folder_c tree;
    sample_tree(tree);
    const std::string binary = folder_to_binary(tree);
    servlib::storage_folder_c back;
    std::string error;
    // Half the bytes stop partway through the tree, and the reader must report that instead of
    // accepting what it has read.
    EXPECT_FALSE(binary_to_folder(binary.substr(0, binary.size() / 2), back, error));
    EXPECT_NE(error.find("not a storage tree"), std::string::npos);
}

}  // namespace
