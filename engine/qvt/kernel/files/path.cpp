/*
 * Takes fixed-size paths apart and does raw file input and output on POSIX descriptors. The path
 * accessors find the last separator through nameStart and pass a range to copyRange, which cuts
 * and terminates it; the path itself stays unchanged. fsOpen resolves a path to its real spelling
 * on disk and answers a handle, which the other calls turn back into a descriptor with fdOf,
 * failing when there is none. Nothing is buffered here: the file position lives in the descriptor,
 * so reads, writes, seeks and truncation on one handle all share it.
 */
#include "engine/qvt/kernel/files/path.h"

#include "platform/win/file_io.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Index just after the last separator (0 when none).
std::uint32_t nameStart(const char* text) {
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; text[i] != 0; ++i)
        if (isSep(text[i])) start = i + 1;
    return start;
}

// The buffer needs 260 bytes and must not overlap the source, since memcpy does the copying. A
// count of 0 gives an empty text.
char* copyRange(char* out, const char* from, std::uint32_t count) {
    if (count >= FixedString_c::kSize) count = FixedString_c::kSize - 1;
    std::memcpy(out, from, count);
    out[count] = 0;
    return out;
}

// Handle 4 is descriptor 3; 0 and negative handles give -1, which callers test before any system
// call.
int fdOf(FsHandle file) { return file > 0 ? static_cast<int>(file - 1) : -1; }

// One write may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. False can therefore mean that some bytes were written.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// ---- fixed paths -------------------------------------------------------------

void FixedString_c::Set(const char* source) { servlib::copy_fixed_text(text, kSize, source); }

std::uint32_t FixedString_c::Length() const { return static_cast<std::uint32_t>(std::strlen(text)); }

bool FixedString_c::StartsWith(const char* prefix) const {
    if (prefix == nullptr) return false;
    const std::size_t n = std::strlen(prefix);
    return n <= std::strlen(text) && std::memcmp(text, prefix, n) == 0;
}

// Clear resets only the first byte, so an old ':' can remain behind it; the test of text[0] keeps
// an empty path from showing a drive.
char* Path_c::GetDrive(char* out) const {
    return text[0] != 0 && text[1] == ':' ? copyRange(out, text, 2) : copyRange(out, text, 0);
}

// In "C:\data\a.txt" the name starts at 8 and the drive ends at 2, giving the 6 characters
// "\data\". In "C:a.txt" nameStart is 0, and the comparison keeps the unsigned subtraction from
// wrapping.
char* Path_c::GetDirectory(char* out) const {
    const std::uint32_t from = text[0] != 0 && text[1] == ':' ? 2 : 0;
    const std::uint32_t end = nameStart(text);
    return copyRange(out, text + from, end > from ? end - from : 0);
}

// ':' is no separator, so "C:a.txt" comes back whole, drive included.
char* Path_c::GetFileName(char* out) const {
    const char* name = text + nameStart(text);
    return copyRange(out, name, static_cast<std::uint32_t>(std::strlen(name)));
}

// The dot is sought only after the last separator, so a dot in a folder name does not count.
// "a.tar.gz" gives "a.tar", and ".cfg" gives an empty name.
char* Path_c::GetName(char* out) const {
    const char* name = text + nameStart(text);
    const char* dot = std::strrchr(name, '.');
    return copyRange(out, name, static_cast<std::uint32_t>(dot != nullptr ? dot - name : std::strlen(name)));
}

char* Path_c::GetExt(char* out) const {
    const char* name = text + nameStart(text);
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? copyRange(out, dot, static_cast<std::uint32_t>(std::strlen(dot))) : copyRange(out, name, 0);
}

void Path_c::ToLower() {
    // tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (char* p = text; *p != 0; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// ---- raw handles -----------------------------------------------------------------

FsHandle fsOpen(const char* path, int mode) {
    std::string real;
    if (!platform::resolveOnDiskA(path, real)) return 0;
    const int flags = mode == 1 ? O_RDWR | O_CREAT | O_TRUNC : mode == 2 ? O_RDWR | O_CREAT : O_RDONLY;
    int fd;
    do {
        fd = ::open(real.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 0;
    // The end position is set once, without O_APPEND, so a later fsSeek can move writes elsewhere
    // in the file.
    if (mode == 2 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return 0;
    }
    return static_cast<FsHandle>(fd) + 1;
}

// The caller must drop the handle afterwards: the system reuses descriptor numbers, so an old
// handle may come to name another file.
int fsClose(FsHandle file) {
    const int fd = fdOf(file);
    return fd >= 0 && ::close(fd) == 0 ? 0 : -1;
}

// With no buffer on this side, flushing means fsync, which waits for the device.
int fsFlush(FsHandle file) {
    const int fd = fdOf(file);
    return fd >= 0 && ::fsync(fd) == 0 ? 0 : -1;
}

int fsSeek(FsHandle file, std::int64_t offset, int origin) {
    const int fd = fdOf(file);
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return fd >= 0 && ::lseek(fd, static_cast<off_t>(offset), whence) >= 0 ? 0 : -1;
}

std::int64_t fsTell(FsHandle file) {
    const int fd = fdOf(file);
    return fd >= 0 ? static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR)) : -1;
}

std::size_t fsRead(void* buffer, std::size_t elementSize, std::size_t count, FsHandle file) {
    const int fd = fdOf(file);
    if (fd < 0 || buffer == nullptr) return 0;
    const std::size_t total = elementSize * count;
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::read(fd, p + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file and an error both stop the loop; the bytes read so far are answered, so the
        // caller cannot tell the two apart.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t fsWrite(const void* buffer, std::size_t elementSize, std::size_t count, FsHandle file) {
    const int fd = fdOf(file);
    if (fd < 0 || buffer == nullptr || elementSize == 0) return 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    const std::size_t total = elementSize * count;
    while (done < total) {
        const ssize_t n = ::write(fd, p + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Unlike fsRead this counts elements: 10 bytes written with an element size of 4 answer 2. The
    // element size of 0 was refused above, which keeps this division valid.
    return done / elementSize;
}

int fsPutc(int character, FsHandle file) {
    const char c = static_cast<char>(character);
    return fdOf(file) >= 0 && writeAll(fdOf(file), &c, 1) ? 1 : 0;
}

int fsPuts(const char* text, FsHandle file) {
    if (text == nullptr || fdOf(file) < 0) return 0;
    return writeAll(fdOf(file), text, std::strlen(text)) ? 1 : 0;
}

int fsPrintf(FsHandle file, const char* format, ...) {
    if (format == nullptr || fdOf(file) < 0) return 0;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Every bare line feed gets its carriage return; what no longer fits the
    // 4,096 characters is cut.
    char out[4096];
    std::size_t n = 0;
    for (std::size_t i = 0; text[i] != 0 && n < sizeof out - 1; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            // The pair goes in whole or not at all, so a cut text never ends in a carriage return
            // added here.
            if (n + 2 > sizeof out - 1) break;
            out[n++] = '\r';
        }
        out[n++] = text[i];
    }
    return writeAll(fdOf(file), out, n) ? 1 : 0;
}

// The current position becomes the length; if it lies past the end, the file grows to it.
int fsTruncate(FsHandle file) {
    const int fd = fdOf(file);
    if (fd < 0) return 0;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(fd, at) == 0 ? 1 : 0;
}
