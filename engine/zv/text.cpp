/*
 * Converts numbers and characters between text forms and hashes wide names. The integer writers
 * all end in writeMagnitude and the integer readers in readUnsigned; the signed ones only handle
 * the sign around them. Number writers take no capacity, so the caller must provide room for sign
 * and digits and add a terminator at the returned pointer if one is needed. The string converters
 * take a capacity that includes the terminator and write nothing when it is 0.
 */
#include "engine/zv/text.h"

#include "platform/win/codepage.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace zv {

namespace {

char16_t digitOf(unsigned d) {
    return static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + (d - 10));
}

// An unusable radix becomes 10, not the nearest bound: 1 and 40 both give decimal.
unsigned clampRadix(unsigned radix) { return radix < 2 || radix > 36 ? 10 : radix; }

char16_t* writeMagnitude(std::uint64_t v, char16_t* out, unsigned radix) {
    radix = clampRadix(radix);
    // Radix 2 needs the most room: 64 digits when the top bit is set.
    char16_t digits[64];
    int n = 0;
    // Remainders come lowest digit first, so they are buffered and copied backwards; testing after
    // the division makes 0 print as one digit.
    do {
        digits[n++] = digitOf(static_cast<unsigned>(v % radix));
        v /= radix;
    } while (v != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // Higher than any radix, so a character that is no digit, the terminator included, ends the
    // reading loop.
    return 99;
}

// Reads an unsigned number with the radix rule; wraps at 64 bits, callers
// narrow (which wraps at their width as accumulating there would).
std::uint64_t readUnsigned(const char16_t* text, const char16_t** end, int radix) {
    const char16_t* p = text;
    if (p == nullptr) {
        if (end != nullptr) *end = text;
        return 0;
    }
    unsigned base;
    // Prefixes count only with -1: an explicit 16 reads "0x1F" as 0 and stops at the x. The
    // leading 0 of an octal number is read as a digit, so "08" gives 0 with the end at the 8.
    if (radix == -1) {
        if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == u'0') {
            base = 8;
        } else {
            base = 10;
        }
    } else {
        base = clampRadix(static_cast<unsigned>(radix));
    }
    std::uint64_t v = 0;
    for (;; ++p) {
        const int d = digitValue(*p);
        if (d >= static_cast<int>(base)) break;
        v = v * base + static_cast<unsigned>(d);
    }
    if (end != nullptr) *end = p;
    return v;
}

}  // namespace

char16_t* intToWStr(std::int32_t value, char16_t* out, unsigned radix) {
    return int64ToWStr(value, out, radix);
}

char16_t* uintToWStr(std::uint32_t value, char16_t* out, unsigned radix) {
    return writeMagnitude(value, out, radix);
}

char16_t* uint16ToWStr(std::uint16_t value, char16_t* out, unsigned radix) {
    return writeMagnitude(value, out, radix);
}

char16_t* int64ToWStr(std::int64_t value, char16_t* out, unsigned radix) {
    if (value < 0) {
        *out++ = u'-';
        // Negating as unsigned keeps the lowest value defined: -2^63 has no positive signed
        // counterpart, but 2^63 fits in 64 unsigned bits.
        return writeMagnitude(0 - static_cast<std::uint64_t>(value), out, radix);
    }
    return writeMagnitude(static_cast<std::uint64_t>(value), out, radix);
}

char16_t* floatToWStr(float value, char16_t* out, unsigned decimals) {
    if (std::isnan(value)) {
        *out++ = u'0';
        return out;
    }
    if (value < 0.0f) {
        *out++ = u'-';
        value = -value;
    }
    constexpr float kLimit = 9.2233715e18f;  // below 2^63, as a float
    // Casting a float of 2^63 or more to a signed 64-bit integer is undefined, so such values,
    // infinity included, are caught first.
    if (value >= kLimit) return int64ToWStr(std::numeric_limits<std::int64_t>::max(), out);
    const auto whole = static_cast<std::int64_t>(value);
    out = int64ToWStr(whole, out);
    float fraction = value - static_cast<float>(whole);
    if (fraction == 0.0f || decimals == 0) return out;
    *out++ = u'.';
    for (unsigned i = 0; i < decimals; ++i) {
        // Each pass lifts one digit above the point and takes it off: 0.75 gives 7.5, writes 7,
        // keeps 0.5, then writes 5.
        fraction *= 10.0f;
        int d = static_cast<int>(fraction);
        if (d > 9) d = 9;
        *out++ = static_cast<char16_t>(u'0' + d);
        fraction -= static_cast<float>(d);
    }
    return out;
}

std::uint16_t wstrToUint16(const char16_t* text, const char16_t** end, int radix) {
    return static_cast<std::uint16_t>(readUnsigned(text, end, radix));
}

std::uint32_t wstrToUint32(const char16_t* text, const char16_t** end, int radix) {
    return static_cast<std::uint32_t>(readUnsigned(text, end, radix));
}

std::uint64_t wstrToUint64(const char16_t* text, const char16_t** end, int radix) {
    return readUnsigned(text, end, radix);
}

std::int32_t wstrToInt32(const char16_t* text, const char16_t** end, int radix) {
    // Keeps the low 32 bits, so "4294967295" gives -1.
    return static_cast<std::int32_t>(wstrToInt64(text, end, radix));
}

std::int64_t wstrToInt64(const char16_t* text, const char16_t** end, int radix) {
    // The sign test below reads the text, so null goes straight to readUnsigned, which gives 0 and
    // a null end.
    if (text == nullptr) return static_cast<std::int64_t>(readUnsigned(text, end, radix));
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    const std::uint64_t v = readUnsigned(text, end, radix);
    return static_cast<std::int64_t>(negative ? 0 - v : v);
}

float wstrToFloat(const char16_t* text, const char16_t** end) {
    const char16_t* p = text;
    if (p == nullptr) {
        if (end != nullptr) *end = text;
        return 0.0f;
    }
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    float v = 0.0f;
    while (*p >= u'0' && *p <= u'9') v = v * 10.0f + static_cast<float>(*p++ - u'0');
    if (*p == u'.') {
        ++p;
        float scale = 0.1f;
        while (*p >= u'0' && *p <= u'9') {
            v += static_cast<float>(*p++ - u'0') * scale;
            scale *= 0.1f;
        }
    }
    if (*p == u'e' || *p == u'E') {
        // The exponent is tried on a separate pointer and accepted only with a digit: "2e+" gives
        // 2 with the end at the e.
        const char16_t* q = p + 1;
        bool expNegative = false;
        if (*q == u'+' || *q == u'-') expNegative = *q++ == u'-';
        if (*q >= u'0' && *q <= u'9') {
            int exponent = 0;
            while (*q >= u'0' && *q <= u'9') {
                // The cap keeps the int from overflowing (999999 at most) while further digits are
                // still consumed.
                if (exponent < 100000) exponent = exponent * 10 + (*q - u'0');
                ++q;
            }
            float power = 1.0f;
            // Single precision reaches infinity at the 39th factor of ten, which cuts huge
            // exponents short.
            for (int i = 0; i < exponent && !std::isinf(power); ++i) power *= 10.0f;
            v = expNegative ? v / power : v * power;
            p = q;
        }
    }
    if (end != nullptr) *end = p;
    return negative ? -v : v;
}

std::uint32_t ansiToWide(const char* text, char16_t* out, std::uint32_t capacity,
                         char16_t defaultChar) {
    if (out == nullptr || capacity == 0) return 0;
    std::uint32_t n = 0;
    if (text != nullptr)
        for (; n + 1 < capacity && text[n] != 0; ++n) out[n] = ansiCharToWide(text[n], defaultChar);
    out[n] = 0;
    return n;
}

std::uint32_t wideToAnsi(const char16_t* text, char* out, std::uint32_t capacity,
                         char defaultByte) {
    if (out == nullptr || capacity == 0) return 0;
    std::uint32_t n = 0;
    if (text != nullptr)
        for (; n + 1 < capacity && text[n] != 0; ++n) out[n] = wideCharToAnsi(text[n], defaultByte);
    out[n] = 0;
    return n;
}

bool utf8ToWide(const char* text, char16_t* out, std::uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    const std::string_view bytes(text != nullptr ? text : "");
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        // The decoder moves i past what it read; the loop has no other step.
        const char32_t c = platform::decodeUtf8(bytes, i);
        const std::uint32_t units = c >= 0x10000 ? 2 : 1;
        // Tested for the whole character before writing, so a surrogate pair is not split and one
        // unit stays free for the terminator.
        if (n + units >= capacity) {
            out[n] = 0;
            return false;
        }
        if (units == 2) {
            // The offset from 0x10000 is split into ten and ten bits: U+1F600 leaves 0xF600,
            // giving 0xD83D and 0xDE00.
            out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
    return true;
}

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Does the eight shifts of one byte in advance: entry 128 reaches 1 after seven, and the
        // eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::uint32_t crc32Name(const char16_t* name, std::uint32_t length) {
    if (name == nullptr || length == 0 || name[0] == 0) return 0;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < length && name[i] != 0; ++i)
        crc = kCrcTable[(crc ^ (name[i] & 0xFFu)) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// With the largest length only the terminator ends the name, so it must have one.
std::uint32_t crc32Name(const char16_t* name) { return crc32Name(name, 0xFFFFFFFFu); }

}  // namespace zv
