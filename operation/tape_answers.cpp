// The answers to TapeIndexNeeded: the tape's catalog read or made, and the set chosen.
#include "operation/tape_answers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/message_catalog.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "platform/dos/date_stamp.h"
#include "operation/backup_requests.h"
#include "operation/restore_requests.h"
#include "platform/exec/random.h"
#include "selection/job_header.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"

namespace operation {

namespace {

using core::TaskAnswer;
using core::code_of;

// The answer codes as plain LONG, the form the functions here return. With First the value is a
// place on the tape counted from 0.
constexpr LONG kFirst = code_of(TaskAnswer::First);
constexpr LONG kCancel = code_of(TaskAnswer::Cancel);

// A TapeHeader for a tape written from its beginning: now, and a new tape id.
tape::TapeHeader new_tape_header()
{
    tape::TapeHeader header;
    dos::DateStamp(&header.date);
    header.tapeId = exec::random_u31();
    return header;
}

// Parses the tape's first record as the worker left it in the exchange. The callers use *header
// only after true, since any decode error gives false.
bool decode_header(const engine::TapeIndexExchange& exchange, tape::TapeHeader* header)
{
    exec::BeReader in(exchange.headerBytes);
    return tape::DecodeTapeHeader(in, header) == tape::TapeHeaderError::None;
}

// Sets the reason and gives Cancel in one step, so that no Cancel of the two answer_tape functions
// goes out without its text.
LONG refuse(std::string& refusal, const char* why)
{
    refusal = why;
    return kCancel;
}

// Two backups are the same when day, minute, tick and random number all agree. The random number
// tells apart two that began in the same tick; the title plays no part.
bool same_backup(const tape::TapeSetHeader& entry, const selection::JobHeader& job)
{
    return entry.job.date.ds_Days == job.date.ds_Days && entry.job.date.ds_Minute == job.date.ds_Minute &&
           entry.job.date.ds_Tick == job.date.ds_Tick && entry.job.random == job.random;
}

// Second has several meanings, told apart by its value: 0 for Change tape, and negative values for
// a tape of this backup, a set not found, or Change tape pressed in the list of sets.
constexpr LONG kSecond = code_of(TaskAnswer::Second);
// The value of a Second that says the tape already holds a part of this backup.
constexpr TaskArg kTapeOfThisBackupValue = -1;
// Given for a requester result that belongs to none of its buttons, so that such a result is taken
// neither as a consent nor as a cancel.
constexpr LONG kNone = code_of(TaskAnswer::NoUsableChoice);

// The catalog texts of the questions about a tape that cannot be appended to.
constexpr LONG kMsgTapeUnrecognized = 649;
constexpr LONG kMsgTapeUnrecognizedButtons = 650;
// Takes the DOS error text as its argument; used when reading the index gave an error code. The
// text for the other tape below is used when there is no catalog and the code stayed 0.
constexpr LONG kMsgTapeIndexReadError = 658;
constexpr LONG kMsgTapeIndexReadErrorButtons = 659;
constexpr LONG kMsgTapeIndexOtherTape = 661;
constexpr LONG kMsgTapeIndexOtherTapeButtons = 662;
constexpr LONG kMsgTapeOldFormat = 726;
constexpr LONG kMsgTapeOldFormatButtons = 727;
constexpr ULONG kKindTapeUnrecognized = 0x501306;
constexpr ULONG kKindTapeOldFormat = 0x800000;
constexpr ULONG kKindTapeIndexUnreadable = 0x501305;
// The choice of the place on the tape can lose sets: only a person at the
// program answers it, never a control client.
constexpr ULONG kKindTapePlace = 0x800001;
constexpr ULONG kKindTapeOverwriteSet = 0x800002;
// The overwrite question has a button per set, the last ones when there are
// more, and one to go back.
constexpr ULONG kMaxSetButtons = 19;
// Fewer lines than buttons: of 15 sets the text lists 4 to 15, while the buttons offer all 15.
constexpr std::size_t kMaxSetLines = 12;

// A new tape written from its beginning: its header and an empty catalog.
TapeChoice write_tape_anew()
{
    // Puts the new catalog straight into the Receiver's exchange. The value 0 says that no set
    // stays on the tape before the new one.
    engine::TapeIndexExchange& x = engine::ReceiverTapeIndex;
    x.catalog = std::make_unique<tape::TapeCatalog>();
    x.catalog->header = new_tape_header();
    return {kFirst, 0};
}

// The results of the three-button questions: Overwrite, Change tape, Cancel.
TapeChoice overwrite_or_change(LONG result)
{
    // Buttons count from the left as 1, 2 and so on, and the rightmost is 0, so 0 is Cancel here.
    switch (result) {
    case 1: return write_tape_anew();
    case 2: return {kSecond, 0};
    case 0: return {kCancel, 0};
    default: return {kNone, 0};
    }
}

std::string set_line(const tape::TapeSetHeader& entry, ULONG number)
{
    // DateToStr writes through the pointers in `when`, so both buffers must live until the line is
    // put together.
    char date[dos::LEN_DATSTRING] = {};
    char time[dos::LEN_DATSTRING] = {};
    dos::DateTime when;
    when.dat_Stamp = entry.job.date;
    when.dat_StrDate = date;
    when.dat_StrTime = time;
    std::string line = "Set " + std::to_string(number) + ": ";
    // When the stamp cannot be turned into text, the line keeps its number and title and leaves
    // out the date.
    if (dos::DateToStr(&when))
        line += std::string(date) + " " + time;
    const std::string title = selection::job_title(entry.job);
    if (!title.empty())
        line += "  " + title;
    return line;
}

// Stands in for the tape contents window: after the last set, or over a set
// the user picks. nullopt: back to the first question.
std::optional<TapeChoice> ask_set_to_overwrite(const TapeAsk& ask, ULONG count)
{
    const ULONG shown = std::min(count, kMaxSetButtons);
    // With 25 sets, shown is 19 and first is 7, so the buttons run from Set 7 to Set 25. The
    // caller comes here only with at least one set.
    const ULONG first = count - shown + 1;
    std::string buttons;
    for (ULONG set = first; set <= count; ++set)
        buttons += "Set " + std::to_string(set) + "|";
    buttons += "_Back";
    const std::string text = "Write the new backup over which set?\n\nThe set chosen and every set after it\n"
                             "will be lost.";
    const LONG result = ask(kKindTapeOverwriteSet, text, buttons);
    // A button's result becomes the number of sets that stay. With first 7, the third button is
    // Set 9 and gives 7 + 3 - 2 = 8: sets 1 to 8 stay and set 9 is written over.
    if (result >= 1 && static_cast<ULONG>(result) <= shown)
        return TapeChoice{kFirst, static_cast<TaskArg>(first + static_cast<ULONG>(result) - 2)};
    // Back is the rightmost button and so gives 0. The empty result makes the loop in
    // choose_tape_for_writing ask its first question again.
    if (result == 0)
        return std::nullopt;
    return TapeChoice{kNone, 0};
}

// The lines that list the tape's sets, the last ones when there are many.
std::string set_lines(const tape::TapeCatalog& catalog)
{
    const auto count = static_cast<ULONG>(catalog.entries.size());
    std::string text = "This tape holds " + std::to_string(count) + (count == 1 ? " backup set:" : " backup sets:") +
                       "\n\n";
    // The count is compared before the subtraction because ULONG would wrap below zero. The index
    // runs from 0 and the number shown is one higher.
    for (ULONG i = count > kMaxSetLines ? count - kMaxSetLines : 0; i < count; ++i)
        text += set_line(catalog.entries[i], i + 1) + "\n";
    return text;
}

constexpr LONG kMsgTapeEmpty = 651;
constexpr LONG kMsgTapeEmptyButtons = 652;
constexpr LONG kMsgOldTapeForReading = 735;
constexpr LONG kMsgOldTapeForReadingButtons = 736;
constexpr LONG kMsgReadIndexError = 834;
constexpr LONG kMsgReadIndexErrorButtons = 660;
constexpr LONG kMsgReadIndexOtherTape = 835;
constexpr LONG kMsgReadIndexOtherTapeButtons = 663;
constexpr ULONG kKindTapeEmpty = 0x502304;
constexpr ULONG kKindReadIndexUnreadable = 0x502301;
// Stands in for the tape contents window in its choosing mode; asked locally.
constexpr ULONG kKindTapeChooseSet = 0x800003;
// Goes with Second when the set is not in the index, and with ScanTape when the index is missing
// and the user was not asked.
constexpr TaskArg kNotFoundValue = -1;

// Change tape (1) or Cancel (0).
TapeChoice change_or_cancel(LONG result)
{
    switch (result) {
    case 1: return {kSecond, 0};
    case 0: return {kCancel, 0};
    default: return {kNone, 0};
    }
}

// The user picks the set to read: a button per set (the last ones when
// there are more), Change tape and Cancel.
TapeChoice ask_set_to_read(const TapeAsk& ask, const tape::TapeCatalog& catalog)
{
    const auto count = static_cast<ULONG>(catalog.entries.size());
    const ULONG shown = std::min(count, kMaxSetButtons);
    const ULONG first = count - shown + 1;
    std::string buttons;
    for (ULONG set = first; set <= count; ++set)
        buttons += "Set " + std::to_string(set) + "|";
    buttons += "C_hange tape|_Cancel";
    const std::string text =
        set_lines(catalog) + "\nThe tape contents window is not there yet.\nChoose here the backup to read.";
    const LONG result = ask(kKindTapeChooseSet, text, buttons);
    if (result >= 1 && static_cast<ULONG>(result) <= shown)
        return {kFirst, static_cast<TaskArg>(first + static_cast<ULONG>(result) - 2)};
    // Change tape stands right after the set buttons, so with 3 sets it is result 4. The value -2
    // keeps it apart from the -1 of a set not found.
    if (result >= 1 && static_cast<ULONG>(result) == shown + 1)
        return {kSecond, -2};
    if (result == 0)
        return {kCancel, -1};
    return {kNone, 0};
}

}  // namespace

// Decides without asking anyone, in a fixed order: the kind of tape, its header, its index,
// whether this backup is already on it, then the place. The catalog enters the exchange only on
// the ways that return First; a refusal leaves the exchange as it was.
LONG answer_tape_for_writing(TapeWritePlan& plan, TaskArg* value)
{
    engine::TapeIndexExchange& x = engine::ReceiverTapeIndex;
    // The question is counted even if it ends in a refusal. overwriteSet holds for the first
    // question only, so the further tapes of a backup are appended to.
    const bool firstTape = plan.asked++ == 0;
    *value = 0;
    const tape::TapeKind kind = tape::SniffTapeHeader(x.headerBytes);
    // An empty tape has nothing to lose and is taken whatever overwriteSet says.
    if (kind == tape::TapeKind::Empty) {
        x.catalog = std::make_unique<tape::TapeCatalog>();
        x.catalog->header = new_tape_header();
        return kFirst;
    }
    if (kind != tape::TapeKind::Current) {
        if (!firstTape || plan.overwriteSet != 1)
            return refuse(plan.refusal, "the tape holds data of another program or format: only --overwrite 1 "
                                        "writes it anew");
        x.catalog = std::make_unique<tape::TapeCatalog>();
        x.catalog->header = new_tape_header();
        return kFirst;
    }
    tape::TapeHeader header;
    if (!decode_header(x, &header))
        return refuse(plan.refusal, "the tape's header cannot be read");
    LONG ioErr = 0;
    std::unique_ptr<tape::TapeCatalog> catalog = tape::ReadTapeIndexFile(header, &ioErr);
    // False also for a further tape, which is then refused below when its index is missing, even
    // if the plan began with an overwrite from set 1.
    const bool overwrite = firstTape && plan.overwriteSet != 0;
    if (!catalog) {
        // Without its index the sets on the tape are not known: only a
        // write from the tape's beginning cannot lose one unknowingly.
        if (!overwrite || plan.overwriteSet != 1)
            return refuse(plan.refusal, "the tape's index is not in the tape catalog: rebuild it, or write the "
                                        "tape anew with --overwrite 1");
        catalog = std::make_unique<tape::TapeCatalog>();
        // The tape's own header is kept here, its id included. The other ways of writing from the
        // beginning make a new one.
        catalog->header = header;
    }
    const auto count = static_cast<ULONG>(catalog->entries.size());
    // Checked before the place is worked out, so a tape with a part of the running backup is
    // refused even if the plan asks to overwrite. Without a running job there is nothing to
    // compare.
    if (selection::JobHeader* job = engine::CurrentBackupJob ? &engine::CurrentBackupJob->header : nullptr) {
        for (const tape::TapeSetHeader& entry : catalog->entries)
            if (entry.job.date.ds_Days == job->date.ds_Days && entry.job.date.ds_Minute == job->date.ds_Minute &&
                entry.job.date.ds_Tick == job->date.ds_Tick && entry.job.random == job->random)
                return refuse(plan.refusal, "the tape already holds a part of this backup");
    }
    // The number of sets that stay, which is also the new set's number from 0. Appending keeps
    // them all.
    ULONG v = count;
    if (overwrite) {
        // One past the last set is allowed and is the same as appending. With 3 sets, overwriteSet
        // 4 gives 3, overwriteSet 2 gives 1, and 5 is refused.
        if (plan.overwriteSet > count + 1)
            return refuse(plan.refusal, "the tape has fewer sets than the one to overwrite");
        v = plan.overwriteSet - 1;
    }
    *value = static_cast<TaskArg>(v);
    x.catalog = std::move(catalog);
    return kFirst;
}

// Finds the set in one of three ways, tried in this order: the identity already in the plan, the
// running job's identity when argument 1 is 0, or the plan's set number. The result is written to
// the plan, so that later tapes are searched by identity.
LONG answer_tape_for_reading(TapeReadPlan& plan, const SeenRequest& seen, TaskArg* value)
{
    engine::TapeIndexExchange& x = engine::ReaderTapeIndex;
    *value = -1;
    tape::TapeHeader header;
    if (tape::SniffTapeHeader(x.headerBytes) != tape::TapeKind::Current || !decode_header(x, &header))
        return refuse(plan.refusal, "the tape is not a tape of this program");
    LONG ioErr = 0;
    std::unique_ptr<tape::TapeCatalog> catalog = tape::ReadTapeIndexFile(header, &ioErr);
    if (!catalog)
        return refuse(plan.refusal, "the tape's index is not in the tape catalog");
    const auto count = static_cast<ULONG>(catalog->entries.size());
    LONG chosen = -1;
    const selection::JobHeader* job = engine::CurrentBackupJob ? &engine::CurrentBackupJob->header : nullptr;
    // An earlier choice goes before the mode asked for. The same backup may have another set
    // number on its next tape, so its identity is compared and not its number.
    if (plan.chosen) {
        for (ULONG i = 0; i < count; ++i) {
            const tape::TapeSetHeader& entry = catalog->entries[i];
            if (entry.job.date.ds_Days == plan.date.ds_Days && entry.job.date.ds_Minute == plan.date.ds_Minute &&
                entry.job.date.ds_Tick == plan.date.ds_Tick && entry.job.random == plan.random)
                chosen = static_cast<LONG>(i);
        }
        if (chosen < 0)
            return refuse(plan.refusal, "the backup is not on this tape");
    } else if (seen.argument1 == 0 && job) {
        for (ULONG i = 0; i < count; ++i) {
            const tape::TapeSetHeader& entry = catalog->entries[i];
            if (entry.job.date.ds_Days == job->date.ds_Days && entry.job.date.ds_Minute == job->date.ds_Minute &&
                entry.job.date.ds_Tick == job->date.ds_Tick && entry.job.random == job->random)
                chosen = static_cast<LONG>(i);
        }
        if (chosen < 0)
            return refuse(plan.refusal, "the backup is not on this tape");
    } else {
        // Must come before the last set is taken, since count - 1 would wrap on an empty index.
        if (count == 0)
            return refuse(plan.refusal, "the tape holds no backup");
        if (plan.set > count)
            return refuse(plan.refusal, "the tape has fewer sets than the one asked for");
        // With 5 sets, set 0 gives index 4, the last one, and set 2 gives index 1.
        chosen = static_cast<LONG>(plan.set == 0 ? count - 1 : plan.set - 1);
    }
    *value = chosen;
    const tape::TapeSetHeader& entry = catalog->entries[static_cast<std::size_t>(chosen)];
    plan.chosen = true;
    plan.date = entry.job.date;
    plan.random = entry.job.random;
    // TapeRunAnswers works out from this which cartridge holds the backup's first tape.
    plan.tapeOfChoice = entry.tapeNumber;
    x.catalog = std::move(catalog);
    return kFirst;
}

// Each doubtful state of the tape has its own question, and only a tape with a readable index gets
// as far as choosing a place. The exchange holds a catalog on return only when the answer is
// First.
TapeChoice choose_tape_for_writing(const TapeAsk& ask, LONG controlPlace)
{
    engine::TapeIndexExchange& x = engine::ReceiverTapeIndex;
    // Drops the catalog of an earlier tape, so that an answer other than First cannot leave it
    // behind.
    x.catalog.reset();
    const tape::TapeKind kind = tape::SniffTapeHeader(x.headerBytes);
    if (kind == tape::TapeKind::Old)
        return overwrite_or_change(
            ask(kKindTapeOldFormat, core::GetString(kMsgTapeOldFormat), core::GetString(kMsgTapeOldFormatButtons)));
    tape::TapeHeader header;
    // An empty tape comes this way too, so here even that one is written only after the user has
    // pressed Overwrite.
    if (kind != tape::TapeKind::Current || !decode_header(x, &header))
        return overwrite_or_change(ask(kKindTapeUnrecognized, core::GetString(kMsgTapeUnrecognized),
                                       core::GetString(kMsgTapeUnrecognizedButtons)));
    LONG ioErr = 0;
    std::unique_ptr<tape::TapeCatalog> catalog = tape::ReadTapeIndexFile(header, &ioErr);
    if (!catalog) {
        if (ioErr != 0) {
            const std::string error = dos_error_text(ioErr);
            // The argument is a bare pointer into `error`, which must therefore live until the
            // text has been formatted.
            const exec::IPTR args[] = {reinterpret_cast<exec::IPTR>(error.c_str())};
            const std::string text = core::FormatCatalogString(kMsgTapeIndexReadError, args);
            return overwrite_or_change(
                ask(kKindTapeIndexUnreadable, text, core::GetString(kMsgTapeIndexReadErrorButtons)));
        }
        return overwrite_or_change(ask(kKindTapeIndexUnreadable, core::GetString(kMsgTapeIndexOtherTape),
                                       core::GetString(kMsgTapeIndexOtherTapeButtons)));
    }
    const auto count = static_cast<ULONG>(catalog->entries.size());
    // Goes before the control client's place, so a tape that already holds a part of this backup
    // is never written by a named place either.
    if (const selection::JobHeader* job = engine::CurrentBackupJob ? &engine::CurrentBackupJob->header : nullptr)
        for (const tape::TapeSetHeader& entry : catalog->entries)
            if (same_backup(entry, *job))
                return {kSecond, kTapeOfThisBackupValue};
    if (controlPlace != 0) {
        // Place 3 means over set 3, so 2 sets stay. A place past the end is cut to the count: 9 on
        // a tape of 5 sets gives 5, which appends.
        const ULONG place = controlPlace == -1 ? count : static_cast<ULONG>(controlPlace) - 1;
        x.catalog = std::move(catalog);
        return {kFirst, static_cast<TaskArg>(std::min(place, count))};
    }
    // Empty as long as the question is open. Only Back in the second question leaves it empty and
    // brings the first one up again.
    std::optional<TapeChoice> choice;
    if (count == 0)
        choice = TapeChoice{kFirst, 0};  // nothing on the tape to lose
    while (!choice) {
        std::string text = set_lines(*catalog);
        text += "\nThe tape contents window is not there yet.\nChoose here where the new backup goes.";
        const LONG result = ask(kKindTapePlace, text, "_Append after set " + std::to_string(count) +
                                                          "|_Overwrite a set...|_Cancel");
        if (result == 1)
            choice = TapeChoice{kFirst, static_cast<TaskArg>(count)};
        else if (result == 2)
            choice = ask_set_to_overwrite(ask, count);
        else if (result == 0)
            choice = TapeChoice{kCancel, 0};
        else
            choice = TapeChoice{kNone, 0};
    }
    // Handed over only with First; with the other answers the catalog is freed here and the
    // exchange stays empty.
    if (choice->answer == kFirst)
        x.catalog = std::move(catalog);
    return *choice;
}

// With `choose` false no question is asked about the sets or a missing index: the wanted job is
// looked up, and the answer is First, Second with -1, or ScanTape. The questions about an old or
// unknown tape are asked in both modes.
TapeChoice choose_tape_for_reading(const TapeAsk& ask, bool choose, const selection::JobHeader* wanted,
                                   LONG controlNumber)
{
    engine::TapeIndexExchange& x = engine::ReaderTapeIndex;
    x.catalog.reset();
    const tape::TapeKind kind = tape::SniffTapeHeader(x.headerBytes);
    if (kind == tape::TapeKind::Old)
        return change_or_cancel(ask(kKindTapeOldFormat, core::GetString(kMsgOldTapeForReading),
                                    core::GetString(kMsgOldTapeForReadingButtons)));
    tape::TapeHeader header;
    // Covers an empty tape, one of unknown data and one whose header does not decode; there is
    // nothing to read on them, so only changing the tape or cancelling is offered.
    if (kind != tape::TapeKind::Current || !decode_header(x, &header))
        return change_or_cancel(
            ask(kKindTapeEmpty, core::GetString(kMsgTapeEmpty), core::GetString(kMsgTapeEmptyButtons)));
    LONG ioErr = 0;
    std::unique_ptr<tape::TapeCatalog> catalog = tape::ReadTapeIndexFile(header, &ioErr);
    if (!catalog) {
        if (!choose)
            return {code_of(TaskAnswer::ScanTape), kNotFoundValue};
        LONG result = 0;
        if (ioErr != 0) {
            const std::string error = dos_error_text(ioErr);
            const exec::IPTR args[] = {reinterpret_cast<exec::IPTR>(error.c_str())};
            result = ask(kKindReadIndexUnreadable, core::FormatCatalogString(kMsgReadIndexError, args),
                         core::GetString(kMsgReadIndexErrorButtons));
        } else {
            result = ask(kKindReadIndexUnreadable, core::GetString(kMsgReadIndexOtherTape),
                         core::GetString(kMsgReadIndexOtherTapeButtons));
        }
        // Four buttons here: rebuild the index, scan the tape without it, change the tape, and
        // Cancel as the rightmost with 0.
        switch (result) {
        case 1: return {code_of(TaskAnswer::Rebuild), 0};
        case 2: return {code_of(TaskAnswer::ScanTape), 0};
        case 3: return {kSecond, 0};
        case 0: return {kCancel, 0};
        default: return {kNone, 0};
        }
    }
    const auto count = static_cast<ULONG>(catalog->entries.size());
    // Starts as not found, which stands unless one of the branches below finds or is given a set.
    TapeChoice choice{kSecond, kNotFoundValue};
    if (!choose) {
        // A null `wanted` ends the loop before its first step, so the answer stays not found.
        for (ULONG i = 0; wanted && i < count; ++i)
            if (same_backup(catalog->entries[i], *wanted)) {
                choice = {kFirst, static_cast<TaskArg>(i)};
                break;
            }
    } else if (count == 0) {
        // Nothing to choose from: not found, whoever chooses.
    } else if (controlNumber != 0) {
        // A number that names no set on this tape leaves the answer at not found; the user is not
        // asked in its place.
        if (const std::optional<LONG> set = tape_set_of_control_number(controlNumber, count))
            choice = {kFirst, static_cast<TaskArg>(*set)};
    } else {
        choice = ask_set_to_read(ask, *catalog);
    }
    if (choice.answer == kFirst)
        x.catalog = std::move(catalog);
    return choice;
}

// Gives the answer's code and leaves its value in nextValue, to be fetched with value() before the
// next call. An empty result means that this request is not one answered here.
std::optional<LONG> TapeRunAnswers::answer(const SeenRequest& seen)
{
    using core::TaskRequest;
    // Empty when the cartridge is already in the drive. The callers differ on that: InsertTape
    // takes it as done, while SelectedBackupNotFound goes on to its refusal, as loading the same
    // tape again would change nothing.
    const auto load = [&](unsigned cartridge) -> std::optional<LONG> {
        if (!library)
            return kFirst;
        // Cartridges count from 1, so 0 names none.
        if (cartridge == 0) {
            refusal = "no cartridge holds the tape asked for";
            return code_of(TaskAnswer::Quit);
        }
        if (library->loaded() == cartridge)
            return std::nullopt;
        std::string why;
        if (!library->load(cartridge, &why)) {
            refusal = why;
            return code_of(TaskAnswer::Quit);
        }
        return kFirst;
    };
    // Cleared first, so that an answer without a value does not send the one of an earlier
    // request.
    nextValue = 0;
    switch (static_cast<TaskRequest>(seen.code)) {
    case TaskRequest::InsertTape: {
        // Tape numbers count from 1: with firstCartridge 3, tape 2 is cartridge 3 + 2 - 1 = 4.
        const auto tapeNumber = static_cast<unsigned>(seen.argument1);
        if (!library)
            return kFirst;
        // The backup's last tape, for its info part without the index: the
        // cartridge in the drive, and the next ones as it is not there.
        if (!writing && seen.argument2 != 0 && library->loaded() != 0)
            return kFirst;
        // Checked only when reading, where a missing cartridge cannot hold the data. When writing,
        // the library's own load decides whether the cartridge can be had.
        if (!writing && !library->exists(firstCartridge + tapeNumber - 1)) {
            refusal = "cartridge " + std::to_string(firstCartridge + tapeNumber - 1) + " is not in the library";
            return code_of(TaskAnswer::Quit);
        }
        const std::optional<LONG> loaded = load(firstCartridge + tapeNumber - 1);
        return loaded ? *loaded : kFirst;
    }
    // Only the numbering changes here; the InsertTape case does the loading. With firstCartridge
    // going from 1 to 2, tape 1 is now cartridge 2 and tape 2 is cartridge 3.
    case TaskRequest::TapeFull:
        // The set starts on the next cartridge: every later tape moves up by one.
        ++firstCartridge;
        return kFirst;
    case TaskRequest::TapeIndexNeeded: {
        LONG answer = 0;
        if (writing) {
            answer = answer_tape_for_writing(write, &nextValue);
            if (answer != kFirst)
                refusal = write.refusal;
        } else if (read.noIndex) {
            return code_of(TaskAnswer::ScanTape);
        } else {
            // A First also sets where the backup begins in the library. With cartridge 5 loaded
            // and the chosen entry on tape 2 of its backup, firstCartridge becomes 4, so tape 3 is
            // cartridge 6. The comparison before it keeps the unsigned result at 1 or more.
            answer = answer_tape_for_reading(read, seen, &nextValue);
            if (answer != kFirst)
                refusal = read.refusal;
            else if (library && library->loaded() >= read.tapeOfChoice)
                firstCartridge = library->loaded() - read.tapeOfChoice + 1;
        }
        // The run has nobody to ask for another tape, so a refusal ends it instead of going out as
        // Cancel.
        return answer == kFirst ? answer : code_of(TaskAnswer::Quit);
    }
    case TaskRequest::BackupFoundOnTape: {
        // Without the index: a set header found on the tape.
        const auto* entry = reinterpret_cast<const tape::TapeSetHeader*>(seen.argument1);
        if (!entry)
            return code_of(TaskAnswer::Ignore);
        // Before a choice the set is taken by number, setNumber counting from 0: set 0 and set 1
        // both take the entry with setNumber 0, and set 3 the one with 2. After a choice only the
        // identity counts.
        const bool wanted = read.chosen ? entry->job.date.ds_Days == read.date.ds_Days &&
                                              entry->job.date.ds_Minute == read.date.ds_Minute &&
                                              entry->job.date.ds_Tick == read.date.ds_Tick &&
                                              entry->job.random == read.random
                                        : entry->setNumber + 1 == std::max<ULONG>(1, read.set);
        if (!wanted)
            return code_of(TaskAnswer::Ignore);  // the next set
        // Kept so that the backup's further tapes are recognised whatever set number they carry.
        read.chosen = true;
        read.date = entry->job.date;
        read.random = entry->job.random;
        read.tapeOfChoice = entry->tapeNumber;
        return kFirst;
    }
    case TaskRequest::SelectedBackupNotFound: {
        // Kind 3: tape `found` of the backup is in the drive, tape `wanted` is wanted.
        const auto kind = static_cast<LONG>(seen.argument1);
        const auto wanted = static_cast<unsigned>(seen.argument3);
        if (library && kind == 3) {
            const std::optional<LONG> loaded = load(firstCartridge + wanted - 1);
            if (loaded)
                return *loaded;
        }
        // Goes one cartridge further at each such request, until the library has no next one and
        // the refusal below ends the run.
        if (library && kind == 2 && library->exists(library->loaded() + 1)) {
            // The info part lies on a later tape of the backup: the next cartridge.
            const std::optional<LONG> loaded = load(library->loaded() + 1);
            if (loaded)
                return *loaded;
        }
        refusal = kind == 3 ? "the tape of the backup that is wanted cannot be found"
                            : "the backup asked for is not on the tape in the drive";
        return code_of(TaskAnswer::Quit);
    }
    case TaskRequest::ScsiError:
        refusal = "SCSI error in " + seen.text + ", sense " + std::to_string(static_cast<long>(seen.argument2));
        return code_of(TaskAnswer::Quit);
    case TaskRequest::TapeIndexWriteError:
    case TaskRequest::TapeCatalogReadError:
        refusal = "the tape catalog cannot be written or read (DOS error " +
                  std::to_string(static_cast<long>(seen.argument1)) + ")";
        return code_of(TaskAnswer::Quit);
    case TaskRequest::UnexpectedEndOfTape:
        refusal = "the tape ended before the backup's part on it";
        return code_of(TaskAnswer::Quit);
    case TaskRequest::LastBackupIncomplete:
        return kFirst;  // followed onto its further tapes
    case TaskRequest::TapeEmpty:
        refusal = "the tape is empty or not a tape of this program";
        return code_of(TaskAnswer::Quit);
    case TaskRequest::TapeAlreadyInSet:
        refusal = "the tape already holds a part of this backup";
        return code_of(TaskAnswer::Quit);
    // Leaves the request to the caller, with nextValue at 0 and the refusal text untouched.
    default:
        return std::nullopt;
    }
}

}  // namespace operation
