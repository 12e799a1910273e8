// Drawing a full 640 x 512 screen of text and bevels through the windowing
// layer (the window's RastPort, clipped, composed), as a busy panel redraw does.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/display/backends/headless/headless_display.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"

namespace {

void BM_FullScreenTextAndBevels(benchmark::State& state)
{
    headless::use_headless_display(640, 512, false);
    intuition::Screen* screen = intuition::LockPubScreen("Workbench");
    // The text calls below need the screen's font, so a run without one is reported as skipped
    // instead of being timed.
    if (!screen || !screen->font) {
        state.SkipWithError("no topaz.font 8");
        return;
    }
    // The window has no border and covers the whole screen, so the coordinates drawn below, 0 to
    // 639 and 0 to 511, span its full area. Opening it here keeps the setup out of the timed loop.
    intuition::Window* window = intuition::OpenWindowTags(
        nullptr, exec::TagItem{intuition::WA_Left, 0}, exec::TagItem{intuition::WA_Top, 0},
        exec::TagItem{intuition::WA_Width, 640}, exec::TagItem{intuition::WA_Height, 512},
        exec::TagItem{intuition::WA_Borderless, 1}, exec::TagItem{intuition::WA_PubScreen, reinterpret_cast<exec::IPTR>(screen)});
    exec::APTR vi = gadtools::GetVisualInfo(screen);
    graphics::RastPort* rp = window->RPort;
    const std::string line(80, 'W');
    for (auto _ : state) {
        graphics::SetAPen(rp, 0);
        graphics::RectFill(rp, 0, 0, 639, 511);
        graphics::SetAPen(rp, 1);
        graphics::SetBPen(rp, 0);
        // JAM2 paints the character background in the B pen as well as the glyph in the A pen, so
        // whole cells are written.
        graphics::SetDrMd(rp, graphics::JAM2);
        for (int row = 0; row < 64; ++row) {
            // Text is placed by its baseline, hence the 6 added to the top of each 8-pixel row:
            // row 0 lands at y 6 and row 63 at y 510.
            graphics::Move(rp, 0, row * 8 + 6);
            graphics::Text(rp, line.c_str(), 80);
        }
        // 32 rows of 10 boxes make 320 bevels a pass, laid edge to edge over the text.
        for (int y = 0; y < 512; y += 16)
            for (int x = 0; x < 640; x += 64)
                gadtools::DrawBevelBox(rp, x, y, 64, 16, exec::TagItem{gadtools::GT_VisualInfo, reinterpret_cast<exec::IPTR>(vi)});
        benchmark::DoNotOptimize(rp->BitMap->pixels.data());
    }
    // Released in the reverse order of acquisition, with the screen lock last because the window
    // stands on that screen.
    gadtools::FreeVisualInfo(vi);
    intuition::CloseWindow(window);
    intuition::UnlockPubScreen(nullptr, screen);
}
BENCHMARK(BM_FullScreenTextAndBevels)->Unit(benchmark::kMillisecond);

// Composing that screen into RGB, as the SDL back end does for each frame.
void BM_ComposeFrame(benchmark::State& state)
{
    headless::use_headless_display(640, 512, false);
    intuition::Screen* screen = intuition::LockPubScreen("Workbench");
    if (!screen) {
        state.SkipWithError("no screen");
        return;
    }
    // These live across iterations, so constructing them is not part of the time for a frame.
    std::vector<exec::ULONG> rgb;
    exec::LONG width = 0;
    exec::LONG height = 0;
    for (auto _ : state) {
        intuition::compose_front_screen(rgb, width, height);
        benchmark::DoNotOptimize(rgb.data());
    }
    intuition::UnlockPubScreen(nullptr, screen);
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
