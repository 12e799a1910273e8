// The program's settings values.
#include "core/settings_values.h"

#include <atomic>

namespace core {

SettingsValues Settings;

namespace {

// Starts true to match the sizeDisplay default of 1. Relaxed order is enough because the flag
// publishes no other data to its readers.
std::atomic<bool> size_display_with_units{true};

}  // namespace

bool size_display_units() { return size_display_with_units.load(std::memory_order_relaxed); }
void set_size_display_units(bool units) { size_display_with_units.store(units, std::memory_order_relaxed); }

}  // namespace core
