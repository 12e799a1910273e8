// Host directories as DOS volumes for the command-line tools: a mount list of
// our own, loaded in place of the user's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct HostVolume {
    std::string name;  // without the colon
    std::string root;  // an absolute host directory
};

// Loads a mount list of exactly these volumes and the further mount-list
// lines given (partitions, a drive). "" when done, else the problem.
std::string mount_host_volumes(const std::vector<HostVolume>& volumes, const std::string& moreLines = {});

// The host path of a DOS name on one of the volumes mounted last
// ("Backup:set.bak" -> "/home/me/set.bak", "Target:" -> its root); a name on
// no such volume comes back as it is.
std::string host_path(std::string_view dosName);
// The volumes mounted last, in their order.
const std::vector<HostVolume>& mounted_host_volumes();

}  // namespace tools
