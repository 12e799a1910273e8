// The answers to TapeIndexNeeded: the tape's catalog read or made, and the set chosen.
#include "operation/tape_answers.h"

#include <memory>

#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/random.h"
#include "selection/job_header.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"

namespace operation {

namespace {

using core::TaskAnswer;
using core::code_of;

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

bool decode_header(const engine::TapeIndexExchange& exchange, tape::TapeHeader* header)
{
    exec::BeReader in(exchange.headerBytes);
    return tape::DecodeTapeHeader(in, header) == tape::TapeHeaderError::None;
}

LONG refuse(std::string& refusal, const char* why)
{
    refusal = why;
    return kCancel;
}

}  // namespace

LONG answer_tape_for_writing(TapeWritePlan& plan, TaskArg* value)
{
    engine::TapeIndexExchange& x = engine::ReceiverTapeIndex;
    const bool firstTape = plan.asked++ == 0;
    *value = 0;
    const tape::TapeKind kind = tape::SniffTapeHeader(x.headerBytes);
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
    const bool overwrite = firstTape && plan.overwriteSet != 0;
    if (!catalog) {
        // Without its index the sets on the tape are not known: only a
        // write from the tape's beginning cannot lose one unknowingly.
        if (!overwrite || plan.overwriteSet != 1)
            return refuse(plan.refusal, "the tape's index is not in the tape catalog: rebuild it, or write the "
                                        "tape anew with --overwrite 1");
        catalog = std::make_unique<tape::TapeCatalog>();
        catalog->header = header;
    }
    const auto count = static_cast<ULONG>(catalog->entries.size());
    if (selection::JobHeader* job = engine::CurrentBackupJob ? &engine::CurrentBackupJob->header : nullptr) {
        for (const tape::TapeSetHeader& entry : catalog->entries)
            if (entry.job.date.ds_Days == job->date.ds_Days && entry.job.date.ds_Minute == job->date.ds_Minute &&
                entry.job.date.ds_Tick == job->date.ds_Tick && entry.job.random == job->random)
                return refuse(plan.refusal, "the tape already holds a part of this backup");
    }
    ULONG v = count;
    if (overwrite) {
        if (plan.overwriteSet > count + 1)
            return refuse(plan.refusal, "the tape has fewer sets than the one to overwrite");
        v = plan.overwriteSet - 1;
    }
    *value = static_cast<TaskArg>(v);
    x.catalog = std::move(catalog);
    return kFirst;
}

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
        if (count == 0)
            return refuse(plan.refusal, "the tape holds no backup");
        if (plan.set > count)
            return refuse(plan.refusal, "the tape has fewer sets than the one asked for");
        chosen = static_cast<LONG>(plan.set == 0 ? count - 1 : plan.set - 1);
    }
    *value = chosen;
    const tape::TapeSetHeader& entry = catalog->entries[static_cast<std::size_t>(chosen)];
    plan.chosen = true;
    plan.date = entry.job.date;
    plan.random = entry.job.random;
    plan.tapeOfChoice = entry.tapeNumber;
    x.catalog = std::move(catalog);
    return kFirst;
}

std::optional<LONG> TapeRunAnswers::answer(const SeenRequest& seen)
{
    using core::TaskRequest;
    const auto load = [&](unsigned cartridge) -> std::optional<LONG> {
        if (!library)
            return kFirst;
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
    nextValue = 0;
    switch (static_cast<TaskRequest>(seen.code)) {
    case TaskRequest::InsertTape: {
        const auto tapeNumber = static_cast<unsigned>(seen.argument1);
        if (!library)
            return kFirst;
        if (!writing && !library->exists(firstCartridge + tapeNumber - 1)) {
            refusal = "cartridge " + std::to_string(firstCartridge + tapeNumber - 1) + " is not in the library";
            return code_of(TaskAnswer::Quit);
        }
        const std::optional<LONG> loaded = load(firstCartridge + tapeNumber - 1);
        return loaded ? *loaded : kFirst;
    }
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
        } else {
            answer = answer_tape_for_reading(read, seen, &nextValue);
            if (answer != kFirst)
                refusal = read.refusal;
            else if (library && library->loaded() >= read.tapeOfChoice)
                firstCartridge = library->loaded() - read.tapeOfChoice + 1;
        }
        return answer == kFirst ? answer : code_of(TaskAnswer::Quit);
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
    default:
        return std::nullopt;
    }
}

}  // namespace operation
