// Whole-process benchmark: tools/brisolk-backup with FAST (the Packer between
// the Sender and the Receiver) against the store-only backup (no Packer), on
// the tree of the backup bench, writing to the same file system, in the same
// run. Prints each best time, the output sizes and the ratio.
//   BRISOLK_BENCH_MB    size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR   where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS runs of each (default 3); the best counts
#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    TreeBench bench;
    if (!start_tree_bench("packed_backup_bench", {"brisolk-backup"}, bench))
        return 1;
    const fs::path& tool = bench.tools[0];
    const std::string& tree = bench.tree;
    const std::string stored = (bench.top / "store.bak").string();
    const std::string packed = (bench.top / "fast.bak").string();

    double bestStore = 1e30, bestFast = 1e30;
    run_seconds({tool.string(), "--to", stored, tree});  // warms the page cache for both
    for (int i = 0; i < bench.rounds; ++i) {
        fs::remove(stored);
        bestStore = std::min(bestStore, run_seconds({tool.string(), "--to", stored, "--mode", "store", tree}));
        fs::remove(packed);
        bestFast = std::min(bestFast, run_seconds({tool.string(), "--to", packed, "--mode", "fast", tree}));
    }
    const double mb = static_cast<double>(bench.bytes) / (1 << 20);
    std::printf("tree: %.0f MB; store %.3f s (%.0f MB/s), FAST %.3f s (%.0f MB/s); ratio %.2fx store\n", mb,
                bestStore, mb / bestStore, bestFast, mb / bestFast, bestFast / bestStore);
    const auto storedSize = fs::file_size(stored);
    const auto packedSize = fs::file_size(packed);
    std::printf("outputs: store %llu bytes, FAST %llu bytes (%.3f of store)\n",
                static_cast<unsigned long long>(storedSize), static_cast<unsigned long long>(packedSize),
                static_cast<double>(packedSize) / static_cast<double>(storedSize));
    finish_tree_bench(bench);
    return 0;
}
