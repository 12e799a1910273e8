// Whole-process benchmark: tools/brisolk-backup in each mode against tar and
// the compressor a user would pipe it into, on the same generated tree
// (many small files and a few large ones), and on a flat folder of 50,000
// empty files against `tar -cf`. Every output goes to the same file system.
// Prints a table: minimum and median seconds, output bytes, and our median
// and size divided by each peer's.
//   BRISOLK_BENCH_MB     size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR    where the trees and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS rounds of each (default and least 5)
#include "bench/bench_tree.h"

using namespace bench;

namespace {

constexpr std::uint64_t kFlatFiles = 50000;

// tar of `folder` under `top`, piped into `compressor` when one is given.
Contender tar_of(const fs::path& top, const std::string& folder, const fs::path& result, const std::string& label,
                 std::vector<std::string> compressor = {})
{
    if (compressor.empty())
        return make_contender(label, command_of({"tar", "-cf", result.string(), "-C", top.string(), folder}), result);
    Command pipeline = command_of({"tar", "-cf", "-", "-C", top.string(), folder});
    pipeline.stages.push_back(std::move(compressor));
    pipeline.output = result.string();
    return make_contender(label, pipeline, result);
}

Contender backup_of(const fs::path& tool, const std::string& source, const fs::path& result,
                    const std::string& mode)
{
    std::vector<std::string> argv = {tool.string(), "--to", result.string()};
    if (!mode.empty())
        argv.insert(argv.end(), {"--mode", mode});
    argv.push_back(source);
    return make_contender(mode.empty() ? "brisolk-backup" : "brisolk-backup --mode " + mode, command_of(argv), result);
}

}  // namespace

int main()
{
    TreeBench bench;
    if (!start_tree_bench("backup_bench", {"brisolk-backup"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const fs::path& tool = bench.tools[0];
    const fs::path ours = top / "out.bak";
    const fs::path theirs = top / "out.tar";
    const std::string tree = "tree";

    std::printf("backup_bench: and a flat folder of %llu empty files\n", static_cast<unsigned long long>(kFlatFiles));
    make_flat_folder(top / "flat", kFlatFiles);

    print_table_header();
    std::vector<Contender> store = {backup_of(tool, bench.tree, ours, ""),
                                    tar_of(top, tree, theirs, "tar -cf")};
    race(store, bench.rounds);
    print_race("store", store);

    std::vector<Contender> fast = {backup_of(tool, bench.tree, ours, "fast"),
                                   tar_of(top, tree, theirs, "tar -cf - | lz4 -1", {"lz4", "-1", "-c"})};
    race(fast, bench.rounds);
    print_race("FAST", fast);

    std::vector<Contender> medium = {
        backup_of(tool, bench.tree, ours, "medium"),
        tar_of(top, tree, theirs, "tar -cf - | zstd -1 -T1", {"zstd", "-q", "-1", "-T1", "-c"}),
        tar_of(top, tree, theirs, "tar -cf - | zstd -1 -T0", {"zstd", "-q", "-1", "-T0", "-c"})};
    race(medium, bench.rounds);
    print_race("medium", medium);

    std::vector<Contender> best = {backup_of(tool, bench.tree, ours, "best"),
                                   tar_of(top, tree, theirs, "tar -cf - | gzip -6", {"gzip", "-6", "-c"})};
    race(best, bench.rounds);
    print_race("best", best);

    std::vector<Contender> flat = {backup_of(tool, (top / "flat").string(), ours, ""),
                                   tar_of(top, "flat", theirs, "tar -cf")};
    race(flat, bench.rounds);
    print_race("flat", flat);

    finish_tree_bench(bench);
    return 0;
}
