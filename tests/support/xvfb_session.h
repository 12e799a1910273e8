// An Xvfb screen for tests that run the program on the SDL display and drive
// it from outside as a user would: the server on a free display, the tools
// (xdotool, xwd) in its environment, the program's window found and given
// the keyboard, and pictures of it. Every wait is bounded by a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/png_reader.h"

namespace xvfb_session {

using Picture = png_reader::Image;

struct Session {
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { xvfb.stop(); }

    // False when Xvfb could not start (the test then skips).
    bool start(const std::filesystem::path& home, std::chrono::seconds timeout);
    // PATH, HOME and the XDG folders under home, LANG=C, the display.
    std::vector<std::string> environment() const;
    // The program's window by its exact name, focused; false when it does not come.
    bool find_window(const std::string& name, child_process::Child& program, std::chrono::seconds timeout);
    std::optional<std::string> tool(const std::vector<std::string>& argv) const;
    bool key(const std::string& name) const;       // xdotool key
    bool type(const std::string& text) const;      // xdotool type
    // The window as xwd shows it.
    bool shot(const std::filesystem::path& scratch, Picture& picture) const;

    std::filesystem::path home;
    std::string display;
    std::string window;
    child_process::Child xvfb;
};

// An X window dump of 32 bits a pixel as 0xRRGGBB.
bool read_xwd(const std::filesystem::path& path, Picture& picture);
bool same(const Picture& a, const Picture& b);
std::size_t differing_pixels(const Picture& a, const Picture& b);
bool save_png(const Picture& picture, const std::filesystem::path& path);

}  // namespace xvfb_session
