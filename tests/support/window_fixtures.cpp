// Window test fixtures over the headless back end.
#include "tests/support/window_fixtures.h"

namespace window_fixtures {

// Empties the port in arrival order; a window without a port gives an empty result.
std::vector<Received> drain(intuition::Window* window)
{
    std::vector<Received> out;
    while (exec::Message* m = window->UserPort ? exec::GetMsg(window->UserPort) : nullptr) {
        auto* im = reinterpret_cast<intuition::IntuiMessage*>(m);
        // Copied before ReplyMsg, after which the message belongs to its sender again. gadget_id
        // stays 0 unless the class is one of the three below and IAddress is set.
        Received r{im->Class, im->Code, im->Qualifier, 0, im->Seconds, im->Micros};
        if ((im->Class & (intuition::IDCMP_GADGETUP | intuition::IDCMP_GADGETDOWN | intuition::IDCMP_MOUSEMOVE)) &&
            im->IAddress)
            r.gadget_id = static_cast<intuition::Gadget*>(im->IAddress)->GadgetID;
        out.push_back(r);
        exec::ReplyMsg(m);
    }
    return out;
}

// Keeps order and repeats, so tests can compare whole sequences.
std::vector<exec::ULONG> classes(const std::vector<Received>& messages)
{
    std::vector<exec::ULONG> out;
    for (const Received& r : messages)
        out.push_back(r.cls);
    return out;
}

void HeadlessTest::SetUp()
{
    // Must precede the lock, so that the screen comes up on the headless display.
    headless::use_headless_display(320, 200);
    screen = intuition::LockPubScreen("Workbench");
    ASSERT_NE(screen, nullptr) << "the default screen needs topaz.font 8 (console-setup-linux)";
}

void HeadlessTest::TearDown()
{
    // The lock is given back before the reset discards the state behind it.
    intuition::UnlockPubScreen(nullptr, screen);
    intuition::reset_intuition();
}

}  // namespace window_fixtures
