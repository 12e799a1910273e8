// Host directories as DOS volumes for the command-line tools: a mount list of
// our own, loaded in place of the user's.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct HostVolume {
    std::string name;  // without the colon
    std::string root;  // an absolute host directory
};

// Loads a mount list of exactly these volumes (and `moreLines`, mount list
// lines such as a device's). "" when done, else the problem.
std::string mount_host_volumes(const std::vector<HostVolume>& volumes, const std::string& moreLines = {});

}  // namespace tools
