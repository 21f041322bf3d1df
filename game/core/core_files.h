// How the core reads its data files: by registered name, through the file
// manager.
#pragma once

namespace servlib {
class block_par_c;
}

// The named file's whole content as a parameter block; a missing file gives
// an empty block and false.
bool read_block_file(const char* name, servlib::block_par_c& block);
