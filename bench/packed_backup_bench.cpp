// Whole-process benchmark: tools/brisolk-backup with FAST (the Packer between
// the Sender and the Receiver) against the store-only backup (no Packer), on
// the tree of the backup bench, writing to the same file system, in the same
// run: what the Packer costs. Prints the table of the backup bench.
//   BRISOLK_BENCH_MB     size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR    where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS rounds of each (default and least 5)
#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    TreeBench bench;
    if (!start_tree_bench("packed_backup_bench", {"brisolk-backup"}, bench))
        return 1;
    const std::string tool = bench.tools[0].string();
    const fs::path stored = bench.top / "store.bak";
    const fs::path packed = bench.top / "fast.bak";

    print_table_header();
    const auto backup_in = [&](const char* mode, const fs::path& to) {
        return make_contender(std::string("brisolk-backup --mode ") + mode,
                              command_of({tool, "--to", to.string(), "--mode", mode, bench.tree}), to);
    };
    std::vector<Contender> modes = {backup_in("fast", packed), backup_in("store", stored)};
    race(modes, bench.rounds);
    print_race("FAST", modes);
    finish_tree_bench(bench);
    return 0;
}
