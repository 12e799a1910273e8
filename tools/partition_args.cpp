/*
 * Turns command-line words into mount-list lines and plays the drive whose media are image files
 * in a directory. A geometry is to pass parse_geometry before image_partition_line builds a line
 * from it. For the media drive, attach_media_drive ties the slot of a MediaDrive to a unit of
 * partition.device, media_drive_line names that same unit, and answer_media_request changes the
 * medium through the slot. Problems come back as text for the caller to report.
 */
#include "tools/partition_args.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/task_message.h"
#include "platform/devices/partition.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
constexpr exec::ULONG kMediaUnit = 90;

// Puts a backslash before each quote and backslash, so that a quote inside a path does not end the
// value: a"b becomes "a\"b".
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

std::string medium_path(const MediaDrive& drive, exec::ULONG number)
{
    // Three digits are a minimum: 7 gives medium-007.img, 1000 gives medium-1000.img.
    char name[32];
    std::snprintf(name, sizeof name, "medium-%03u.img", static_cast<unsigned>(number));
    return (fs::path(drive.dir) / name).string();
}

}  // namespace

std::string parse_geometry(const std::string& text, Geometry& out)
{
    std::vector<unsigned long long> values;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(part.c_str(), &end, 10);
        // Values past 32 bits are refused here, so the casts below lose nothing. On overflow
        // strtoull gives its largest value, which the range check catches too.
        if (part.empty() || *end || value > 0xFFFFFFFFull)
            return "--geometry wants five numbers: SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL";
        values.push_back(value);
    }
    if (values.size() != 5)
        return "--geometry wants five numbers: SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL";
    out = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
           static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3]),
           static_cast<std::uint32_t>(values[4])};
    if (out.sectorSize == 0 || out.sectorSize % 4 != 0 || out.sectorsPerTrack == 0 || out.heads == 0 ||
        out.highCylinder < out.lowCylinder)
        return "--geometry: the sector size is a multiple of 4, the counts are not 0, HIGH-CYL is not below LOW-CYL";
    return {};
}

// The line is built even when *problem is set, so look at *problem before using it. The size
// needed counts from cylinder 0, whatever LOW-CYL is: 512-byte sectors, 32 per track, 2 heads and
// HIGH-CYL 99 need 512 * 32 * 2 * 100 = 3,276,800 bytes.
std::string image_partition_line(const std::string& name, const std::string& path, const Geometry& geometry,
                                 std::string* problem)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    const auto size = fs::file_size(absolute, error);
    if (error)
        *problem = "cannot find the image file " + path;
    else if (size < geometry.end())
        *problem = path + " holds " + std::to_string(size) + " bytes, fewer than its geometry's " +
                   std::to_string(geometry.end());
    else
        problem->clear();
    return "device " + name + " file=" + quoted(absolute.string()) + " blocksize=" +
           std::to_string(geometry.sectorSize) + " sectors=" + std::to_string(geometry.sectorsPerTrack) +
           " surfaces=" + std::to_string(geometry.heads) + " lowcyl=" + std::to_string(geometry.lowCylinder) +
           " highcyl=" + std::to_string(geometry.highCylinder) + " reserved=2\n";
}

bool names_dos_device(const std::string& word)
{
    return !word.empty() && word.back() == ':' && word.find('/') == std::string::npos;
}

std::string media_drive_line(const MediaDrive& drive)
{
    // One cylinder is 128 * 512 = 65536 bytes, which is kMediaCylinder. A size of 64 MB gives 1024
    // cylinders and highcyl=1023; a part cylinder is dropped, and fewer than two become two.
    // answer_media_request sizes a new image by the same sum, so change both together.
    const std::uint64_t cylinders = std::max<std::uint64_t>(drive.mediumSize / kMediaCylinder, 2);
    return "device MEDIUM exec=partition.device unit=" + std::to_string(kMediaUnit) +
           " blocksize=512 surfaces=1 sectors=128 lowcyl=0 highcyl=" + std::to_string(cylinders - 1) + "\n";
}

void attach_media_drive(MediaDrive& drive) { devices::attach_partition_unit(kMediaUnit, drive.slot); }
void detach_media_drive() { devices::detach_partition_unit(kMediaUnit); }

std::optional<exec::LONG> answer_media_request(MediaDrive& drive, const operation::SeenRequest& request)
{
    using core::TaskRequest;
    using core::code_of;
    if (request.code != code_of(TaskRequest::InsertMedium) && request.code != code_of(TaskRequest::InsertMediumForDirectory) &&
        request.code != code_of(TaskRequest::WrongMediumForReading))
        return std::nullopt;
    const exec::ULONG number = static_cast<exec::ULONG>(request.argument1);
    const std::string path = medium_path(drive, number);
    std::error_code error;
    if (!fs::exists(path, error)) {
        if (!drive.create) {
            drive.problem = "medium " + std::to_string(number) + " (" + path + ") is not there";
            return code_of(core::TaskAnswer::Quit);
        }
        // The file is made empty first because resize_file needs one that exists. If making it
        // fails, resize_file sets error and the request ends in Quit below.
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, std::max<std::uint64_t>(drive.mediumSize / kMediaCylinder, 2) * kMediaCylinder, error);
    }
    std::string why;
    std::shared_ptr<devices::BlockLeaf> medium = error ? nullptr : devices::open_block_file(path, false, &why);
    if (!medium) {
        drive.problem = "cannot open " + path + (why.empty() ? "" : ": " + why);
        return code_of(core::TaskAnswer::Quit);
    }
    drive.slot->insert(std::move(medium));
    return code_of(core::TaskAnswer::First);
}

}  // namespace tools
