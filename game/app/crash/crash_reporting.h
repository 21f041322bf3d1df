// Crash reporting, the game's side: annotations collected at start-up, the
// crash context, the crash-dump handler's installation, and what happens
// when a dump has been written — the ".extra" annotation file beside the
// dump, the "LastCrash" time, the external crash reporter started with the
// dump and the game's path, and the end of the process with exit code 1.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "game/app/crash/crash_dump_handler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wf {

struct CrashAnnotation {
    zv::FixedString<64> key;
    zv::FixedString<64> value;
};

// Annotations in file order. Appending to a full list doubles its capacity
// (1 from 0) and copies the records over.
class CrashAnnotationList {
public:
    CrashAnnotationList() = default;
    CrashAnnotationList(const CrashAnnotationList& other);
    CrashAnnotationList& operator=(const CrashAnnotationList& other);

    void append(const char16_t* key, const char16_t* value);
    // A larger count fills the new records with copies of `fill`.
    void resize(std::uint32_t count, const CrashAnnotation& fill);
    // Room for `capacity` records without growing (the crash path appends
    // two and must not allocate).
    void reserve(std::uint32_t capacity);

    std::uint32_t count() const { return count_; }
    std::uint32_t capacity() const { return capacity_; }
    const CrashAnnotation& operator[](std::uint32_t i) const { return records_[i]; }

private:
    void grow(std::uint32_t capacity);
    std::unique_ptr<CrashAnnotation[]> records_;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

struct CrashContext {
    CrashAnnotationList annotations;
    std::int64_t lastCrashTime = 0;
    zv::FixedString<260> reporterPath;
    zv::FixedString<260> lastCrashPath;
};

// The reporter's name beside the game's executable.
inline constexpr const char16_t* kCrashReporterName = u"crashreporter";

bool collectCrashAnnotations(CrashAnnotationList& list);
bool installCrashHandler(const CrashAnnotationList& annotations, const char16_t* crashFolder);
void releaseCrashHandler();
// The crash context while one is installed (null otherwise).
const CrashContext* crashContext();

bool _onMinidumpWritten(const char16_t* dumpFolder, const char16_t* dumpId, void* context,
                        platform::EXCEPTION_POINTERS* exception, CrashAssertionInfo* assertion, bool succeeded);

// The executable's FileVersion text (at most 31 units; empty without one).
const char16_t* getFileVersion();
// A value of a version block, or null.
const char16_t* _queryVersionValue(const void* block, const char16_t* name);
// The user name from "cwd:/auth.ini", or empty.
std::u16string _readUsername();

}  // namespace wf
