// Paths in the library's strings: splitting a path into folder, name and
// extension, joining pieces, and the absolute canonical form.
//
// '/' and '\\' are both read as separators; paths the library builds use
// '\\'. The canonical form is absolute, with "." and ".." resolved, '\\'
// separators and lower-case ASCII letters; it is at most 259 characters
// (longer paths are cut there). Full paths depend on the process's current
// directory and are meant for the main thread.
#pragma once

#include "engine/servlib/text/str.h"

namespace servlib {

using str_c = str_template_c<char>;
using wstr_c = str_template_c<char16_t>;

// "The name" is the text after the last separator, or the whole path.
// The name up to its last '.'; the whole name when it has none.
str_c path_stem(const str_c& path);
// stem as path_stem; extension = the text after the name's last '.' (without
// the dot), emptied when the name has no '.'.
void path_split_ext(const str_c& path, str_c& stem, str_c& extension);
// The text up to and including the last separator; the whole path (shared)
// when it has none.
wstr_c path_dir_w(const wstr_c& path);

// a ending with a separator: a + b without b's leading separator; otherwise
// b beginning with one: a + b; otherwise a + '\\' + b (also for an empty a).
str_c path_join(const str_c& a, const str_c& b);
str_c path_join(const str_c& a, const char* b);
wstr_c path_join(const wstr_c& a, const wstr_c& b);

// The absolute canonical form. With `lower`, letters beyond ASCII are
// lower-cased too.
wstr_c get_full_path_w(const wstr_c& path, bool lower);
str_c get_full_path(const str_c& path, bool lower);
// get_full_path with "." and ".." pieces dropped once more and no trailing
// separator.
str_c normalize_path(const str_c& path, bool lower);
// The current directory followed by '\\'.
wstr_c current_directory_w();

}  // namespace servlib
