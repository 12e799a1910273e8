// Whole-process benchmark: tools/brisolk-backup against `tar -cf` on the same
// generated tree (many small files and a few large ones), writing to the same
// file system, in the same run. Prints each best time and the ratio.
//   BRISOLK_BENCH_MB    size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR   where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS runs of each (default 3); the best counts
#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    TreeBench bench;
    if (!start_tree_bench("backup_bench", {"brisolk-backup"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const fs::path& tool = bench.tools[0];
    const std::string ours = (top / "out.bak").string();
    const std::string theirs = (top / "out.tar").string();

    double best_ours = 1e30, best_tar = 1e30;
    run_seconds({"tar", "-cf", theirs, "-C", top.string(), "tree"});  // warms the page cache for both
    for (int i = 0; i < bench.rounds; ++i) {
        fs::remove(ours);
        best_ours = std::min(best_ours, run_seconds({tool.string(), "--to", ours, bench.tree}));
        fs::remove(theirs);
        best_tar = std::min(best_tar, run_seconds({"tar", "-cf", theirs, "-C", top.string(), "tree"}));
    }
    const double mb = static_cast<double>(bench.bytes) / (1 << 20);
    std::printf("tree: %.0f MB; brisolk-backup %.3f s (%.0f MB/s), tar -cf %.3f s (%.0f MB/s); ratio %.2fx tar\n", mb,
                best_ours, mb / best_ours, best_tar, mb / best_tar, best_ours / best_tar);
    std::printf("outputs: backup %llu bytes, tar %llu bytes\n",
                static_cast<unsigned long long>(fs::file_size(ours)),
                static_cast<unsigned long long>(fs::file_size(theirs)));
    finish_tree_bench(bench);
    return 0;
}
