// Whole-process benchmark: a floppy disk set of ten HD images. tools/
// brisolk-backup --floppy-images writes the set, `cat` writes the same image
// bytes to the same image files; tools/brisolk-restore --floppy-images reads
// the set back into a fresh folder, `cat` reads the images. Prints the
// table: minimum and median seconds, and our median divided by cat's.
//   BRISOLK_BENCH_MB     size of the tree in MB (default 17: ten HD disks)
//   BRISOLK_BENCH_DIR    where the tree and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS rounds of each (default and least 5)
#include <cstdlib>

#include "bench/bench_tree.h"

using namespace bench;

int main()
{
    if (!std::getenv("BRISOLK_BENCH_MB"))
        ::setenv("BRISOLK_BENCH_MB", "17", 1);
    TreeBench bench;
    if (!start_tree_bench("floppy_bench", {"brisolk-backup", "brisolk-restore"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const std::string backupTool = bench.tools[0].string();
    const std::string restoreTool = bench.tools[1].string();
    const fs::path images = top / "images";
    const fs::path saved = top / "saved";
    fs::create_directories(images);
    run_seconds(command_of({backupTool, "--floppy-images", images.string(), "--floppy-type", "hd", bench.tree}));
    fs::copy(images, saved);
    std::uint64_t bytes = 0, disks = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(saved)) {
        bytes += entry.file_size();
        ++disks;
    }
    std::printf("floppy_bench: %llu disks, %llu image bytes\n", static_cast<unsigned long long>(disks),
                static_cast<unsigned long long>(bytes));

    print_table_header();
    const std::string copyImages = "for f in '" + saved.string() + "'/*; do cat \"$f\" > '" + images.string() +
                                   "'/\"${f##*/}\"; done";
    std::vector<Contender> write = {
        make_contender("brisolk-backup --floppy-images",
                       command_of({backupTool, "--floppy-images", images.string(), "--floppy-type", "hd", bench.tree}),
                       images, true),
        make_contender("cat to the images", command_of({"sh", "-c", copyImages}), images, true)};
    race(write, bench.rounds);
    print_race("write", write);

    // The set is in place again for the reads.
    fs::remove_all(images);
    fs::copy(saved, images);
    const fs::path ours = top / "ours";
    const std::string readImages = "cat '" + images.string() + "'/* > /dev/null";
    std::vector<Contender> read = {
        make_contender("brisolk-restore --floppy-images",
                       command_of({restoreTool, "--floppy-images", images.string(), "--to", ours.string()}), ours, true),
        make_contender("cat of the images", command_of({"sh", "-c", readImages}))};
    race(read, bench.rounds);
    print_race("read", read);

    finish_tree_bench(bench);
    return 0;
}
