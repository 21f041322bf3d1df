/*
 * Maps keyboard scan codes to key names and back through one constant table. The table is held in
 * ascending scan-code order, and a second array of 256 slots, built from it during compilation,
 * turns a scan code into a table position. Callers get the table as a read-only span and the
 * position from a lookup, so a position that is not -1 can be used directly as a subscript into
 * that span. Both arrays are constants, so no setup call is needed before the lookups.
 */
#include "platform/dinput/dik.h"

#include <array>

namespace platform {

namespace {

// The size is written out, so adding a key means raising 144 as well; with one initializer too
// many the array does not compile. A new entry has to go at its place in scan-code order, which
// shifts the positions of the entries after it, so positions should not be stored across builds.
constexpr std::array<NamedKey, 144> kNamedKeys{{
    {DIK_ESCAPE, "DIK_ESCAPE"},
    {DIK_1, "DIK_1"},
    {DIK_2, "DIK_2"},
    {DIK_3, "DIK_3"},
    {DIK_4, "DIK_4"},
    {DIK_5, "DIK_5"},
    {DIK_6, "DIK_6"},
    {DIK_7, "DIK_7"},
    {DIK_8, "DIK_8"},
    {DIK_9, "DIK_9"},
    {DIK_0, "DIK_0"},
    {DIK_MINUS, "DIK_MINUS"},
    {DIK_EQUALS, "DIK_EQUALS"},
    {DIK_BACK, "DIK_BACK"},
    {DIK_TAB, "DIK_TAB"},
    {DIK_Q, "DIK_Q"},
    {DIK_W, "DIK_W"},
    {DIK_E, "DIK_E"},
    {DIK_R, "DIK_R"},
    {DIK_T, "DIK_T"},
    {DIK_Y, "DIK_Y"},
    {DIK_U, "DIK_U"},
    {DIK_I, "DIK_I"},
    {DIK_O, "DIK_O"},
    {DIK_P, "DIK_P"},
    {DIK_LBRACKET, "DIK_LBRACKET"},
    {DIK_RBRACKET, "DIK_RBRACKET"},
    {DIK_RETURN, "DIK_RETURN"},
    {DIK_LCONTROL, "DIK_LCONTROL"},
    {DIK_A, "DIK_A"},
    {DIK_S, "DIK_S"},
    {DIK_D, "DIK_D"},
    {DIK_F, "DIK_F"},
    {DIK_G, "DIK_G"},
    {DIK_H, "DIK_H"},
    {DIK_J, "DIK_J"},
    {DIK_K, "DIK_K"},
    {DIK_L, "DIK_L"},
    {DIK_SEMICOLON, "DIK_SEMICOLON"},
    {DIK_APOSTROPHE, "DIK_APOSTROPHE"},
    {DIK_GRAVE, "DIK_GRAVE"},
    {DIK_LSHIFT, "DIK_LSHIFT"},
    {DIK_BACKSLASH, "DIK_BACKSLASH"},
    {DIK_Z, "DIK_Z"},
    {DIK_X, "DIK_X"},
    {DIK_C, "DIK_C"},
    {DIK_V, "DIK_V"},
    {DIK_B, "DIK_B"},
    {DIK_N, "DIK_N"},
    {DIK_M, "DIK_M"},
    {DIK_COMMA, "DIK_COMMA"},
    {DIK_PERIOD, "DIK_PERIOD"},
    {DIK_SLASH, "DIK_SLASH"},
    {DIK_RSHIFT, "DIK_RSHIFT"},
    {DIK_MULTIPLY, "DIK_MULTIPLY"},
    {DIK_LMENU, "DIK_LMENU"},
    {DIK_SPACE, "DIK_SPACE"},
    {DIK_CAPITAL, "DIK_CAPITAL"},
    {DIK_F1, "DIK_F1"},
    {DIK_F2, "DIK_F2"},
    {DIK_F3, "DIK_F3"},
    {DIK_F4, "DIK_F4"},
    {DIK_F5, "DIK_F5"},
    {DIK_F6, "DIK_F6"},
    {DIK_F7, "DIK_F7"},
    {DIK_F8, "DIK_F8"},
    {DIK_F9, "DIK_F9"},
    {DIK_F10, "DIK_F10"},
    {DIK_NUMLOCK, "DIK_NUMLOCK"},
    {DIK_SCROLL, "DIK_SCROLL"},
    {DIK_NUMPAD7, "DIK_NUMPAD7"},
    {DIK_NUMPAD8, "DIK_NUMPAD8"},
    {DIK_NUMPAD9, "DIK_NUMPAD9"},
    {DIK_SUBTRACT, "DIK_SUBTRACT"},
    {DIK_NUMPAD4, "DIK_NUMPAD4"},
    {DIK_NUMPAD5, "DIK_NUMPAD5"},
    {DIK_NUMPAD6, "DIK_NUMPAD6"},
    {DIK_ADD, "DIK_ADD"},
    {DIK_NUMPAD1, "DIK_NUMPAD1"},
    {DIK_NUMPAD2, "DIK_NUMPAD2"},
    {DIK_NUMPAD3, "DIK_NUMPAD3"},
    {DIK_NUMPAD0, "DIK_NUMPAD0"},
    {DIK_DECIMAL, "DIK_DECIMAL"},
    {DIK_OEM_102, "DIK_OEM_102"},
    {DIK_F11, "DIK_F11"},
    {DIK_F12, "DIK_F12"},
    {DIK_F13, "DIK_F13"},
    {DIK_F14, "DIK_F14"},
    {DIK_F15, "DIK_F15"},
    {DIK_KANA, "DIK_KANA"},
    {DIK_ABNT_C1, "DIK_ABNT_C1"},
    {DIK_CONVERT, "DIK_CONVERT"},
    {DIK_NOCONVERT, "DIK_NOCONVERT"},
    {DIK_YEN, "DIK_YEN"},
    {DIK_ABNT_C2, "DIK_ABNT_C2"},
    {DIK_NUMPADEQUALS, "DIK_NUMPADEQUALS"},
    {DIK_PREVTRACK, "DIK_PREVTRACK"},
    {DIK_AT, "DIK_AT"},
    {DIK_COLON, "DIK_COLON"},
    {DIK_UNDERLINE, "DIK_UNDERLINE"},
    {DIK_KANJI, "DIK_KANJI"},
    {DIK_STOP, "DIK_STOP"},
    {DIK_AX, "DIK_AX"},
    {DIK_UNLABELED, "DIK_UNLABELED"},
    {DIK_NEXTTRACK, "DIK_NEXTTRACK"},
    {DIK_NUMPADENTER, "DIK_NUMPADENTER"},
    {DIK_RCONTROL, "DIK_RCONTROL"},
    {DIK_MUTE, "DIK_MUTE"},
    {DIK_CALCULATOR, "DIK_CALCULATOR"},
    {DIK_PLAYPAUSE, "DIK_PLAYPAUSE"},
    {DIK_MEDIASTOP, "DIK_MEDIASTOP"},
    {DIK_VOLUMEDOWN, "DIK_VOLUMEDOWN"},
    {DIK_VOLUMEUP, "DIK_VOLUMEUP"},
    {DIK_WEBHOME, "DIK_WEBHOME"},
    {DIK_NUMPADCOMMA, "DIK_NUMPADCOMMA"},
    {DIK_DIVIDE, "DIK_DIVIDE"},
    {DIK_SYSRQ, "DIK_SYSRQ"},
    {DIK_RMENU, "DIK_RMENU"},
    {DIK_PAUSE, "DIK_PAUSE"},
    {DIK_HOME, "DIK_HOME"},
    {DIK_UP, "DIK_UP"},
    {DIK_PRIOR, "DIK_PRIOR"},
    {DIK_LEFT, "DIK_LEFT"},
    {DIK_RIGHT, "DIK_RIGHT"},
    {DIK_END, "DIK_END"},
    {DIK_DOWN, "DIK_DOWN"},
    {DIK_NEXT, "DIK_NEXT"},
    {DIK_INSERT, "DIK_INSERT"},
    {DIK_DELETE, "DIK_DELETE"},
    {DIK_LWIN, "DIK_LWIN"},
    {DIK_RWIN, "DIK_RWIN"},
    {DIK_APPS, "DIK_APPS"},
    {DIK_POWER, "DIK_POWER"},
    {DIK_SLEEP, "DIK_SLEEP"},
    {DIK_WAKE, "DIK_WAKE"},
    {DIK_WEBSEARCH, "DIK_WEBSEARCH"},
    {DIK_WEBFAVORITES, "DIK_WEBFAVORITES"},
    {DIK_WEBREFRESH, "DIK_WEBREFRESH"},
    {DIK_WEBSTOP, "DIK_WEBSTOP"},
    {DIK_WEBFORWARD, "DIK_WEBFORWARD"},
    {DIK_WEBBACK, "DIK_WEBBACK"},
    {DIK_MYCOMPUTER, "DIK_MYCOMPUTER"},
    {DIK_MAIL, "DIK_MAIL"},
    {DIK_MEDIASELECT, "DIK_MEDIASELECT"},
}};

// Scan code -> position in kNamedKeys, -1 for keys without a name.
constexpr std::array<short, 256> makeIndex() {
    std::array<short, 256> index{};
    // Zero cannot mark an unnamed key, because it is the position of DIK_ESCAPE, so the
    // zero-filled slots are overwritten with -1 first.
    for (auto& i : index) i = -1;
    // DIK_NUMPADENTER, scan code 156, is the 106th entry, so index[156] becomes 105. Positions run
    // up to 143, which a signed char could not hold.
    for (std::size_t i = 0; i < kNamedKeys.size(); ++i) index[kNamedKeys[i].dik] = static_cast<short>(i);
    return index;
}

// Being constexpr forces the build of the index into compilation, where a scan code of 256 or more
// in the table would be an error instead of a stray write.
constexpr std::array<short, 256> kIndex = makeIndex();

// Compares neighbours with >=, so a repeated scan code fails as well as a misplaced one. With a
// repeat, makeIndex would keep just the later position.
constexpr bool ascending() {
    for (std::size_t i = 1; i < kNamedKeys.size(); ++i)
        if (kNamedKeys[i - 1].dik >= kNamedKeys[i].dik) return false;
    return true;
}
static_assert(ascending(), "named keys must be in ascending scan-code order");

}  // namespace

// The span refers to the static table and stays valid for the whole run.
std::span<const NamedKey> namedKeys() { return kNamedKeys; }

// The range check comes before the subscript, so codes from 256 up give -1, as unnamed keys do. A
// negative int passed here converts to a large unsigned value and also gives -1. Check for -1
// before subscripting namedKeys().
int namedKeyIndex(unsigned dik) { return dik < 256 ? kIndex[dik] : -1; }

}  // namespace platform
