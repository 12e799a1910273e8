// Fuzzes the settings file reader: each input is a settings file that
// LoadSettings reads from the program's directory, and a record that
// ApplySettings checks. Whatever is accepted must leave every text
// terminated, every choice in range and a usable StreamerSettings record.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/settings_file.h"
#include "core/settings_record.h"
#include "core/streamer_settings.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/files.h"

namespace {

// The trap ends the process at once, which the fuzzer records as a crash for this input.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template <std::size_t N>
void check_terminated(const std::array<char, N>& text)
{
    check(std::find(text.begin(), text.end(), '\0') != text.end());
}

// Reads the global settings, so it has to run straight after the LoadSettings or ApplySettings
// call it judges.
void check_settings()
{
    const core::SettingsValues& s = core::Settings;
    check(s.medium <= 2);
    check(s.compressionMode < core::kCompressionModeCount);
    check(s.restorePolicy < core::kRestorePolicyCount);
    // The level is signed, and -1 is an accepted value below the ordinary range.
    check(s.bufferLevel >= -1 && s.bufferLevel <= core::kBufferLevelMax);
    check(s.sizeDisplay <= 1);
    check(s.fileSystemLevel >= 1 && s.fileSystemLevel <= 3);
    check_terminated(s.backupPath);
    check_terminated(s.scsiDevice);
    check_terminated(s.blockDevice);
    check_terminated(s.publicScreen);
    check_terminated(s.fontName);
    check_terminated(s.fileReport);
    check_terminated(s.errorReport);
    for (const auto& name : s.floppyNames)
        check_terminated(name);
    // Starts at 1, so entry 0 is not held to the name rule.
    for (std::size_t i = 1; i < core::kXpkMethodCount; ++i)
        check(core::valid_xpk_method_name(s.xpkMethods[i].data()));
    // Validation gets a copy through a pointer. The comparison afterwards shows that it had
    // nothing to correct in the live record.
    core::StreamerSettings live = core::LiveStreamerSettings;
    check(core::ValidateStreamerSettings(&live));
    check(live == core::LiveStreamerSettings);
}

// The run's folder, removed when the fuzzer exits, or every run leaves one behind.
struct Folder {
    std::string path;
    ~Folder()
    {
        // The path stays empty until mkdtemp has succeeded, and then there is nothing to remove.
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static Folder made;
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/brisolk-settings-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    made.path = folder;
    const std::string mount_list = std::string(folder) + "/mountlist";
    if (FILE* file = fopen(mount_list.c_str(), "w"))
        fclose(file);
    // Set before the reload below, so that the list is read from the empty file just made and not
    // from the machine's own.
    setenv("BRISOLK_MOUNTLIST", mount_list.c_str(), 1);
    dos::reload_dos_list();
    dos::set_program_directory(folder);
    core::set_settings_ui({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    set_up_once();
    // Starts each input from the defaults, so that a result does not depend on the inputs before
    // it.
    core::ApplySettings(&core::DefaultSettingsRecord());

    const exec::BPTR file = dos::Open("PROGDIR:fuzz.prefs", dos::MODE_NEWFILE);
    if (!file)
        abort();
    if (size > 0 && dos::Write(file, data, static_cast<exec::LONG>(size)) != static_cast<exec::LONG>(size))
        abort();
    dos::Close(file);
    core::LoadSettings(exec::FALSE, "fuzz.prefs");
    check_settings();

    // A short input changes only the front of the default record, and a longer one is cut to the
    // record's size.
    core::SettingsRecord record = core::DefaultSettingsRecord();
    std::memcpy(record.bytes.data(), data, std::min(size, record.bytes.size()));
    core::ApplySettings(&record);
    check_settings();
    return 0;
}
