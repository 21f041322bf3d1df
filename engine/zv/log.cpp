/*
 * Decides which records pass, lends out text buffers, hands each record to the registered sinks,
 * and formats records for the log file. A record goes from emitLogRecord to write or writeNested,
 * depending on how many deliveries its thread is already inside. Thresholds, buffers and thread
 * depths sit in fixed arrays shared by all threads; the application's lock covers the buffers, and
 * the reentrancy lock covers the depths once it has been created.
 */
#include "engine/zv/log.h"

#include "engine/zv/application.h"
#include "engine/zv/events.h"
#include "engine/zv/sync.h"
#include "engine/zv/text.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/stream.h"

#include <atomic>
#include <cstdio>

namespace zv {

namespace {

// The set flag is needed because a threshold of 0 is valid: it lets Fatal through.
struct ChannelSlot {
    bool set;
    std::int32_t threshold;
};

std::atomic<std::int32_t> g_globalThreshold{LOG_REPORT};
ChannelSlot g_channels[256];
std::atomic<std::uint32_t> g_sequence{0};

constexpr int kBufferCount = 16;
LogBuffer g_buffers[kBufferCount];
bool g_bufferTaken[kBufferCount];

// Thread 0 marks a free entry.
struct DepthEntry {
    std::uint32_t thread;
    std::uint32_t depth;
};
constexpr int kDepthEntries = 20;
DepthEntry g_depths[kDepthEntries];
CriticalSection* g_reentrancyLock = nullptr;

CriticalSection* bufferLock(ApplicationBase* app) {
    return app != nullptr ? app->logBufferLock : nullptr;
}

std::uint32_t currentThread() {
    if (ApplicationBase* app = getApplication()) return app->getCurrentThreadId();
    return platform::GetCurrentThreadId();
}

// Answers how many deliveries the thread was already inside. Its first record gets 0 and stores
// depth 1; a record logged by a sink during that delivery gets 1, and one inside that gets 2.
// Without the lock the answer is 0 and nesting is not tracked.
std::uint32_t enterDepth(std::uint32_t thread) {
    if (g_reentrancyLock == nullptr) return 0;
    CriticalSectionLock lock(g_reentrancyLock);
    for (DepthEntry& e : g_depths)
        if (e.thread == thread) return e.depth++;
    // A free entry is claimed only after the whole table was searched, since one may come before
    // the thread's own.
    for (DepthEntry& e : g_depths)
        if (e.thread == 0) {
            e.thread = thread;
            e.depth = 1;
            return 0;
        }
    // With all 20 entries held by other threads, 2 makes emitLogRecord deliver nothing.
    return 2;
}

void leaveDepth(std::uint32_t thread) {
    if (g_reentrancyLock == nullptr) return;
    CriticalSectionLock lock(g_reentrancyLock);
    for (DepthEntry& e : g_depths)
        if (e.thread == thread) {
            if (e.depth <= 1)
                e = DepthEntry{0, 0};
            else
                --e.depth;
            return;
        }
}

// The part of a channel name before its first colon, or 0 units.
std::uint32_t prefixBeforeColon(const char16_t* channel) {
    // A leading colon also gives 0, so such a channel has no parent.
    for (std::uint32_t i = 0; channel[i] != 0; ++i)
        if (channel[i] == u':') return i;
    return 0;
}

void appendDecimal(LogBuffer& out, std::int64_t v) { out << v; }

}  // namespace

// The slot is the low byte of the name's CRC, so names that agree in that byte share a threshold.
// For "ZV:net" the full name's slot is tried first, then that of "ZV", then the global threshold.
bool isLogEnabled(std::int32_t level, const char16_t* channel) {
    if (channel != nullptr) {
        const ChannelSlot& own = g_channels[crc32Name(channel) & 0xFF];
        if (own.set) return level <= own.threshold;
        const std::uint32_t colon = prefixBeforeColon(channel);
        if (colon != 0) {
            const ChannelSlot& parent = g_channels[crc32Name(channel, colon) & 0xFF];
            if (parent.set) return level <= parent.threshold;
        }
    }
    return level <= g_globalThreshold.load(std::memory_order_relaxed);
}

void setLogLevel(std::int32_t level, const char16_t* channel) {
    if (channel != nullptr) {
        ChannelSlot& slot = g_channels[crc32Name(channel) & 0xFF];
        slot.threshold = level;
        slot.set = true;
        return;
    }
    g_globalThreshold.store(level);
    for (ChannelSlot& slot : g_channels) slot = ChannelSlot{false, 0};
}

LogBuffer* acquireLogBuffer(ApplicationBase* app) {
    CriticalSectionLock lock(bufferLock(app));
    for (int i = 0; i < kBufferCount; ++i)
        if (!g_bufferTaken[i]) {
            g_bufferTaken[i] = true;
            return &g_buffers[i];
        }
    return nullptr;
}

// Clearing on return lets acquireLogBuffer hand out an empty buffer. A pointer from outside the
// pool, or one already returned, changes nothing.
void releaseLogBuffer(ApplicationBase* app, LogBuffer* buffer) {
    CriticalSectionLock lock(bufferLock(app));
    for (int i = 0; i < kBufferCount; ++i)
        if (&g_buffers[i] == buffer && g_bufferTaken[i]) {
            buffer->clear();
            g_bufferTaken[i] = false;
            return;
        }
}

void emitLogRecord(const char16_t* file, std::uint32_t line, const char16_t* function,
                   const char16_t* text, const char16_t* channel, std::int32_t level) {
    // The record only points at the caller's strings, and ZV_LOG gives the text buffer back right
    // after this call, so a sink that keeps the text must copy it. Numbers start at 1 and are
    // taken before the depth check, so records dropped for depth leave gaps.
    const LogRecord record{g_sequence.fetch_add(1) + 1, text, getMillisecondsSinceStart(), file,
                           line, function, level, channel};
    const std::uint32_t thread = currentThread();
    const std::uint32_t depth = enterDepth(thread);
    // Depth 2 and beyond reaches no sink, which ends the recursion when a sink logs from its own
    // writeNested.
    if (depth == 0)
        ILogTracer::forEach([&](ILogTracer* t) { t->write(record); });
    else if (depth == 1)
        ILogTracer::forEach([&](ILogTracer* t) { t->writeNested(record); });
    leaveDepth(thread);
}

void createLogReentrancyLock() {
    if (g_reentrancyLock == nullptr) g_reentrancyLock = new CriticalSection("zv::log reentrancy");
}

void deleteLogReentrancyLock() {
    delete g_reentrancyLock;
    g_reentrancyLock = nullptr;
    // Emptied so that a lock created later does not start with stale depths.
    for (DepthEntry& e : g_depths) e = DepthEntry{0, 0};
}

void ILogTracer::write(const LogRecord&) {}
void ILogTracer::writeNested(const LogRecord&) {}
void ILogTracer::flush() {}

void flushLogTracers() {
    ILogTracer::forEach([](ILogTracer* t) { t->flush(); });
}

void LogTracerCommon::format(const LogRecord& record, LogBuffer& out) const {
    formatPattern(record.channel != nullptr ? patternWithChannel_ : patternWithoutChannel_, record,
                  out);
}

// Copies the pattern and replaces each percent pair with a field: "%e: %m" with level 1 and text
// "disk full" gives "Error: disk full".
void LogTracerCommon::formatPattern(const char16_t* pattern, const LogRecord& record,
                                    LogBuffer& out) {
    static constexpr const char16_t* kLevelNames[] = {u"Fatal", u"Error", u"Warning", u"Report",
                                                      u"Debug"};
    if (pattern == nullptr) pattern = kDefaultPattern;
    for (const char16_t* p = pattern; *p != 0; ++p) {
        if (*p != u'%') {
            out.append(*p);
            continue;
        }
        const char16_t c = *++p;
        if (c == 0) break;  // a "%" at the very end
        switch (c) {
            case u'f': out.append(record.file); break;
            case u'#': out << Dec{record.line}; break;
            case u'p': out.append(record.function); break;
            case u'm': out.append(record.text); break;
            case u'e':
                // A level outside 0 to 4 has no name and is printed as a number, such as 7.
                if (record.level >= 0 && record.level <= 4)
                    out.append(kLevelNames[record.level]);
                else
                    appendDecimal(out, record.level);
                break;
            case u'c': appendDecimal(out, record.level); break;
            case u'l': out.append(record.channel); break;
            case u'n': appendDecimal(out, static_cast<std::int32_t>(record.sequence)); break;
            case u't': out << Dec{record.time}; break;
            case u's': out << Flt{static_cast<float>(record.time) / 1000.0f, 6}; break;
            case u'd': {
                DateTime now{};
                if (ApplicationBase* app = getApplication())
                    app->getLocalTime(now);
                else
                    readLocalTime(now);
                char text[128];
                std::snprintf(text, sizeof text, "%02d.%02d.%d/%02d:%02d:%02d", now.day, now.month,
                              now.year, now.hour, now.minute, now.second);
                char16_t wide[128];
                ansiToWide(text, wide, 128);
                out.append(wide);
                break;
            }
            case u'i': appendDecimal(out, static_cast<std::int32_t>(INewFrame::frameCounter())); break;
            case u'h': out << Dec{currentThread()}; break;
            case u'r': {
                ApplicationBase* app = getApplication();
                out << Dec{app != nullptr ? app->getProcessId() : 0u};
                break;
            }
            // A doubled percent sign lands here too, which is how a pattern writes a plain one; an
            // unknown letter is dropped.
            default: out.append(u'%'); break;
        }
    }
}

LogTracerFile::LogTracerFile(const char16_t* path, const char16_t* patternWithChannel,
                             const char16_t* patternWithoutChannel)
    : LogTracerCommon(patternWithChannel, patternWithoutChannel) {
    std::unique_ptr<StreamWrite> stream;
    if (FileManager::isInitialized()) {
        stream = FileManager::openFileWrite(path, SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
    } else if (path != nullptr) {
        stream = std::make_unique<StreamWriteWin>(path, SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
        if (!stream->isOpen()) stream.reset();
    }
    const unsigned char bom[2] = {0xFF, 0xFE};
    // The stream is kept only once the byte-order mark is written, so isOpen also tells that the
    // file begins with it.
    if (stream && stream->write(bom, 1, 2)) stream_ = std::move(stream);
}

LogTracerFile::~LogTracerFile() = default;

void LogTracerFile::write(const LogRecord& record) {
    if (stream_ == nullptr) return;
    LogBuffer line;
    format(record, line);
    line.append(u"\r\n");
    unsigned char bytes[sizeof(char16_t) * 1024];
    for (std::uint32_t i = 0; i < line.length(); ++i) {
        // Writing the low byte first gives UTF-16LE whatever the host's byte order: u'A' (0x0041)
        // becomes 41 00.
        bytes[2 * i] = static_cast<unsigned char>(line[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(line[i] >> 8);
    }
    // Each record goes to the system as it comes (the stream keeps no
    // buffer), so a crash loses none of them.
    stream_->write(bytes, 2, line.length());
}

void LogTracerFile::flush() {
    if (stream_ != nullptr) stream_->flush();
}

}  // namespace zv
