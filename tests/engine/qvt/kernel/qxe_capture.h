// Test helper: keeps the texts of the kernel's log records (channel "QXE",
// levels up to Report) between Capture and Captured, one line each, as
// the tests once read them from standard output.
#pragma once

#include "engine/zv/log.h"

#include "platform/win/system.h"

#include <memory>
#include <string>

namespace qxetest {

class QxeSink : public zv::ILogTracer {
public:
    void write(const zv::LogRecord& r) override {
        if (r.channel != nullptr && std::u16string_view(r.channel) == u"QXE" && r.text != nullptr)
            text += platform::toUtf8(r.text) + "\n";
    }
    std::string text;
};

inline std::unique_ptr<QxeSink>& activeSink() {
    static std::unique_ptr<QxeSink> sink;
    return sink;
}

inline void Capture() {
    zv::setLogLevel(zv::LOG_REPORT, u"QXE");
    activeSink() = std::make_unique<QxeSink>();
}

inline std::string Captured() {
    std::string text = activeSink() ? activeSink()->text : std::string();
    activeSink().reset();
    return text;
}

}  // namespace qxetest
