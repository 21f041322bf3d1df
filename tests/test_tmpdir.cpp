// Linked into every test binary: GoogleTest's temporary folder
// (testing::TempDir) follows TMPDIR as the rest of the system does. The
// packaged GoogleTest reads only TEST_TMPDIR, so at start-up TMPDIR is copied
// there when TEST_TMPDIR is unset.
#include <cstdlib>
#include <string>

namespace {

struct ulm_test_tmpdir_s {
    ulm_test_tmpdir_s() {
        const char* own = std::getenv("TEST_TMPDIR");
        const char* tmp = std::getenv("TMPDIR");
        if ((own != nullptr && own[0] != '\0') || tmp == nullptr || tmp[0] == '\0') return;
        std::string folder = tmp;
        if (folder.back() != '/') folder += '/';
        ::setenv("TEST_TMPDIR", folder.c_str(), 0);
    }
};

const ulm_test_tmpdir_s g_ulm_test_tmpdir;

}  // namespace
