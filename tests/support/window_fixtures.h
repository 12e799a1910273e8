// A headless display for window tests, and the messages a window received.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/display/backends/headless/headless_display.h"
#include "platform/intuition/intuition.h"

namespace window_fixtures {

struct Received {
    exec::ULONG cls;
    exec::UWORD code;
    exec::UWORD qualifier;
    exec::UWORD gadget_id;  // for gadget classes
    exec::ULONG seconds;
    exec::ULONG micros;
};

// Takes and replies every message queued at the window's port.
std::vector<Received> drain(intuition::Window* window);
std::vector<exec::ULONG> classes(const std::vector<Received>& messages);

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    intuition::Screen* screen = nullptr;  // the default screen, 320 x 200
};

}  // namespace window_fixtures
