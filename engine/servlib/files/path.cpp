/*
 * Splits and joins paths held in library strings and turns them into absolute form. The splitting
 * functions all cut at the position just after the last separator, and the path_join overloads
 * share one template. get_full_path_w does the absolute work by passing the text through
 * zv::normalizePath twice, before and after a base directory is put in front; get_full_path and
 * normalize_path build on its result.
 */
#include "engine/servlib/files/path.h"

#include "engine/servlib/files/path_fixed.h"
#include "engine/servlib/text/str_array.h"

#include "platform/win/file_io.h"

#include <cstring>

namespace servlib {

namespace {

template <class C>
bool is_sep(C c) {
    return c == C('/') || c == C('\\');
}

// Position just after the last separator (0 when there is none).
template <class C>
std::uint32_t name_start(const str_template_c<C>& path) {
    for (std::uint32_t i = path.length(); i > 0; --i)
        if (is_sep(path[i - 1])) return i;
    return 0;
}

// At most one separator is dropped from b, and one is added only when neither side has it: "a\"
// with "\b" and "a" with "b" both give "a\b".
template <class C>
str_template_c<C> join(const str_template_c<C>& a, const C* b, std::uint32_t b_length) {
    if (!a.empty() && is_sep(a[a.length() - 1])) {
        if (b_length > 0 && is_sep(b[0])) {
            ++b;
            --b_length;
        }
        return str_template_c<C>(a.c_str(), a.length(), b, b_length);
    }
    if (b_length > 0 && is_sep(b[0])) return str_template_c<C>(a.c_str(), a.length(), b, b_length);
    str_template_c<C> out(a);
    out.append(C('\\'));
    out.append(b, b_length);
    return out;
}

}  // namespace

str_c path_stem(const str_c& path) {
    const std::uint32_t start = name_start(path);
    str_c name = path.mid(start);
    // Searching from the end makes the last dot decide: "b.tar.gz" gives "b.tar", and ".cfg" gives
    // an empty stem.
    for (std::uint32_t i = name.length(); i > 0; --i)
        if (name[i - 1] == '.') return name.mid(0, i - 1);
    return name;
}

void path_split_ext(const str_c& path, str_c& stem, str_c& extension) {
    // path is read only here, before either output is written.
    const str_c name = path.mid(name_start(path));
    for (std::uint32_t i = name.length(); i > 0; --i) {
        if (name[i - 1] == '.') {
            stem = name.mid(0, i - 1);
            extension = name.mid(i);
            return;
        }
    }
    stem = name;
    extension.clear();
}

wstr_c path_dir_w(const wstr_c& path) {
    const std::uint32_t start = name_start(path);
    return start == 0 ? path : path.mid(0, start);
}

str_c path_join(const str_c& a, const str_c& b) { return join(a, b.c_str(), b.length()); }

str_c path_join(const str_c& a, const char* b) {
    // A null b counts as empty text, so "a" becomes "a\".
    return join(a, b != nullptr ? b : "", b != nullptr ? static_cast<std::uint32_t>(std::strlen(b)) : 0);
}

wstr_c path_join(const wstr_c& a, const wstr_c& b) { return join(a, b.c_str(), b.length()); }

wstr_c get_full_path_w(const wstr_c& path, bool lower) {
    zv::FilePath p;
    zv::normalizePath(p, path.c_str(), zv::NORMALIZE_CANONICAL);
    zv::FilePath drive;
    // With the drive split off, the first character shows whether the rest is rooted: "c:\x"
    // leaves "\x", while "c:x" leaves "x" and still needs a base directory.
    if (p.length() >= 2 && p[1] == u':') {
        drive = zv::assignPart(p.c_str(), 2);
        p = zv::FilePath(p.c_str() + 2);
    }
    wstr_c full;
    if (p.length() > 0 && zv::isPathSeparator(p[0])) {
        full = wstr_c(drive.c_str(), drive.length(), p.c_str(), p.length());
    } else {
        char16_t base[2040];
        // For a bare drive such as "c:", GetFullPathNameW returns the current directory on that
        // drive.
        const platform::DWORD n = drive.empty() ? platform::GetCurrentDirectoryW(2040, base)
                                                : platform::GetFullPathNameW(drive.c_str(), 2040, base, nullptr);
        // A count of 2040 or more is the size needed, not a length written, so the buffer holds no
        // usable path.
        if (n == 0 || n >= 2040) base[0] = 0;
        full = wstr_c(base);
        if (full.empty() || full[full.length() - 1] != u'/') full.append(u'/');
        full.append(p.c_str(), p.length());
    }
    zv::FilePath canonical;
    // A leading ".." can be resolved only now that a base precedes it: "..\x" under c:\work\a
    // becomes c:\work\x.
    zv::normalizePath(canonical, full.c_str(), zv::NORMALIZE_CANONICAL);
    wstr_c out(canonical.c_str(), canonical.length());
    if (lower) out.to_lower();
    return out;
}

str_c get_full_path(const str_c& path, bool lower) {
    return str_c(get_full_path_w(wstr_c(path), lower));
}

str_c normalize_path(const str_c& path, bool lower) {
    str_c full = get_full_path(path, lower);
    if (lower) full.to_lower();
    full.trim_right('\\');
    str_array_c pieces;
    pieces.split(full, '\\');
    str_array_c kept;
    for (std::uint32_t i = 0; i < pieces.count(); ++i) {
        const str_c& piece = pieces[i];
        // normalizePath leaves a "." at the very end of a path in place, so "c:\a\." loses it
        // here.
        if (piece == ".") continue;
        if (piece == "..") {
            if (kept.count() > 0) kept.truncate(kept.count() - 1);
            continue;
        }
        kept.add(piece);
    }
    return kept.join('\\', 0, -1);
}

wstr_c current_directory_w() {
    char16_t buffer[2040];
    const platform::DWORD n = platform::GetCurrentDirectoryW(2040, buffer);
    wstr_c out(n > 0 && n < 2040 ? buffer : u"");
    out.append(u'\\');
    return out;
}

}  // namespace servlib
