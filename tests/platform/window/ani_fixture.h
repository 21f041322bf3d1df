// Animated cursors made by the tests: a RIFF "ACON" file with an INFO list
// (title and author strings, each padded with zeros), the "anih" header, an
// optional "rate" chunk (jiffies per frame), an optional "seq " chunk and a
// "fram" list of cursor files, each a 16 x 16 one-bit cursor whose left
// half is opaque.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ani_fixture {

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string chunk(const char* id, const std::string& body) {
    std::string s(id, 4);
    put32(s, static_cast<std::uint32_t>(body.size()));
    s += body;
    if (body.size() % 2 != 0) s += '\0';
    return s;
}

// A cursor file (".cur"): its directory, one entry and a one-bit DIB.
inline std::string cursor_file(int hot_x, int hot_y, std::uint32_t colour) {
    std::string dib;
    put32(dib, 40);
    put32(dib, 16);
    put32(dib, 32);  // colour and mask rows
    put16(dib, 1);
    put16(dib, 1);
    for (int i = 0; i < 6; ++i) put32(dib, 0);
    put32(dib, 0);
    put32(dib, colour);
    for (int y = 0; y < 16; ++y) put32(dib, 0xFF);  // the left 8 pixels take colour 1
    for (int y = 0; y < 16; ++y) put32(dib, 0xFF00);  // the right 8 are masked out
    std::string s;
    put16(s, 0);
    put16(s, 2);
    put16(s, 1);
    s += static_cast<char>(16);
    s += static_cast<char>(16);
    s += static_cast<char>(2);
    s += static_cast<char>(0);
    put16(s, static_cast<std::uint32_t>(hot_x));
    put16(s, static_cast<std::uint32_t>(hot_y));
    put32(s, static_cast<std::uint32_t>(dib.size()));
    put32(s, 22);
    return s + dib;
}

struct AniSpec {
    std::uint32_t frames = 2;
    std::uint32_t display_rate = 6;
    std::vector<std::uint32_t> rates;  // empty: no "rate" chunk
    bool sequence = true;
    std::string title = "cursor";
    std::string author = "ulmgard tests";
};

inline std::string ani(const AniSpec& spec) {
    std::string info = "INFO";
    info += chunk("INAM", spec.title + std::string(1 + spec.title.size() % 2, '\0'));
    info += chunk("IART", spec.author + std::string(1 + spec.author.size() % 2, '\0'));
    std::string header;
    for (std::uint32_t v : {36u, spec.frames, spec.frames, 0u, 0u, 0u, 0u, spec.display_rate, 1u}) put32(header, v);
    std::string body = "ACON";
    body += chunk("LIST", info);
    body += chunk("anih", header);
    if (!spec.rates.empty()) {
        std::string rates;
        for (std::uint32_t r : spec.rates) put32(rates, r);
        body += chunk("rate", rates);
    }
    if (spec.sequence) {
        std::string seq;
        for (std::uint32_t i = 0; i < spec.frames; ++i) put32(seq, i);
        body += chunk("seq ", seq);
    }
    std::string frames = "fram";
    for (std::uint32_t i = 0; i < spec.frames; ++i)
        frames += chunk("icon", cursor_file(3, 4, 0x00FF0000u + i));
    body += chunk("LIST", frames);
    return chunk("RIFF", body);
}

}  // namespace ani_fixture
