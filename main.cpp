// Brisolk Backup: the program's entry. It picks the display (an SDL window,
// or headless when there is none or BRISOLK_DISPLAY=headless), then runs
// start-up, the main loop and shutdown. BRISOLK_SNAPSHOT=out.png renders
// the settled start-up screen headless into that file and quits. SIGINT and
// SIGTERM quit as Quit without saving does, in every mode.
#include <cstdlib>

#include "gui/main_loop.h"
#include "gui/startup.h"
#include "platform/exec/host_breaks.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/display/backends/sdl/sdl_display.h"
#include "settings/settings_windows.h"

namespace {

constexpr exec::LONG kScreenWidth = 640;
constexpr exec::LONG kScreenHeight = 512;

}  // namespace

int main(int argc, char** argv)
{
    // First, so that no break finds the process without its handler.
    exec::forward_host_breaks(gui::kBreakSignal);
    if (!gui::snapshot_path().empty())
        headless::use_headless_display(kScreenWidth, kScreenHeight, false);
    else if (sdl::choose_display(kScreenWidth, kScreenHeight))
        // Registered before start-up's own handler, so it runs after it, on
        // every way out, a fatal error's too.
        std::atexit(sdl::stop_sdl_display);
    settings::connect_settings_windows();
    return gui::run_program(argc, argv);
}
