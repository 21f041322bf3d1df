// storage_tree: converts storage trees between their binary form and the
// text form of storage_tree_tool.h.
//
//   storage_tree to-binary IN.txt OUT    text -> binary
//   storage_tree to-text IN OUT.txt      binary -> text
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/servlib/storage/storage.h"
#include "tools/storage_tree/storage_tree_tool.h"

namespace {

// Binary mode keeps line ends and zero bytes as they are, which the binary form needs.
bool read_file(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    return true;
}

// Closed before the test so that a failure to flush the last bytes is reported too.
bool write_file(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

int usage() {
    std::fprintf(stderr, "usage: storage_tree to-binary IN.txt OUT | storage_tree to-text IN OUT.txt\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string mode = argv[1];
    // Checked before either file is opened, so a mistyped mode changes nothing.
    if (mode != "to-binary" && mode != "to-text") return usage();
    std::string input;
    if (!read_file(argv[2], input)) {
        std::fprintf(stderr, "storage_tree: cannot read %s\n", argv[2]);
        return 1;
    }
    servlib::storage_folder_c tree;
    std::string output, error;
    // Both ways lead through the tree, and && stops at the first step that fails. folder_to_binary
    // reports no failure, so the comma expression stores its bytes and counts as true.
    const bool ok = mode == "to-binary"
                        ? storage_tree_tool::text_to_folder(input, tree, error) &&
                              (output = storage_tree_tool::folder_to_binary(tree), true)
                        : storage_tree_tool::binary_to_folder(input, tree, error) &&
                              storage_tree_tool::folder_to_text(tree, output, error);
    if (!ok) {
        std::fprintf(stderr, "storage_tree: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    // Reached only with a complete result, so a failed conversion leaves an existing OUT as it
    // was.
    if (!write_file(argv[3], output)) {
        std::fprintf(stderr, "storage_tree: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
