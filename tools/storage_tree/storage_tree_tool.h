// The storage tree's text form, for fixtures, sample data and inspection:
// one root block holding the tree, a parameter per value item with its kind
// as a prefix, a sub-block per folder, in the tree's own order.
//
//   game_location_map_c {
//     defarena=s:arena01
//     heroang=f:1.5
//     game_location_c {
//       version=i:3
//       atoms {
//         a {
//           uid=u:5
//           txth=w:tree_hint
//           tr=x:0000803f00000000...
//         }
//       }
//     }
//   }
//
// Prefixes: i: signed, u: unsigned, f: float, d: double, s: 8-bit text,
// w: UTF-16 text, x: raw bytes in hex; sx: and wx: hold texts in hex (the
// 8-bit bytes, the UTF-16 units little-endian) when they would not survive a
// text line. Floats are written so that they read back bit for bit.
#pragma once

#include <string>

namespace servlib {
class storage_folder_c;
}

namespace storage_tree_tool {

// Parses UTF-8 text into folder (cleared first: its name becomes the root
// block's). False with a message naming the line's item on a malformed text.
bool text_to_folder(const std::string& utf8, servlib::storage_folder_c& folder, std::string& error);
// The text form of a folder. False when a name cannot be written (it holds
// '=', '{', '}', "//", a line break or leading/trailing blanks, or is empty
// for a folder) or an item's kind has no text form.
bool folder_to_text(const servlib::storage_folder_c& folder, std::string& utf8, std::string& error);

// The binary form (the storage tree's stream form, mode 0) and back.
std::string folder_to_binary(const servlib::storage_folder_c& folder);
bool binary_to_folder(const std::string& bytes, servlib::storage_folder_c& folder, std::string& error);

}  // namespace storage_tree_tool
