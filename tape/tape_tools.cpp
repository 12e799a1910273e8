// The six tape tools over the unit of the settings.
#include "tape/tape_tools.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/dos/errors.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/locale/format_string.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"
#include "tape/tape_ui.h"

namespace tape {

namespace {

// Numbers of strings in the message catalog. The arguments passed to text_of must fit the
// placeholders of the string in number, order and type.
constexpr LONG kOpenFailedText = 32;
constexpr LONG kNotSequentialText = 33;
constexpr LONG kScsiErrorText = 580;
constexpr LONG kEraseQuestionText = 677;
constexpr LONG kEraseButtons = 678;
constexpr LONG kErasingText = 679;
constexpr LONG kRewindingText = 680;
constexpr LONG kFormattingText = 681;
constexpr LONG kRetensioningText = 682;
constexpr LONG kEjectingText = 683;
constexpr LONG kPartitionQuestionText = 684;
constexpr LONG kPartitionButtons = 685;
constexpr LONG kInsertToScanText = 841;
constexpr LONG kEmptyTapeText = 842;
constexpr LONG kIndexErrorText = 843;
constexpr LONG kIndexErrorButtons = 844;
constexpr LONG kLookingForHeaderText = 847;
constexpr LONG kOnlyStreamersText = 972;
constexpr LONG kOldTapeText = 991;
constexpr LONG kOkCancelButtons = 996;
constexpr const char* kOk = "_Ok";
constexpr const char* kCancelButton = "_Cancel";

std::string text_of(LONG number, std::initializer_list<exec::IPTR> args = {})
{
    return core::FormatCatalogString(number, std::span<const exec::IPTR>(args.begin(), args.size()));
}

// Gives -1 when no requester is installed. Callers act on particular positive answers, so having
// nobody to ask counts as a refusal.
LONG ask(ULONG kind, const std::string& text, const char* buttons)
{
    TapeUi& ui = tape_ui();
    return ui.request ? ui.request(kind, text, buttons) : -1;
}

// Keeps a progress note open for the length of a scope. `note` is null both when the interface has
// no notes and when opening one failed; callers that must tell these apart also test
// tape_ui().open_note.
struct Note {
    TapeNote* note = nullptr;
    explicit Note(const std::string& text, const char* buttons = "")
    {
        if (tape_ui().open_note)
            note = tape_ui().open_note(text, buttons);
        poll();
    }
    ~Note()
    {
        if (note && tape_ui().close_note)
            tape_ui().close_note(note);
    }
    // A copy would close the same note a second time.
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    // True when the note was ended (Cancel).
    bool poll() { return note && tape_ui().poll_note && tape_ui().poll_note(note, false); }
};

// A command that may take minutes: in a task of its own while the note is
// served. True when the note was cancelled meanwhile; the command itself has
// ended either way (the drives here take no abort).
bool run_long(const std::function<void()>& command, Note& note)
{
    // Without this hook the command runs in the calling task, the note is not served meanwhile,
    // and the result is false.
    if (tape_ui().run_long)
        return tape_ui().run_long(command, note.note);
    command();
    return false;
}

// Carries the command to the new process through its user data. It lies in the frame of
// run_in_scsi_task, which joins the process before it returns, so the pointers stay valid while
// the process runs.
struct LongCommand {
    const std::function<void()>* command = nullptr;
};

void long_command_entry()
{
    const auto* job = static_cast<const LongCommand*>(exec::FindTask(nullptr)->tc_UserData);
    // Held until the command has returned.
    const ScsiUnitLoan loan;
    (*job->command)();
}

void scsi_error_report(const char* name)
{
    std::array<char, 200> sense{};
    FormatSenseText(sense.data(), sense.size());
    ask(kKindScsiError, text_of(kScsiErrorText, {locale::text_arg(name), locale::text_arg(sense.data())}), kOk);
}

// Create it only after common_start gave true; on false there is either nothing open or a unit
// that another action opened.
struct UnitCloser {
    ~UnitCloser() { CloseScsiDevice(); }
};

// The common start: false when the action must end (the unit is then closed).
bool common_start()
{
    // A unit that is already open is in use elsewhere. The action ends without a message and
    // leaves it open.
    if (scsi_unit_open())
        return false;
    if (core::Settings.blockDeviceMedium != 0) {
        ask(kKindDevice, text_of(kOnlyStreamersText), kOk);
        return false;
    }
    if (!OpenScsiDevice()) {
        ask(kKindDevice,
            text_of(kOpenFailedText, {locale::text_arg(core::Settings.scsiDevice.data()),
                                      locale::number_arg(static_cast<LONG>(core::Settings.scsiUnit))}),
            kOk);
        return false;
    }
    // Tested after the open, with the unit closed by hand because the caller's UnitCloser does not
    // exist yet.
    if (core::LiveStreamerSettings.DeviceType == 0) {
        ask(kKindDevice,
            text_of(kNotSequentialText, {locale::text_arg(core::Settings.scsiDevice.data()),
                                         locale::number_arg(static_cast<LONG>(core::Settings.scsiUnit))}),
            kOk);
        CloseScsiDevice();
        return false;
    }
    return true;
}

// Runs one command that needs neither a question nor a tape check. The note has no Cancel button,
// so the result of run_long is ignored. `closer` is declared before `note`, so the note goes away
// first and the unit is closed last.
void simple_action(LONG noteText, const char* name, const std::function<BOOL(LONG*)>& command)
{
    if (!common_start())
        return;
    UnitCloser closer;
    Note note(text_of(noteText));
    // The interface can show notes but this one did not open, so the command is not started. With
    // no notes at all it runs without one.
    if (!note.note && tape_ui().open_note)
        return;
    BOOL ok = 0;
    LONG sense = 0;
    run_long([&] { ok = command(&sense); }, note);
    if (!ok)
        scsi_error_report(name);
}

}  // namespace

// Runs `command` in a new process and returns once it has ended. Until then `serve` is called
// again and again with the signal of the port where the end is reported: it should wait for that
// signal along with its own events, as a `serve` that returns at once makes this a busy loop.
void run_in_scsi_task(const std::function<void()>& command, const std::function<void(ULONG ended)>& serve)
{
    const exec::MsgPortPtr port(exec::CreateMsgPort());
    const LongCommand job{&command};
    exec::Message ended;
    ended.mn_ReplyPort = port.get();
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    exec::Process* process =
        port ? exec::CreateNewProcTags(
                   exec::TagItem{exec::NP_Entry, reinterpret_cast<exec::IPTR>(&long_command_entry)},
                   exec::TagItem{exec::NP_Name, reinterpret_cast<exec::IPTR>("Brisolk tape command")},
                   exec::TagItem{exec::NP_Output, self ? self->pr_COS : 0},
                   exec::TagItem{exec::NP_UserData, reinterpret_cast<exec::IPTR>(&job)},
                   exec::TagItem{exec::NP_StartupMsg, reinterpret_cast<exec::IPTR>(&ended)})
             : nullptr;
    if (!process) {
        // `serve` is not called on this path, so nothing is served while the command runs.
        command();  // no task to be had: in the caller
        return;
    }
    while (!exec::GetMsg(port.get()))
        serve(exec::port_signal(port.get()));
    // The process uses `job` and `ended`, which lie in this frame, so it must be gone before the
    // function returns.
    exec::join_process(process);
}

// Shares SCSI_LoadUnload with RetensionTape; the first two arguments, 0 and 0 here but 1 and 1
// there, make the difference.
void EjectTape()
{
    simple_action(kEjectingText, "Eject", [](LONG* sense) { return SCSI_LoadUnload(0, 0, sense); });
}

void RewindTape()
{
    simple_action(kRewindingText, "Rewind", [](LONG* sense) { return SCSI_Rewind(0, sense); });
}

void RetensionTape()
{
    simple_action(kRetensioningText, "Retension", [](LONG* sense) { return SCSI_LoadUnload(1, 1, sense); });
}

// Goes through question, drive check, rewind and partition question before anything is erased, and
// each of these steps can still end the action with the tape's contents untouched, except that
// answer 1 to the partition question reformats the tape instead.
void EraseTape()
{
    if (!common_start())
        return;
    UnitCloser closer;
    bool full = false;
    // While the drive is not ready the question comes up again, and the choice between the short
    // and the full erase is made anew each time.
    for (;;) {
        const LONG answer = ask(kKindEraseQuestion, text_of(kEraseQuestionText), core::GetString(kEraseButtons));
        if (answer != 1 && answer != 2)
            return;  // Cancel, or nobody to ask: nothing is erased unasked
        full = answer == 2;
        WaitForStalledDrive(0);
        bool ready = false;
        // Only the third result counts. A SCSI drive reports a pending unit attention, such as a
        // changed medium, by failing a command, and the earlier calls can use that up.
        for (int i = 0; i < 3; ++i)
            ready = SCSI_UnitReady() != 0;
        if (ready)
            break;
    }
    LONG sense = 0;
    {
        Note note(text_of(kRewindingText), kCancelButton);
        BOOL rewound = 0;
        const bool cancelled = run_long([&] { rewound = SCSI_Rewind(0, &sense); }, note);
        if (!rewound) {
            // Erasing where the tape happens to stand would keep what lies before it.
            scsi_error_report("Rewind");
            return;
        }
        if (cancelled)
            return;  // the rewind cannot be broken off, the erase after it can
    }
    core::StreamerSettings& s = core::LiveStreamerSettings;
    if (ReadPartitionPage(&sense) && s.AdditionalPartitions != 0) {
        const LONG answer =
            ask(kKindPartitionQuestion, text_of(kPartitionQuestionText), core::GetString(kPartitionButtons));
        if (answer == 1) {
            // Answer 1 gives up the extra partitions: the count is set to 0 first because
            // SetPartitionPage takes no count as an argument. No separate erase follows.
            s.AdditionalPartitions = 0;
            Note note(text_of(kFormattingText));
            BOOL ok = 0;
            run_long([&] { ok = SetPartitionPage(&sense); }, note);
            if (!ok)
                scsi_error_report("SetPartitionPage");
            return;
        }
        if (answer != 2)
            return;
    }
    Note note(text_of(kErasingText));
    // Set inside the command and read after run_long, which returns only when the command has
    // ended.
    const char* failed = nullptr;
    run_long(
        [&] {
            if (s.AdditionalPartitions == 0) {
                if (!SCSI_Erase(full ? 1 : 0, &sense))
                    failed = "Erase";
                return;
            }
            const UWORD partitions = s.AdditionalPartitions;
            // The count leaves out the first partition, hence `<=`: with 1 additional partition,
            // partitions 0 and 1 are erased. The loop stops at the first failure, so the report
            // names the step that failed.
            for (UWORD p = 0; p <= partitions && !failed; ++p) {
                if (!SetPartition(&sense, static_cast<UBYTE>(p)))
                    failed = "SetPartition";
                else if (!SCSI_Erase(full ? 1 : 0, &sense))
                    failed = "Erase";
            }
        },
        note);
    note.poll();
    if (failed)
        scsi_error_report(failed);
}

// Leads from a ready drive through rewind, mode setting and header read to the catalog on disk.
// Gives 1 only when the catalog was handed to show_tape_contents and that accepted it; every other
// way out gives 0.
LONG ShowTapeOfDrive()
{
    if (scsi_unit_open())
        return 0;
    const core::StreamerSettings saved = core::LiveStreamerSettings;
    // Declared before `closer`, so on the way out the unit is closed first and the live settings
    // are put back after that. The copy is taken before common_start, as opening the drive and
    // reading its modes work on the live settings.
    struct Restore {
        core::StreamerSettings settings;
        ~Restore() { core::LiveStreamerSettings = settings; }
    } restore{saved};
    if (!common_start())
        return 0;
    UnitCloser closer;
    if (!SCSI_UnitReady()) {
        bool ready = false;
        while (!ready) {
            // With this option the drive is not polled for a tape: the user confirms that one is
            // in, and is asked again if the drive is still not ready. Otherwise a note stays up
            // while the drive is polled.
            if (saved.Options & core::kStreamerOptionNoTapeDetection) {
                if (ask(kKindLocal, text_of(kInsertToScanText), core::GetString(kOkCancelButtons)) != 1)
                    return 0;
                WaitForStalledDrive(0);
                for (int i = 0; i < 3; ++i)
                    ready = SCSI_UnitReady() != 0;
            } else {
                Note note(text_of(kInsertToScanText), kCancelButton);
                while (!ready) {
                    if (note.poll() || (!note.note && tape_ui().open_note))
                        return 0;
                    ready = SCSI_UnitReady() != 0;
                    if (!ready) {
                        if (tape_ui().delay)
                            tape_ui().delay(20);
                        else
                            break;  // nobody to wait with: asked once
                    }
                }
                if (!ready)
                    return 0;
            }
        }
    }
    std::vector<UBYTE> bytes;
    {
        Note note(text_of(kLookingForHeaderText), kCancelButton);
        LONG sense = 0;
        BOOL rewound = 0;
        const bool cancelled = run_long([&] { rewound = SCSI_Rewind(0, &sense); }, note);
        if (!rewound) {
            scsi_error_report("Rewind");
            return 0;
        }
        if (cancelled)
            return 0;
        // The drive is set from the user's settings, not from what the open left in the live copy.
        // Mode Sense then reads back what the drive uses, and its result decides, since that of
        // Mode Select is not looked at.
        core::LiveStreamerSettings = saved;
        SCSI_ModeSelect(&sense);
        if (!SCSI_ModeSense(&sense)) {
            scsi_error_report("Mode Sense");
            return 0;
        }
        // Must be read after Mode Sense, as the header read is counted in the drive's current
        // blocks. 512-byte blocks make it 2 blocks, 1024 bytes.
        const ULONG blockSize = core::LiveStreamerSettings.BlockSize;
        if (blockSize == 0)
            return 0;
        const ULONG blocks = tape_header_blocks(blockSize);
        bytes.assign(std::size_t{blocks} * blockSize, 0);
        ULONG records = 0, got = 0;
        SCSI_Read(bytes.data(), blocks, &sense, &records, &got);
        // Cuts the buffer to what arrived. A read that brought nothing leaves it empty, which
        // SniffTapeHeader calls Unrecognized, so it ends in the empty-tape message below.
        bytes.resize(got);
        if (note.poll())
            return 0;
    }
    const TapeKind kind = SniffTapeHeader(bytes);
    if (kind == TapeKind::Old) {
        ask(kKindTapeHeader, text_of(kOldTapeText), kOk);
        return 0;
    }
    TapeHeader header;
    exec::BeReader in(bytes);
    if (kind != TapeKind::Current || DecodeTapeHeader(in, &header) != TapeHeaderError::None) {
        ask(kKindTapeHeader, text_of(kEmptyTapeText), kOk);
        return 0;
    }
    // The Index through its reader: its identity checked, its count bounded by its size.
    LONG ioErr = 0;
    std::unique_ptr<TapeCatalog> catalog = ReadTapeIndexFile(header, &ioErr);
    // Closed before the next step because RebuildTapeIndex does nothing while a unit is open.
    // `closer` calls CloseScsiDevice again on return, so it has to stand a second call.
    CloseScsiDevice();
    if (!catalog) {
        // Null without an error means the Index belongs to another tape; that ends the action
        // without a message.
        if (ioErr == 0)
            return 0;
        std::array<char, 120> fault{};
        dos::Fault(ioErr, "", fault.data(), static_cast<LONG>(fault.size()));
        if (ask(kKindTapeIndex, text_of(kIndexErrorText, {locale::text_arg(fault.data())}),
                core::GetString(kIndexErrorButtons)) == 1)
            RebuildTapeIndex();
        return 0;
    }
    if (!tape_ui().show_tape_contents)
        return 0;
    return tape_ui().show_tape_contents(std::move(catalog)) ? 1 : 0;
}

// Makes the first two checks of common_start but opens no unit itself; the work is left to the
// start_tape_scan hook, and without it the result is 0.
LONG RebuildTapeIndex()
{
    if (scsi_unit_open())
        return 0;
    if (core::Settings.blockDeviceMedium != 0) {
        ask(kKindDevice, text_of(kOnlyStreamersText), kOk);
        return 0;
    }
    return tape_ui().start_tape_scan ? tape_ui().start_tape_scan() : 0;
}

// The tool numbers are fixed by the callers. Unknown ones are ignored, and the results of tools 2
// and 6 are dropped.
void TapeToolCommand(LONG tool)
{
    switch (tool) {
    case 1:
        EraseTape();
        break;
    case 2:
        RebuildTapeIndex();
        break;
    case 3:
        EjectTape();
        break;
    case 4:
        RewindTape();
        break;
    case 5:
        RetensionTape();
        break;
    case 6:
        ShowTapeOfDrive();
        break;
    default:
        break;
    }
}

}  // namespace tape
