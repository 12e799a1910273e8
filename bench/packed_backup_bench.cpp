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
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 1024);
    const int rounds = static_cast<int>(std::max<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", 3), 1));
    const fs::path top = scratch_folder();
    if (top.empty()) {
        std::fprintf(stderr, "packed_backup_bench: no temporary folder\n");
        return 1;
    }
    const fs::path tool = built_tool("brisolk-backup");
    if (tool.empty()) {
        std::fprintf(stderr, "packed_backup_bench: brisolk-backup is not built\n");
        return 1;
    }
    std::printf("packed_backup_bench: making a tree of %llu MB in %s\n", static_cast<unsigned long long>(megabytes),
                top.c_str());
    const std::uint64_t bytes = make_tree(top / "tree", megabytes);
    const std::string tree = (top / "tree").string();
    const std::string stored = (top / "store.bak").string();
    const std::string packed = (top / "fast.bak").string();

    double bestStore = 1e30, bestFast = 1e30;
    run_seconds({tool.string(), "--to", stored, tree});  // warms the page cache for both
    for (int i = 0; i < rounds; ++i) {
        fs::remove(stored);
        bestStore = std::min(bestStore, run_seconds({tool.string(), "--to", stored, "--mode", "store", tree}));
        fs::remove(packed);
        bestFast = std::min(bestFast, run_seconds({tool.string(), "--to", packed, "--mode", "fast", tree}));
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("tree: %.0f MB; store %.3f s (%.0f MB/s), FAST %.3f s (%.0f MB/s); ratio %.2fx store\n", mb,
                bestStore, mb / bestStore, bestFast, mb / bestFast, bestFast / bestStore);
    const auto storedSize = fs::file_size(stored);
    const auto packedSize = fs::file_size(packed);
    std::printf("outputs: store %llu bytes, FAST %llu bytes (%.3f of store)\n",
                static_cast<unsigned long long>(storedSize), static_cast<unsigned long long>(packedSize),
                static_cast<double>(packedSize) / static_cast<double>(storedSize));
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
