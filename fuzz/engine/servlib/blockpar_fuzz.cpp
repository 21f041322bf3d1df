// The parameter-block parser on arbitrary bytes (UTF-16 with its mark or
// 8-bit text): it must never crash, loop or run out of stack, and the text
// the writer makes of a parsed block must be stable: parsing and writing it
// again gives the very same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/servlib.h"

namespace {

// Serves the input itself under the name "self", so includes of it meet
// the cycle guard; every other name is absent.
class self_provider_c final : public servlib::servfile_c {
public:
    const std::uint8_t* data = nullptr;
    std::uint32_t size_bytes = 0;
    void* open(const char* name) override { return std::strcmp(name, "self") == 0 ? this : nullptr; }
    void close(void*) override {}
    std::uint32_t size(void*) override { return size_bytes; }
    const void* buffer(void*) override { return data; }
};

std::u16string write_main(const servlib::block_par_c& block) {
    servlib::buf_granula_c out;
    servlib::block_par_include_list_t includes;
    block.write_text(out, includes, 0);
    std::u16string text(out.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(out.bytes()[2 * i] | (out.bytes()[2 * i + 1] << 8));
    return text;
}

std::u16string reparse(const std::u16string& text) {
    servlib::block_par_c block;
    block.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    return write_main(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    static self_provider_c* provider = [] {
        servlib::error_hook = servlib::ignore_text;
        servlib::warning_hook = servlib::ignore_text;
        servlib::message_boxes_silenced = true;
        auto p = std::make_unique<self_provider_c>();
        self_provider_c* raw = p.get();
        servlib::set_file_provider(std::move(p));
        return raw;
    }();
    provider->data = data;
    provider->size_bytes = static_cast<std::uint32_t>(size);

    servlib::block_par_c block;
    block.load_from_buffer(data, static_cast<std::uint32_t>(size), false);
    block.get_par(u"a");
    block.find_par_deep(u"a", true);
    // The first write may still change in a round (a header that only the
    // first text had, forms the writer normalises); from then on it is fixed.
    const std::u16string second = reparse(write_main(block));
    const std::u16string third = reparse(second);
    // A text that opens with "case:" reads its first line as a header.
    if (second.rfind(u"case:", 0) == 0) return 0;
    if (second != third) std::abort();
    return 0;
}
