/*
 * Turns host directories into a mount list for the DOS layer and keeps a copy of them, from which
 * host_path() translates DOS names back; until the first mount that copy is empty and names come
 * back unchanged.
 */
#include "tools/host_volumes.h"

#include <algorithm>
#include <cctype>

#include "platform/dos/dos_list.h"

namespace tools {

namespace {

std::vector<HostVolume> mounted;  // the volumes of the last mount list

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
    // Replaced before loading, so host_path() uses the new volumes even when the mount list has
    // problems.
    mounted = volumes;
    std::string mountList = moreLines;
    // The volume lines are appended straight to moreLines, which therefore must end in a line
    // break when it is not empty.
    for (const HostVolume& volume : volumes)
        mountList += "volume " + volume.name + " root=" + quoted(volume.root) + "\n";
    dos::load_dos_list_text(mountList);
    if (!dos::mount_list_problems().empty())
        return "mount list: " + dos::mount_list_problems().front();
    return {};
}

std::string host_path(std::string_view dosName)
{
    const std::size_t colon = dosName.find(':');
    if (colon == std::string_view::npos)
        return std::string(dosName);
    const std::string_view volume = dosName.substr(0, colon);
    const std::string_view rest = dosName.substr(colon + 1);
    for (const HostVolume& candidate : mounted) {
        // DOS names ignore case; the tools name their volumes in ASCII.
        if (candidate.name.size() != volume.size() ||
            !std::equal(volume.begin(), volume.end(), candidate.name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        if (rest.empty())
            return candidate.root;
        // With root /home/me, Backup:a/b gives /home/me/a/b; a root of / gets no second slash and
        // gives /a/b.
        return candidate.root + (candidate.root.ends_with('/') ? "" : "/") + std::string(rest);
    }
    return std::string(dosName);
}

const std::vector<HostVolume>& mounted_host_volumes() { return mounted; }

}  // namespace tools
