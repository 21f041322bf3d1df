/*
 * Checks which language files are loaded for a language code, how later texts replace earlier
 * ones, and how keys become labels and translations. The files are added first and read by
 * load_language; the tests then look texts up in core->language or through translate.
 */
#include "tests/game/core/core_fixture.h"

#include "engine/servlib/text/servlang.h"

using coretest::CoreTest;

namespace {
std::u16string text(const servlib::wstr_c& s) { return std::u16string(s.c_str(), s.length()); }
}  // namespace

TEST_F(CoreTest, LanguageFilesOfTheCodeInNameOrder) {
    add("eng_units.lng", "knight=Sir Knight\nshared=from units\n");
    add("eng.lng", "hello=Hello\nshared=from base\n");
    add("rus.lng", "hello=Privet\nrusonly=yes\n");
    add("menu_eng.lng", "menuonly=yes\n");
    add("common.lng", "");
    core->load_language();
    ASSERT_NE(core->language, nullptr);
    const servlib::lang_str_t* hello = core->language->find_text(u"hello");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(text(*hello), u"Hello");
    ASSERT_NE(core->language->find_text(u"knight"), nullptr);
    // "eng.lng" sorts before "eng_units.lng": the later file's text stays.
    EXPECT_EQ(text(*core->language->find_text(u"shared")), u"from units");
    // Names must begin with the code: menu_eng.lng contains eng, but in the wrong place.
    EXPECT_EQ(core->language->find_text(u"rusonly"), nullptr);
    EXPECT_EQ(core->language->find_text(u"menuonly"), nullptr);
    // No file above defines ver; loading supplies it.
    const servlib::bp_str_t* version = core->language->common_block().get_par(u"ver");
    ASSERT_NE(version, nullptr);
    EXPECT_GT(version->length(), 0u);
}

TEST_F(CoreTest, LabelsAndTranslation) {
    EXPECT_EQ(text(ModuleCore_c::make_label("Key")), u"<label=key>");
    // Cyrillic fits code page 1251; Greek does not.
    add("eng.lng", std::string("\xFF\xFE", 2) + std::string("c\0y\0r\0=\0\x14\x04\x30\x04\n\0g\0r\0k\0=\0\xA9\x03\n\0", 24));
    // The file is UTF-16 with a byte order mark, and the explicit lengths keep its zero bytes,
    // which would otherwise end the strings early.
    core->load_language("eng");
    EXPECT_EQ(text(core->translate("CYR")), u"\u0414\u0430");
    // Text that does not fit the code page is given up, and the key itself comes back.
    EXPECT_EQ(text(core->translate("grk")), u"grk");
}
