// The storage tree's registry form: a storage folder mirrored into a registry
// key and read back. Child folders become sub-keys; the other items become
// values whose names are a one-letter type prefix followed by the item's name:
//
//   int "i" REG_DWORD | uint "u" REG_DWORD | float "f" REG_DWORD (bit pattern)
//   double "d" REG_QWORD | 8-bit string "a" REG_SZ (text and its zero)
//   UTF-16 string "w" REG_BINARY (units and a zero unit) | file "b" REG_BINARY
//
// Reading decides an item's kind from the prefix letter alone; values with
// other first letters are neither read nor deleted, so foreign values in the
// key survive. Writing deletes the sub-keys and prefixed values that the
// folder no longer has, so the key mirrors the folder. Registry calls that
// fail are not reported: a sub-key that cannot be opened is skipped, a failed
// value write is ignored, a value that cannot be read leaves its item empty.
//
// These are the folder's and the items' registry operations (write_registry,
// read_registry_tree and read_registry of the storage items), kept beside the
// registry layer as free functions. Items of kinds above 7 have no registry form.
#pragma once

#include "engine/servlib/storage/storage.h"
#include "platform/win/registry.h"

namespace servlib {

// Writes the folder's children into the open key (the folder's own name is not
// used) and deletes what no longer corresponds to a child.
void storage_write_registry(const storage_folder_c& folder, platform::HKEY key);

// Writes one value item into the key under its prefixed name; a folder is
// written into its sub-key. Items without a registry form are skipped.
void storage_item_write_registry(const storage_item_base_c& item, platform::HKEY key);

// Appends one child per sub-key and per recognised value of the open key;
// answers the status of the last value enumeration (normally
// ERROR_NO_MORE_ITEMS).
platform::LSTATUS storage_read_registry_tree(storage_folder_c& folder, platform::HKEY key);

// Reads the value `value_name` (the full, prefixed name) into a value item;
// answers the status of the query.
platform::LSTATUS storage_read_registry(storage_item_base_c& item, platform::HKEY key,
                                        const char* value_name);

}  // namespace servlib
