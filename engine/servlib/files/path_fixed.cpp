/*
 * Builds and edits paths in fixed-capacity FilePath values. Each function views its
 * zero-terminated input, treating null as empty text, and those that compose a new path do so in a
 * growing string, so that length matters only for the finished text. Results pass through make,
 * which either stores the whole text or reports it and returns an empty path. parentOf and combine
 * hold the rules for folders and dots; parentPath and combinePath add the handling of quotes
 * around them, and normalizePath uses parentOf to resolve "..".
 */
#include "engine/servlib/files/path_fixed.h"

#include "engine/servlib/servlib.h"
#include "platform/win/system.h"

#include <string>
#include <string_view>

namespace zv {

namespace {

using View = std::u16string_view;

View view(const char16_t* text) { return text != nullptr ? View(text) : View(); }

// The result of every operation: the whole text, or an empty path and one
// report when it does not fit (a cut path would name another file).
FilePath make(View text) {
    FilePath out;
    if (text.size() > kMaxPathLength) {
        reportPathTooLong(text);
        return out;
    }
    for (const char16_t c : text) out.append(c);
    return out;
}

std::size_t lastSeparator(View path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (isPathSeparator(path[i - 1])) return i - 1;
    return View::npos;
}

// The minimum keeps a single quote mark from counting as both the opening and the closing one; 3
// also demands some text between them. The size test must come first, as front and back need
// non-empty text.
bool isQuoted(View text, std::size_t minimum) {
    return text.size() >= minimum && text.front() == u'"' && text.back() == u'"';
}

// Works on text alone, without asking the file system. An empty or "." last piece is skipped, and
// ".." goes up once more: "a\b\c\.." means a\b, so its parent is "a".
std::u16string parentOf(View path) {
    if (path.empty()) return {};
    const std::size_t sep = lastSeparator(path);
    if (sep == View::npos) return {};
    const View last = path.substr(sep + 1);
    const View rest = path.substr(0, sep);
    if (last.empty()) return parentOf(rest);
    if (last == u".") return parentOf(rest);
    if (last == u"..") return parentOf(parentOf(rest));
    std::u16string out(rest);
    // A bare "c:" would mean the drive's current directory, so the parent of "c:\x" is "c:\".
    if (!out.empty() && out.back() == u':') out += u'\\';
    // The root of a path that begins with a separator stays as that separator.
    if (out.empty() && sep == 0) out += path[0];
    return out;
}

std::u16string combine(View base, View relative) {
    if (base.empty()) return std::u16string(relative);
    if (relative.empty()) return std::u16string(base);
    if (relative.size() >= 2 && relative[0] == u'.' && isPathSeparator(relative[1]))
        return combine(base, relative.substr(2));
    if (relative.size() >= 3 && relative[0] == u'.' && relative[1] == u'.' && isPathSeparator(relative[2])) {
        const std::u16string parent = parentOf(base);
        // Dropping only the two dots keeps the separator for the join: "a\b" with "..\c" becomes
        // "a" with "\c", giving "a\c".
        return combine(parent, relative.substr(2));
    }
    const bool baseEnds = isPathSeparator(base.back());
    const bool relBegins = isPathSeparator(relative.front());
    std::u16string out(base);
    if (baseEnds && relBegins) {
        out.append(relative.substr(1));
    } else if (baseEnds || relBegins) {
        out.append(relative);
    } else {
        // The new separator follows the style already in use, first in base, then in relative:
        // "a/b" with "c" gives "a/b/c". The copies supply the terminating zero that a view lacks.
        char16_t sep = firstSeparator(std::u16string(base).c_str());
        if (sep == 0) sep = firstSeparator(std::u16string(relative).c_str());
        if (sep == 0) sep = u'\\';
        out += sep;
        out.append(relative);
    }
    return out;
}

}  // namespace

void reportPathTooLong(std::u16string_view path) {
    std::string text = "path too long (" + std::to_string(path.size()) + " units, at most " +
                       std::to_string(kMaxPathLength) + "): ";
    // Only the first 96 units are quoted, which keeps the message short however long the path is.
    text += platform::toUtf8(path.substr(0, 96));
    if (path.size() > 96) text += "...";
    servlib::error_hook(text.c_str());
}

bool assignPath(FilePath& out, const char16_t* path) {
    out = make(view(path));
    // Empty input is a success; false means that non-empty text did not fit, and out is then
    // empty.
    return !out.empty() || view(path).empty();
}

// Plain concatenation: no separator is put between the two, unlike combinePath.
FilePath concatPath(const char16_t* a, const char16_t* b) {
    std::u16string text(view(a));
    text.append(view(b));
    return make(text);
}

FilePath appendChar(const char16_t* a, char16_t c) {
    std::u16string text(view(a));
    text += c;
    return make(text);
}

FilePath prependChar(char16_t c, const char16_t* a) {
    std::u16string text(1, c);
    text.append(view(a));
    return make(text);
}

// An n beyond the end takes the whole text. The text must be zero-terminated even when fewer units
// are wanted, because its full length is measured first.
FilePath assignPart(const char16_t* text, std::uint32_t n) {
    const View v = view(text);
    return make(v.substr(0, n));
}

char16_t firstSeparator(const char16_t* path) {
    for (const char16_t c : view(path))
        if (isPathSeparator(c)) return c;
    return 0;
}

FilePath fileNameOf(const char16_t* path) {
    const View v = view(path);
    const std::size_t sep = lastSeparator(v);
    return make(sep == View::npos ? v : v.substr(sep + 1));
}

// Compares unit by unit, so case and the kind of separator matter, and an empty text never
// matches. The match may end inside a name: "ab\c" starts with "a".
bool startsWith(const char16_t* path, const char16_t* text) {
    const View p = view(path), t = view(text);
    return !t.empty() && t.size() <= p.size() && p.substr(0, t.size()) == t;
}

bool endsWith(const char16_t* path, const char16_t* text) {
    const View p = view(path), t = view(text);
    return !t.empty() && t.size() <= p.size() && p.substr(p.size() - t.size()) == t;
}

FilePath removeExtension(const char16_t* path) {
    const View v = view(path);
    const std::size_t sep = lastSeparator(v);
    const std::size_t dot = v.rfind(u'.');
    // A dot before the last separator belongs to a folder name, so "a.b\c" is returned unchanged.
    if (dot == View::npos || (sep != View::npos && dot < sep)) return make(v);
    return make(v.substr(0, dot));
}

FilePath replaceExtension(const char16_t* path, const char16_t* extension) {
    const View v = view(path);
    const std::size_t sep = lastSeparator(v);
    const std::size_t dot = v.rfind(u'.');
    std::u16string text(dot == View::npos || (sep != View::npos && dot < sep) ? v : v.substr(0, dot));
    View ext = view(extension);
    if (!ext.empty() && ext[0] == u'.') ext.remove_prefix(1);
    // The dot is written even for an empty extension: "a.txt" with "" becomes "a.", whereas
    // addExtension leaves its path alone in that case.
    text += u'.';
    text.append(ext);
    return make(text);
}

FilePath addExtension(const char16_t* path, const char16_t* extension) {
    std::u16string text(view(path));
    View ext = view(extension);
    if (ext.empty()) return make(text);
    // Exactly one dot ends up at the joint: "a." with ".x" and "a" with "x" both give "a.x".
    const bool path_dot = !text.empty() && text.back() == u'.';
    if (path_dot && ext[0] == u'.') ext.remove_prefix(1);
    if (!path_dot && ext[0] != u'.') text += u'.';
    text.append(ext);
    return make(text);
}

FilePath parentPath(const char16_t* path) {
    View v = view(path);
    if (v.empty()) return FilePath();
    if (isQuoted(v, 3)) {
        // Only the closing quote is cut, since the opening one survives at the front of the
        // parent: "c:\a\b" in quotes yields "c:\a" in quotes.
        std::u16string out = parentOf(v.substr(0, v.size() - 1));
        out += u'"';
        return make(out);
    }
    return make(parentOf(v));
}

FilePath combinePath(const char16_t* base, const char16_t* relative) {
    View b = view(base), r = view(relative);
    const bool quotedBase = isQuoted(b, 3);
    const bool quotedRel = isQuoted(r, 3);
    if (quotedBase) b = b.substr(1, b.size() - 2);
    if (quotedRel) r = r.substr(1, r.size() - 2);
    std::u16string out = combine(b, r);
    // One quoted input is enough to quote the whole result, as the inner quotes were removed
    // before joining.
    if (quotedBase || quotedRel) out = u"\"" + out + u"\"";
    return make(out);
}

// The steps run in a fixed order: unquote, dots, letter case and separators, the ";1" suffix,
// quotes. out is written only at the end, so path may point into it.
void normalizePath(FilePath& out, const char16_t* path, std::uint32_t flags) {
    View v = view(path);
    if ((flags & (NORMALIZE_UNQUOTE | NORMALIZE_CDROM)) && isQuoted(v, 2)) v = v.substr(1, v.size() - 2);

    std::u16string text;
    if (flags & NORMALIZE_DOTS) {
        for (std::size_t i = 0; i < v.size();) {
            const char16_t c = v[i];
            // Dots count only after a separator, so a leading "." or ".." stays for the caller to
            // resolve against a base.
            if (isPathSeparator(c) && i + 1 < v.size() && v[i + 1] == u'.') {
                const bool dotSep = i + 2 < v.size() && isPathSeparator(v[i + 2]);
                // The end or a separator must follow the two dots, which leaves a name such as
                // "..x" intact.
                const bool dotDot = i + 2 < v.size() && v[i + 2] == u'.' &&
                                    (i + 3 == v.size() || isPathSeparator(v[i + 3]));
                if (dotSep) {
                    text += c;
                    i += 3;
                    continue;
                }
                if (dotDot) {
                    // Nothing before the separator, or a rooted text: the
                    // root's parent is the root.
                    const bool rooted = text.empty() || isPathSeparator(text[0]);
                    text = parentOf(text);
                    if (rooted && text.empty()) text += c;
                    i += 3;
                    // A parent that is a root ends with its separator, and a
                    // relative text may have nothing left: either way the
                    // separator that follows is not doubled or made a root.
                    if (i < v.size() && isPathSeparator(v[i]) && (text.empty() || isPathSeparator(text.back())))
                        ++i;
                    continue;
                }
            }
            text += c;
            ++i;
        }
    } else {
        text.assign(v);
    }

    for (char16_t& c : text) {
        if (c >= 1 && c <= 127) {
            // Upper case wins when both case flags are set, as forward slashes do below. Only
            // ASCII letters change.
            if (flags & NORMALIZE_UPPER) {
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
            } else if (flags & NORMALIZE_LOWER) {
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            }
        }
        if (flags & NORMALIZE_SLASHES) {
            if (c == u'\\') c = u'/';
        } else if (flags & NORMALIZE_BACKSLASHES) {
            if (c == u'/') c = u'\\';
        }
    }
    // The ending test keeps a second pass from adding the suffix twice.
    if ((flags & NORMALIZE_CDROM) && text.size() > 1 && !text.ends_with(u";1"))
        text += u";1";
    // Quoting comes last so that the suffix lies inside the quotes.
    if ((flags & NORMALIZE_QUOTE) && text.find(u' ') != std::u16string::npos && (text.empty() || text[0] != u'"'))
        text = u"\"" + text + u"\"";
    out = make(text);
}

}  // namespace zv
