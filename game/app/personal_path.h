// The personal folder's early set-up: app.ini's personal_path line is read
// before any module starts, its macros and environment variables expanded,
// the folder made absolute and created. Paths here are 8-bit and use "\" as
// the separator; a Linux path reads "\home\user\...".
#pragma once

#include <string>
#include <string_view>

namespace qx {

// Sets the personal folder (game/core/app_state.h): the current directory,
// or the expanded personal_path of "data\app.ini" when it has one.
void initPersonalPath();

// The value of a personal_path line ("sets" first, then spaces or tabs,
// "~personal_path ", spaces or tabs, the value with its quotes), or empty.
std::string parsePersonalPathLine(std::string_view line);

// The first personal_path value of a file's text; only lines followed by a
// line break count. Empty when there is none.
std::string findPersonalPath(std::string_view text);

// What expansion asks of the system; tests give their own.
struct PathEnvironment {
    std::string documents;         // the documents folder, "/" or "\" form
    std::string user;              // the login name
    std::string currentDirectory;  // "\" form, ending in "\"
    // The variable's value, or false when there is no such variable.
    bool (*lookUp)(const std::string& name, std::string* value) = nullptr;
};
// The system's own: documents folder, login name, current directory and
// environment.
PathEnvironment systemPathEnvironment();

// Steps 4 to 7 of the set-up: "%PERSONAL%" and "%USER%", then "%NAME%"
// environment variables (an unknown one stays as written), one pair of
// surrounding quotes off, "/" to "\", runs of "\" collapsed, made absolute.
// Every replacement goes on after the text it inserted, so a value that
// names itself is inserted once. The text never exceeds 2,047 characters.
std::string expandPersonalPath(std::string_view value, const PathEnvironment& environment);

// Removes every backslash that directly follows another.
void collapseBackslashes(std::string& path);
// A path not beginning with "\\" loses a drive prefix ("X:") and is then
// prefixed with the current directory unless it begins with "\" (which gets
// the drive back). Always ends with "\" afterwards.
void makeAbsolutePath(std::string& path, const std::string& currentDirectory);
// "\.\" and "\name\..\" removed ("..": never above the root), then every
// missing folder after the root created in turn; stops at the first folder
// that cannot be created. Answers the cleaned path.
std::string createDirectoryPath(std::string path);

// The current directory in "\" form, ending in "\".
std::string currentDirectoryBackslashed();

}  // namespace qx
