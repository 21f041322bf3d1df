// The Windows registry in the shape the engine calls it (the ANSI functions and
// the two shell helpers), kept in one file of our own under the user's
// configuration folder instead of a system database.
//
// Keys hold typed values and sub-keys; key and value names match ignoring ASCII
// case and keep the case they were created with. Sub-keys enumerate in name
// order, values in creation order. Changes are kept in memory and written out
// when a key handle is closed, on RegFlushKey and at process exit; every write
// goes to a temporary file that is then renamed over the old one, so a crash
// leaves either the old file or the new one, never half of one.
//
// The file: "ULRG", u32 version (1), u32 payload size, u32 CRC-32 of the
// payload, then the payload: the root key record, whose sub-keys are the hives.
// A key record is u32 name length, name bytes, u32 value count, the values
// {u32 name length, name, u32 type, u32 data size, data}, u32 sub-key count and
// the sub-key records. All integers are little-endian. A file that does not
// check out is not used (the registry starts empty) and is kept aside as
// "<file>.bad" before the first write replaces it.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <string>

namespace platform {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// The predefined root keys. They are always open and never closed.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights are accepted and not enforced: there is one user.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results of the registry calls. They return the code (unsigned here, like the
// project's other error codes, so it compares with ERROR_SUCCESS cleanly);
// GetLastError is not set.
using LSTATUS = DWORD;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Opens or creates the key `subKey` (backslash-separated; null or empty means
// `key` itself) below `key`, creating every missing level. `disposition`, when
// given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The class,
// options and security arguments are accepted and ignored.
LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM access, const void* security, HKEY* result, DWORD* disposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when a level is missing.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
// Writes pending changes to the file now.
LSTATUS RegFlushKey(HKEY key);

// The name of sub-key `index` (in name order). `nameLength` holds the buffer
// size in characters including the terminator and receives the length without
// it; ERROR_MORE_DATA when the name does not fit, ERROR_NO_MORE_ITEMS past the
// last sub-key. The class and time arguments must be null (nothing is kept).
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* keyClass, DWORD* classLength, void* lastWriteTime);
// Value `index` (in creation order): its name as above, its type and its data.
// `data` may be null to ask only for the size in `dataSize`; when the data does
// not fit, ERROR_MORE_DATA with the required size in `dataSize`.
LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);
// The value named `name` (null or empty: the key's default value) of `key`;
// ERROR_FILE_NOT_FOUND when it does not exist. Sizes as for RegEnumValueA.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
// Stores `size` bytes as the value `name`, replacing a value of that name.
LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LSTATUS RegDeleteValueA(HKEY key, const char* name);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
// Deletes a key with all its sub-keys and values. Open handles to deleted keys
// answer ERROR_KEY_DELETED from then on.
LSTATUS SHDeleteKeyA(HKEY key, const char* subKey);
// Deletes the value `name` of the key `subKey` below `key` (null or empty: `key`).
LSTATUS SHDeleteValueA(HKEY key, const char* subKey, const char* name);

// Where the registry lives. By default "ulmgard/registry.dat" under
// $XDG_CONFIG_HOME (or $HOME/.config). Setting another file writes pending
// changes to the old one and loads the new one; an empty path keeps the
// registry in memory only (empty at start), as tests and headless runs want.
// HKEY_LOCAL_MACHINE "Hardware\\Description\\System\\CentralProcessor\\0" opens as
// a read-only view of the first processor in /proc/cpuinfo, built anew at each
// open and never written to the registry file: "~Mhz" (REG_DWORD, from
// "cpu MHz"), "ProcessorNameString" (REG_SZ, "model name") and "Identifier"
// (REG_SZ, "x86 Family F Model M Stepping S" from "cpu family", "model" and
// "stepping"). A value whose source line is missing is absent.
// Test hook: the view reads this text instead of the file (null: the file
// again).
void setProcessorInfoForTest(const std::string* cpuinfoText);

void setRegistryFile(const std::string& path);
std::string registryFile();
// Forgets the in-memory registry and reads the file again (pending changes are
// dropped): what a new process would see.
void reloadRegistry();

// Test hook standing in for a crash: the next write of the file stops after
// `bytes` bytes of the temporary file and gives up before the rename, as a
// process killed at that moment would. Negative switches it off.
void setRegistryCrashAfterBytesForTest(long long bytes);

}  // namespace platform
