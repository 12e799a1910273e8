// The directory scanner over a generated tree of 100,000 files in 5,000
// directories, against `find DIR -printf '%s %m %T@\n'` on the same tree in
// the same run: wall time of each (best of several runs, warm cache) and the
// ratio, and the process's peak resident size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings_values.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/locks.h"
#include "selection/node_pool.h"
#include "selection/scanner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTopDirectories = 100;
constexpr int kSubdirectories = 49;      // in each top directory: 100 + 4,900 = 5,000
constexpr int kFilesPerDirectory = 20;   // 100,000 files
constexpr int kRuns = 5;

// The size is set with ftruncate and no data is written, so the tree costs little space while the
// scanner and find still see the sizes.
bool make_file(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

bool make_tree(const std::string& root)
{
    // Counts through all directories, so sizes run from 0 to 69,999 and then start over: file
    // number 70,000 is empty again.
    long n = 0;
    auto fill = [&](const std::string& dir) {
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerDirectory; ++f, ++n)
            if (!make_file(dir + "/file_" + std::to_string(f) + ".dat", static_cast<off_t>(n % 70000)))
                return false;
        return true;
    };
    for (int t = 0; t < kTopDirectories; ++t) {
        const std::string top = root + "/dir_" + std::to_string(t);
        if (!fill(top))
            return false;
        for (int s = 0; s < kSubdirectories; ++s)
            if (!fill(top + "/sub_" + std::to_string(s)))
                return false;
    }
    return true;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The time includes starting the shell and find. The output goes to /dev/null, so no terminal or
// disk slows it, and the quotes keep a path with spaces in one piece.
double time_find(const std::string& root)
{
    const std::string command = "find '" + root + "' -printf '%s %m %T@\\n' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "find failed\n");
    return seconds_since(start);
}

struct ScanRun {
    double seconds = 0;
    exec::ULONG files = 0;
    exec::ULONG directories = 0;
};

ScanRun time_scan()
{
    using namespace selection;
    ScanRun run;
    const auto start = Clock::now();
    const exec::BPTR lock = dos::Lock("Bench:", dos::ACCESS_READ);
    ScanPoolCursor = nullptr;
    // Asking for 0 bytes creates the first block. It is remembered in pool because the cursor
    // moves on as the scan allocates, and freeing has to start from the first block.
    NodePoolAlloc(&ScanPoolCursor, 0);
    NodePoolBlock* pool = ScanPoolCursor;
    reset_scan_counters();
    DirNode* root = ScanDirectory(nullptr, lock, 0, 1);
    dos::UnLock(lock);
    // Taken before the counts are read and the pool is freed, so the time covers the lock, the
    // first block and the scan. A null root leaves the counts at 0, which main reports as
    // incomplete.
    run.seconds = seconds_since(start);
    if (root) {
        run.files = root->treeFileCount;
        run.directories = root->treeDirCount;
    }
    FreeNodePool(pool);
    ScanPoolCursor = nullptr;
    return run;
}

}  // namespace

int main()
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/brisolk-scan-bench-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so folder holds the real name from here on.
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = folder + "/tree";
    std::printf("generating %d files in %d directories...\n", kTopDirectories * (kSubdirectories + 1) * kFilesPerDirectory,
                kTopDirectories * (kSubdirectories + 1));
    if (!make_tree(root)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    // The temporary stream is closed at the end of this statement, so the mount list is complete
    // on disk before reload_dos_list. That call also has to follow the setenv, and both precede
    // the first lock on Bench:.
    std::ofstream(folder + "/mountlist") << "volume Bench root=" << root << "\n";
    ::setenv("BRISOLK_MOUNTLIST", (folder + "/mountlist").c_str(), 1);
    dos::reload_dos_list();

    time_find(root);  // warm the caches for both
    int status = 0;
    for (const exec::UWORD method : {exec::UWORD{3}, exec::UWORD{2}}) {
        core::Settings.fileSystemLevel = method;
        // An untimed scan first, so the first timed one does not pay for the change of method.
        time_scan();
        double bestFind = 1e9, bestScan = 1e9;
        ScanRun last;
        // The two take turns, so a slow spell of the machine touches both, and the minimum of each
        // drops such runs.
        for (int i = 0; i < kRuns; ++i) {
            bestFind = std::min(bestFind, time_find(root));
            last = time_scan();
            bestScan = std::min(bestScan, last.seconds);
        }
        // These literals follow from the constants at the top and must change with them. The root
        // itself is not among the 5,000 directories.
        const bool complete = last.files == 100000 && last.directories == 5000;
        std::printf("%-6s scan %.3f s, find %.3f s, ratio %.2fx; %u files, %u directories%s\n",
                    method >= 3 ? "ExAll" : "ExNext", bestScan, bestFind, bestScan / bestFind, last.files,
                    last.directories, complete ? "" : "  (INCOMPLETE)");
        // A wrong count changes just the exit status; the other method still runs and the folder
        // is still removed.
        if (!complete)
            status = 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB. It covers this process and not the find children.
    std::printf("peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
