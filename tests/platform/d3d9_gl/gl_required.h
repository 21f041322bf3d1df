// Whether the OpenGL tests must run: CI sets ULM_REQUIRE_GL=1, and there a
// missing GL fails the test instead of passing it by skipping.
#pragma once

#include <cstdlib>
#include <cstring>

inline bool GlTestsRequired() {
    const char* required = std::getenv("ULM_REQUIRE_GL");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

// In a test's SetUp: installs the GL device or fails/skips with the reason.
#define ULM_INSTALL_GL_OR_SKIP()                                                    \
    do {                                                                            \
        std::string ulm_gl_why_;                                                    \
        if (!d3d9gl::Install(&ulm_gl_why_)) {                                       \
            if (GlTestsRequired()) FAIL() << "no OpenGL here: " << ulm_gl_why_;     \
            GTEST_SKIP() << "no OpenGL here: " << ulm_gl_why_;                      \
        }                                                                           \
    } while (0)
