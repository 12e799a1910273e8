// A temporary folder with a small tree and a mount list naming it, shared by
// the dos tests. The DOS list is read again for every fixture.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos/backends/posix/host.h"
#include "platform/dos/dos_list.h"
#include "tests/support/temp_dir.h"

namespace dos_test {

namespace fs = std::filesystem;

inline std::string make_temp_dir()
{
    return test_support::make_temp_dir("dos");
}

inline void write_file(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root passes every permission check, so what an ordinary user meets is
// tried as one: the folder becomes nobody's, and body runs in a child
// process that is nobody. Run directly when the tests are not root. body
// gives 0, or the number of the check that failed; -1 when the child died.
constexpr uid_t kNobody = 65534;

inline void give_to_ordinary_user(const std::string& folder)
{
    if (::geteuid() != 0)
        return;
    if (::lchown(folder.c_str(), kNobody, kNobody) != 0)
        return;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0)
            return;
}

inline int as_ordinary_user(const std::function<int()>& body)
{
    if (::geteuid() != 0)
        return body();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(250);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct DosFixture : ::testing::Test {
    std::string top;  // holds the volumes and the mount list
    std::string work;  // root of volume Work:
    std::string data;  // root of volume Data: (device DH1)

    // Extra mount list lines a test adds before SetUp reads the list.
    virtual std::string extra_lines() { return {}; }

    void SetUp() override
    {
        top = make_temp_dir();
        ASSERT_FALSE(top.empty());
        work = top + "/work";
        data = top + "/data";
        fs::create_directories(work + "/libs");
        fs::create_directories(work + "/dir/sub");
        fs::create_directories(data + "/libs");
        fs::create_directories(top + "/outside");
        write_file(work + "/dir/a.txt", "alpha\n");
        write_file(work + "/dir/b.txt", "bravo\n");
        write_file(data + "/libs/only-on-data.library", "x");
        write_file(top + "/outside/secret", "secret\n");
        const std::string list = "# test volumes\n"
                                 "volume Work root=" + work + "\n"
                                 "device DH1 root=" + data + " volume=Data exec=scsi.device unit=3 flags=1 "
                                 "blocksize=512 surfaces=16 sectors=63 lowcyl=2 highcyl=1023 reserved=2 "
                                 "dostype=DOS\\3 maxtransfer=0x1FE00 mask=0x7FFFFFFE buffers=30\n"
                                 "device DF0 exec=trackdisk.device unit=0\n"
                                 "assign LIBS: Work:libs Data:libs\n"
                                 "assign-late LATE: Work:dir\n"
                                 "assign-path PATH: Work:dir/sub\n" + extra_lines();
        write_file(top + "/mountlist", list);
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();
    }

    void TearDown() override
    {
        dos::posix::set_xattr_unsupported(false);
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

}  // namespace dos_test
