// Whole-process benchmark: tools/brisolk-restore against `tar -xf`, and its
// compare against `tar -df`, on the generated tree of the backup benchmark,
// from a backup and an archive of the same tree, in the same run. Prints each
// best time and the ratios.
//   BRISOLK_BENCH_MB    size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR   where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS runs of each (default 3); the best counts
#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 1024);
    const int rounds = static_cast<int>(std::max<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", 3), 1));
    const fs::path top = scratch_folder();
    if (top.empty()) {
        std::fprintf(stderr, "restore_bench: no temporary folder\n");
        return 1;
    }
    const fs::path backupTool = built_tool("brisolk-backup");
    const fs::path restoreTool = built_tool("brisolk-restore");
    if (backupTool.empty() || restoreTool.empty()) {
        std::fprintf(stderr, "restore_bench: brisolk-backup and brisolk-restore must be built\n");
        return 1;
    }
    std::printf("restore_bench: making a tree of %llu MB in %s\n", static_cast<unsigned long long>(megabytes),
                top.c_str());
    const std::uint64_t bytes = make_tree(top / "tree", megabytes);
    const std::string tree = (top / "tree").string();
    const std::string backup = (top / "out.bak").string();
    const std::string archive = (top / "out.tar").string();
    run_seconds({backupTool.string(), "--to", backup, tree});
    run_seconds({"tar", "-cf", archive, "-C", top.string(), "tree"});

    const fs::path ours = top / "ours";
    const fs::path theirs = top / "theirs";
    double restoreOurs = 1e30, restoreTar = 1e30, compareOurs = 1e30, compareTar = 1e30;
    for (int i = 0; i < rounds; ++i) {
        std::error_code ignored;
        fs::remove_all(ours, ignored);
        fs::create_directories(ours);
        restoreOurs = std::min(restoreOurs, run_seconds({restoreTool.string(), "--from", backup, "--to", ours.string()}));
        fs::remove_all(theirs, ignored);
        fs::create_directories(theirs);
        restoreTar = std::min(restoreTar, run_seconds({"tar", "-xf", archive, "-C", theirs.string()}));
        compareOurs =
            std::min(compareOurs, run_seconds({restoreTool.string(), "--from", backup, "--compare", ours.string()}));
        compareTar = std::min(compareTar, run_seconds({"tar", "-df", archive, "-C", theirs.string()}));
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("tree: %.0f MB\n", mb);
    std::printf("restore: brisolk-restore %.3f s (%.0f MB/s), tar -xf %.3f s (%.0f MB/s); ratio %.2fx tar\n",
                restoreOurs, mb / restoreOurs, restoreTar, mb / restoreTar, restoreOurs / restoreTar);
    std::printf("compare: brisolk-restore %.3f s (%.0f MB/s), tar -df %.3f s (%.0f MB/s); ratio %.2fx tar\n",
                compareOurs, mb / compareOurs, compareTar, mb / compareTar, compareOurs / compareTar);
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
