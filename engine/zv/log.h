// The one logging path of the program. A caller asks whether a level passes on
// a channel, borrows a 1024-unit text buffer from a pool of 16, writes the
// message, emits a record to every log sink (zv::ILogTracer) and gives the
// buffer back; ZV_LOG does all of that. Nothing on this path allocates.
//
// Levels: 0 Fatal, 1 Error, 2 Warning, 3 Report, 4 Debug; a record passes
// when its level is at most the threshold that applies: a channel's own
// (channels with a colon fall back to the part before it), else the global one.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/auto_list.h"

#include <cstdint>
#include <memory>

#define ZV_WIDEN_(x) u##x
#define ZV_WIDEN(x) ZV_WIDEN_(x)
// The current source file as a UTF-16 literal.
#define ZV_WFILE ZV_WIDEN(__FILE__)

namespace zv {

class ApplicationBase;

enum LogLevel : std::int32_t {
    LOG_FATAL = 0,
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_REPORT = 3,
    LOG_DEBUG = 4,
};

using LogBuffer = FixedString<1024>;

struct LogRecord {
    std::uint32_t sequence;
    const char16_t* text;
    std::uint32_t time;  // milliseconds since application start
    const char16_t* file;
    std::uint32_t line;
    const char16_t* function;
    std::int32_t level;
    const char16_t* channel;  // may be null
};

bool isLogEnabled(std::int32_t level, const char16_t* channel);
// With a channel: that channel's threshold. With null: the global threshold,
// and every channel's own is cleared.
void setLogLevel(std::int32_t level, const char16_t* channel);
// A cleared buffer of the pool, or null when all 16 are out.
LogBuffer* acquireLogBuffer(ApplicationBase* app);
void releaseLogBuffer(ApplicationBase* app, LogBuffer* buffer);
void emitLogRecord(const char16_t* file, std::uint32_t line, const char16_t* function,
                   const char16_t* text, const char16_t* channel, std::int32_t level);
// The lock of the per-thread reentrancy table: made in start-up stage 1 and
// deleted in the base shutdown stage.
void createLogReentrancyLock();
void deleteLogReentrancyLock();

// Appenders for log buffers beyond what FixedString has itself.
struct Dec {
    std::uint64_t value;
};
struct Hex {
    std::uint64_t value;
};
struct Flt {
    float value;
    unsigned decimals = 6;
};
// 8-bit text in the engine's code page.
struct Ansi {
    const char* text;
};
template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Dec d);
template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Hex h);
template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Flt f);
template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Ansi a);

// A log sink. Constructing one registers it; destroying it unregisters it.
class ILogTracer : public AutoListNodeOf<ILogTracer> {
public:
    ~ILogTracer() override = default;
    virtual void write(const LogRecord& record);
    // A record emitted on a thread already inside a delivery.
    virtual void writeNested(const LogRecord& record);
    virtual void flush();
};

// A sink that formats records with a pattern: %f file, %# line, %p function,
// %m text, %e level name, %c level, %l channel, %n sequence, %t milliseconds,
// %s seconds, %d local date and time, %i frame counter, %h thread id,
// %r process id; any other letter (and %%) gives "%". Null patterns mean
// the default "%f(%#): %e: %m".
class LogTracerCommon : public ILogTracer {
public:
    static constexpr const char16_t* kDefaultPattern = u"%f(%#): %e: %m";

    LogTracerCommon(const char16_t* patternWithChannel, const char16_t* patternWithoutChannel)
        : patternWithChannel_(patternWithChannel), patternWithoutChannel_(patternWithoutChannel) {}

    void format(const LogRecord& record, LogBuffer& out) const;
    static void formatPattern(const char16_t* pattern, const LogRecord& record, LogBuffer& out);

private:
    const char16_t* patternWithChannel_;
    const char16_t* patternWithoutChannel_;
};

}  // namespace zv

namespace zv {

class StreamWrite;

// The log file: UTF-16LE with a byte-order mark, one record per line ending
// in CR LF, written through a stream of the file manager (a path such as
// "doc:\\game.log" works). Before the file manager runs, the same stream is
// opened on the path directly. When the file cannot be opened the sink stays
// registered and drops records.
class LogTracerFile : public LogTracerCommon {
public:
    LogTracerFile(const char16_t* path, const char16_t* patternWithChannel = nullptr,
                  const char16_t* patternWithoutChannel = nullptr);
    ~LogTracerFile() override;

    bool isOpen() const { return stream_ != nullptr; }
    void write(const LogRecord& record) override;
    // Records emitted from inside a delivery do not reach the file.
    void writeNested(const LogRecord&) override {}
    void flush() override;

private:
    std::unique_ptr<StreamWrite> stream_;
};

// Flushes every sink (before the process ends abruptly).
void flushLogTracers();

}  // namespace zv

// Logs one record when the level passes: ZV_LOG(zv::LOG_ERROR, u"ZV",
// u"zv::Thread::Thread", u"Can't create thread, error code: " << code).
#define ZV_LOG(level, channel, function, message)                                        \
    do {                                                                                 \
        if (::zv::isLogEnabled((level), (channel))) {                                    \
            ::zv::ApplicationBase* zv_app_ = ::zv::getApplication();                     \
            if (::zv::LogBuffer* zv_buf_ = ::zv::acquireLogBuffer(zv_app_)) {            \
                *zv_buf_ << message;                                                     \
                ::zv::emitLogRecord(ZV_WFILE, __LINE__, (function), zv_buf_->c_str(),    \
                                    (channel), (level));                                 \
                ::zv::releaseLogBuffer(zv_app_, zv_buf_);                                \
            }                                                                            \
        }                                                                                \
    } while (0)

namespace zv {
ApplicationBase* getApplication();

// Appends the digits of `value` in base 10 or 16 (capital letters).
template <std::uint32_t N>
void appendDigits(FixedString<N>& s, std::uint64_t value, unsigned base) {
    char16_t digits[24];
    std::uint32_t n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + (d - 10));
        value /= base;
    } while (value != 0);
    while (n > 0) s.append(digits[--n]);
}

template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Dec d) {
    appendDigits(s, d.value, 10);
    return s;
}

template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Hex h) {
    s.append(u'0');
    s.append(u'x');
    appendDigits(s, h.value, 16);
    return s;
}

char16_t* floatToWStr(float value, char16_t* out, unsigned decimals);
char16_t ansiCharToWide(char c, char16_t defaultChar);

template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Flt f) {
    char16_t text[64];
    char16_t* end = floatToWStr(f.value, text, f.decimals > 20 ? 20 : f.decimals);
    *end = 0;
    s.append(text);
    return s;
}

template <std::uint32_t N>
FixedString<N>& operator<<(FixedString<N>& s, Ansi a) {
    if (a.text == nullptr) return s;
    for (const char* p = a.text; *p != 0 && s.length() < N - 1; ++p) s.append(ansiCharToWide(*p, u'?'));
    return s;
}

}  // namespace zv
