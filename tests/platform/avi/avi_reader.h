// Reads back the AVI files the writer makes, for the tests: every size is
// checked against the bytes present, and what a player needs is collected.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace avi_test {

struct AviChunk {
    std::string id;
    std::uint32_t offset;  // of its data in the file
    std::uint32_t size;
};
// One 16-byte entry of the idx1 chunk, kept as stored. Its offset is therefore not comparable with
// AviChunk::offset, which is an absolute position in the file; add moviWord and the 8 bytes of the
// chunk header first.
struct AviIndex {
    std::string id;
    std::uint32_t flags, offset, size;
};

// What readAvi found. A header field stays at zero or empty if its chunk was not met, and that
// sets no error, so tests compare the fields as well as the error. After an error, whatever was
// collected up to that point remains.
struct AviRead {
    std::string error;  // empty when the file is sound
    std::uint32_t riffSize = 0, fileSize = 0;
    std::uint32_t microSecPerFrame = 0, totalFrames = 0, streams = 0, flags = 0, width = 0, height = 0;
    std::string type, handler;
    std::uint32_t scale = 0, rate = 0, length = 0;
    std::int32_t bmpWidth = 0, bmpHeight = 0;
    std::uint16_t bits = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t moviWord = 0;  // offset of the "movi" word
    std::vector<AviChunk> frames;
    std::vector<AviIndex> index;
    std::vector<std::uint8_t> bytes;
};

// Does no range check of its own: the caller must know that four bytes exist at this position. The
// copy works at any alignment and takes the bytes in the machine's order, which suits RIFF's
// little-endian numbers on a little-endian machine.
inline std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline std::string idAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

inline AviRead readAvi(const std::string& path) {
    AviRead r;
    std::ifstream in(path, std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), {});
    const std::vector<std::uint8_t>& b = r.bytes;
    r.fileSize = static_cast<std::uint32_t>(b.size());
    // The length test comes first so that the two reads stay inside the data. A file that could
    // not be opened reads as empty and ends here too. The comma stores the error and then returns
    // r.
    if (b.size() < 12 || idAt(b, 0) != "RIFF" || idAt(b, 8) != "AVI ") return r.error = "no RIFF AVI", r;
    r.riffSize = u32At(b, 4);
    // The RIFF size leaves out its own 8-byte header, so a file of 100 bytes must state 92.
    if (r.riffSize + 8 != b.size()) return r.error = "RIFF size is not the file's", r;
    // Walks the chunks of [begin, end), descending into LISTs.
    struct Walker {
        AviRead& r;
        // Goes through one list and calls itself for each LIST inside it; the list argument is the
        // kind of the list being walked. The first fault sets r.error, and the false return stops
        // every outer level as well.
        bool walk(std::size_t begin, std::size_t end, const std::string& list) {
            const std::vector<std::uint8_t>& b = r.bytes;
            std::size_t at = begin;
            while (at < end) {
                if (at + 8 > end) return r.error = "chunk header past its list", false;
                const std::string id = idAt(b, at);
                const std::uint32_t size = u32At(b, at + 4);
                // The limit is the end of the enclosing list, not of the file, so a chunk that
                // spills over into its neighbour is reported even though its bytes exist.
                if (at + 8 + size > end) return r.error = "chunk " + id + " past its list", false;
                const std::size_t data = at + 8;
                if (id == "LIST") {
                    if (size < 4) return r.error = "short LIST", false;
                    const std::string kind = idAt(b, data);
                    if (kind == "movi") r.moviWord = static_cast<std::uint32_t>(data);
                    if (!walk(data + 4, data + size, kind)) return false;
                } else if (id == "avih" && size == 56) {
                    r.microSecPerFrame = u32At(b, data);
                    r.flags = u32At(b, data + 12);
                    r.totalFrames = u32At(b, data + 16);
                    r.streams = u32At(b, data + 24);
                    r.width = u32At(b, data + 32);
                    r.height = u32At(b, data + 36);
                } else if (id == "strh" && size == 56) {
                    r.type = idAt(b, data);
                    r.handler = idAt(b, data + 4);
                    r.scale = u32At(b, data + 20);
                    r.rate = u32At(b, data + 24);
                    r.length = u32At(b, data + 32);
                } else if (id == "strf" && size >= 40) {
                    // Copied into signed fields so that a negative height, which marks top-down
                    // rows, keeps its sign.
                    std::memcpy(&r.bmpWidth, b.data() + data + 4, 4);
                    std::memcpy(&r.bmpHeight, b.data() + data + 8, 4);
                    std::memcpy(&r.bits, b.data() + data + 14, 2);
                    r.imageSize = u32At(b, data + 20);
                } else if (list == "movi") {
                    // Any chunk directly in the movi list that no earlier branch took counts as a
                    // frame, whatever its id, so tests check the id themselves.
                    r.frames.push_back({id, static_cast<std::uint32_t>(data), size});
                } else if (id == "idx1") {
                    if (size % 16 != 0) return r.error = "idx1 size", false;
                    for (std::size_t e = data; e < data + size; e += 16)
                        r.index.push_back({idAt(b, e), u32At(b, e + 4), u32At(b, e + 8), u32At(b, e + 12)});
                }
                // A chunk of odd size is followed by one pad byte that its size does not count: 5
                // data bytes move on by 8 + 5 + 1 = 14.
                at = data + size + (size & 1);
            }
            return true;
        }
    } walker{r};
    // Starts after the 12 bytes of "RIFF", size and "AVI ". The returned flag is not needed
    // because a failure is already in r.error.
    walker.walk(12, b.size(), "");
    return r;
}

}  // namespace avi_test
