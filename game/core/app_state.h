// Process-wide facts that the start-up chain settles and the game reads: the
// personal folder, the developer flag, the first-run flag and the
// "-language=" value; and the two questions the settings ask of modules that
// sit beside them (the core module's session-folders-mounted bit, the Steam
// client's game language), answered through installable queries.
#pragma once

#include <string>

// The personal folder (8-bit, at most 259 characters, ending in a
// backslash): game.ini, saves, profiles, screenshots and video records live
// there. Starts as the current directory; qx::initPersonalPath sets it.
const char* personal_folder();
void set_personal_folder(const char* path);

// Developer mode ("-dev"); the core module turns it into its state bit.
bool developer_mode();
void set_developer_mode(bool on);

// FirstRun != 0 of game.ini, as loaded.
bool first_run();
void set_first_run(bool on);

// The "-language=" value of the command line, or null when none was given.
const char* command_line_language();
void set_command_line_language(const char* language);

// Whether the session folders are mounted (the core module's bit
// 0x40000000). The core module installs its query; without one: false.
using session_folders_mounted_query_t = bool (*)();
void set_session_folders_mounted_query(session_folders_mounted_query_t query);
bool session_folders_mounted();

// The Steam client's current game language ("english", "russian", ...), or
// null when the client's apps interface is not there. The Steam module
// installs its query; without one: null.
using steam_language_query_t = const char* (*)();
void set_steam_language_query(steam_language_query_t query);
const char* steam_game_language();

// Unregisters the registered file of that name (the part after the last '/'
// or '\'); when asked, the loose file is deleted from disk as well. Answers
// the name. A language overlay goes with its layers (RemoveLanguageOverlay);
// a loose file is dropped from the file cache first. ModuleCore_c::remove_file.
std::string remove_registered_file(const char* name, bool delete_from_disk);
