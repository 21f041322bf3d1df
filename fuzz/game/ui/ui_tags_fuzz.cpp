// Texts of message boxes and tag arguments on arbitrary input: freezing the
// "<gen=" tags ends (a generator answering its own tag included), leaves a
// text no longer than before with its start kept when every tag resolves to
// nothing, and changes nothing when no tag resolves; "var", "lab" and "itm"
// arguments of any shape resolve (without a session, to nothing or an empty
// label).
#include "game/core/form_processing.h"
#include "game/ui/ui_message_box.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace ui_tags_fuzz {

std::u16string widen_bytes(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    text.reserve(size);
    // Bytes below 0x80 as they are, others spread over a few markup characters.
    static const char16_t kMarks[] = {u'<', u'>', u'=', u'g', u'e', u'n', u'?', u':', u'.', u',', u'\u0416'};
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(data[i] < 0x80 ? static_cast<char16_t>(data[i]) : kMarks[data[i] % (sizeof kMarks / sizeof kMarks[0])]);
    return text;
}

}  // namespace ui_tags_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = ui_tags_fuzz::widen_bytes(data, size);

    std::u16string untouched = text;
    freeze_generated_texts(untouched, [](std::u16string&, const std::u16string&) { return false; });
    if (untouched != text) std::abort();

    std::u16string emptied = text;
    freeze_generated_texts(emptied, [](std::u16string& out, const std::u16string&) {
        out.clear();
        return true;
    });
    // Every replacement removes a whole tag: the text only shrinks, and the
    // part before the first tag never changes. (A removal may join the text
    // before and after it into a new tag ahead of the search, which stays.)
    if (emptied.size() > text.size()) std::abort();
    const std::size_t first = text.find(u"<gen=");
    if (emptied.compare(0, std::min(first, emptied.size()), text, 0, std::min(first, emptied.size())) != 0) std::abort();

    std::u16string looping = text;
    freeze_generated_texts(looping, [](std::u16string& out, const std::u16string& argument) {
        out = u"<gen=" + argument + u">";
        return true;
    });
    if (looping != text) std::abort();

    for (const char16_t* tag : {u"var", u"lab", u"itm"}) {
        std::u16string result;
        if (!game_form_c::resolve_builtin_tag(result, "form", "unit", "control", tag, text)) std::abort();
        if (std::u16string(tag) == u"lab" ? result != u"<label=>" : !result.empty()) std::abort();
    }
    return 0;
}
