#include "tools/host_volumes.h"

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

std::string mount_host_volumes(const std::vector<HostVolume>& volumes, const std::string& moreLines)
{
    std::string mountList = moreLines;
    for (const HostVolume& volume : volumes)
        mountList += "volume " + volume.name + " root=" + quoted(volume.root) + "\n";
    dos::load_dos_list_text(mountList);
    if (!dos::mount_list_problems().empty())
        return "mount list: " + dos::mount_list_problems().front();
    return {};
}

}  // namespace tools
