// The file requester of the backup files, headless: its texts come from the
// catalog in use, and Cancel leaves the path as it was.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/message_catalog.h"
#include "engine/file_medium.h"
#include "platform/asl/asl.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/locale/catalog.h"
#include "tests/support/catalog_bytes.h"
#include "tests/support/window_fixtures.h"

namespace {

using intuition::Gadget;
using intuition::Window;

constexpr int kWaitMs = 10000;
constexpr exec::UWORD kOkGadget = 5;
constexpr exec::UWORD kCancelGadget = 7;

Gadget* gadget_of(Window* window, exec::UWORD id)
{
    for (Gadget* g = window->FirstGadget; g; g = g->NextGadget)
        if (g->GadgetID == id)
            return g;
    return nullptr;
}

// What the gadget shows on the screen: its label as pixels.
std::vector<graphics::Pixel> shown(Window* window, exec::UWORD id)
{
    std::vector<graphics::Pixel> pixels;
    if (const Gadget* g = gadget_of(window, id))
        for (exec::LONG y = 0; y < g->Height; ++y)
            for (exec::LONG x = 0; x < g->Width; ++x)
                pixels.push_back(headless::pixel(window->LeftEdge + g->LeftEdge + x, window->TopEdge + g->TopEdge + y));
    return pixels;
}

struct FileRequesterTexts : window_fixtures::HeadlessTest {};

}  // namespace

struct Shown {
    std::string title;
    std::vector<graphics::Pixel> ok, cancel;
};

// Opens the side's requester on a path, notes what it shows, and cancels it.
Shown request(exec::LONG (*select)(std::string& path))
{
    Shown seen;
    std::string path = "Backup:sets/set.001";
    exec::LONG result = -1;
    std::thread task([&] { result = select(path); });
    Window* window = asl::wait_for_requester(kWaitMs);
    EXPECT_NE(window, nullptr);
    if (window) {
        seen.title = window->Title ? window->Title : "";
        seen.ok = shown(window, kOkGadget);
        seen.cancel = shown(window, kCancelGadget);
        if (const Gadget* cancel = gadget_of(window, kCancelGadget))
            headless::click(window->LeftEdge + cancel->LeftEdge + 10, window->TopEdge + cancel->TopEdge + 4);
    }
    task.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(path, "Backup:sets/set.001") << "Cancel keeps the path";
    return seen;
}

// With the built-in texts and with a catalog: the title is the catalog's,
// and the buttons show other texts than the built-in ones.
TEST_F(FileRequesterTexts, ComeFromTheCatalog)
{
    engine::set_medium_file_chooser(nullptr);
    struct Side {
        const char* name;
        exec::LONG (*select)(std::string& path);
    };
    for (const Side side : {Side{"reader", engine::ReaderSelectMediumFile}, Side{"writer", engine::ReceiverSelectMediumFile}}) {
        SCOPED_TRACE(side.name);
        const Shown builtIn = request(side.select);
        EXPECT_EQ(builtIn.title, "Select new file for backup");
        const auto bytes = test_support::catalog_bytes({{302, "Neue Datei"}, {303, "Gut"}, {304, "Nein"}});
        locale::Catalog catalog;
        ASSERT_TRUE(locale::parse_catalog(bytes, catalog));
        core::use_message_catalog(&catalog);
        const Shown translated = request(side.select);
        core::use_message_catalog(nullptr);
        EXPECT_EQ(translated.title, "Neue Datei");
        ASSERT_FALSE(builtIn.ok.empty());
        EXPECT_NE(translated.ok, builtIn.ok);
        EXPECT_NE(translated.cancel, builtIn.cancel);
    }
}
