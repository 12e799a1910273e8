/*
 * Parses a description into Line records, then walks them several times: first to make
 * directories, files and links while gathering the mount list text, then to set protection and
 * comments, and last to set dates. Between the first two walks the mount list is written and the
 * DOS list reloaded, because the later steps reach files by their Volume: paths through the dos
 * layer. Volume lines fill the roots that host() resolves against, so they must stand above the
 * lines that use them. The first reported failure ends the build; whatever was made stays until
 * the destructor removes the folder.
 */
#include "tests/support/tree_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/date_stamp.h"
#include "platform/dos/dos_list.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// One parsed item. raw keeps quotes and spacing for assign and mount lines, which are passed on as
// text; number counts blank and comment lines too, so that messages match the description.
struct Line {
    std::string kind;
    std::string path;
    std::vector<std::string> words;  // after the path
    std::map<std::string, std::string> values;
    std::string raw;                 // the line after its kind
    int number = 0;
};

// Splits on blanks, keeping "quoted text" (quotes removed) as one word.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word, which is kept, from a run of blanks, which adds nothing. The
    // quotes may open inside a word: comment="two words" becomes the one word comment=two words.
    bool any = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// 'x' bytes, or with a seed bytes of a simple generator, so that files differ
// and a byte out of place shows.
bool write_bytes(const std::string& path, std::uint64_t size, std::uint32_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(4096, 'x');
    std::uint32_t state = seed;
    // Works in chunks of up to 4096 bytes: a size of 10000 is written as 4096, 4096 and 1808. Size
    // 0 leaves an empty file.
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (seed != 0)
            for (std::size_t i = 0; i < n; ++i) {
                // Unsigned wraparound is the modulus. The top byte is used because the low bits of
                // such a generator repeat quickly. state runs on across chunks, so the content
                // does not restart every 4096 bytes, and equal seeds give equal files.
                state = state * 1664525u + 1013904223u;
                chunk[i] = static_cast<char>(state >> 24);
            }
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

bool make_sparse(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    // Sets the length without writing any data.
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TreeFixture::~TreeFixture()
{
    if (!top.empty()) {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
}

// With Work mapped to R, "Work:a/b" gives R/a/b and "Work:" gives R itself. A path without a colon
// or with an unknown volume gives an empty string. Volume names must match in case.
std::string TreeFixture::host(std::string_view path) const
{
    const auto colon = path.find(':');
    if (colon == std::string_view::npos)
        return {};
    const auto root = roots.find(std::string(path.substr(0, colon)));
    if (root == roots.end())
        return {};
    const std::string_view rest = path.substr(colon + 1);
    return rest.empty() ? root->second : root->second + "/" + std::string(rest);
}

std::string TreeFixture::build(std::string_view description)
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the X's in place, so this must be a writable string of its own.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisolk-tree-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return "no temporary folder";
    top = fs::canonical(pattern).string();

    std::vector<Line> lines;
    std::istringstream in{std::string(description)};
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#')
            continue;
        Line line;
        line.number = number;
        std::vector<std::string> words = split_words(text.substr(start));
        line.kind = words[0];
        const auto after = text.find(line.kind, start) + line.kind.size();
        // The min covers a line that is only a kind: for "dir", after is 3 and the start is held
        // at 3, giving an empty raw rather than an out-of-range throw.
        line.raw = text.substr(std::min(after + 1, text.size()));
        if (words.size() > 1)
            line.path = words[1];
        for (std::size_t i = 2; i < words.size(); ++i) {
            line.words.push_back(words[i]);
            // Splits at the first '=' only, so target=a=b has the value a=b. A repeated key keeps
            // its last value.
            const auto equals = words[i].find('=');
            if (equals != std::string::npos)
                line.values[words[i].substr(0, equals)] = words[i].substr(equals + 1);
        }
        lines.push_back(std::move(line));
    }

    std::string mountList = "# tree fixture\n";
    auto failed = [](const Line& line, const std::string& what) {
        return "line " + std::to_string(line.number) + ": " + what;
    };
    for (const Line& line : lines) {
        if (line.kind == "volume") {
            const std::string root = top + "/vol-" + line.path;
            fs::create_directories(root);
            roots[line.path] = root;
            mountList += "volume " + line.path + " root=" + root + "\n";
            continue;
        }
        if (line.kind == "assign") {
            mountList += "assign " + line.raw + "\n";
            continue;
        }
        if (line.kind == "mount") {
            std::string raw = line.raw;
            // Every {top} is replaced; 5 is its length.
            for (auto at = raw.find("{top}"); at != std::string::npos; at = raw.find("{top}"))
                raw.replace(at, 5, top);
            mountList += raw + "\n";
            continue;
        }
        if (line.kind == "hostdir") {
            fs::create_directories(top + "/" + line.path);
            continue;
        }
        // The kinds above have no Volume: path; all those below do.
        const std::string path = host(line.path);
        if (path.empty())
            return failed(line, "no volume for " + line.path);
        // Directory errors gather here and are reported after the item, unless the item fails
        // first with its own message.
        std::error_code error;
        fs::create_directories(fs::path(path).parent_path(), error);
        const auto value = [&](const char* key) {
            const auto at = line.values.find(key);
            return at == line.values.end() ? std::string() : at->second;
        };
        if (line.kind == "dir") {
            fs::create_directories(path, error);
        } else if (line.kind == "file") {
            const std::string size = value("size");
            const std::string seed = value("seed");
            if (!write_bytes(path, size.empty() ? 0 : std::stoull(size),
                             seed.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(seed))))
                return failed(line, "cannot write " + path);
        } else if (line.kind == "sparse") {
            // size is required here, while a file line without one is empty.
            if (!make_sparse(path, std::stoull(value("size"))))
                return failed(line, "cannot make " + path);
        } else if (line.kind == "softlink") {
            if (::symlink(value("target").c_str(), path.c_str()) != 0)
                return failed(line, "cannot link " + path);
        } else if (line.kind == "hardlink") {
            // Unlike a softlink's text, the target is a Volume: path resolved to the host, and it
            // must already exist.
            if (::link(host(value("target")).c_str(), path.c_str()) != 0)
                return failed(line, "cannot link " + path);
        } else {
            return failed(line, "unknown item " + line.kind);
        }
        if (error)
            return failed(line, error.message());
    }
    {
        // The inner scope closes the stream, so the list is fully on disk before it is reloaded.
        std::ofstream out(top + "/mountlist");
        out << mountList;
    }
    ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
    dos::reload_dos_list();
    const std::vector<std::string> problems = dos::mount_list_problems();
    if (!problems.empty())
        return "mount list: " + problems.front();

    for (const Line& line : lines) {
        const auto prot = line.values.find("prot");
        // Base 0 accepts any C notation: 15, 0x0F and 017 all set the same bits.
        if (prot != line.values.end() &&
            !dos::SetProtection(line.path.c_str(), static_cast<exec::ULONG>(std::stoul(prot->second, nullptr, 0))))
            return failed(line, "SetProtection");
        const auto comment = line.values.find("comment");
        if (comment != line.values.end() && !dos::SetComment(line.path.c_str(), comment->second.c_str()))
            return failed(line, "SetComment");
    }
    // Dates last: adding to a directory changes its date.
    for (const Line& line : lines) {
        const auto date = line.values.find("date");
        if (date == line.values.end())
            continue;
        struct dos::DateStamp stamp;
        // All three fields are needed: 1000/60/0 sets day 1000, minute 60, tick 0.
        if (std::sscanf(date->second.c_str(), "%d/%d/%d", &stamp.ds_Days, &stamp.ds_Minute, &stamp.ds_Tick) != 3)
            return failed(line, "bad date");
        if (!dos::SetFileDate(line.path.c_str(), &stamp))
            return failed(line, "SetFileDate");
    }
    return {};
}

}  // namespace test_support
