// What the whole-process benchmarks share: the generated tree (many small
// files and a few large ones, bytes that do not compress), a scratch folder,
// and timing a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Bytes that do not compress, quickly.
inline void fill(std::vector<char>& buffer, std::uint64_t& state)
{
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&buffer[i], &state, 8);
    }
}

inline void write_file(const fs::path& path, std::uint64_t size, std::uint64_t& state, std::vector<char>& buffer)
{
    std::ofstream out(path, std::ios::binary);
    while (size > 0) {
        fill(buffer, state);
        const std::uint64_t n = std::min<std::uint64_t>(size, buffer.size());
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// About a third in 24,000 small files (1 to 28 KB over 60 directories), the
// rest in four large ones.
inline std::uint64_t make_tree(const fs::path& top, std::uint64_t megabytes)
{
    const std::uint64_t total = megabytes << 20;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> buffer(1 << 20);
    std::uint64_t made = 0;
    const std::uint64_t smallBytes = total / 3;
    const std::uint64_t smallCount = std::max<std::uint64_t>(smallBytes / (14 << 10), 1);
    for (std::uint64_t i = 0; i < smallCount && made < smallBytes; ++i) {
        const fs::path dir = top / ("d" + std::to_string(i % 60)) / ("e" + std::to_string(i % 7));
        if (i < 420)
            fs::create_directories(dir);
        const std::uint64_t size = 1024 + (state % (27 << 10));
        write_file(dir / ("f" + std::to_string(i) + ".dat"), size, state, buffer);
        made += size;
    }
    const std::uint64_t large = (total - made) / 4;
    fs::create_directories(top / "large");
    for (int i = 0; i < 4; ++i) {
        write_file(top / "large" / ("big" + std::to_string(i) + ".bin"), large, state, buffer);
        made += large;
    }
    return made;
}

inline double run_seconds(const std::vector<std::string>& argv)
{
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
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
    int rounds = 1;                // BRISOLK_BENCH_ROUNDS, at least 1
    fs::path top;                  // the scratch folder; finish_tree_bench removes it
    std::string tree;              // the generated tree in it
    std::uint64_t bytes = 0;       // what the tree holds
    std::vector<fs::path> tools;   // the built tools asked for, in their order
};

// Reads BRISOLK_BENCH_MB and BRISOLK_BENCH_ROUNDS, makes the scratch folder,
// finds the tools and makes the tree. False, with a line on stderr, when the
// folder cannot be made or a tool is not built.
inline bool start_tree_bench(const char* name, const std::vector<const char*>& tools, TreeBench& bench)
{
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 1024);
    bench.rounds = static_cast<int>(std::max<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", 3), 1));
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
    bench.bytes = make_tree(bench.top / "tree", megabytes);
    bench.tree = (bench.top / "tree").string();
    return true;
}

inline void finish_tree_bench(const TreeBench& bench)
{
    std::error_code ignored;
    fs::remove_all(bench.top, ignored);
}

}  // namespace bench
