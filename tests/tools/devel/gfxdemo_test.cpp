// brisolk-gfxdemo --png renders the demo headless: the file is a PNG of the
// 640 x 512 screen, and a handful of its pixels are what the layer draws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/png_reader.h"

namespace {

std::filesystem::path demo_path()
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / "devel" / "brisolk-gfxdemo";
}

}  // namespace

TEST(GfxDemo, RendersHeadlessIntoAPng)
{
    const auto out = std::filesystem::temp_directory_path() / ("gfxdemo_" + std::to_string(::getpid()) + ".png");
    const std::string command = demo_path().string() + " --png " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    png_reader::Image image;
    ASSERT_TRUE(png_reader::read_png(out, image));
    std::filesystem::remove(out);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 512u);
    EXPECT_EQ(image.at(100, 33), 0x3B67A2u);  // the active window's title bar, in the fill pen
    EXPECT_EQ(image.at(300, 150), 0x959595u); // the window's background pen
    EXPECT_EQ(image.at(40, 35), 0x000000u);   // the close gadget's symbol, in the shadow pen
    EXPECT_EQ(image.at(5, 300), 0xFEFEFFu);   // the backdrop's gradient, white at the left...
    EXPECT_EQ(image.at(635, 300), 0x0202ABu); // ...to dark blue at the right
}

TEST(GfxDemo, RefusesUnknownArguments)
{
    const std::string command = demo_path().string() + " --bogus 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}
