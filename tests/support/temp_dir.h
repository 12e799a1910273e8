// A fresh folder of its own for each test run. Names made from the test's
// name alone collide when two builds run the same test at once.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace test_support {

// Makes $TMPDIR/brisolk-<what>-XXXXXX (or under /tmp); empty when it cannot.
inline std::string make_temp_dir(std::string_view what)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisolk-" + std::string(what) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return std::filesystem::canonical(pattern).string();
}

} // namespace test_support
