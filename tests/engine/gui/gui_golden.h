// Reference pictures of the gui's OpenGL tests, kept in fixtures/golden:
// a picture read back is compared with its reference (each channel within
// 1), or, with ULM_UPDATE_GOLDEN=1, written as the new reference.
#pragma once

#include "tests/support/golden_picture.h"

#include <string>
#include <vector>

namespace gui_test {

inline void expect_like_golden(const std::string& file_name, const std::vector<std::uint32_t>& argb,
                               std::uint32_t width, std::uint32_t height) {
    golden_picture::expect_like(std::string(ULM_GUI_FIXTURES) + "/golden/" + file_name, argb, width, height);
}

}  // namespace gui_test
