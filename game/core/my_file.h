// my_file_c: the file provider through which the utility library's loaders
// open named files; it opens them in the 3D layer's file registry.
#pragma once

#include "engine/servlib/servlib.h"

class my_file_c : public servlib::servfile_c {
public:
    // The registered file of that name, opened; null (with the warning
    // "file %s not found") when there is none.
    void* open(const char* name) override;
    // Given no file these report through DAchtung and answer 0.
    void close(void* file) override;
    std::uint32_t size(void* file) override;
    const void* buffer(void* file) override;
};
