// Real directory trees for scanner and volume-list tests, from a text
// description: a temporary folder with one host directory per volume, the
// files, links and attributes the lines ask for, and a mount list naming the
// volumes and assigns, which the DOS list is then read from.
//
// One item per line; '#' starts a comment line. Paths are "Volume:dir/name";
// missing parent directories are made.
//   volume NAME                   a volume whose root is a fresh directory
//   dir PATH [attributes]
//   file PATH [size=N] [seed=S] [attributes]   N bytes of 'x', or of a generator seeded with S
//   sparse PATH size=N            a file of N bytes with no data blocks
//   softlink PATH target=TEXT     a symlink holding TEXT as it stands
//   hardlink PATH target=PATH     a second name of an existing file
//   assign NAME: PATH PATH ...    an assign line of the mount list
//   mount LINE                    any mount list line; {top} stands for the folder
//   hostdir NAME                  a directory in the folder, for mount lines
// Attributes, applied through the dos layer after everything exists, in line
// order: prot=N (AmigaDOS protection), comment="TEXT", date=DAYS/MINUTE/TICK.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace test_support {

struct TreeFixture {
    TreeFixture() = default;
    TreeFixture(const TreeFixture&) = delete;
    TreeFixture& operator=(const TreeFixture&) = delete;
    ~TreeFixture();  // removes the folder

    // "" when built, else what went wrong and on which line.
    std::string build(std::string_view description);
    // The host path of "Volume:dir/name".
    std::string host(std::string_view path) const;

    std::string top;                            // the temporary folder
    std::map<std::string, std::string> roots;   // volume name -> host directory
};

}  // namespace test_support
