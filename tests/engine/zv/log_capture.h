// A log sink that keeps the records it receives, for tests.
#pragma once

#include "engine/zv/log.h"

#include <string>
#include <vector>

namespace zvtest {

// Owns copies of the strings, so a record stays valid after the emitting call returns.
struct Captured {
    std::u16string text;
    std::u16string channel;
    std::u16string function;
    int level;
    bool nested;
};

class CaptureTracer : public zv::ILogTracer {
public:
    void write(const zv::LogRecord& r) override { keep(r, false); }
    // Nested records are those logged while a sink is already handling one.
    void writeNested(const zv::LogRecord& r) override { keep(r, true); }

    std::vector<Captured> records;

    // Counts exact matches of the whole text, not of a part.
    int count(const std::u16string& text) const {
        int n = 0;
        for (const Captured& c : records) n += c.text == text;
        return n;
    }

private:
    void keep(const zv::LogRecord& r, bool nested) {
        // Null pointers become empty strings, because constructing a string from null is
        // undefined.
        records.push_back({r.text ? r.text : u"", r.channel ? r.channel : u"",
                           r.function ? r.function : u"", r.level, nested});
    }
};

}  // namespace zvtest
