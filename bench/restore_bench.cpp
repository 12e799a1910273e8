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
    TreeBench bench;
    if (!start_tree_bench("restore_bench", {"brisolk-backup", "brisolk-restore"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const fs::path& backupTool = bench.tools[0];
    const fs::path& restoreTool = bench.tools[1];
    const std::string backup = (top / "out.bak").string();
    const std::string archive = (top / "out.tar").string();
    run_seconds({backupTool.string(), "--to", backup, bench.tree});
    run_seconds({"tar", "-cf", archive, "-C", top.string(), "tree"});

    const fs::path ours = top / "ours";
    const fs::path theirs = top / "theirs";
    double restoreOurs = 1e30, restoreTar = 1e30, compareOurs = 1e30, compareTar = 1e30;
    for (int i = 0; i < bench.rounds; ++i) {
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
    const double mb = static_cast<double>(bench.bytes) / (1 << 20);
    std::printf("tree: %.0f MB\n", mb);
    std::printf("restore: brisolk-restore %.3f s (%.0f MB/s), tar -xf %.3f s (%.0f MB/s); ratio %.2fx tar\n",
                restoreOurs, mb / restoreOurs, restoreTar, mb / restoreTar, restoreOurs / restoreTar);
    std::printf("compare: brisolk-restore %.3f s (%.0f MB/s), tar -df %.3f s (%.0f MB/s); ratio %.2fx tar\n",
                compareOurs, mb / compareOurs, compareTar, mb / compareTar, compareOurs / compareTar);
    finish_tree_bench(bench);
    return 0;
}
