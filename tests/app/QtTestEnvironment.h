#pragma once
// The application's tests run against one QApplication on the offscreen
// platform and one throw-away CARTIVO_ROOT for the whole test program (the
// settings table reads its registry once per process). Linked into every
// application test program; nothing to call.

#include <filesystem>

namespace Cartivo::Test {

// The CARTIVO_ROOT the test program runs under.
const std::filesystem::path& appTestRoot();

} // namespace Cartivo::Test
