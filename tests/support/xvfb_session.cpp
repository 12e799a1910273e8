// The Xvfb session of the tests that drive the program from outside.
#include "tests/support/xvfb_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/graphics/png_file.h"

namespace xvfb_session {

namespace fs = std::filesystem;
using child_process::Clock;

namespace {

// Starts a private Xvfb server, drives a program's window through xdotool, and turns xwd dumps
// into pixel arrays that can be compared or saved as PNG. start() has to succeed first: it sets
// home and display, from which environment() builds the variables handed to each tool.
// find_window() then stores the window id that shot() passes to xwd, while key() and type() name
// no window and rely on the focus set there. The picture functions at the end need no session.
constexpr auto kPollInterval = std::chrono::milliseconds(40);

}  // namespace

bool Session::start(const fs::path& homeDirectory, std::chrono::seconds timeout)
{
    // Set before the server starts, because environment() below builds its paths from home.
    home = homeDirectory;
    fs::create_directories(home / "config");
    fs::create_directories(home / "runtime");
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool started = xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                                     "-nolisten", "tcp", "-noreset"},
                                    environment(), devnull, fds[1]);
    ::close(fds[1]);
    ::close(devnull);
    std::string number;
    const Clock::time_point deadline = Clock::now() + timeout;
    // The server picks a free display and writes its number and a newline to the pipe. Our write
    // end is closed by now, so a server that dies gives end of file here instead of using up the
    // whole timeout.
    while (started && number.find('\n') == std::string::npos) {
        // Recomputed on each pass, so a number that arrives in pieces still has one deadline for
        // all of them.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c[16];
        const ssize_t got = ::read(fds[0], c, sizeof c);
        if (got <= 0)
            break;
        number.append(c, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // Covers a failed start, a timeout and an early end of file alike; a server that runs but
    // never reported is stopped.
    if (number.find('\n') == std::string::npos) {
        xvfb.stop();
        return false;
    }
    // "99" and a newline become ":99".
    display = ":" + number.substr(0, number.find('\n'));
    return true;
}

std::vector<std::string> Session::environment() const
{
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "LANG=C"};
    // Left out until start() has learned the number, so a new session's server gets no DISPLAY of
    // ours.
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    return env;
}

std::optional<std::string> Session::tool(const std::vector<std::string>& argv) const
{
    return child_process::run_tool(argv, environment());
}

bool Session::find_window(const std::string& name, child_process::Child& program, std::chrono::seconds timeout)
{
    // Only this run's window: one of a program that has just ended can still
    // be on the server for a moment, and focusing it fails.
    const Clock::time_point deadline = Clock::now() + timeout;
    // Each pass searches afresh: a window that is found but cannot be focused yet is looked up
    // again until the deadline passes or the program ends.
    while (Clock::now() < deadline && program.running()) {
        window.clear();
        // xdotool takes the name as a regular expression, and the anchors demand the whole title.
        // Of several ids, one a line, the first is taken.
        if (auto found = tool({"xdotool", "search", "--pid", std::to_string(program.pid()), "--name", "^" + name + "$"});
            found && !found->empty())
            window = found->substr(0, found->find('\n'));
        // No window manager: the keyboard goes where the focus is put.
        if (!window.empty() && tool({"xdotool", "windowfocus", "--sync", window}))
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    // A failed search leaves no old id behind for shot().
    window.clear();
    return false;
}

bool Session::key(const std::string& name) const { return tool({"xdotool", "key", name}).has_value(); }

bool Session::type(const std::string& text) const
{
    return tool({"xdotool", "type", "--delay", "40", text}).has_value();
}

bool Session::shot(const fs::path& scratch, Picture& picture) const
{
    return tool({"xwd", "-silent", "-id", window, "-out", scratch.string()}) && read_xwd(scratch, picture);
}

// The header is a row of 32-bit words, most significant byte first, followed by the colour table
// and the rows of pixels. On false the picture is left as it was.
bool read_xwd(const fs::path& path, Picture& picture)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kHeaderFields = 25;
    if (b.size() < kHeaderFields * 4)
        return false;
    auto field = [&](std::size_t i) {
        return (std::uint32_t{b[4 * i]} << 24) | (std::uint32_t{b[4 * i + 1]} << 16) |
               (std::uint32_t{b[4 * i + 2]} << 8) | b[4 * i + 3];
    };
    const std::uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7);
    const std::uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
    const std::uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16), colours = field(19);
    // With both sides at most 16384, width * 4 is at most 65536 and cannot overflow.
    if (bits_per_pixel != 32 || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        bytes_per_line < width * 4)
        return false;
    // The header size includes the window name stored behind the fields; each colour entry takes
    // 12 bytes.
    const std::size_t start = header_size + static_cast<std::size_t>(colours) * 12;
    if (start + static_cast<std::size_t>(bytes_per_line) * height > b.size())
        return false;
    auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
        if (!mask)
            return 0u;
        // Mask 0x00FF0000 has 16 trailing zeros, so pixel 0x00123456 gives 0x12. A zero mask
        // returned earlier, as the count is undefined for it.
        const int shift = __builtin_ctz(mask);
        return ((pixel & mask) >> shift) & 0xFFu;
    };
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = &b[start + static_cast<std::size_t>(y) * bytes_per_line + 4 * x];
            // Order 0 means the least significant byte comes first; the pixels follow this field,
            // not the header's fixed order.
            const std::uint32_t pixel = byte_order == 0
                                            ? (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                                  (std::uint32_t{p[1]} << 8) | p[0]
                                            : (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                                  (std::uint32_t{p[2]} << 8) | p[3];
            picture.rgb[static_cast<std::size_t>(y) * width + x] =
                channel(pixel, red_mask) << 16 | channel(pixel, green_mask) << 8 | channel(pixel, blue_mask);
        }
    return true;
}

bool same(const Picture& a, const Picture& b) { return a.width == b.width && a.height == b.height && a.rgb == b.rgb; }

std::size_t differing_pixels(const Picture& a, const Picture& b)
{
    // Pictures of unequal size count as different throughout: 2 x 2 against 3 x 2 gives 4 + 6 =
    // 10.
    if (a.width != b.width || a.height != b.height)
        return a.rgb.size() + b.rgb.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        n += a.rgb[i] != b.rgb[i];
    return n;
}

bool save_png(const Picture& picture, const fs::path& path)
{
    const std::vector<exec::ULONG> rgb(picture.rgb.begin(), picture.rgb.end());
    return graphics::write_png(path.string(), rgb, static_cast<exec::LONG>(picture.width),
                               static_cast<exec::LONG>(picture.height));
}

}  // namespace xvfb_session
