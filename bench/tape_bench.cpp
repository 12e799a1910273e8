// Whole-process benchmark of the tape medium: tools/brisolk-backup --tape of
// the generated tree to the virtual drive and to a tgt tape over iSCSI,
// against `tar -cf` of the same tree to a file, in the same run and on the
// same file system. Each backup writes its tape from the beginning.
//   BRISOLK_BENCH_MB, BRISOLK_BENCH_DIR, BRISOLK_BENCH_ROUNDS as for backup_bench
#include "bench/bench_tree.h"
#include "tests/support/tgt_target.h"

using namespace bench;

namespace {

constexpr int kTgtLun = 1;

Contender tape_backup_of(const fs::path& tool, const std::string& source, const std::string& unit,
                         const fs::path& result, const fs::path& catalog, const std::string& label)
{
    return make_contender(label,
                          command_of({tool.string(), "--tape", unit, "--overwrite", "1", "--catalog", catalog.string(),
                                      source}),
                          result);
}

}  // namespace

int main()
{
    TreeBench bench;
    if (!start_tree_bench("tape_bench", {"brisolk-backup"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const fs::path& tool = bench.tools[0];

    tgt_test::TgtTarget target;
    fs::create_directories(top / "tgt");
    // The nominal size lies beyond the tree: no early warning within a backup.
    const int megabytes = static_cast<int>(env_number("BRISOLK_BENCH_MB", 1024) * 2 + 256);
    const bool haveTgt = target.start((top / "tgt").string(), {{kTgtLun, megabytes, false}});
    if (!haveTgt)
        std::fprintf(stderr, "tape_bench: no tgt target (%s): its line is left out\n", target.why().c_str());

    print_table_header();
    std::vector<Contender> contenders = {
        tape_backup_of(tool, bench.tree, "virtual:" + (top / "vt" / "lib").string(), top / "vt", top / "vt" / "cat",
                       "brisolk-backup --tape virtual:"),
        make_contender("tar -cf", command_of({"tar", "-cf", (top / "out.tar").string(), "-C", top.string(), "tree"}),
                       top / "out.tar")};
    race(contenders, bench.rounds);
    print_race("virtual", contenders);
    if (haveTgt) {
        std::vector<Contender> tgt = {
            tape_backup_of(tool, bench.tree, target.url(kTgtLun), top / "tgtcat", top / "tgtcat",
                           "brisolk-backup --tape iscsi:// (tgt)"),
            make_contender("tar -cf", command_of({"tar", "-cf", (top / "out.tar").string(), "-C", top.string(), "tree"}),
                           top / "out.tar")};
        race(tgt, bench.rounds);
        print_race("tgt", tgt);
        target.stop();
    }
    finish_tree_bench(bench);
    return 0;
}
