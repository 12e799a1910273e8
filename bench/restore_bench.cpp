// Whole-process benchmark: tools/brisolk-restore against `tar -xf`, and its
// compare against `tar -df`, on the generated tree of the backup benchmark,
// from a store backup and a tar archive of the same tree; then the same from
// a FAST and a medium backup against the archive packed by `lz4 -1` and
// `zstd -1`, unpacked into tar. Both restore into fresh folders on the same
// file system; both compare against the tree itself. Prints a table:
// minimum and median seconds, and our median divided by the peer's.
//   BRISOLK_BENCH_MB     size of the tree in MB (default 1024)
//   BRISOLK_BENCH_DIR    where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS rounds of each (default and least 5)
#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    TreeBench bench;
    if (!start_tree_bench("restore_bench", {"brisolk-backup", "brisolk-restore"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const std::string backupTool = bench.tools[0].string();
    const std::string restoreTool = bench.tools[1].string();
    const std::string backup = (top / "out.bak").string();
    const std::string archive = (top / "out.tar").string();
    run_seconds(command_of({backupTool, "--to", backup, bench.tree}));
    run_seconds(command_of({"tar", "-cf", archive, "-C", top.string(), "tree"}));
    std::printf("restore_bench: backup %llu bytes, archive %llu bytes\n",
                static_cast<unsigned long long>(fs::file_size(backup)),
                static_cast<unsigned long long>(fs::file_size(archive)));

    print_table_header();
    const fs::path ours = top / "ours";
    const fs::path theirs = top / "theirs";
    std::vector<Contender> restore = {
        make_contender("brisolk-restore --to", command_of({restoreTool, "--from", backup, "--to", ours.string()}),
                       ours, true),
        make_contender("tar -xf", command_of({"tar", "-xf", archive, "-C", theirs.string()}), theirs, true)};
    race(restore, bench.rounds);
    print_race("restore", restore);

    // Each entry is compared with DIR/tree: the tree both were made from.
    std::vector<Contender> compare = {
        make_contender("brisolk-restore --compare",
                       command_of({restoreTool, "--from", backup, "--compare", top.string()})),
        make_contender("tar -df", command_of({"tar", "-df", archive, "-C", top.string()}))};
    race(compare, bench.rounds);
    print_race("compare", compare);

    // Packed: the Unpacker between the Reader and the Writer.
    struct Packed {
        const char* name;
        const char* mode;
        std::vector<std::string> packer;  // tar's archive into a file of its own
        std::vector<std::string> unpacker;
    } const packed[] = {
        {"FAST", "fast", {"lz4", "-q", "-1", "-c", archive}, {"lz4", "-q", "-d", "-c"}},
        {"medium", "medium", {"zstd", "-q", "-1", "-T1", "-c", archive}, {"zstd", "-q", "-d", "-c"}},
    };
    for (const Packed& p : packed) {
        const std::string packedBackup = (top / (std::string(p.mode) + ".bak")).string();
        const std::string packedArchive = archive + "." + p.mode;
        run_seconds(command_of({backupTool, "--to", packedBackup, "--mode", p.mode, bench.tree}));
        Command pack = command_of(p.packer);
        pack.output = packedArchive;
        run_seconds(pack);
        std::vector<std::string> unpack = p.unpacker;
        unpack.push_back(packedArchive);
        const auto into_tar = [&](std::vector<std::string> tarArgs) {
            Command pipeline = command_of(unpack);
            pipeline.stages.push_back(std::move(tarArgs));
            return pipeline;
        };
        std::vector<Contender> restorePacked = {
            make_contender("brisolk-restore --to", command_of({restoreTool, "--from", packedBackup, "--to", ours.string()}),
                           ours, true),
            make_contender(p.unpacker[0] + " -d | tar -xf", into_tar({"tar", "-xf", "-", "-C", theirs.string()}), theirs,
                           true)};
        race(restorePacked, bench.rounds);
        print_race((std::string("restore ") + p.name).c_str(), restorePacked);
        std::vector<Contender> comparePacked = {
            make_contender("brisolk-restore --compare",
                           command_of({restoreTool, "--from", packedBackup, "--compare", top.string()})),
            make_contender(p.unpacker[0] + " -d | tar -df", into_tar({"tar", "-df", "-", "-C", top.string()}))};
        race(comparePacked, bench.rounds);
        print_race((std::string("compare ") + p.name).c_str(), comparePacked);
        std::printf("restore_bench: %s backup %llu bytes, archive %llu bytes\n", p.name,
                    static_cast<unsigned long long>(fs::file_size(packedBackup)),
                    static_cast<unsigned long long>(fs::file_size(packedArchive)));
    }

    finish_tree_bench(bench);
    return 0;
}
