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
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 1024);
    const int rounds = static_cast<int>(std::max<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", 3), 1));
    const fs::path top = scratch_folder();
    if (top.empty()) {
        std::fprintf(stderr, "backup_bench: no temporary folder\n");
        return 1;
    }
    const fs::path tool = built_tool("brisolk-backup");
    if (tool.empty()) {
        std::fprintf(stderr, "backup_bench: brisolk-backup is not built\n");
        return 1;
    }
    std::printf("backup_bench: making a tree of %llu MB in %s\n", static_cast<unsigned long long>(megabytes),
                top.c_str());
    const std::uint64_t bytes = make_tree(top / "tree", megabytes);
    const std::string tree = (top / "tree").string();
    const std::string ours = (top / "out.bak").string();
    const std::string theirs = (top / "out.tar").string();

    double best_ours = 1e30, best_tar = 1e30;
    run_seconds({"tar", "-cf", theirs, "-C", top.string(), "tree"});  // warms the page cache for both
    for (int i = 0; i < rounds; ++i) {
        fs::remove(ours);
        best_ours = std::min(best_ours, run_seconds({tool.string(), "--to", ours, tree}));
        fs::remove(theirs);
        best_tar = std::min(best_tar, run_seconds({"tar", "-cf", theirs, "-C", top.string(), "tree"}));
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("tree: %.0f MB; brisolk-backup %.3f s (%.0f MB/s), tar -cf %.3f s (%.0f MB/s); ratio %.2fx tar\n", mb,
                best_ours, mb / best_ours, best_tar, mb / best_tar, best_ours / best_tar);
    std::printf("outputs: backup %llu bytes, tar %llu bytes\n",
                static_cast<unsigned long long>(fs::file_size(ours)),
                static_cast<unsigned long long>(fs::file_size(theirs)));
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
