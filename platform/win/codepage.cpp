/*
 * Converts between 8-bit text and UTF-16, through two constant 128-entry tables for the
 * single-byte code pages and through one decoder and one encoder for UTF-8. Both conversion
 * directions check arguments and flags first, turn CP_ACP into the current setting and a length of
 * -1 into a real count, then either fill the caller's buffer or only count. The full forward and
 * reverse tables are built from the constant ones on first use and are only read afterwards, so
 * the ANSI code page setting is the one state that changes. The text comparison converts both
 * sides with that setting and compares UTF-16 units.
 */
#include "platform/win/codepage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace platform {

namespace {

// Bytes 0x80..0xFF; 0xFFFF marks a byte the code page leaves unassigned.
constexpr std::array<char16_t, 128> kCp1251 = {{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFF, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
}};
// Bytes 0x80..0xFF; 0xFFFF marks a byte the code page leaves unassigned.
constexpr std::array<char16_t, 128> kCp1252 = {{
    0x20AC, 0xFFFF, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFF, 0x017D, 0xFFFF,
    0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFF, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
}};

constexpr char16_t kUnassigned = 0xFFFF;
constexpr char16_t kReplacement = 0xFFFD;

// Atomic, so one thread may change the setting while others convert. A conversion loads it once,
// through resolve, and so keeps one code page from its first byte to its last.
std::atomic<UINT> g_acp{CP_1251};

// Only CP_ACP is translated. An unknown number passes through unchanged and is refused later, when
// singleByteTable finds no table for it.
UINT resolve(UINT codePage) { return codePage == CP_ACP ? g_acp.load() : codePage; }

// Null for CP_UTF8 as well as for unknown pages, so the callers branch off UTF-8 before they ask
// here.
const std::array<char16_t, 128>* singleByteTable(UINT codePage) {
    switch (codePage) {
        case CP_1251: return &kCp1251;
        case CP_1252: return &kCp1252;
        default: return nullptr;
    }
}

// The whole byte range of a single-byte code page (ASCII included), so a
// conversion is one look-up per byte with no branch on the byte's value.
struct Forward {
    std::array<char16_t, 256> units{};
    // Byte 0xC0 of code page 1251 is table entry 64 and lands at units[192] as 0x0410. The 0xFFFF
    // markers are copied too, because the fast path of MultiByteToWideChar finds unassigned bytes
    // by them.
    explicit Forward(const std::array<char16_t, 128>& table) {
        for (int b = 0; b < 128; ++b) units[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        for (int k = 0; k < 128; ++k) units[static_cast<std::size_t>(128 + k)] = table[static_cast<std::size_t>(k)];
    }
};

// Anything other than 1251 gets the 1252 table, so the caller must have had the code page accepted
// by singleByteTable first. The function-local statics are built once, even when several threads
// arrive together.
const Forward& forwardOf(UINT codePage) {
    static const Forward f1251(kCp1251);
    static const Forward f1252(kCp1252);
    return codePage == CP_1251 ? f1251 : f1252;
}

// Reverse look-up of a single-byte table: wide character -> byte, 0 for none.
struct Reverse {
    // One entry for every possible UTF-16 unit, so a look-up needs no range check. 0 can mean
    // "none" because the stored bytes are all 0x80 or above; ASCII has no entries and must be
    // handled before the look-up.
    std::array<unsigned char, 65536> bytes{};
    // Unassigned entries must be skipped: otherwise U+FFFF would seem to have a byte form, such as
    // 0x98 in code page 1251.
    explicit Reverse(const std::array<char16_t, 128>& table) {
        for (int k = 0; k < 128; ++k)
            if (table[k] != kUnassigned) bytes[table[k]] = static_cast<unsigned char>(0x80 + k);
    }
};

const Reverse& reverseOf(UINT codePage) {
    static const Reverse r1251(kCp1251);
    static const Reverse r1252(kCp1252);
    return codePage == CP_1251 ? r1251 : r1252;
}

// The added 1 takes in the terminator, so "abc" with a negative length counts 4 and the converted
// text ends in a zero of its own.
int srcLength(const char* src, int srcLen) {
    return srcLen < 0 ? static_cast<int>(std::strlen(src)) + 1 : srcLen;
}

int srcLength(const char16_t* src, int srcLen) {
    if (srcLen >= 0) return srcLen;
    int n = 0;
    while (src[n] != 0) ++n;
    return n + 1;
}

// Collects output units, counting only when no buffer was given.
template <class T>
struct Sink {
    T* dst;
    int cap;
    int n = 0;
    bool overflow = false;
    // Once the buffer is full, n stays at cap and each later unit is dropped, while the units
    // already stored remain. The callers look at overflow at the end and turn it into
    // ERROR_INSUFFICIENT_BUFFER.
    void put(T v) {
        if (dst != nullptr) {
            if (n >= cap) {
                overflow = true;
                return;
            }
            dst[n] = v;
        }
        ++n;
    }
};

}  // namespace

// Needs i < text.size() on entry, since the first byte is read unchecked. The bytes E2 82 AC start
// with cp = 2, which grows to 0x82 and then to 0x20AC, the euro sign.
char32_t decodeUtf8(std::string_view text, std::size_t& i, bool* valid) {
    const auto b = static_cast<unsigned char>(text[i++]);
    if (valid != nullptr) *valid = true;
    if (b < 0x80) return b;
    // The lead byte gives the length and the range of the second byte
    // (which rules out overlong forms, surrogates and values past U+10FFFF);
    // every later byte is 80..BF.
    int extra = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0Fu;
        // After E0, a second byte below A0 would give a value under 0x800, which fits two bytes;
        // after ED, one above 9F would reach 0xD800, the first surrogate.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07u;
        // F0 90 begins at 0x10000, the first value that needs four bytes, and F4 8F ends at
        // 0x10FFFF, the last one allowed.
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        if (valid != nullptr) *valid = false;
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
        // The byte that does not fit is not consumed, so the next call starts on it: E2 41 gives
        // U+FFFD and then the letter A.
        if (i >= text.size() || c < low || c > high) {
            if (valid != nullptr) *valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3Fu);
        ++i;
        // The narrowed range holds for the second byte only; from here on the plain continuation
        // range applies.
        low = 0x80;
        high = 0xBF;
    }
    return cp;
}

void appendUtf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+0416 gives D0 96: the upper five bits go into the lead byte, the lower six into the
        // continuation byte.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

UINT GetACP() { return g_acp.load(); }

bool SetACP(UINT codePage) {
    // CP_ACP itself is refused as well, so the setting never refers to itself and resolve is done
    // after one step.
    if (codePage != CP_1251 && codePage != CP_1252 && codePage != CP_UTF8) return false;
    g_acp.store(codePage);
    return true;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen,
                        char16_t* dst, int dstLen) {
    // An empty source is an error, so a return value of 0 always means failure: any accepted
    // source yields at least one unit.
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dst == nullptr && dstLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    const UINT cp = resolve(codePage);
    const int len = srcLength(src, srcLen);
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    // With dstLen 0 the buffer pointer is dropped even when one was given, which makes the sink
    // count without writing.
    Sink<char16_t> out{dstLen == 0 ? nullptr : dst, dstLen};

    if (cp == CP_UTF8) {
        const std::string_view text(src, static_cast<std::size_t>(len));
        for (std::size_t i = 0; i < text.size();) {
            bool valid = true;
            char32_t c = decodeUtf8(text, i, &valid);
            if (!valid && strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            if (c >= 0x10000) {
                // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its
                // lower ten, 0x200, give DE00.
                c -= 0x10000;
                out.put(static_cast<char16_t>(0xD800 + (c >> 10)));
                out.put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                out.put(static_cast<char16_t>(c));
            }
        }
    } else {
        const auto* table = singleByteTable(cp);
        if (table == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Text without unassigned bytes (nearly all of it) goes through the
        // table alone; otherwise the careful loop below decides, byte by byte,
        // what is written and which error is given.
        const char16_t* units = forwardOf(cp).units.data();
        const bool counting = dstLen == 0;  // only the size is asked
        // Each byte yields one unit here. With 10 bytes and room for 4, four units are stored and
        // the other six bytes are only checked for being unassigned, because that decides which
        // error is reported.
        const int stored = counting ? 0 : std::min(len, dstLen);
        unsigned unassigned = 0;
        for (int i = 0; i < stored; ++i) {
            const char16_t c = units[bytes[i]];
            dst[i] = c;
            unassigned |= c == kUnassigned;
        }
        for (int i = stored; i < len; ++i) unassigned |= units[bytes[i]] == kUnassigned;
        if (unassigned == 0) {
            if (!counting && len > dstLen) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            return len;
        }
        // Starts again at the first byte and overwrites what the fast loop stored, including its
        // 0xFFFF markers. In strict mode an unassigned byte returns from inside the loop, so that
        // error wins over a buffer that is too small.
        for (int i = 0; i < len; ++i) {
            unsigned char b = bytes[i];
            char16_t c = b < 0x80 ? b : (*table)[b - 0x80];
            if (c == kUnassigned) {
                if (strict) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = kReplacement;
            }
            out.put(c);
        }
    }
    if (out.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return out.n;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* src, int srcLen,
                        char* dst, int dstLen, const char* defaultChar,
                        BOOL* usedDefaultChar) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dst == nullptr && dstLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const UINT cp = resolve(codePage);
    const int len = srcLength(src, srcLen);
    Sink<char> out{dstLen == 0 ? nullptr : dst, dstLen};
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;

    if (cp == CP_UTF8) {
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        for (int i = 0; i < len; ++i) {
            unsigned long c = src[i];
            // A pair is joined only when its second half lies within len. D83D DE00 becomes
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra ++i skips the half already used.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 &&
                src[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = kReplacement;
            }
            std::string encoded;
            appendUtf8(encoded, static_cast<char32_t>(c));
            for (const char byte : encoded) out.put(byte);
        }
    } else {
        const auto* table = singleByteTable(cp);
        if (table == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const char fallback = defaultChar != nullptr ? *defaultChar : '?';
        const Reverse& reverse = reverseOf(cp);
        for (int i = 0; i < len; ++i) {
            char16_t c = src[i];
            // ASCII must be taken first: the reverse table holds 0 for it, which would turn each
            // such character into the fallback.
            if (c < 0x80) {
                out.put(static_cast<char>(c));
                continue;
            }
            const unsigned char b = reverse.bytes[c];
            // The look-up goes unit by unit, so a character stored as a surrogate pair produces
            // two fallback bytes.
            if (b == 0) {
                if (usedDefaultChar != nullptr) *usedDefaultChar = TRUE;
                out.put(fallback);
            } else {
                out.put(static_cast<char>(b));
            }
        }
    }
    if (out.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return out.n;
}

namespace {

// Unlike the conversions, a negative length leaves the terminator out. A buffer of `length` units
// is always enough, as no byte yields more than one UTF-16 unit; the result is then cut to the
// units really produced.
std::u16string compare_wide(const char* text, int length, bool fold) {
    std::u16string out;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    // The conversion treats a zero length as an error, so empty text must return before it.
    if (length == 0) return out;
    out.resize(static_cast<std::size_t>(length));
    const int n = MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), length);
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    if (fold)
        for (char16_t& c : out) {
            // In each of the three ranges the small letter lies 32 above the capital, as 0x0410
            // and 0x0430. U+00D7, the multiplication sign, is left out because adding 32 would
            // make it the division sign.
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            else if (c >= 0x0410 && c <= 0x042F) c = static_cast<char16_t>(c + 32);  // Cyrillic
            else if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) c = static_cast<char16_t>(c + 32);
        }
    return out;
}

}  // namespace

// The locale plays no part. When one text is the beginning of the other, the shorter one comes
// first.
int CompareStringA(DWORD, DWORD flags, const char* a, int a_length, const char* b, int b_length) {
    if (a == nullptr || b == nullptr) return 0;
    const bool fold = (flags & NORM_IGNORECASE) != 0;
    const int order = compare_wide(a, a_length, fold).compare(compare_wide(b, b_length, fold));
    return order < 0 ? CSTR_LESS_THAN : order == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

}  // namespace platform
