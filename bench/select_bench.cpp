// The select window on the headless display with two large trees, driven
// by keys as a user would: a directory of 100,000 files, then a tree of
// 50,000 directories. Each step's wall time (open, to the end, select all,
// deselect all), and the process's peak resident size against the size of
// the trees' node pools.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "gui/images.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "platform/devices/builtin_devices.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/exec/ports.h"
#include "platform/keymap/keymap.h"
#include "selection/node_pool.h"
#include "selection/selection_ui.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"
#include "windows/select_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using selection::DirNode;
using selection::FileNode;

constexpr int kFiles = 100000;
constexpr int kDirectories = 50000;
constexpr int kTopDirectories = 250;  // each with 199 below it: 250 + 49,750 = 50,000

// A high-water mark that does not fall when memory is freed, so the difference of two readings
// shows how far the peak rose between them.
long peak_rss_kb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Counts whole blocks, including the unused rest of each, as that is what the pool takes from
// memory.
long pool_bytes(const selection::NodePoolBlock* first)
{
    long bytes = 0;
    for (const selection::NodePoolBlock* b = first; b; b = b->next)
        bytes += static_cast<long>(sizeof(selection::NodePoolBlock));
    return bytes;
}

// Allocation moves current on to newer blocks; first stays where it is, for walking and freeing
// the whole chain.
struct Pool {
    selection::NodePoolBlock* first = nullptr;
    selection::NodePoolBlock* current = nullptr;
};

char* name_in(Pool& pool, const std::string& text)
{
    auto* copy = static_cast<char*>(selection::NodePoolAlloc(&pool.current, static_cast<exec::ULONG>(text.size() + 1)));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    if (!pool.first)
        pool.first = pool.current;
    return copy;
}

// Sets the parent pointer but does not link the node into the parent's child list; the caller does
// that. A null parent makes it a root.
DirNode* new_dir(Pool& pool, DirNode* parent, const std::string& name, exec::UWORD depth)
{
    if (!pool.first) {
        // An empty allocation creates the first block, so first can be noted before any node makes
        // current move on.
        selection::NodePoolAlloc(&pool.current, 0);
        pool.first = pool.current;
    }
    DirNode* d = selection::node_pool_new<DirNode>(&pool.current);
    d->name = name_in(pool, name);
    d->nameSize = static_cast<exec::UWORD>(name.size() + 1);
    d->parent = parent;
    d->depth = depth;
    d->id = selection::next_node_id();
    d->flags = selection::kDirCollapsed;
    d->nodeType = parent ? selection::kNodeDirectory : selection::kNodeRoot;
    return d;
}

// A file that a restore can select: it has a place in the backup.
FileNode* new_file(Pool& pool, DirNode* parent, const std::string& name, std::uint64_t size)
{
    FileNode* f = selection::node_pool_new<FileNode>(&pool.current);
    f->name = name_in(pool, name);
    f->nameSize = static_cast<exec::UBYTE>(name.size() + 1);
    f->parent = parent;
    core::BigSizeSetUInt64(&f->size, size);
    core::BigSizeSetUInt64(&f->outputPosition, 1);
    // Date and protection are derived from the size so that rows differ yet repeat from run to
    // run: size 370 gives day 17,070, minute 370 and protection 114.
    f->date.ds_Days = 17000 + static_cast<exec::LONG>(size % 300);
    f->date.ds_Minute = static_cast<exec::LONG>(size % 1440);
    f->protection = static_cast<exec::ULONG>(size % 128);
    f->id = selection::next_node_id();
    return f;
}

// The scanner's counters, summed up the tree.
void count(DirNode* d)
{
    // Run this after all nodes are linked. Totals are reset first, so a second call does not add
    // to the old ones.
    d->fileCount = d->dirCount = d->treeFileCount = d->treeDirCount = 0;
    d->fileBytes = d->treeBytes = core::BigSize{};
    for (FileNode* f = d->firstFile; f; f = f->next) {
        ++d->fileCount;
        core::BigSizeAdd(&d->fileBytes, &d->fileBytes, &f->size);
    }
    d->treeFileCount = d->fileCount;
    d->treeBytes = d->fileBytes;
    for (DirNode* c = d->firstChild; c; c = c->nextSibling) {
        // The child comes first because its totals are added here. In the deep tree a top
        // directory has 199 directories and 200 files in its subtree, so the root gets 250 * (1 +
        // 199) = 50,000 directories and 250 * 200 = 50,000 files.
        count(c);
        ++d->dirCount;
        d->treeDirCount += 1 + c->treeDirCount;
        d->treeFileCount += c->treeFileCount;
        core::BigSizeAdd(&d->treeBytes, &d->treeBytes, &c->treeBytes);
    }
}

DirNode* flat_directory(Pool& pool)
{
    DirNode* root = new_dir(pool, nullptr, "Files:", 0);
    // Points at the link to fill next, so each file is appended without walking the list.
    FileNode** tail = &root->firstFile;
    // Numbers start at 100000 so that all names have six digits, and order by name is also order
    // of creation.
    for (int i = 0; i < kFiles; ++i) {
        *tail = new_file(pool, root, "file_" + std::to_string(100000 + i) + ".dat", static_cast<std::uint64_t>(i) * 37);
        tail = &(*tail)->next;
    }
    count(root);
    return root;
}

DirNode* deep_tree(Pool& pool)
{
    DirNode* root = new_dir(pool, nullptr, "Dirs:", 0);
    DirNode** top = &root->firstChild;
    for (int t = 0; t < kTopDirectories; ++t) {
        DirNode* d = new_dir(pool, root, "dir_" + std::to_string(1000 + t), 1);
        d->firstFile = new_file(pool, d, "readme", static_cast<std::uint64_t>(t));
        DirNode** sub = &d->firstChild;
        // 50,000 / 250 - 1 = 199 subdirectories; the one subtracted is the top directory itself.
        for (int s = 0; s < kDirectories / kTopDirectories - 1; ++s) {
            DirNode* e = new_dir(pool, d, "sub_" + std::to_string(1000 + s), 2);
            e->firstFile = new_file(pool, e, "data", static_cast<std::uint64_t>(s));
            *sub = e;
            sub = &e->nextSibling;
        }
        *top = d;
        top = &d->nextSibling;
    }
    count(root);
    return root;
}

// Dispatches until the call reports that nothing is left. The limit of 1,000 rounds keeps a window
// that goes on producing messages from hanging the benchmark.
void settle()
{
    for (int i = 0; i < 1000; ++i) {
        exec::ULONG mask = 0;
        if (gui::DispatchAllMessages(&mask))
            return;
    }
}

// The time includes settle(), so that it covers the handling of the messages a step causes and not
// just the posting of a key.
double timed(const std::function<void()>& step)
{
    const Clock::time_point start = Clock::now();
    step();
    settle();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void key(exec::UWORD code, exec::UWORD qualifier = 0) { headless::press_key(code, qualifier); }

// The 100 ms mark is just a note in the output; it does not change the exit status.
void report(const char* what, double ms) { std::printf("  %-34s %9.1f ms%s\n", what, ms, ms < 100 ? "" : "  (over 100 ms)"); }

// With files set, the keys go to the file list for the scrolling steps, with a Tab before and
// another after them. Otherwise the tree is expanded first, as its directories are created
// collapsed and few rows would show.
void run(const char* title, DirNode* root, bool files)
{
    selection::VolumeEntry* entry = selection::alloc_volume_entry(title);
    entry->origin = selection::kOriginCatalog;
    entry->root = root;
    // The deepest level that deep_tree makes.
    entry->maxDepth = 2;
    core::AddIndexedNode(selection::RestoreVolumeList, &entry->head);
    std::printf("%s\n", title);
    report("open", timed([&] { windows::OpenSelectWindowForVolume(entry); }));
    if (files)
        key(keymap::RAWKEY_TAB);
    else
        report("expand all (Ctrl keypad +)", timed([] { key(0x5E, keymap::IEQUALIFIER_CONTROL); }));
    // The Tab above is sent outside timed(), so its messages are handled here before the view is
    // read.
    settle();
    const windows::SelectWindowView before = windows::select_window_view();
    std::printf("  rows: %ld\n", static_cast<long>(files ? before.fileCount : before.treeCount));
    report("to the end (Ctrl Down)", timed([] { key(keymap::RAWKEY_DOWN, keymap::IEQUALIFIER_CONTROL); }));
    report("to the top (Home)", timed([] { key(keymap::RAWKEY_HOME); }));
    if (files)
        key(keymap::RAWKEY_TAB);
    // Handles the second Tab now, so that its cost is not counted in the next step.
    settle();
    report("select all (Space on the root)", timed([] { key(keymap::RAWKEY_SPACE); }));
    std::printf("  selected files: %u\n", root->selectedTreeFiles);
    report("deselect all (Space again)", timed([] { key(keymap::RAWKEY_SPACE); }));
    // The window is closed before the root is taken away from its entry. The entry stays in the
    // volume list, but the nodes belong to the caller's pool, so it must not keep pointing at
    // them.
    windows::CloseSelectWindow();
    entry->root = nullptr;
}

}  // namespace

int main()
{
    // Read before anything is set up, as the base for the later readings.
    const long baseKb = peak_rss_kb();
    headless::use_headless_display(1024, 768, true);
    devices::register_builtin_devices();
    core::open_timer_templates();
    engine::NotificationPort = exec::CreateMsgPort();
    gui::install_start_panel();
    if (!gui::OpenDisplay()) {
        std::fprintf(stderr, "the display needs topaz.font 8 (console-setup-linux)\n");
        return 1;
    }
    windows::install_device_selection();
    // Both pointers name the same list, so the entries that run() adds to the restore list are
    // also in the current one.
    selection::RestoreVolumeList = core::CreateIndexedList(nullptr, 10, 5);
    selection::CurrentVolumeList = selection::RestoreVolumeList;
    selection::DeviceSelection.operationMode = selection::kModeRestore;
    const long shellKb = peak_rss_kb();

    Pool flat;
    DirNode* files = flat_directory(flat);
    Pool deep;
    DirNode* dirs = deep_tree(deep);
    // Both trees exist now and no select window has been opened, so growth after this point comes
    // from the windows.
    const long treesKb = peak_rss_kb();
    const long poolKb = (pool_bytes(flat.first) + pool_bytes(deep.first)) / 1024;

    run("A directory of 100,000 files", files, true);
    run("A tree of 50,000 directories", dirs, false);
    const long peakKb = peak_rss_kb();
    // The two figures have different bases: the KiB count starts after the trees, the factor
    // before them. With display 40,000, trees 60,000, peak 66,000 and pools 20,000 it prints 6,000
    // KiB and 26,000 / 20,000 = 1.30x.
    std::printf("peak RSS: %ld KiB (start %ld, display %ld, with the trees %ld); node pools %ld KiB;\n"
                "  the window's own use beyond the trees: %ld KiB (%.2fx the pools)\n",
                peakKb, baseKb, shellKb, treesKb, poolKb, peakKb - treesKb,
                poolKb ? static_cast<double>(peakKb - shellKb) / static_cast<double>(poolKb) : 0.0);
    // Possible now because run() has closed its window and cleared each entry's root.
    selection::FreeNodePool(flat.first);
    selection::FreeNodePool(deep.first);
    gui::CloseDisplay();
    return 0;
}
