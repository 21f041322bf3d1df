/*
 * Works out the personal folder and creates it. initPersonalPath first stores the current
 * directory, then reads data\app.ini; a personal-path line found there goes through
 * expandPersonalPath, which fills in macros and environment variables and makes the path absolute,
 * and the result replaces the first folder. When the file cannot be opened or holds no value, an
 * early return leaves the current directory in place. The system's values travel in a
 * PathEnvironment, so the expansion can run on any values given to it.
 */
#include "game/app/personal_path.h"

#include "game/core/app_state.h"

#include "platform/win/file_io.h"
#include "platform/win/system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qx {

namespace {

constexpr std::size_t kTextLimit = 2047;   // the expansion's working buffer
constexpr std::size_t kFolderLimit = 259;  // the personal folder
constexpr std::size_t kNameLimit = 259;    // an environment variable's name

// The cast matters for characters above 127: a negative value passed to isalnum is undefined.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Replaces [at, at + length) by the text, keeping the whole within the
// working buffer's limit; answers the position right after the inserted text.
std::size_t replaceAt(std::string& text, std::size_t at, std::size_t length, std::string_view by) {
    text.replace(at, length, by);
    const std::size_t end = at + by.size();
    if (text.size() > kTextLimit) text.resize(kTextLimit);
    // If the cut fell inside the inserted text, the end of the text is answered, so callers can go
    // on searching from there.
    return std::min(end, text.size());
}

void replaceMacro(std::string& text, std::string_view macro, std::string_view by) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(macro, from);
        if (at == std::string::npos) return;
        // Searching on behind the inserted text means a value that itself contains the macro is
        // not expanded again, which could go on forever.
        from = replaceAt(text, at, macro.size(), by);
    }
}

// Replaces %NAME% by the variable's value and leaves unknown names as they stand. In "100% %TEMP%"
// the first sign is followed by a blank, so it stays and the search goes on to %TEMP%. In
// "%NONE%TEMP%" with NONE unknown, the middle sign opens TEMP.
void expandEnvironment(std::string& text, const PathEnvironment& environment) {
    std::size_t at = 0;
    for (;;) {
        at = text.find('%', at);
        if (at == std::string::npos) return;
        std::size_t end = at + 1;
        while (end < text.size() && isNameChar(text[end])) ++end;
        const std::size_t nameLength = end - at - 1;
        if (end >= text.size()) return;
        if (text[end] != '%') {
            at = end + 1;  // after the character that ended the name
            continue;
        }
        std::string value;
        if (nameLength >= 1 && nameLength <= kNameLimit && environment.lookUp != nullptr &&
            environment.lookUp(text.substr(at + 1, nameLength), &value)) {
            at = replaceAt(text, at, nameLength + 2, value);
            continue;
        }
        at = end;  // the closing "%" may open the next name
    }
}

bool systemLookUp(const std::string& name, std::string* value) {
    // Without a buffer the call answers the size with the terminator, with one the length without
    // it: 4 and then 3 for "abc". A size of 1 is a variable that is set but empty, so a 0 from the
    // second call is no failure then.
    const platform::DWORD needed = platform::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (needed == 0) return false;
    std::string buffer(needed, '\0');
    const platform::DWORD n = platform::GetEnvironmentVariableA(name.c_str(), buffer.data(), needed);
    if (n == 0 && needed > 1) return false;
    buffer.resize(n);
    *value = buffer;
    return true;
}

bool pathExists(const std::string& path) {
    return platform::GetFileAttributesA(path.c_str()) != platform::INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string currentDirectoryBackslashed() {
    char buffer[4096];
    const platform::DWORD n = platform::GetCurrentDirectoryA(sizeof buffer, buffer);
    // A buffer that is too small makes the call answer the size it needs, hence the upper test. On
    // failure the result is a single backslash, so it is never empty.
    std::string dir = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
    std::replace(dir.begin(), dir.end(), '/', '\\');
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

// Turns "sets ~personal_path %USER%/save" into "%USER%/save". Case must match, and the key
// includes one blank, so a tab directly after the name does not match. Empty means another kind of
// line or no value.
std::string parsePersonalPathLine(std::string_view line) {
    if (line.substr(0, 5) != "sets ") return {};
    std::size_t at = 5;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    constexpr std::string_view key = "~personal_path ";
    if (line.substr(at, key.size()) != key) return {};
    at += key.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return std::string(line.substr(at));
}

std::string findPersonalPath(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) break;  // a line needs a break after it
        if (end > at) {
            std::string value = parsePersonalPathLine(text.substr(at, end - at));
            // The first line with a value wins; a key without one is passed over.
            if (!value.empty()) return value;
        }
        at = text.find_first_not_of("\r\n", end);
        if (at == std::string_view::npos) break;
    }
    return {};
}

PathEnvironment systemPathEnvironment() {
    PathEnvironment env;
    char documents[platform::MAX_PATH];
    // The create flag makes the documents folder if it does not exist yet.
    if (platform::SHGetFolderPathA(nullptr, platform::CSIDL_PERSONAL | platform::CSIDL_FLAG_CREATE, nullptr, 0,
                                   documents) == platform::S_OK)
        env.documents = documents;
    char user[261];
    platform::DWORD size = sizeof user;
    if (platform::GetUserNameA(user, &size)) env.user = user;
    env.currentDirectory = currentDirectoryBackslashed();
    env.lookUp = &systemLookUp;
    return env;
}

void collapseBackslashes(std::string& path) {
    // std::unique keeps the first of each run, so three backslashes in a row become one.
    path.erase(std::unique(path.begin(), path.end(), [](char a, char b) { return a == '\\' && b == '\\'; }),
               path.end());
}

void makeAbsolutePath(std::string& path, const std::string& currentDirectory) {
    // Two leading backslashes mark a network path, which is absolute already. Otherwise, with the
    // current directory C:\Game\, "Save" becomes C:\Game\Save\, while D:\Save loses its drive for
    // the test, gets it back and ends as D:\Save\.
    if (path.compare(0, 2, "\\\\") != 0) {
        std::string drive;
        if (path.size() >= 2 && path[1] == ':') {
            drive = path.substr(0, 1);
            path.erase(0, 2);
        }
        if (path.empty() || path[0] != '\\') {
            std::string dir = currentDirectory.substr(0, kTextLimit);
            if (dir.empty() || dir.back() != '\\') dir += '\\';
            path = dir + path;
        } else if (!drive.empty()) {
            path = drive + ":" + path;
        }
    }
    if (path.empty() || path.back() != '\\') path += '\\';
}

std::string createDirectoryPath(std::string path) {
    if (path.size() > kTextLimit) path.resize(kTextLimit);
    for (std::size_t at; (at = path.find("\\.\\")) != std::string::npos;) path.replace(at, 3, "\\");
    // "\name\..\" → "\"; a ".." with no name before it stays at the root.
    for (std::size_t from = 0;;) {
        const std::size_t up = path.find("\\..\\", from);
        if (up == std::string::npos) break;
        const std::size_t start = up == 0 ? std::string::npos : path.rfind('\\', up - 1);
        if (start == std::string::npos || path.compare(start, 4, "\\..\\") == 0) {
            from = up + 1;
            continue;
        }
        path.replace(start, up + 4 - start, "\\");
        from = 0;
    }
    // The root: server and share of "\\server\share\", a drive "X:\", or "\".
    std::size_t at = 0;
    if (path.compare(0, 2, "\\\\") == 0) {
        at = path.find('\\', 2);
        at = at == std::string::npos ? path.size() : path.find('\\', at + 1);
        at = at == std::string::npos ? path.size() : at + 1;
    } else if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
        at = 3;
    } else if (!path.empty() && path[0] == '\\') {
        at = 1;
    }
    // CreateDirectoryA makes only the last folder of a path, so C:\a comes before C:\a\b. An empty
    // name between two backslashes is skipped, and text after the last backslash is not created.
    // The first failure ends the loop, as deeper folders would fail too.
    for (;;) {
        const std::size_t end = path.find('\\', at);
        if (end == std::string::npos) break;
        const std::string folder = path.substr(0, end);
        if (end > at && !pathExists(folder) && !platform::CreateDirectoryA(folder.c_str(), nullptr)) break;
        at = end + 1;
    }
    return path;
}

std::string expandPersonalPath(std::string_view value, const PathEnvironment& environment) {
    std::string text(value.substr(0, kTextLimit));
    // The two macros go first, so they win over environment variables of the same names, and the
    // text they insert is still searched for %NAME%.
    replaceMacro(text, "%PERSONAL%", environment.documents);
    replaceMacro(text, "%USER%", environment.user);
    expandEnvironment(text, environment);
    if (!text.empty() && text[0] == '"') {
        text.erase(0, 1);
        if (!text.empty()) text.pop_back();
    }
    // Done after the expansion, so slashes inside inserted values are turned as well.
    std::replace(text.begin(), text.end(), '/', '\\');
    collapseBackslashes(text);
    makeAbsolutePath(text, environment.currentDirectory);
    if (text.size() > kTextLimit) {
        // Cut to the working buffer, still naming a folder: the trailing
        // backslash that callers append file names to survives the cut.
        text.resize(kTextLimit - 1);
        if (text.back() != '\\') text += '\\';
    }
    return text;
}

void initPersonalPath() {
    const std::string cwd = currentDirectoryBackslashed();
    set_personal_folder(cwd.substr(0, kFolderLimit).c_str());
    if (cwd.size() >= kTextLimit) return;
    const std::string file = cwd + "data\\app.ini";
    const platform::HANDLE h = platform::CreateFileA(file.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                                     nullptr, platform::OPEN_EXISTING, 0, nullptr);
    if (h == platform::INVALID_HANDLE_VALUE) return;
    std::string text;
    char chunk[4096];
    platform::DWORD got = 0;
    while (platform::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    platform::CloseHandle(h);
    const std::string value = findPersonalPath(text);
    if (value.empty()) return;
    const std::string expanded = expandPersonalPath(value, systemPathEnvironment());
    // Works on its own copy, so the folder stored next keeps any ".." parts as written.
    createDirectoryPath(expanded);
    set_personal_folder(expanded.substr(0, kFolderLimit).c_str());
}

}  // namespace qx
