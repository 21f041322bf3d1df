// Fixture helpers of the bitmap and resampler tests: a temporary folder,
// whole-file reads and writes, PNG encoding through libpng's writer, and
// Python with Pillow as an independent decoder (python3-pil).
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bitmap_test {

// Gives a test a directory of its own that goes away with the object, while the functions after
// the class work on files in it and on byte vectors. A caller checks ok() before using paths from
// file(), encodes an image or makes pattern bytes, stores them with write_file, and can hand the
// path to a script through run_python. Images and file contents share one vector type, so the
// results chain without conversion.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = testing::TempDir() + "ulm_bitmap_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the pattern is a real folder name only after
        // success. On failure path_ stays empty, which ok() reports and the destructor takes as
        // nothing to delete.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a Python script with the system interpreter (where python3-pil lives);
// answers its exit status.
inline int run_python(const ScratchFolder& folder, const std::string& script, const std::string& args) {
    const std::string path = folder.file("script.py");
    write_file(path, std::vector<std::uint8_t>(script.begin(), script.end()));
    // args goes to the shell as it is, so a caller quotes its own file names. Joining stderr to
    // the pipe lets the loop below show a Python traceback in the test log.
    const std::string command = "/usr/bin/python3 '" + path + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) std::fputs(line, stderr);
    // This is the raw wait status: 0 for a plain success, 256 on Linux for a script that exits
    // with 1.
    return pclose(pipe);
}

// A PNG in memory. rows holds height rows of packed samples as PNG stores
// them (big-endian 16-bit samples, red first).
inline std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                                            const std::vector<std::uint8_t>& rows, bool interlace = false) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failed encode answers an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        // Index 100 becomes red 100, green 155, blue 50. A depth of 4 passes the first 16 entries
        // on.
        for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};
        png_set_PLTE(png, info, palette, 1 << bit_depth);
    }
    png_write_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> pointers(height);
    // Rows are packed end to end: three 16-bit RGB pixels take 18 bytes.
    for (std::uint32_t y = 0; y < height; ++y) pointers[y] = const_cast<png_bytep>(rows.data() + y * row_bytes);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Deterministic test bytes.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    // Seed 0 starts at 12345, because xorshift never leaves a zero state.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x >> 7);
    }
    return v;
}

}  // namespace bitmap_test
