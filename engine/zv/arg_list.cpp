#include "engine/zv/arg_list.h"

#include "engine/zv/memory.h"

#include <cstring>
#include <cwctype>

namespace zv {

namespace {

bool isBlank(char16_t c) {
    return c == u'\r' || c == u'\n' || (c >= 1 && c <= 127 && std::iswspace(c));
}

// One pass over the text; with `out` null it only counts. Answers the count.
std::int32_t split(const char16_t* text, std::int32_t skip, char16_t** out, bool* unterminated) {
    std::int32_t index = 0;
    std::int32_t stored = 0;
    const char16_t* p = text;
    while (p != nullptr && *p != 0) {
        if (isBlank(*p)) {
            ++p;
            continue;
        }
        const char16_t* start;
        const char16_t* end;
        if (*p == u'"') {
            start = ++p;
            while (*p != 0 && *p != u'"') ++p;
            end = p;
            if (*p == u'"')
                ++p;
            else if (unterminated != nullptr)
                *unterminated = true;
        } else {
            start = p;
            while (*p != 0 && !isBlank(*p)) ++p;
            end = p;
        }
        if (index++ < skip) continue;
        if (out != nullptr) {
            const std::size_t len = static_cast<std::size_t>(end - start);
            auto* s = static_cast<char16_t*>(allocAligned(16, (len + 1) * sizeof(char16_t)));
            if (s != nullptr) {
                std::memcpy(s, start, len * sizeof(char16_t));
                s[len] = 0;
            }
            out[stored] = s;
        }
        ++stored;
    }
    return stored;
}

}  // namespace

ArgList::ArgList(const char16_t* text, std::int32_t skip) {
    const std::int32_t n = split(text, skip, nullptr, nullptr);
    if (n == 0) return;
    args_ = static_cast<char16_t**>(allocAligned(16, sizeof(char16_t*) * static_cast<std::size_t>(n)));
    if (args_ == nullptr) return;
    count_ = split(text, skip, args_, &unterminatedQuote_);
}

ArgList::~ArgList() {
    for (std::int32_t i = 0; i < count_; ++i) freeAligned(args_[i]);
    freeAligned(args_);
}

const char16_t* ArgList::get(std::int32_t i) const {
    return i >= 0 && i < count_ ? args_[i] : nullptr;
}

}  // namespace zv
