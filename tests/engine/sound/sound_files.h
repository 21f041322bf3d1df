// What the sound tests and the tests of the sound's users share, without
// the back-end: a log capture, a temporary current folder for "cwd:" paths
// and WAV files written by the tests.
#pragma once

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace soundtest {

// Holds its own copies of the strings, so a test can read them after write() has returned.
struct Record {
    std::u16string text;
    std::u16string function;
    int level;
};

class LogCapture : public zv::ILogTracer {
public:
    LogCapture() { zv::setLogLevel(zv::LOG_DEBUG, nullptr); }
    ~LogCapture() override { zv::setLogLevel(zv::LOG_REPORT, nullptr); }
    void write(const zv::LogRecord& r) override {
        // A null pointer becomes an empty string, since building a std::u16string from null is
        // undefined.
        records.push_back({r.text ? r.text : u"", r.function ? r.function : u"", r.level});
    }
    int count(const std::u16string& text) const {
        int n = 0;
        for (const Record& r : records) n += r.text == text;
        return n;
    }
    bool has(const std::u16string& text) const { return count(text) > 0; }
    // Gives the level of the first exact match, or -1 when the text was not logged, so one
    // comparison checks both presence and level.
    int level(const std::u16string& text) const {
        for (const Record& r : records)
            if (r.text == text) return r.level;
        return -1;
    }
    bool contains(const std::u16string& part) const {
        for (const Record& r : records)
            if (r.text.find(part) != std::u16string::npos) return true;
        return false;
    }
    std::vector<Record> records;
};

// Widens byte by byte without decoding, so it suits ASCII text only.
inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A fresh folder that is the current folder while it lives ("cwd:" paths),
// with the file manager running.
class TempCwd {
public:
    TempCwd() {
        // mkdtemp overwrites the six X's in place, so the string must be mutable.
        std::string t = testing::TempDir() + "snd_XXXXXX";
        if (::mkdtemp(t.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = t;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        EXPECT_TRUE(zv::FileManager::_init());
    }
    ~TempCwd() {
        zv::FileManager::_shutdown();
        std::filesystem::current_path(old_);
        // The error_code overload is used because an exception leaving a destructor would end the
        // process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would shut down the file manager and remove the same folder a second time.
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;

    std::string at(const std::string& relative) const { return path_ + "/" + relative; }
    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // write() returns.
        std::ofstream(at(relative), std::ios::binary) << bytes;
    }

private:
    std::string path_;
    std::filesystem::path old_;
};

// Low byte first, as RIFF requires: 0x1234 is stored as 34 12. Bits above the sixteenth are
// dropped.
inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// The size leaves out the eight header bytes. No pad byte is added, so bodies should have an even
// length, as 16-bit samples do.
inline std::string chunk(const char* id, const std::string& body) {
    std::string s(id, 4);
    put32(s, static_cast<std::uint32_t>(body.size()));
    return s + body;
}
inline std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    std::string f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    // Bytes per second, then bytes per frame: 8000 Hz mono at 16 bits gives 16000 and 2.
    put32(f, rate * channels * bits / 8);
    put16(f, static_cast<std::uint16_t>(channels * bits / 8));
    put16(f, bits);
    return f;
}
inline std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    // The extra 4 counts the "WAVE" tag.
    put32(s, static_cast<std::uint32_t>(4 + chunks.size()));
    return s + "WAVE" + chunks;
}
// 16-bit mono samples of a sine at the amplitude (0..1).
inline std::string tone(std::uint32_t rate, float seconds, float amplitude, float hz = 440.0f) {
    std::string d;
    const auto n = static_cast<std::uint32_t>(std::lround(rate * seconds));
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
        // Going through int16 keeps the two's complement bits of negative samples. A peak of 0.5
        // gives 16384; an amplitude above 1 would not fit.
        put16(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
    }
    return d;
}
inline std::string toneWave(std::uint32_t rate, float seconds, float amplitude = 0.5f) {
    // Format tag 1 is PCM.
    return riff(chunk("fmt ", fmtBody(1, 1, rate, 16)) + chunk("data", tone(rate, seconds, amplitude)));
}

}  // namespace soundtest
