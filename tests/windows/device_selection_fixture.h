// The device selection on the headless display for its tests: the shell of
// the GUI tests with the windows installed, volumes of temporary folders
// from a mount list, the timer templates for the list's drag, the selection
// model's requesters through the program's own, and a scripted file
// requester.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bigsize.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "gui/later_windows.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/devices/builtin_devices.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/locks.h"
#include "platform/exec/memory.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "settings/title_window.h"
#include "tests/gui/shell_fixture.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"
#include "windows/run_control.h"
#include "windows/volume_list_view.h"

namespace device_selection_fixture {

namespace fs = std::filesystem;

// One scripted answer of the file requester. The FileRequest hook of SetUp takes one per call from
// the front of choices and copies drawer and file out even when result is 0.
struct FileChoice {
    std::string drawer;
    std::string file;
    exec::LONG result = 1;  // 1 chosen, 0 cancelled
};

// The members are public because the table test drives them from lambdas that hold only a
// DeviceSelection reference, through which a derived test could not reach protected members.
class DeviceSelectionTest : public shell_fixture::ShellTest {
public:
    using shell_fixture::ShellTest::pass;
    using shell_fixture::ShellTest::window;

    // Devices, timer templates and the mount list are ready before the shell's own SetUp runs; the
    // windows and the model's hooks come after it. A failed ASSERT leaves the remaining steps
    // undone.
    void SetUp() override
    {
        devices::register_builtin_devices();
        ASSERT_TRUE(core::open_timer_templates());
        // The process id and the test name keep tests that run at the same time in separate
        // folders; remove_all then clears what an earlier process with the same id may have left.
        top = fs::temp_directory_path() / ("brisolk-devsel-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(top);
        fs::create_directories(top);
        write_mount_list(volumes);
        shell_fixture::ShellTest::SetUp();
        windows::install_device_selection();
        settings::install_title_window();
        selection::SelectionUi& ui = selection::selection_ui();
        // The selection model passes its parent window as an untyped pointer, so this hook casts
        // it back before calling the program's requester.
        ui.ShowRequester = [](exec::ULONG kind, exec::APTR parent, const char* title, const char* text,
                              const char* buttons) {
            return gui::ShowRequester(kind, static_cast<intuition::Window*>(parent), title, text, buttons);
        };
        // Every call is recorded in asked before it is answered. With no choice left the answer is
        // 0, a cancel, and drawer and file stay as the caller had them.
        ui.FileRequest = [this](const selection::FileRequestArgs& args, std::string& drawer, std::string& file) {
            asked.push_back(args);
            if (choices.empty())
                return exec::LONG{0};
            const FileChoice choice = choices.front();
            choices.pop_front();
            drawer = choice.drawer;
            file = choice.file;
            return choice.result;
        };
        // The model may pass a null mask; a local takes its place so that the dispatcher gets a
        // real address.
        ui.DispatchAllMessages = [](exec::ULONG* mask) -> exec::BOOL {
            exec::ULONG unused = 0;
            return gui::DispatchAllMessages(mask ? mask : &unused);
        };
    }
    // Roughly the reverse of SetUp: the windows close while the shell still runs, then the hooks
    // are emptied, which also drops the lambda that captured this fixture, and then the lists are
    // freed.
    void TearDown() override
    {
        settings::CloseTitleWindow();
        windows::CloseDeviceSelectionWindow();
        shell_fixture::ShellTest::TearDown();
        windows::reset_device_selection();
        windows::set_run_control({});
        gui::set_panel_hooks({});
        selection::set_selection_ui({});
        selection::FreeVolumeListIfAny(selection::BackupVolumeList);
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        // CurrentVolumeList points at one of the other two lists and owns nothing, so it is only
        // cleared, together with them.
        selection::BackupVolumeList = selection::RestoreVolumeList = selection::CurrentVolumeList = nullptr;
        core::close_timer_templates();
        ::unsetenv("BRISOLK_MOUNTLIST");
        // Read again after the variable is gone and before the folders are deleted, so the next
        // test does not start with this test's volumes.
        dos::reload_dos_list();
        fs::remove_all(top);
    }

    // Volumes of fresh folders (each holding files of the given sizes), and
    // DF0: as the one floppy drive.
    void write_mount_list(const std::vector<std::pair<std::string, std::vector<std::size_t>>>& list)
    {
        // Opening truncates the file, so a second call replaces the whole list; folders made by an
        // earlier call stay on disk. {"Work", {5, 7}} gives Work/dir/f0 with 5 bytes and
        // Work/dir/f1 with 7.
        std::ofstream mount(top / "mountlist");
        for (const auto& [name, files] : list) {
            const fs::path root = top / name;
            fs::create_directories(root / "dir");
            for (std::size_t i = 0; i < files.size(); ++i)
                std::ofstream(root / "dir" / ("f" + std::to_string(i))) << std::string(files[i], 'x');
            mount << "volume " << name << " root=" << root.string() << "\n";
        }
        mount << "device DF0 exec=trackdisk.device unit=0\n";
        // DF2 is listed without an exec device: the table test uses it as the drive that is
        // absent.
        mount << "device DF2\n";
        // Closed by hand because reload_dos_list reads the file right away, and the stream's
        // buffer would otherwise be written only at the end of the function.
        mount.close();
        ::setenv("BRISOLK_MOUNTLIST", (top / "mountlist").c_str(), 1);
        dos::reload_dos_list();
    }

    // The start panel's way in: its key for the mode.
    void enter(exec::WORD mode)
    {
        // The pass lets the window change happen before dsw is fetched. The ASSERT ends only this
        // helper, so a caller runs on with a null dsw.
        gui::LeaveStartPanel(mode);
        pass();
        dsw = windows::device_selection_window();
        ASSERT_NE(dsw, nullptr);
    }

    intuition::Gadget* gadget(exec::UWORD id) { return shell_fixture::gadget(dsw, id); }

    // Gadget edges count from the window and clicks from the screen, so both offsets are added.
    // The default of 2 lands just inside the gadget's corner.
    exec::LONG screen_x(intuition::Gadget* g, exec::LONG dx = 2) { return dsw->LeftEdge + g->LeftEdge + dx; }
    exec::LONG screen_y(intuition::Gadget* g, exec::LONG dy = 2) { return dsw->TopEdge + g->TopEdge + dy; }

    void click_gadget(exec::UWORD id)
    {
        intuition::Gadget* g = gadget(id);
        ASSERT_NE(g, nullptr) << id;
        headless::click(screen_x(g, g->Width / 2), screen_y(g, g->Height / 2));
        pass();
    }

    void key(char c)
    {
        // The keymap turns the character into a raw code and its qualifier; a character without a
        // key fails here instead of pressing something else.
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c));
        ASSERT_TRUE(stroke) << c;
        headless::press_key(stroke->code, stroke->qualifier);
        pass();
    }

    void raw(exec::UWORD code, exec::UWORD qualifier = 0)
    {
        headless::press_key(code, qualifier);
        pass();
    }

    bool disabled(exec::UWORD id)
    {
        // A gadget that does not exist counts as not disabled, so EXPECT_FALSE(disabled(id)) alone
        // does not prove that it is there.
        intuition::Gadget* g = gadget(id);
        return g && (g->Flags & intuition::GFLG_DISABLED);
    }

    bool checked(exec::UWORD id)
    {
        // The attribute is written through the address in the tag. Starting from 0, a gadget that
        // delivers nothing reads as unchecked.
        exec::IPTR on = 0;
        gadtools::GT_GetGadgetAttrs(gadget(id), dsw, nullptr,
                                    exec::TagItem{gadtools::GTCB_Checked, reinterpret_cast<exec::IPTR>(&on)});
        return on != 0;
    }

    std::string text(exec::UWORD id)
    {
        exec::IPTR t = 0;
        gadtools::GT_GetGadgetAttrs(gadget(id), dsw, nullptr,
                                    exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&t)});
        // Copied into a string, so the result outlives later changes of the gadget's buffer; a
        // null pointer gives an empty text.
        return t ? reinterpret_cast<const char*>(t) : "";
    }

    // The texts of the requesters seen since the last call.
    std::vector<std::string> said()
    {
        std::vector<std::string> texts;
        for (const shell_fixture::Seen& s : shell_fixture::seen)
            texts.push_back(s.text);
        shell_fixture::seen.clear();
        return texts;
    }

    // An entry of the restore list as a read backup gives it: with a
    // destination (locked) or none, and a root marked when it has bytes
    // selected. The roots are the fixture's.
    selection::VolumeEntry* add_restore_entry(const char* name, const char* destination = nullptr,
                                              std::uint64_t selectedBytes = 0)
    {
        selection::VolumeEntry* entry = selection::alloc_volume_entry(name);
        entry->origin = selection::kOriginCatalog;
        if (destination) {
            entry->scanLock = dos::Lock(destination, dos::SHARED_LOCK);
            // One byte more than strlen for the closing zero: "Data:" takes 6 bytes.
            entry->destinationPath =
                static_cast<char*>(exec::AllocVec(static_cast<exec::ULONG>(std::strlen(destination) + 1), exec::MEMF_CLEAR));
            std::strcpy(entry->destinationPath, destination);
        }
        if (selectedBytes) {
            selection::DirNode& root = roots.emplace_back();
            core::BigSizeSetUInt64(&root.selectedTreeBytes, selectedBytes);
            // The counts are fixed at three files and one directory, whatever the byte count is.
            root.selectedTreeFiles = 3;
            root.markedDirs = 1;
            root.flags = selection::kDirMarked;
            entry->root = &root;
        }
        // The list is made by the first entry, so a test can add entries before it enters restore
        // or compare mode.
        if (!selection::RestoreVolumeList)
            selection::RestoreVolumeList = core::CreateIndexedList(nullptr, 10, 5);
        core::AddIndexedNode(selection::RestoreVolumeList, &entry->head);
        return entry;
    }

    fs::path top;
    // A deque, because emplace_back leaves its existing elements where they are: the entries keep
    // plain pointers to these nodes.
    std::deque<selection::DirNode> roots;
    // SetUp has already written these, so a test that changes them must call write_mount_list
    // again; a derived constructor may simply set them.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> volumes = {{"Work", {5, 7}}, {"Data", {}}};
    std::deque<FileChoice> choices;
    std::vector<selection::FileRequestArgs> asked;
    // Set by enter() and not cleared when the window closes; it is the shell's main window under
    // another name.
    intuition::Window* dsw = nullptr;
};

}  // namespace device_selection_fixture
