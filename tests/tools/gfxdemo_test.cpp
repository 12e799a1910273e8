// brisolk-gfxdemo --png renders the demo headless: the file is a PNG of the
// 640 x 512 screen, and a handful of its pixels are what the layer draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>
#include <zlib.h>

namespace {

std::filesystem::path demo_path()
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / "brisolk-gfxdemo";
}

std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> raw;  // filter byte, then RGB, per row
    std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t at = static_cast<std::size_t>(y) * (1 + 3 * width) + 1 + 3 * x;
        return (std::uint32_t{raw[at]} << 16) | (std::uint32_t{raw[at + 1]} << 8) | raw[at + 2];
    }
};

// Reads the PNGs our writer makes: 8-bit RGB, no filters.
bool read_png(const std::filesystem::path& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin()))
        return false;
    std::vector<unsigned char> idat;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = be32(bytes, at);
        if (at + 12 + length > bytes.size())
            return false;
        const std::string type(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8);
        if (type == "IHDR") {
            image.width = be32(bytes, at + 8);
            image.height = be32(bytes, at + 12);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), bytes.begin() + static_cast<long>(at) + 8,
                        bytes.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    uLongf size = static_cast<uLongf>(image.height) * (1 + 3 * image.width);
    image.raw.resize(size);
    return uncompress(image.raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) == Z_OK &&
           size == image.raw.size();
}

}  // namespace

TEST(GfxDemo, RendersHeadlessIntoAPng)
{
    const auto out = std::filesystem::temp_directory_path() / ("gfxdemo_" + std::to_string(::getpid()) + ".png");
    const std::string command = demo_path().string() + " --png " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Image image;
    ASSERT_TRUE(read_png(out, image));
    std::filesystem::remove(out);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 512u);
    EXPECT_EQ(image.rgb(100, 33), 0x3B67A2u);  // the active window's title bar, in the fill pen
    EXPECT_EQ(image.rgb(300, 150), 0x959595u); // the window's background pen
    EXPECT_EQ(image.rgb(40, 35), 0x000000u);   // the close gadget's symbol, in the shadow pen
    EXPECT_EQ(image.rgb(5, 300), 0xFEFEFFu);   // the backdrop's gradient, white at the left...
    EXPECT_EQ(image.rgb(635, 300), 0x0202ABu); // ...to dark blue at the right
}

TEST(GfxDemo, RefusesUnknownArguments)
{
    const std::string command = demo_path().string() + " --bogus 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}
