#include "tools/host_volumes.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/dos/dos_list.h"

namespace tools {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string mount_host_volumes(const std::vector<HostVolume>& volumes)
{
    std::string mountList;
    for (const HostVolume& volume : volumes)
        mountList += "volume " + volume.name + " root=" + quoted(volume.root) + "\n";
    char listName[] = "/tmp/brisolk-volumes-XXXXXX";
    const int fd = ::mkstemp(listName);
    if (fd < 0)
        return "cannot write a mount list";
    ::close(fd);
    {
        std::ofstream out(listName);
        out << mountList;
    }
    ::setenv("BRISOLK_MOUNTLIST", listName, 1);
    dos::reload_dos_list();
    ::unlink(listName);
    if (!dos::mount_list_problems().empty())
        return "mount list: " + dos::mount_list_problems().front();
    return {};
}

}  // namespace tools
