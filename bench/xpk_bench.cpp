// The FAST and NUKE packers against `lz4 -1` and `gzip -6` on the same bytes,
// in the same run, on one core. The corpus is a tree's worth of files, made
// deterministically (prose, source code, program binaries, logs, compressed
// and sparse files) or read from a real folder. Each file is packed the way a
// backup packs it: one XPKF stream per 10,240 bytes, a new one at each file's
// start. The external tools get all files in one piece, as they would in an
// archive. Prints speed and size per packer and per kind of file, and the
// unpack speed of our decoders against libancient's.
//   BRISOLK_BENCH_MB     size of the corpus in MB (default 200)
//   BRISOLK_BENCH_TREE   read the files of this folder (sorted) instead of making them
//   BRISOLK_BENCH_DIR    where the corpus file and tool outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS runs of each (default 3); the best counts
//   BRISOLK_BENCH_KEEP   when set, the corpus file is kept (its folder is printed)
#include <ancient/ancient.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/xpk/fast.h"
#include "platform/xpk/nuke.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The packing loops step through files by this size, and unpack_ours gives each stream an output
// window of at most this many bytes. All three must use the same value, or a stream would not fit
// its window.
constexpr std::size_t kChunk = 10240;  // the backup's chunk of file data

// Reads a decimal setting. An unset or empty variable gives the fallback, but text that does not
// begin with a number gives 0, as strtoull does, so a caller that cannot work with 0 has to clamp
// the result itself.
std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------
// The made corpus.

struct Random {
    // Must never be 0: the shifts and xors below turn 0 into 0 again, and the sequence would stand
    // still. Each step is reversible, so a nonzero seed never reaches 0.
    std::uint64_t state;
    // A 64-bit xorshift step. The sequence depends on the seed alone, so adding, dropping or
    // reordering a draw anywhere changes everything made after it, and sizes from before and after
    // such a change no longer compare.
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to n - 1. n must not be 0, as the remainder would divide by zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Small values often, large ones rarely (a rough Zipf).
    std::size_t skewed(std::size_t n)
    {
        // The upper 53 bits divided by 2^53 give an evenly spread u from 0 up to, but not
        // including, 1; a double holds each such value exactly.
        const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        // Cubing pulls the values towards 0: with n = 100, u = 0.5 gives index 12, so half of all
        // draws land in about the first eighth. The min keeps the index in range if the product
        // rounds up to n. n must be at least 1.
        return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u * u));
    }
};

// How common an entry is comes from its index alone, because the generators pick with skewed():
// the front of each list is used most. Sorting or shuffling a list would change the corpus.
struct Vocabulary {
    std::vector<std::string> words;        // content words, the common first
    std::vector<std::string> identifiers;  // names in programs
    std::vector<std::string> messages;     // log message templates
};

// The words that make up about half of any English text.
constexpr const char* kFunctionWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "that", "was", "he", "for", "on", "are", "as", "with",
    "his", "they", "at", "be", "this", "from", "I", "have", "or", "by", "one", "had", "not", "but", "what",
    "all", "were", "when", "we", "there", "can", "an", "your", "which", "their", "said", "if", "do", "will",
    "each", "about", "how", "up", "out", "them", "then", "she", "many", "some", "so", "these", "would",
    "other", "into", "has", "more", "her", "two", "like", "him", "see", "time", "could", "no", "make", "than"};

// Builds words from syllables, then names and log messages from those words, so the three kinds of
// text share their strings. It draws from the caller's generator, which make_corpus goes on using
// for the files.
Vocabulary make_vocabulary(Random& r)
{
    // Repeated entries act as weights: 2 of the 25 onsets are empty, and so are 3 of the 13 codas
    // below. No vowel entry is empty, so each word has at least one letter, which the code that
    // capitalizes w[0] relies on.
    static const char* kOnsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v", "w",
                                    "th", "st", "ch", "sh", "pr", "tr", "gr", "bl", "", ""};
    static const char* kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "y"};
    static const char* kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "st", "ck", "m"};
    Vocabulary v;
    for (int i = 0; i < 6000; ++i) {
        std::string w;
        // One to four syllables. skewed(4) gives 0 whenever u^3 is below 1/4, that is for u below
        // about 0.63, so roughly 63% of the words have a single syllable.
        const std::size_t syllables = 1 + r.skewed(4);
        for (std::size_t s = 0; s < syllables; ++s) {
            w += kOnsets[r.below(std::size(kOnsets))];
            w += kVowels[r.below(std::size(kVowels))];
            w += kCodas[r.below(std::size(kCodas))];
        }
        static const char* kEndings[] = {"", "", "", "s", "ed", "ing", "ly", "er", "ion"};
        v.words.push_back(w + kEndings[r.below(std::size(kEndings))]);
    }
    // A name is one to three words. Each added word is joined with an underscore or with a capital
    // letter, at even odds, so one name can mix both styles.
    for (int i = 0; i < 3000; ++i) {
        std::string id = v.words[r.skewed(v.words.size())];
        const std::size_t parts = r.below(3);
        for (std::size_t p = 0; p < parts; ++p) {
            std::string w = v.words[r.skewed(v.words.size())];
            if (r.below(2))
                id += "_" + w;
            else {
                // The cast to unsigned char keeps the argument within the range toupper is defined
                // for, even where char is signed.
                w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
                id += w;
            }
        }
        v.identifiers.push_back(id);
    }
    // Messages have 2 to 8 words, all from the first 400 of the vocabulary. make_log picks whole
    // messages again and again, which gives it long repeated strings.
    for (int i = 0; i < 120; ++i) {
        std::string m;
        const std::size_t words = 2 + r.below(7);
        for (std::size_t k = 0; k < words; ++k)
            m += std::string(k ? " " : "") + v.words[r.skewed(400)];
        v.messages.push_back(m);
    }
    return v;
}

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// 48 of 100 picks are function words, the rest content words; both lists favour their front.
std::string pick_word(Random& r, const Vocabulary& v)
{
    if (r.below(100) < 48)
        return kFunctionWords[r.skewed(std::size(kFunctionWords))];
    // Content words fall off faster than the function words: a few recur often.
    const std::size_t i = r.skewed(v.words.size());
    // Half of the content picks are moved to an eighth of their index, for example from 800 to
    // 100. With 6000 words those picks stay within the first 750.
    return v.words[r.below(2) ? i : i / 8];
}

// Fills out until it holds `size` bytes in total. The caller passes an empty buffer, since bytes
// already there would count towards the size.
void make_prose(Bytes& out, std::size_t size, Random& r, const Vocabulary& v)
{
    // Characters on the current line. 0 means a fresh line, where the next word gets no space
    // before it.
    std::size_t column = 0;
    while (out.size() < size) {
        const std::size_t words = 5 + r.below(20);
        for (std::size_t i = 0; i < words; ++i) {
            std::string w = pick_word(r, v);
            if (i == 0)
                w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            if (i + 1 == words)
                w += r.below(8) ? "." : "?";
            else if (r.below(9) == 0)
                w += ",";
            // A word that would pass column 72 starts a new line, and the newline takes the place
            // of the space, so lines have no trailing blanks.
            if (column + w.size() > 72) {
                out.push_back('\n');
                column = 0;
            } else if (column > 0) {
                out.push_back(' ');
                ++column;
            }
            append(out, w);
            column += w.size();
        }
        // About one sentence in six ends a paragraph. Without the reset of column the next
        // paragraph would begin with a space.
        if (r.below(6) == 0) {
            append(out, "\n\n");
            column = 0;
        }
    }
    // The last sentence usually runs past the end, so the text is cut, perhaps within a word.
    // make_corpus records the requested size for the file and needs exactly that many bytes.
    out.resize(size);
}

// Writes C-like functions until the size is reached, then cuts. The text only has to look like
// source to a packer; it need not compile.
void make_source(Bytes& out, std::size_t size, Random& r, const Vocabulary& v)
{
    static const char* kTypes[] = {"int", "unsigned", "const char*", "size_t", "bool", "struct node*", "double"};
    static const char* kOps[] = {" + ", " - ", " * ", " == ", " != ", " < ", " && ", " | ", "->", "."};
    // A file uses few names, again and again; now and then one from elsewhere.
    std::vector<std::string> local;
    for (int i = 0; i < 12 + static_cast<int>(r.below(40)); ++i)
        local.push_back(v.identifiers[r.skewed(v.identifiers.size())]);
    // Nine of ten names come from the file's own list, the tenth from the whole vocabulary. The
    // list has at least 12 entries, so skewed() never gets a length of 0.
    const auto id = [&] {
        return r.below(10) ? local[r.skewed(local.size())] : v.identifiers[r.skewed(v.identifiers.size())];
    };
    while (out.size() < size) {
        if (r.below(4) == 0) {
            append(out, "/* ");
            Bytes comment;
            // The prose goes into a buffer of its own because make_prose measures the whole buffer
            // it is given; on `out` it would count the code already written.
            make_prose(comment, 40 + r.below(160), r, v);
            // Line breaks become spaces so that the comment stays on one line; a paragraph break
            // leaves two spaces.
            for (auto& c : comment)
                if (c == '\n')
                    c = ' ';
            out.insert(out.end(), comment.begin(), comment.end());
            append(out, " */\n");
        }
        append(out, std::string("static ") + kTypes[r.below(std::size(kTypes))] + " " + id() + "(");
        const std::size_t args = r.below(4);
        for (std::size_t a = 0; a < args; ++a)
            append(out, std::string(a ? ", " : "") + kTypes[r.below(std::size(kTypes))] + " " + id());
        append(out, ")\n{\n");
        const std::size_t lines = 3 + r.below(25);
        // Number of open blocks, with 1 for the function's own body. Case 0 raises it, case 1
        // lowers it, and it never falls below 1 within the loop.
        int depth = 1;
        for (std::size_t l = 0; l < lines; ++l) {
            const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
            switch (r.below(6)) {
            case 0:
                append(out, indent + "if (" + id() + kOps[r.below(std::size(kOps))] + id() + ") {\n");
                ++depth;
                break;
            case 1:
                // Only an inner block may be closed here. At depth 1 the brace would end the
                // function early, so the line becomes an assignment instead.
                if (depth > 1) {
                    --depth;
                    // depth has already been lowered, so the brace stands one level further left
                    // than `indent`, which was made before.
                    append(out, std::string(static_cast<std::size_t>(depth) * 4, ' ') + "}\n");
                    break;
                }
                [[fallthrough]];
            case 2:
                append(out, indent + id() + " = " + id() + "(" + id() + ", " + std::to_string(r.skewed(300)) + ");\n");
                break;
            case 3:
                append(out, indent + kTypes[r.below(std::size(kTypes))] + " " + id() + " = " + id() +
                                kOps[r.below(std::size(kOps))] + std::to_string(r.skewed(1000)) + ";\n");
                break;
            case 4:
                append(out, indent + "for (" + id() + " = 0; " + id() + " < " + id() + "; ++" + id() + ")\n" + indent +
                                "    " + id() + "[" + id() + "] = 0;\n");
                break;
            default:
                append(out, indent + "return " + id() + ";\n");
                break;
            }
        }
        // Closes the blocks still open after the last line. With depth 3 the loop writes two
        // braces; the function's own brace follows after it.
        while (depth-- > 1)
            append(out, std::string(static_cast<std::size_t>(depth + 1) * 4, ' ') + "}\n");
        append(out, "}\n\n");
    }
    out.resize(size);
}

// Machine code, symbol strings, pointer tables and padding, as in a program
// or library file.
void make_binary(Bytes& out, std::size_t size, Random& r, const Vocabulary& v)
{
    // A fixed set of instruction shapes: an opcode, then operand bytes.
    struct Shape {
        // All three bytes are drawn for each shape, but only the first op_size of them, 1 to 3,
        // are written.
        std::uint8_t op[3];
        std::size_t op_size;
        std::size_t imm;  // 0, 1 or 4 operand bytes
    };
    // Made once, from a generator of its own with a fixed seed. All binaries therefore share the
    // same opcodes, as programs for one processor do, and the draws do not shift the caller's
    // sequence.
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> s;
        Random g{0x5EED};
        // The members are set in a braced list, whose parts are evaluated from left to right, so
        // the draws come in a fixed order. The size 1 stands twice among the four operand sizes,
        // so about half of the shapes get one operand byte.
        for (int i = 0; i < 160; ++i)
            s.push_back({{static_cast<std::uint8_t>(g.next()), static_cast<std::uint8_t>(g.next()),
                          static_cast<std::uint8_t>(g.next())},
                         1 + g.below(3), std::array<std::size_t, 4>{0, 1, 1, 4}[g.below(4)]});
        return s;
    }();
    // Appends one instruction. The first shapes are chosen far more often than the last, so a few
    // opcodes dominate.
    const auto instruction = [&](Bytes& to) {
        const Shape& sh = shapes[r.skewed(shapes.size())];
        to.insert(to.end(), sh.op, sh.op + sh.op_size);
        // A multiple of 4 from 0 to 252, mostly small; 63 * 4 still fits in a byte.
        if (sh.imm == 1)
            to.push_back(static_cast<std::uint8_t>(r.skewed(64) * 4));
        else if (sh.imm == 4) {
            // Three of four operands are small multiples of 8, at most 2047 * 8 = 16376, so their
            // upper two bytes are zero. The fourth is 32 random bits. The loop writes the lowest
            // byte first.
            const std::uint32_t x = r.below(4) ? static_cast<std::uint32_t>(r.skewed(2048) * 8) : static_cast<std::uint32_t>(r.next());
            for (int b = 0; b < 4; ++b)
                to.push_back(static_cast<std::uint8_t>(x >> (8 * b)));
        }
    };
    // Sequences a compiler emits again and again (entries, exits, calls).
    std::vector<Bytes> idioms(48);
    // These are drawn for each call, so one binary repeats its own 48 sequences of 2 to 9
    // instructions while another binary has different ones.
    for (Bytes& idiom : idioms) {
        const std::size_t n = 2 + r.below(8);
        for (std::size_t i = 0; i < n; ++i)
            instruction(idiom);
    }
    while (out.size() < size) {
        // Nine of the twelve values lead to code; strings, pointers and padding get one each. The
        // shares in bytes differ from this, as the blocks vary in length.
        switch (r.below(12)) {
        case 0: {  // a string table
            const std::size_t n = 5 + r.below(60);
            for (std::size_t i = 0; i < n; ++i) {
                append(out, v.identifiers[r.skewed(v.identifiers.size())]);
                out.push_back(0);
            }
            break;
        }
        case 1: {  // a table of 64-bit pointers a few bytes apart
            // The base is 0x400000 plus a multiple of 16 below 1 MB, and the steps run from 8 to
            // 320 bytes. Neighbouring entries thus differ only in their low bytes, while the upper
            // bytes repeat every 8 bytes.
            std::uint64_t p = 0x400000 + (r.next() & 0xFFFF0);
            const std::size_t n = 8 + r.below(120);
            for (std::size_t i = 0; i < n; ++i) {
                p += 8 * (1 + r.skewed(40));
                for (int b = 0; b < 8; ++b)
                    out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
            }
            break;
        }
        case 2:  // alignment
            // Pads to the next multiple of 16: at 30 bytes it adds 2. At a size that is already a
            // multiple, such as 32, it adds a full 16, so this case always makes progress.
            out.insert(out.end(), 16 - out.size() % 16, r.below(2) ? 0x00 : 0xCC);
            break;
        default: {  // a function's code
            // 10 to 209 steps. A third of them copy a whole idiom, so the code holds long repeats
            // among single instructions.
            const std::size_t n = 10 + r.below(200);
            for (std::size_t i = 0; i < n; ++i) {
                if (r.below(3) == 0) {
                    const Bytes& idiom = idioms[r.skewed(idioms.size())];
                    out.insert(out.end(), idiom.begin(), idiom.end());
                } else {
                    instruction(out);
                }
            }
            break;
        }
        }
    }
    out.resize(size);
}

void make_log(Bytes& out, std::size_t size, Random& r, const Vocabulary& v)
{
    static const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    // Time in milliseconds. It only grows, by less than 5 seconds a line and mostly by far less,
    // so neighbouring lines share most of their time stamp.
    std::uint64_t t = 1700000000000ull + (r.next() & 0xFFFFFFF);
    char line[64];
    while (out.size() < size) {
        t += r.skewed(5000);
        const std::uint64_t s = t / 1000;
        // The remainders keep each field in its range, so the stamp is always 24 characters and
        // fits in `line`. The days and months are only made to look right: a month counts as 30
        // days and the day field runs from 1 to 28.
        std::snprintf(line, sizeof line, "2024-%02u-%02u %02u:%02u:%02u.%03u ", static_cast<unsigned>(1 + s / 2592000 % 12),
                      static_cast<unsigned>(1 + s / 86400 % 28), static_cast<unsigned>(s / 3600 % 24),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60), static_cast<unsigned>(t % 1000));
        append(out, line);
        // INFO stands three times in the list and makes up half of the lines. The tag in brackets
        // is one of the first 24 words.
        append(out, std::string(kLevels[r.below(std::size(kLevels))]) + " [" + v.words[r.skewed(24)] + "] ");
        append(out, v.messages[r.skewed(v.messages.size())]);
        append(out, " id=" + std::to_string(r.skewed(100000)) + " took=" + std::to_string(r.skewed(900)) + "ms\n");
    }
    out.resize(size);
}

// Bytes that do not compress (pictures, archives), quickly.
void make_compressed(Bytes& out, std::size_t size, Random& r)
{
    // Eight random bytes are written at a time, and only where all eight fit. A remainder keeps
    // the zeros from resize: with 20 bytes, 16 are random and the last 4 are zero.
    out.resize(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t x = r.next();
        std::memcpy(out.data() + i, &x, 8);
    }
}

// Mostly zeros with some data here and there (disk images, preallocated
// databases).
void make_sparse(Bytes& out, std::size_t size, Random& r, const Vocabulary& v)
{
    // Each pass adds 4 to 32 KB of zeros and then 512 to 4607 bytes of data. A file of up to 4096
    // bytes ends within the first run and is all zeros.
    while (out.size() < size) {
        out.insert(out.end(), 4096 * (1 + r.below(8)), 0);
        Bytes part;
        make_binary(part, 512 + r.below(4096), r, v);
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
}

// A slice of the corpus. The files lie one after another without gaps, in the order of the list;
// because of that the unpackers can simply append their output and have it compared with the whole
// corpus.
struct File {
    // -1 for files read from a real folder, which are left out of the sums by kind.
    int kind;  // index into kKinds
    std::size_t offset, size;
};

// The index ties this list to kShares, kTypicalSize and the cases in make_corpus, so a new kind or
// a new order has to be carried through all of them. The shares add up to 100.
constexpr const char* kKinds[] = {"prose", "source", "binary", "log", "compressed", "sparse"};
// Shares of the bytes, in percent, and the typical file size.
constexpr int kShares[] = {15, 20, 25, 10, 22, 8};
// make_corpus turns this into 200 bytes, plus a skewed part below twice the value, plus an even
// part below a quarter of it. For prose that is 200 to 27,198 bytes, with the small sizes far more
// frequent.
constexpr std::size_t kTypicalSize[] = {12000, 9000, 120000, 60000, 300000, 1000000};

void make_corpus(Bytes& corpus, std::vector<File>& files, std::size_t total)
{
    // The seed is fixed, so the same total gives the same files in each run.
    Random r{0x9E3779B97F4A7C15ull};
    const Vocabulary v = make_vocabulary(r);
    corpus.reserve(total);
    std::size_t made[std::size(kKinds)] = {};
    while (corpus.size() < total) {
        // The kind furthest behind its share comes next.
        int kind = 0;
        double worst = 1e30;
        for (int k = 0; k < static_cast<int>(std::size(kKinds)); ++k) {
            // Bytes made per percent of share. 30,000 bytes of prose give 2000 and 20,000 of
            // source give 1000, so source goes before prose. On a tie the lower index wins, so the
            // first file is prose. After a large file its kind waits until the others catch up.
            const double ratio = static_cast<double>(made[k]) / kShares[k];
            if (ratio < worst) {
                worst = ratio;
                kind = k;
            }
        }
        // Many small files, a few large ones.
        std::size_t size = 200 + r.skewed(2 * kTypicalSize[kind]) + r.below(kTypicalSize[kind] / 4);
        // Cuts the last file so that the corpus has exactly `total` bytes. The loop condition
        // leaves room for at least one byte, so no file is empty.
        size = std::min(size, total - corpus.size());
        Bytes data;
        switch (kind) {
        case 0:
            make_prose(data, size, r, v);
            break;
        case 1:
            make_source(data, size, r, v);
            break;
        case 2:
            make_binary(data, size, r, v);
            break;
        case 3:
            make_log(data, size, r, v);
            break;
        case 4:
            make_compressed(data, size, r);
            break;
        default:
            make_sparse(data, size, r, v);
            break;
        }
        files.push_back({kind, corpus.size(), size});
        corpus.insert(corpus.end(), data.begin(), data.end());
        made[kind] += size;
    }
}

// The files of a real folder, in sorted order, up to `total` bytes.
void read_tree(const fs::path& top, Bytes& corpus, std::vector<File>& files, std::size_t total)
{
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        // With an error code, a file that vanishes or cannot be examined is passed over instead of
        // ending the run with an exception. is_regular_file follows links, so links need the
        // second test.
        std::error_code ec;
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            paths.push_back(it->path());
    }
    // A directory is listed in no particular order. Sorting fixes which files come before the
    // limit and how they lie in the corpus.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        if (corpus.size() >= total)
            break;
        std::ifstream in(p, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), {});
        // The file that crosses the limit is cut to the room left.
        data.resize(std::min(data.size(), total - corpus.size()));
        // Empty files give no chunks, and a file that cannot be opened reads as empty, so both are
        // left out of the list.
        if (data.empty())
            continue;
        files.push_back({-1, corpus.size(), data.size()});
        corpus.insert(corpus.end(), data.begin(), data.end());
    }
}

// ---------------------------------------------------------------------------
// Measuring.

double run_seconds(const std::vector<std::string>& argv, const std::string& stdout_path)
{
    // Brings the lines printed so far to the output before a run that may take long, and leaves
    // the child no buffered text.
    std::fflush(stdout);
    // The time covers the fork, the start of the tool and the writing of its output, as well as
    // the packing.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves through _exit, which does not run the parent's exit handlers. Any
        // nonzero status, 126 and 127 included, makes the parent stop below.
        if (fd < 0 || ::dup2(fd, 1) < 0)
            _exit(126);
        std::vector<char*> args;
        // The pointers lead into argv's strings, which outlive the exec. execvp takes pointers to
        // non-const char, hence the cast, and needs the null pointer at the end.
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The time of a failed tool would enter the table as a good one, so the whole benchmark ends
    // here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "xpk_bench: %s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return seconds;
}

// Runs f `rounds` times and returns the shortest time, since other load on the machine can only
// make a run longer. f has to be repeatable, and rounds must be at least 1, or the result stays at
// 1e30.
template <typename F>
double best_seconds(int rounds, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

struct Packed {
    Bytes data;                        // the streams, one after another
    // Stream i runs from offsets[i] up to offsets[i + 1], so n streams need n + 1 entries, and
    // loops stop one before the end.
    std::vector<std::size_t> offsets;  // where each starts; one more at the end
    std::size_t by_kind[std::size(kKinds)] = {};
};

// xpk_pack_buffer on each chunk of each file, as the Packer calls it.
void pack_all(const Bytes& corpus, const std::vector<File>& files, const char* method, Packed& p)
{
    // Room for streams that come out larger than their input: 640 bytes for each full chunk, 64
    // for each file's short one, and 4096 at the end. The last call needs it too, as its window
    // reaches 256 bytes past its input size.
    p.data.resize(corpus.size() + corpus.size() / 16 + files.size() * 64 + 4096);
    p.offsets.clear();
    // best_seconds calls this again and again with the same Packed, so the sums and offsets of the
    // round before have to go.
    std::fill(std::begin(p.by_kind), std::end(p.by_kind), 0);
    std::size_t at = 0;
    for (const File& f : files) {
        // A file of 25,000 bytes gives three streams, of 10,240, 10,240 and 4,520 bytes. A chunk
        // never reaches into the next file.
        for (std::size_t done = 0; done < f.size; done += kChunk) {
            const std::size_t n = std::min(kChunk, f.size - done);
            std::size_t out = 0;
            // Each stream is written directly behind the one before; only its real length, not the
            // window, moves `at` on.
            const auto code = xpk::xpk_pack_buffer(std::span(corpus).subspan(f.offset + done, n),
                                                 std::span(p.data).subspan(at, n + 256), method, nullptr, &out);
            if (code != xpk::XPKERR_OK) {
                std::fprintf(stderr, "xpk_bench: %s failed with %d\n", method, static_cast<int>(code));
                std::exit(1);
            }
            p.offsets.push_back(at);
            at += out;
            if (f.kind >= 0)
                p.by_kind[f.kind] += out;
        }
    }
    // The closing offset marks the end of the last stream, and data is then cut to the bytes used,
    // so that its size is the packed size.
    p.offsets.push_back(at);
    p.data.resize(at);
}

// The chunk packer alone, without the stream around it: bytes out.
std::size_t pack_raw(const Bytes& corpus, const std::vector<File>& files, xpk::ChunkPacker packer, int efficiency,
                     Bytes& scratch)
{
    // The output window is no larger than a full chunk. Each chunk overwrites the one before, as
    // only the lengths are kept.
    scratch.resize(kChunk);
    std::size_t total = 0;
    for (const File& f : files) {
        for (std::size_t done = 0; done < f.size; done += kChunk) {
            const std::size_t n = std::min(kChunk, f.size - done);
            const std::size_t m = packer(std::span(corpus).subspan(f.offset + done, n), scratch, efficiency);
            // A result of 0 counts the chunk at its plain size, so data the packer gets nothing
            // out of adds 100% and not zero.
            total += m ? m : n;
        }
    }
    return total;
}

// `out` must already have the size of the corpus, since this writes into it and never grows it.
// Each stream lands where the one before ended.
void unpack_ours(const Packed& p, Bytes& out)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < p.offsets.size(); ++i) {
        std::size_t n = 0;
        const auto in = std::span(p.data).subspan(p.offsets[i], p.offsets[i + 1] - p.offsets[i]);
        if (xpk::xpk_unpack_buffer(in, std::span(out).subspan(at, std::min(kChunk, out.size() - at)), nullptr, &n) !=
            xpk::XPKERR_OK) {
            std::fprintf(stderr, "xpk_bench: unpack failed\n");
            std::exit(1);
        }
        at += n;
    }
}

// Here the decoder returns a new vector for each stream, so the time includes an allocation and a
// copy that unpack_ours does not have.
void unpack_ancient(const Packed& p, Bytes& out)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < p.offsets.size(); ++i) {
        ancient::Decompressor d(p.data.data() + p.offsets[i], p.offsets[i + 1] - p.offsets[i], true, true);
        const Bytes raw = d.decompress(true);
        std::memcpy(out.data() + at, raw.data(), raw.size());
        at += raw.size();
    }
}

// Megabytes of 2^20 bytes, matching the shift that turns the setting into a size in main.
double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main()
{
    const std::size_t total = static_cast<std::size_t>(env_number("BRISOLK_BENCH_MB", 200)) << 20;
    // At least one round, because best_seconds without a run returns 1e30 and all speeds would
    // come out near zero.
    const int rounds = static_cast<int>(std::max<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", 3), 1));
    const char* base = std::getenv("BRISOLK_BENCH_DIR");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    // mkdtemp needs the six X at the end and writes the real name over them, which is why it gets
    // the string's own buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisolk-xpk-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "xpk_bench: no temporary folder\n");
        return 1;
    }
    const fs::path top = pattern;

    Bytes corpus;
    std::vector<File> files;
    const char* tree = std::getenv("BRISOLK_BENCH_TREE");
    if (tree && *tree)
        read_tree(tree, corpus, files, total);
    else
        make_corpus(corpus, files, total);
    const std::string corpus_path = (top / "corpus").string();
    {
        // The inner block closes the stream, and so writes out its buffer, before the tools open
        // the file.
        std::ofstream out(corpus_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(corpus.data()), static_cast<std::streamsize>(corpus.size()));
    }
    std::printf("xpk_bench: %.0f MB in %zu files (%s), one core, best of %d\n", mb(corpus.size()), files.size(),
                tree && *tree ? tree : "made", rounds);

    // The tools, on the same bytes in one piece.
    const std::string lz4_out = (top / "out.lz4").string(), gz_out = (top / "out.gz").string();
    const std::string sink = (top / "sink").string();
    run_seconds({"lz4", "-1", "-c", corpus_path}, lz4_out);  // warms the page cache
    const double lz4_s = best_seconds(rounds, [&] { run_seconds({"lz4", "-1", "-c", corpus_path}, lz4_out); });
    const double gz_s = best_seconds(rounds, [&] { run_seconds({"gzip", "-6", "-c", corpus_path}, gz_out); });
    // Taken after the timed runs, each of which writes its output file anew. The unpack runs below
    // read these same two files, so they have to come after the packing.
    const std::size_t lz4_size = fs::file_size(lz4_out), gz_size = fs::file_size(gz_out);
    const double lz4_d = best_seconds(rounds, [&] { run_seconds({"lz4", "-d", "-c", lz4_out}, sink); });
    const double gz_d = best_seconds(rounds, [&] { run_seconds({"gzip", "-d", "-c", gz_out}, sink); });

    // method names the packer and its efficiency for the stream functions; efficiency and packer
    // say the same for the direct call. The two must agree, or the codec columns would describe
    // another packing than the rest of the row.
    struct Row {
        const char* method;
        int efficiency;
        xpk::ChunkPacker packer;
    };
    const Row rows[] = {{"FAST.0", 0, xpk::FastPackChunk},     {"FAST.50", 50, xpk::FastPackChunk},
                        {"FAST.100", 100, xpk::FastPackChunk}, {"NUKE.50", 50, xpk::NukePackChunk},
                        {"NUKE.100", 100, xpk::NukePackChunk}};
    const double in_mb = mb(corpus.size());
    std::printf("\n%-10s %9s %8s %10s %8s   %s\n", "packer", "MB/s", "size %", "codec MB/s", "codec %",
                "unpack MB/s (ours, libancient)");
    std::printf("%-10s %9.1f %8.2f %10s %8s   %.0f\n", "lz4 -1", in_mb / lz4_s, 100.0 * lz4_size / corpus.size(), "",
                "", in_mb / lz4_d);
    std::printf("%-10s %9.1f %8.2f %10s %8s   %.0f\n", "gzip -6", in_mb / gz_s, 100.0 * gz_size / corpus.size(), "",
                "", in_mb / gz_d);
    Packed packed;
    // Sized before the loop, because the unpackers write into it without growing it.
    Bytes scratch, back(corpus.size());
    // Kept apart because `packed` is overwritten by the next row and again by the timing by turns,
    // while the goal line at the end needs this size.
    std::size_t fast50_size = 0;
    std::vector<std::pair<const char*, Packed>> kept;
    // The order within a row matters: pack_all leaves its streams in `packed`, and both decoders
    // then read them. The comparisons stand outside the timed parts.
    for (const Row& row : rows) {
        const double s = best_seconds(rounds, [&] { pack_all(corpus, files, row.method, packed); });
        std::size_t raw = 0;
        // The same chunks without the stream format around them; the gap to the first two columns
        // is the cost of the format in time and bytes.
        const double raw_s = best_seconds(rounds, [&] { raw = pack_raw(corpus, files, row.packer, row.efficiency, scratch); });
        const double ours_d = best_seconds(rounds, [&] { unpack_ours(packed, back); });
        if (back != corpus) {
            std::fprintf(stderr, "xpk_bench: %s does not give the corpus back\n", row.method);
            return 1;
        }
        // A single run, whatever the number of rounds, so this figure is less steady than the one
        // for our decoder.
        const double theirs_d = best_seconds(1, [&] { unpack_ancient(packed, back); });
        if (back != corpus) {
            std::fprintf(stderr, "xpk_bench: libancient does not give the corpus back from %s\n", row.method);
            return 1;
        }
        std::printf("%-10s %9.1f %8.2f %10.1f %8.2f   %.0f, %.0f\n", row.method, in_mb / s,
                    100.0 * packed.data.size() / corpus.size(), in_mb / raw_s, 100.0 * raw / corpus.size(), in_mb / ours_d,
                    in_mb / theirs_d);
        if (row.efficiency == 50 && row.packer == xpk::FastPackChunk)
            fast50_size = packed.data.size();
        kept.emplace_back(row.method, packed);
    }

    // Only made files have a kind. Those from a folder carry -1, which would index outside the
    // arrays below.
    if (!tree || !*tree) {
        std::printf("\nsize %% by kind of file:\n%-10s", "");
        for (const char* k : kKinds)
            std::printf(" %10s", k);
        std::printf("\n%-10s", "share");
        std::size_t kind_bytes[std::size(kKinds)] = {};
        // The real shares, which can differ from kShares when the corpus is small and one large
        // file weighs heavily.
        for (const File& f : files)
            kind_bytes[f.kind] += f.size;
        for (std::size_t k = 0; k < std::size(kKinds); ++k)
            std::printf(" %9.1f%%", 100.0 * kind_bytes[k] / corpus.size());
        std::printf("\n");
        // The tools on each kind's files alone (their sizes only: on parts
        // this small the tools' own start and file writing blur the speed).
        for (int t = 0; t < 2; ++t) {
            const char* tool = t == 0 ? "lz4" : "gzip";
            std::printf("%-10s", t == 0 ? "lz4 -1" : "gzip -6");
            for (std::size_t k = 0; k < std::size(kKinds); ++k) {
                const std::string part = (top / "part").string(), packed_part = (top / "part.out").string();
                {
                    // All files of one kind, joined into one file that is overwritten for the next
                    // kind. The block closes it before the tool reads it.
                    std::ofstream out(part, std::ios::binary);
                    for (const File& f : files)
                        if (f.kind == static_cast<int>(k))
                            out.write(reinterpret_cast<const char*>(corpus.data() + f.offset),
                                      static_cast<std::streamsize>(f.size));
                }
                run_seconds({tool, t == 0 ? "-1" : "-6", "-c", part}, packed_part);
                // The max avoids a division by zero when a small corpus has no file of this kind.
                std::printf(" %9.2f%%", 100.0 * fs::file_size(packed_part) / std::max<std::size_t>(kind_bytes[k], 1));
            }
            std::printf("\n");
        }
        // No new packing: these sums were collected while the whole corpus was packed for the
        // first table.
        for (const auto& [method, p] : kept) {
            std::printf("%-10s", method);
            for (std::size_t k = 0; k < std::size(kKinds); ++k)
                std::printf(" %9.2f%%", 100.0 * p.by_kind[k] / std::max<std::size_t>(kind_bytes[k], 1));
            std::printf("\n");
        }
        std::printf("\nMB/s by kind of file (where the time goes):\n%-10s", "");
        for (const char* k : kKinds)
            std::printf(" %10s", k);
        std::printf("\n");
        for (const Row& row : rows) {
            std::printf("%-10s", row.method);
            for (std::size_t k = 0; k < std::size(kKinds); ++k) {
                // The entries keep their offsets into the full corpus, so pack_all can work on
                // this selection without copying any file data.
                std::vector<File> part;
                for (const File& f : files)
                    if (f.kind == static_cast<int>(k))
                        part.push_back(f);
                Packed p;
                const double seconds = best_seconds(rounds, [&] { pack_all(corpus, part, row.method, p); });
                std::printf(" %10.1f", mb(kind_bytes[k]) / seconds);
            }
            std::printf("\n");
        }
    }

    // The goals again, each pair timed by turns, so that a change in the
    // machine's load between the tables above does not tilt them.
    double lz4_turns = 1e30, fast_turns = 1e30, gz_turns = 1e30, nuke_turns = 1e30;
    // Each pass runs all four once, and each keeps its own best time, so a slow spell touches both
    // sides of a pair.
    for (int i = 0; i < rounds; ++i) {
        lz4_turns = std::min(lz4_turns, best_seconds(1, [&] { run_seconds({"lz4", "-1", "-c", corpus_path}, lz4_out); }));
        fast_turns = std::min(fast_turns, best_seconds(1, [&] { pack_all(corpus, files, "FAST.50", packed); }));
        gz_turns = std::min(gz_turns, best_seconds(1, [&] { run_seconds({"gzip", "-6", "-c", corpus_path}, gz_out); }));
        nuke_turns = std::min(nuke_turns, best_seconds(1, [&] { pack_all(corpus, files, "NUKE.100", packed); }));
    }
    // Speed ratios are the tool's time divided by ours: 1.2 s against 1.0 s prints 1.20x, and
    // above 1 ours is faster. For the size it is the other way round: 1.05x means 5% larger than
    // lz4's output.
    std::printf("\ngoals, timed by turns: FAST.50 %.2fx the speed of lz4 -1 (goal >= 1), size %.3fx lz4's "
                "(goal <= 1.10); NUKE.100 %.2fx the speed of gzip -6 (goal >= 1)\n",
                lz4_turns / fast_turns, static_cast<double>(fast50_size) / lz4_size, gz_turns / nuke_turns);
    std::printf("(the tools read the corpus file from the page cache and write their output file; ours packs "
                "from memory through xpk_pack_buffer, 10,240 bytes a call)\n");
    const char* keep = std::getenv("BRISOLK_BENCH_KEEP");
    // Returning here skips the removal, so the tools' output files stay beside the corpus.
    if (keep && *keep) {
        std::printf("kept: %s\n", corpus_path.c_str());
        return 0;
    }
    // A folder that cannot be removed neither throws nor changes the exit status, as the results
    // are already printed.
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
