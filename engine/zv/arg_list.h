// A split command line or command argument list: the arguments as owned wide
// strings, and whether the last one ran to the end inside an open quote.
#pragma once

#include <cstdint>

namespace zv {

class ArgList {
public:
    // Splits `text`, dropping the first `skip` arguments. Outside an argument,
    // whitespace, CR and LF are skipped; a double quote opens an argument that
    // ends at the next double quote (dropped) or at the end of the text (then
    // unterminatedQuote is set); anything else opens an argument that ends
    // before the next whitespace, CR, LF or the end. There is no escape
    // character, and a quote inside a plain argument is an ordinary character.
    ArgList(const char16_t* text, std::int32_t skip);
    ~ArgList();
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    std::int32_t count() const { return count_; }
    // Argument i, or null when i is negative or not below the count.
    const char16_t* get(std::int32_t i) const;
    bool unterminatedQuote() const { return unterminatedQuote_; }

private:
    std::int32_t count_ = 0;
    char16_t** args_ = nullptr;
    bool unterminatedQuote_ = false;
};

}  // namespace zv
