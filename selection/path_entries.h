// The volume-list actions behind the device-selection window: adding a
// directory as a path entry, opening an entry (a restore first needs a
// destination), removing or toggling image and video-project entries,
// deselecting everything, and giving a read-back backup's entries their
// default destinations.
#pragma once

#include <functional>

#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace selection {

using exec::BOOL;
using exec::LONG;

// Error codes of the non-interactive forms.
constexpr LONG kDestinationNotFound = 2;
constexpr LONG kDestinationWrongSize = 5;
constexpr LONG kDestinationCancelled = 7;

// The partition record that image destinations are checked against.
struct PartitionGeometry {
    ULONG blockSize = 0;   // bytes per block
    ULONG blockCount = 0;
};
// ReadPartitionInfo of the partition analysis: true when the partition that
// the device name names can be read. A test may plug a reader in here; none
// runs the partition analysis.
using PartitionReader = std::function<bool(const char* device, PartitionGeometry* geometry)>;
void set_partition_reader(PartitionReader reader);
bool ReadPartitionInfo(const char* device, PartitionGeometry* geometry);

void AddPathEntry();
// 1 when path became the entry's destination (lock and full name kept,
// root marked); 0 otherwise, with a requester when interactive, else the
// code in *error. A destination must be a directory.
BOOL SetVolumeDestination(VolumeEntry* entry, const char* path, BOOL interactive, LONG* error);
// Asks for a drawer and sets it; 0 with error 7 when cancelled.
BOOL AskVolumeDestination(VolumeEntry* entry, BOOL interactive, LONG* error);
void OpenVolumeEntry();
void DeselectAllEntries();
void AssignDefaultDestinations();

}  // namespace selection
