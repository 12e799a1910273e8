// What the whole-process benchmarks share: the generated tree (many small
// text-like files and a few large ones, half of them text, half bytes that do
// not compress, as a real home folder has), a flat folder of
// empty files, a scratch folder, and the race: our tool and its peers run in
// turn, each round from the same start, timed as whole process trees, and
// printed as one table.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

constexpr int kMinRounds = 5;  // fewer give no honest median

inline std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

inline std::uint64_t next_random(std::uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Bytes that do not compress, quickly: the part of a real tree that is
// already packed (pictures, archives).
inline void fill(std::vector<char>& buffer, std::uint64_t& state)
{
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        const std::uint64_t word = next_random(state);
        std::memcpy(&buffer[i], &word, 8);
    }
}

// Text-like bytes, the bulk of a real tree (sources, documents, logs): lines
// of phrases from a fixed vocabulary, the common ones far more often than the
// rare ones, with indentation and numbers. zstd -1 packs it about as it packs
// a source tree, so the compressed modes' sizes and times mean something.
class TextFill {
public:
    TextFill()
    {
        std::uint64_t state = 0x2545F4914F6CDD1Dull;
        std::vector<std::string> words;
        for (std::size_t i = 0; i < 1024; ++i) {
            const std::size_t length = 2 + next_random(state) % (i < 64 ? 4 : 9);
            std::string word;
            for (std::size_t j = 0; j < length; ++j)
                word += static_cast<char>('a' + next_random(state) % 26);
            words.push_back(std::move(word));
        }
        // Phrases of one to four words: text repeats word groups, not only words.
        phrases_.reserve(kPhrases);
        for (std::size_t i = 0; i < kPhrases; ++i) {
            std::string phrase = words[next_random(state) % words.size()];
            for (std::uint64_t n = next_random(state) % 4; n > 0; --n)
                phrase += " " + words[next_random(state) % words.size()];
            phrases_.push_back(std::move(phrase));
        }
    }

    void fill(std::vector<char>& buffer, std::uint64_t& state) const
    {
        std::size_t at = 0;
        std::size_t column = 0;
        while (at < buffer.size()) {
            const std::uint64_t r = next_random(state);
            std::string_view piece;
            char number[24];
            if (column == 0) {
                piece = std::string_view("                ", (r & 3) * 4);
                column = 1;
            } else if ((r & 31) == 0) {
                const int n = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>((r >> 8) % 100000));
                piece = std::string_view(number, static_cast<std::size_t>(n));
            } else {
                // Squaring a uniform draw favours the first phrases, as a language does.
                const std::uint64_t u = (r >> 16) & 0xFFFF;
                piece = phrases_[(u * u) >> (32 - kPhraseBits)];
            }
            const bool indent = column == 0;
            column += piece.size() + 1;
            const char end = column > 60 + (r >> 60) ? '\n' : ' ';
            if (end == '\n')
                column = 0;
            for (const char c : piece) {
                if (at == buffer.size())
                    return;
                buffer[at++] = c;
            }
            if (!indent && at < buffer.size())
                buffer[at++] = end;
        }
    }

private:
    static constexpr int kPhraseBits = 12;
    static constexpr std::size_t kPhrases = std::size_t{1} << kPhraseBits;
    std::vector<std::string> phrases_;
};

enum class Content { Text, Random };

inline void write_file(const fs::path& path, std::uint64_t size, Content content, std::uint64_t& state,
                       std::vector<char>& buffer)
{
    static const TextFill text;
    constexpr std::uint64_t kChunk = 1 << 20;
    std::ofstream out(path, std::ios::binary);
    while (size > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(size, kChunk);
        buffer.resize(static_cast<std::size_t>(n));
        if (content == Content::Text)
            text.fill(buffer, state);
        else
            fill(buffer, state);
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

struct TreeSize {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// About a third in small text files (1 to 28 KB over 420 directories, 24,000
// of them in 1 GB), the rest in four large ones: two text (logs, a dump), two
// that do not compress (a film, an archive).
inline TreeSize make_tree(const fs::path& top, std::uint64_t megabytes)
{
    const std::uint64_t total = megabytes << 20;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> buffer;
    TreeSize made;
    const std::uint64_t smallBytes = total / 3;
    const std::uint64_t smallCount = std::max<std::uint64_t>(smallBytes / (14 << 10), 1);
    for (std::uint64_t i = 0; i < smallCount && made.bytes < smallBytes; ++i) {
        const fs::path dir = top / ("d" + std::to_string(i % 60)) / ("e" + std::to_string(i % 7));
        if (i < 420)
            fs::create_directories(dir);
        const std::uint64_t size = 1024 + (state % (27 << 10));
        write_file(dir / ("f" + std::to_string(i) + ".txt"), size, Content::Text, state, buffer);
        made.bytes += size;
        ++made.files;
    }
    const std::uint64_t large = (total - made.bytes) / 4;
    fs::create_directories(top / "large");
    for (int i = 0; i < 4; ++i) {
        const Content content = i < 2 ? Content::Text : Content::Random;
        write_file(top / "large" / ("big" + std::to_string(i) + (i < 2 ? ".log" : ".bin")), large, content, state,
                   buffer);
        made.bytes += large;
        ++made.files;
    }
    return made;
}

// One folder of `count` empty files: the cost per file, with no data to hide it.
inline void make_flat_folder(const fs::path& folder, std::uint64_t count)
{
    fs::create_directories(folder);
    for (std::uint64_t i = 0; i < count; ++i)
        std::ofstream(folder / ("f" + std::to_string(i)));
}

// One process, or a pipeline when there are several stages. The first stage
// reads /dev/null, the last one's standard output goes to `output` (empty:
// /dev/null), standard error stays the benchmark's.
struct Command {
    std::vector<std::vector<std::string>> stages;
    std::string output;
};

// One process: its standard output, when there is one, goes to /dev/null.
inline Command command_of(std::vector<std::string> argv)
{
    Command command;
    command.stages.push_back(std::move(argv));
    return command;
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Runs the command and returns the seconds from the first fork to the exit of
// the last process it left behind, grandchildren too: the benchmark is their
// subreaper, so a pipeline or a helper process is timed whole. A process that
// does not exit with 0 ends the benchmark.
inline double run_seconds(const Command& command)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail("PR_SET_CHILD_SUBREAPER");
    std::vector<std::vector<char*>> argvs;
    for (const std::vector<std::string>& stage : command.stages) {
        std::vector<char*>& args = argvs.emplace_back();
        for (const std::string& a : stage)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
    }
    std::fflush(stdout);
    std::fflush(stderr);

    const auto start = std::chrono::steady_clock::now();
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = command.output.empty()
                           ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : ::open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0)
        fail(command.output.empty() ? "/dev/null" : command.output.c_str());
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < argvs.size(); ++i) {
        const bool last = i + 1 == argvs.size();
        int pipeline[2] = {-1, -1};
        if (!last && ::pipe2(pipeline, O_CLOEXEC) != 0)
            fail("pipe");
        const int stageOutput = last ? output : pipeline[1];
        const pid_t pid = ::fork();
        if (pid < 0)
            fail("fork");
        if (pid == 0) {
            if (::dup2(input, 0) < 0 || ::dup2(stageOutput, 1) < 0)
                _exit(126);
            ::execvp(argvs[i][0], argvs[i].data());
            _exit(127);
        }
        pids.push_back(pid);
        ::close(input);
        if (!last) {
            ::close(pipeline[1]);
            input = pipeline[0];
        }
    }
    ::close(output);

    std::string failure;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;  // ECHILD: nothing of the command is left
        }
        const auto stage = std::find(pids.begin(), pids.end(), pid);
        if (stage == pids.end() || (WIFEXITED(status) && WEXITSTATUS(status) == 0) || !failure.empty())
            continue;
        failure = command.stages[static_cast<std::size_t>(stage - pids.begin())][0];
        failure += WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                     : " ended by signal " + std::to_string(WTERMSIG(status));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failure.empty()) {
        std::fprintf(stderr, "bench: %s\n", failure.c_str());
        std::exit(1);
    }
    return seconds;
}

// A fresh folder under BRISOLK_BENCH_DIR, $TMPDIR or /tmp; empty when none.
inline fs::path scratch_folder()
{
    const char* base = std::getenv("BRISOLK_BENCH_DIR");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisolk-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// A tool built beside the benchmarks, or empty.
inline fs::path built_tool(const char* name)
{
    const fs::path tool = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / name;
    return fs::exists(tool) ? tool : fs::path();
}

// What a whole-process benchmark on the generated tree starts with.
struct TreeBench {
    int rounds = kMinRounds;       // BRISOLK_BENCH_ROUNDS, never fewer than kMinRounds
    fs::path top;                  // the scratch folder; finish_tree_bench removes it
    std::string tree;              // the generated tree in it
    TreeSize size;                 // what the tree holds
    std::vector<fs::path> tools;   // the built tools asked for, in their order
};

// Reads BRISOLK_BENCH_MB and BRISOLK_BENCH_ROUNDS, makes the scratch folder,
// finds the tools and makes the tree. False, with a line on stderr, when the
// folder cannot be made or a tool is not built.
inline bool start_tree_bench(const char* name, const std::vector<const char*>& tools, TreeBench& bench)
{
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 1024);
    const std::uint64_t rounds = env_number("BRISOLK_BENCH_ROUNDS", kMinRounds);
    bench.rounds = static_cast<int>(std::clamp<std::uint64_t>(rounds, kMinRounds, 1000));
    bench.top = scratch_folder();
    if (bench.top.empty()) {
        std::fprintf(stderr, "%s: no temporary folder\n", name);
        return false;
    }
    std::string names;
    for (const char* tool : tools) {
        bench.tools.push_back(built_tool(tool));
        names += (names.empty() ? "" : " and ") + std::string(tool);
    }
    if (std::any_of(bench.tools.begin(), bench.tools.end(), [](const fs::path& tool) { return tool.empty(); })) {
        std::fprintf(stderr, "%s: %s %s\n", name, names.c_str(), tools.size() == 1 ? "is not built" : "must be built");
        return false;
    }
    std::printf("%s: making a tree of %llu MB in %s\n", name, static_cast<unsigned long long>(megabytes),
                bench.top.c_str());
    bench.size = make_tree(bench.top / "tree", megabytes);
    bench.tree = (bench.top / "tree").string();
    std::printf("%s: %llu files, %llu bytes; %d rounds after a warm-up, the contenders in turn\n", name,
                static_cast<unsigned long long>(bench.size.files), static_cast<unsigned long long>(bench.size.bytes),
                bench.rounds);
    return true;
}

inline void finish_tree_bench(const TreeBench& bench)
{
    std::error_code ignored;
    fs::remove_all(bench.top, ignored);
}

// One side of a race: ours comes first, then the peers.
struct Contender {
    std::string label;            // as printed
    Command command;
    fs::path result;              // what a run makes, file or folder, removed before and after each run; or empty
    bool resultIsFolder = false;  // the result is a folder that must exist, empty, before a run (a restore's target)
    std::vector<double> seconds;  // one per counted round
    std::uint64_t bytes = 0;      // the size of the result after the last run when it is a file, else 0
};

inline Contender make_contender(std::string label, Command command, fs::path result = {}, bool resultIsFolder = false)
{
    Contender made;
    made.label = std::move(label);
    made.command = std::move(command);
    made.result = std::move(result);
    made.resultIsFolder = resultIsFolder;
    return made;
}

inline void remove_result(const Contender& contender)
{
    if (contender.result.empty())
        return;
    std::error_code error;
    fs::remove_all(contender.result, error);
    if (error) {
        std::fprintf(stderr, "bench: cannot remove %s: %s\n", contender.result.c_str(), error.message().c_str());
        std::exit(1);
    }
}

// Every run starts alike: no result of an earlier run, no dirty pages left
// for the kernel to write back while the next one is timed.
inline double run_contender(Contender& contender)
{
    remove_result(contender);
    if (contender.resultIsFolder)
        fs::create_directories(contender.result);
    ::sync();
    const double seconds = run_seconds(contender.command);
    std::error_code error;
    contender.bytes = 0;
    if (!contender.result.empty() && fs::is_regular_file(contender.result, error))
        contender.bytes = fs::file_size(contender.result);
    remove_result(contender);
    return seconds;
}

// One warm-up run of each, uncounted (the page cache holds the inputs and the
// programs for all alike), then `rounds` rounds of each in turn.
inline void race(std::vector<Contender>& contenders, int rounds)
{
    for (Contender& contender : contenders)
        run_contender(contender);
    for (int round = 0; round < rounds; ++round)
        for (Contender& contender : contenders)
            contender.seconds.push_back(run_contender(contender));
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline void print_table_header()
{
    std::printf("the last two columns: ours divided by the peer of the line, median time and size\n");
    std::printf("%-9s %-36s %9s %9s %13s %9s %8s\n", "", "", "min s", "median s", "bytes", "time", "size");
}

// The first contender is ours; each peer's line ends with our median divided
// by its median, and our size by its size ("ours/peer").
inline void print_race(const char* name, const std::vector<Contender>& contenders)
{
    const Contender& ours = contenders.front();
    for (const Contender& contender : contenders) {
        const double min = *std::min_element(contender.seconds.begin(), contender.seconds.end());
        const double mid = median(contender.seconds);
        std::printf("%-9s %-36s %9.3f %9.3f ", &contender == &ours ? name : "", contender.label.c_str(), min, mid);
        if (contender.bytes)
            std::printf("%13llu", static_cast<unsigned long long>(contender.bytes));
        else
            std::printf("%13s", "-");
        if (&contender != &ours) {
            std::printf(" %8.2fx", median(ours.seconds) / mid);
            if (contender.bytes && ours.bytes)
                std::printf(" %7.3fx", static_cast<double>(ours.bytes) / static_cast<double>(contender.bytes));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace bench
