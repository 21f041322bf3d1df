// A log sink for tests: keeps every record's level, channel and text.
#pragma once

#include "engine/zv/log.h"

#include <string>
#include <vector>

namespace testing_support {

class LogCapture : public zv::ILogTracer {
public:
    struct Record {
        std::int32_t level;
        std::u16string channel;
        std::u16string text;
    };

    void write(const zv::LogRecord& r) override {
        records.push_back({r.level, r.channel ? r.channel : u"", r.text ? r.text : u""});
    }
    void writeNested(const zv::LogRecord& r) override { write(r); }

    // How many records carry exactly this text.
    int count(const std::u16string& text) const {
        int n = 0;
        for (const auto& r : records) n += r.text == text;
        return n;
    }
    bool has(std::int32_t level, const std::u16string& channel, const std::u16string& text) const {
        for (const auto& r : records)
            if (r.level == level && r.channel == channel && r.text == text) return true;
        return false;
    }

    std::vector<Record> records;
};

}  // namespace testing_support
