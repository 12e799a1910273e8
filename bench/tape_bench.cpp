// Whole-process benchmark of the tape medium: tools/brisolk-backup --tape of
// the generated tree to the virtual drive and to a tgt tape over iSCSI,
// against `tar -cf` of the same tree to a file, in the same run and on the
// same file system. Each backup writes its tape from the beginning.
//   BRISOLK_BENCH_MB, BRISOLK_BENCH_DIR, BRISOLK_BENCH_ROUNDS as for backup_bench
#include <signal.h>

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

// The tgt daemon of the run. It must not be a child of the benchmark, whose
// runs wait for every process below it: a helper starts it and leaves it
// to the system before the first run.
struct TgtDaemon {
    std::string url;
    pid_t pid = -1;
    std::string why;
};

TgtDaemon start_detached_tgt(const fs::path& folder, int megabytes)
{
    TgtDaemon daemon;
    int channel[2] = {-1, -1};
    if (::pipe2(channel, O_CLOEXEC) != 0) {  // the daemon must not hold its end open
        daemon.why = "no pipe";
        return daemon;
    }
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::close(channel[0]);
        tgt_test::TgtTarget target;
        std::string message = target.start(folder.string(), {{kTgtLun, megabytes, false}})
                                  ? target.url(kTgtLun) + "\n" + std::to_string(target.daemon_pid())
                                  : "!" + target.why();
        if (::write(channel[1], message.data(), message.size()) < 0)
            _exit(1);
        _exit(0);  // without stopping it: the daemon goes on
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    if (helper > 0)
        ::waitpid(helper, nullptr, 0);
    if (message.empty() || message[0] == '!') {
        daemon.why = message.empty() ? "the helper did not answer" : message.substr(1);
        return daemon;
    }
    const std::size_t line = message.find('\n');
    daemon.url = message.substr(0, line);
    daemon.pid = static_cast<pid_t>(std::stol(message.substr(line + 1)));
    return daemon;
}

// Ends our own daemon by its pid: an interrupt, then a kill after 5 seconds.
void stop_detached_tgt(const TgtDaemon& daemon)
{
    if (daemon.pid <= 0)
        return;
    ::kill(daemon.pid, SIGINT);
    for (int i = 0; i < 50 && ::kill(daemon.pid, 0) == 0; ++i)
        ::usleep(100000);
    if (::kill(daemon.pid, 0) == 0)
        ::kill(daemon.pid, SIGKILL);
}

}  // namespace

int main()
{
    TreeBench bench;
    if (!start_tree_bench("tape_bench", {"brisolk-backup"}, bench))
        return 1;
    const fs::path& top = bench.top;
    const fs::path& tool = bench.tools[0];

    fs::create_directories(top / "tgt");
    // The nominal size lies beyond the tree: no early warning within a backup.
    const int megabytes = static_cast<int>(env_number("BRISOLK_BENCH_MB", 1024) * 2 + 256);
    TgtDaemon tgt = start_detached_tgt(top / "tgt", megabytes);
    const bool haveTgt = !tgt.url.empty();
    if (!haveTgt)
        std::fprintf(stderr, "tape_bench: no tgt target (%s): its line is left out\n", tgt.why.c_str());

    print_table_header();
    std::vector<Contender> contenders = {
        tape_backup_of(tool, bench.tree, "virtual:" + (top / "vt" / "lib").string(), top / "vt", top / "vt" / "cat",
                       "brisolk-backup --tape virtual:"),
        make_contender("tar -cf", command_of({"tar", "-cf", (top / "out.tar").string(), "-C", top.string(), "tree"}),
                       top / "out.tar")};
    race(contenders, bench.rounds);
    print_race("virtual", contenders);
    if (haveTgt) {
        std::vector<Contender> tgtRace = {
            tape_backup_of(tool, bench.tree, tgt.url, top / "tgtcat", top / "tgtcat",
                           "brisolk-backup --tape iscsi:// (tgt)"),
            make_contender("tar -cf", command_of({"tar", "-cf", (top / "out.tar").string(), "-C", top.string(), "tree"}),
                           top / "out.tar")};
        race(tgtRace, bench.rounds);
        print_race("tgt", tgtRace);
    }
    stop_detached_tgt(tgt);
    finish_tree_bench(bench);
    return 0;
}
