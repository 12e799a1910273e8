// The catalog reader over hand-built header parts: the JobHeader and the
// listing are written out byte by byte at their offsets, served by an
// in-memory medium, and read in a worker thread with the Reader's pump while
// the test plays the main process and answers the requests from a script.
#include "engine/backup_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/ports.h"
#include "selection/selection_totals.h"
#include "selection/volume_list.h"
#include "tests/support/golden_bytes.h"

namespace engine {
namespace {

using namespace selection;
using Bytes = std::vector<std::uint8_t>;
using core::TaskAnswer;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
namespace fs = std::filesystem;

// --- Golden records ---------------------------------------------------------------------

void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    // High byte first: the records are big-endian whatever the host is.
    golden::put(b, at, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    golden::put(b, at,
                {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
// A BigSize of a byte count: u32 kilobytes, then the remainder.
void putbig(Bytes& b, std::size_t at, std::uint64_t n)
{
    // 99999 becomes 97 kilobytes (99328) and a remainder of 671. The remainder written here is at
    // most 1023; tests that need a bad BigSize overwrite its second word.
    put32(b, at, static_cast<std::uint32_t>(n >> 10));
    put32(b, at + 4, static_cast<std::uint32_t>(n & 1023));
}
// The NUL is part of the field and counts in its length, so field("docs") has 5 bytes. Hostile
// rows pass a plain string instead when the NUL has to be absent.
std::string field(std::string_view name) { return std::string(name) + '\0'; }

// The 146-byte JobHeader; +100 is patched by finish().
Bytes job_header(std::uint32_t version = 51000, std::uint32_t mediaUsed = 1)
{
    // The buffer starts as zeros, so offsets that are not written below read as 0.
    Bytes b(146);
    put32(b, 0, version);
    put32(b, 4, 146);
    golden::put_text(b, 8, "Catalog test");
    put32(b, 68, 17500);  // date
    put32(b, 72, 700);
    put32(b, 76, 10);
    put32(b, 80, 0x1234567);  // random
    putbig(b, 84, 99999);     // stream length as written; the reader makes its own estimate
    // The stream length expected after a reading is built from this 5000, not from the 99999
    // above.
    putbig(b, 92, 5000);      // data bytes
    put32(b, 104, 3);         // files
    put32(b, 108, 2);         // directories
    put32(b, 112, 1);         // volumes
    // A count of 0 here makes the reader refuse the header, which is why the default is 1.
    put32(b, 116, mediaUsed);
    put32(b, 120, 0);
    put16(b, 124, 0);
    putbig(b, 126, 12345);
    putbig(b, 134, 12345);
    put32(b, 142, 0x11111111);  // the writer's list pointer: meaningless here
    return b;
}

// What a test may vary in a volume record. The defaults give a record the reader accepts, so a
// malformed row changes just the field it is about.
struct VolumeSpec {
    std::string name = {};
    std::int32_t type = kVolumeVolume;
    // A record has to carry the live origin. kOriginCatalog inside a record is refused, although
    // it is the origin the entries have once they are read.
    std::uint16_t origin = kOriginLive;
    std::uint32_t multiAssign = 0;  // slot +98
    std::uint32_t maxDepth = 0;
    // Lets the length field disagree with the name's real bytes, for lengths that are negative or
    // too large.
    std::optional<std::int32_t> nameLength = std::nullopt;  // +14 when not the name's
    std::uint32_t nodeSize = 122;            // +18
};

// u16 5555, the 122-byte VolumeEntry, the name with its NUL.
Bytes volume_record(const VolumeSpec& v)
{
    const auto length = static_cast<std::int32_t>(v.name.size());
    // 2 bytes of mark, 122 of entry, the name and one byte for its NUL: "Work" makes a record of
    // 129 bytes.
    Bytes b(2 + 122 + v.name.size() + 1);
    put16(b, 0, 5555);
    // The entry is filled in a buffer of its own, so the offsets below count from the entry's
    // start; in the record each lies 2 bytes further on.
    Bytes e(122);
    put32(e, 0, 0x7001);  // succ, pred: ids, ignored
    put32(e, 4, 0x7001);
    put32(e, 10, 0x7001);  // name slot
    // This length leaves the NUL out, unlike the name size of a directory or file record, which
    // counts it.
    put32(e, 14, static_cast<std::uint32_t>(v.nameLength.value_or(length)));
    put32(e, 18, v.nodeSize);
    put16(e, 22, v.origin);
    put16(e, 24, 122);
    put32(e, 26, 0x7001);  // pool slots
    put32(e, 30, 0x7001);
    put32(e, 34, static_cast<std::uint32_t>(v.type));
    put32(e, 38, 0x444F5301);  // disk type
    put32(e, 42, 0x7001);      // companion name slot
    putbig(e, 66, 800 * 1024);  // capacity
    putbig(e, 74, 300 * 1024);  // used
    // The lock and name slots hold non-zero junk on purpose. The tests expect zero or null in the
    // entries read, which shows that the reader clears them.
    put32(e, 86, 0x7001);       // scan lock slot
    put32(e, 90, 0x7002);       // root slot
    put32(e, 94, 0x7001);       // own lock slot
    put32(e, 98, v.multiAssign);
    put32(e, 102, v.maxDepth);
    putbig(e, 106, 4000);
    putbig(e, 114, 4000);
    std::copy(e.begin(), e.end(), b.begin() + 2);
    // 124 is the 2-byte mark plus the 122-byte entry. The buffer's last byte is already zero and
    // ends the name.
    golden::put_text(b, 124, v.name);
    return b;
}

// What a test may vary in a directory record. A volume's root is such a record too, with type
// kNodeRoot; the depth then places each following directory in the tree.
struct DirSpec {
    std::string field = {};  // the name bytes as they stand, normally with the NUL
    std::uint16_t depth = 0;
    std::int16_t type = kNodeDirectory;
    std::uint8_t rootKind = kRootNone;
    std::optional<std::uint16_t> nameSize = std::nullopt;  // +22 when not the field's
    std::uint64_t input = 0, output = 0;
};

Bytes dir_record(const DirSpec& d)
{
    // 132 fixed bytes and then the field just as given. No byte is added for a NUL, because the
    // field brings its own or lacks it on purpose.
    Bytes b(132 + d.field.size());
    put16(b, 0, static_cast<std::uint16_t>(d.type));
    put32(b, 2, 0x7101);  // parent, sibling, child, first file, name: ids, ignored
    put32(b, 6, 0x7102);
    put32(b, 10, 0x7103);
    put32(b, 14, 0x7104);
    put32(b, 18, 0x7105);
    put16(b, 22, d.nameSize.value_or(static_cast<std::uint16_t>(d.field.size())));
    golden::put(b, 24, {d.rootKind});
    put32(b, 26, 0x0F);  // protection
    put32(b, 30, 17400);  // date
    put32(b, 34, 60);
    put32(b, 38, 5);
    put16(b, 42, 1000);  // owner
    put16(b, 44, 100);
    golden::put(b, 46, {0});  // no comment
    put32(b, 48, 0x7106);     // comment slot
    // The scanned and the selected group hold different numbers throughout, so a reader that took
    // the wrong group would show 9 or 99 where a test expects 2 or 5.
    put32(b, 52, 9);          // scanned counts: what the volume held
    put32(b, 56, 9);
    put32(b, 60, 99);
    put32(b, 64, 19);
    putbig(b, 68, 90000);
    putbig(b, 76, 990000);
    put32(b, 84, 2);  // selected counts: what the backup holds
    put32(b, 88, 5);
    put32(b, 92, 3);
    putbig(b, 96, 200);
    putbig(b, 104, 700);
    put16(b, 112, kDirMarked);
    put16(b, 114, d.depth);
    putbig(b, 116, d.input);
    putbig(b, 124, d.output);
    golden::put_text(b, 132, d.field);
    return b;
}

// What a test may vary in a file record. An output position left at 0 stands for a file that was
// never written to the backup, and a recount then takes its selection away.
struct FileSpec {
    std::string field = {};
    std::uint64_t size = 10;
    std::uint16_t status = kFileSelected;
    std::int16_t type = kNodeFile;
    std::uint16_t commentLength = 0;
    std::uint64_t output = 0;
};

Bytes file_record(const FileSpec& f)
{
    // 76 fixed bytes and the field, so field("b") gives 78 bytes.
    Bytes b(76 + f.field.size());
    put16(b, 0, static_cast<std::uint16_t>(f.type));
    put32(b, 2, 0x7201);  // parent, next, name: ids, ignored
    put32(b, 6, 0x7202);
    put32(b, 10, 0x7203);
    // The name size is a single byte here, against two in a directory record. A field of 256 bytes
    // would wrap to 0.
    golden::put(b, 14, {static_cast<std::uint8_t>(f.field.size())});
    putbig(b, 16, f.size);
    put32(b, 24, 0x05);
    put32(b, 28, 17401);
    put32(b, 32, 61);
    put32(b, 36, 6);
    put16(b, 40, 1001);
    put16(b, 42, 101);
    put16(b, 44, f.status);
    put16(b, 46, f.commentLength);
    put32(b, 48, 0x7204);
    putbig(b, 52, f.output);
    putbig(b, 60, f.output);
    // The stored size covers the record, its name field and the file's data: for "c" with the
    // default size that is 76 + 2 + 10 = 88.
    putbig(b, 68, 76 + f.field.size() + f.size);
    golden::put_text(b, 76, f.field);
    return b;
}

// A header part: the JobHeader and the records, +100 set to its length.
struct Stream {
    // A test may damage or replace this header before bytes() is called; bytes() overwrites
    // nothing but +100.
    Bytes header = job_header();
    std::vector<Bytes> records;
    Bytes after;  // what follows the header part (the data part)

    Stream& add(Bytes record)
    {
        // Returning the stream lets a listing be written as one chain in reading order. The order
        // matters, as a record belongs to the volume and directory that stand before it.
        records.push_back(std::move(record));
        return *this;
    }
    std::uint32_t info_size() const
    {
        // Starts at 146 for the JobHeader. The bytes in "after" are left out, since the length
        // written to +100 marks where the listing ends.
        std::size_t n = 146;
        for (const Bytes& r : records)
            n += r.size();
        return static_cast<std::uint32_t>(n);
    }
    // Where record i begins.
    std::uint32_t at(std::size_t i) const
    {
        // Sums the header and the records before i, so at(0) is 146 and at(records.size()) equals
        // info_size(). The tests compare this with the position a StructureInvalid request
        // carries.
        std::size_t n = 146;
        for (std::size_t k = 0; k < i; ++k)
            n += records[k].size();
        return static_cast<std::uint32_t>(n);
    }
    Bytes bytes() const
    {
        // Works on a copy, so the length is computed afresh at each call and records may still be
        // added afterwards.
        Bytes b = header;
        put32(b, 100, info_size());
        for (const Bytes& r : records)
            b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), after.begin(), after.end());
        return b;
    }
};

// --- The run ----------------------------------------------------------------------------

struct SeenRequest {
    // The parts of a request that tests look at, copied out because the message goes back to the
    // worker as soon as it is replied to.
    LONG code = 0;
    core::TaskArg argument1 = 0, argument2 = 0;
    std::string text;  // argument 3 as a text (StructureInvalid code 11)
    std::uint64_t position = 0;
};

struct SeenNotification {
    LONG code = 0;
    core::TaskArg argument1 = 0;
};

std::uint64_t count(const BigSize& value)
{
    std::uint64_t n = 0;
    core::BigSizeToUInt64(&value, &n);
    return n;
}

// Plays the main process for a catalog reading. The worker thread reads the medium and moves
// furthestRead, so a test sets or checks these only before read() starts or after it has returned,
// when the worker is joined. Request and notification records are filled by the test's own thread.
struct CatalogRun : ::testing::Test {
    Bytes medium;
    std::uint64_t furthestRead = 0;  // one past the last byte asked for
    BackupJob job;
    exec::MsgPortPtr requestPort;
    exec::MsgPortPtr notificationPort;
    exec::MsgPortPtr donePort;
    // Answers by request code, taken from the front. A request code that finds its queue empty
    // fails the test.
    std::map<LONG, std::deque<LONG>> script;
    std::vector<SeenRequest> requests;
    std::vector<SeenNotification> notifications;

    void SetUp() override
    {
        core::Settings.medium = 1;
        core::Settings.blockDeviceMedium = 0;
        // The reader's results live in globals, so they are cleared here; otherwise a test would
        // start with what the one before it left behind.
        reset_restore_state();
        CatalogTape = {};
        job = BackupJob{};
        CurrentBackupJob = &job;
        requestPort.reset(exec::CreateMsgPort());
        notificationPort.reset(exec::CreateMsgPort());
        donePort.reset(exec::CreateMsgPort());
        // Stands in for the medium: the reader asks for a length at a position, and gets either
        // all of it or an error, never a part.
        set_medium_stream_reader([this](void* buffer, ULONG length, BigSize* position) -> LONG {
            const std::uint64_t at = count(*position);
            // Noted before the bounds check, so a request that is refused still counts as an
            // attempt to read that far.
            furthestRead = std::max(furthestRead, at + length);
            // The position is compared first, because the unsigned subtraction would wrap if it
            // lay past the end. With 100 bytes on the medium, 146 bytes at position 0 are more
            // than the 100 left and are refused.
            if (at > medium.size() || length > medium.size() - at)
                return kMediumDataMissing;
            std::memcpy(buffer, medium.data() + at, length);
            return 0;
        });
    }

    void TearDown() override
    {
        // The callback holds a pointer to this fixture and must be gone before the fixture is.
        set_medium_stream_reader(nullptr);
        // Frees the list a reading left, then clears the pointer so that nothing later walks or
        // frees it again.
        FreeVolumeListIfAny(RestoreVolumeList);
        RestoreVolumeList = nullptr;
        CurrentBackupJob = nullptr;
        CatalogTape = {};
        ReaderTapeList = {};
    }

    // Has to be called before the reading starts. The script is not cleared between readings of
    // one test, so an answer nobody asked for would be given to a later row.
    void expect(TaskRequest code, LONG answer) { script[code_of(code)].push_back(answer); }

    void answer(exec::MsgPort* worker, LONG code, ULONG sequence)
    {
        // The worker sends the answer back to the notification port once it has taken it. read()
        // recognises it there as a reply and frees it.
        TaskMessage* message = core::AllocTaskMessage(notificationPort.get());
        message->command = code;
        // The answer carries the number of the request it belongs to, which is how a separate
        // message can be matched to its question.
        message->sequence = sequence;
        exec::PutMsg(worker, &message->tm_Message);
    }

    // ReadBackupCatalog in a thread with the Reader's pump on its own port;
    // this thread serves the request and notification ports until it is done.
    LONG read(bool rebuild = false)
    {
        std::atomic<LONG> result{0};
        // Lives on this stack frame; that is enough because the frame does not end before the
        // worker is joined.
        TaskMessage done{};
        std::thread worker([&] {
            // Created inside the worker thread, as that is the thread the port has to wake.
            exec::MsgPortPtr port(exec::CreateMsgPort());
            core::PumpState& pump = reader_pump();
            core::InitPumpState(pump, port.get(), requestPort.get(), notificationPort.get());
            pump.medium = core::PumpMedium::Files;
            result = ReadBackupCatalog(rebuild);
            // The pump is drained while its port still exists, and its state is then reset so that
            // no pointer to this port outlives the thread.
            core::DrainPumpState(pump);
            pump = core::PumpState{};
            // Sent last, after the result is stored and the pump is drained, so its arrival means
            // the reading is over.
            exec::PutMsg(donePort.get(), &done.tm_Message);
        });
        bool finished = false;
        while (!finished) {
            // One wait covers all three ports. A signal may stand for several messages, which is
            // why the request and notification ports are emptied in loops.
            exec::Wait(exec::port_signal(requestPort.get()) | exec::port_signal(notificationPort.get()) |
                       exec::port_signal(donePort.get()));
            while (exec::Message* raw = exec::GetMsg(requestPort.get())) {
                TaskMessage* request = core::as_task_message(raw);
                SeenRequest seen{request->command, request->argument1, request->argument2, {},
                                 count(request->positionA)};
                if (request->argument3)
                    seen.text = reinterpret_cast<const char*>(request->argument3);
                requests.push_back(seen);
                // Without a scripted answer the worker is told to quit. The test then fails with a
                // message, where an unanswered worker would leave both threads waiting.
                LONG reply = code_of(TaskAnswer::Quit);
                auto& queue = script[request->command];
                if (queue.empty()) {
                    ADD_FAILURE() << "unexpected request " << request->command << " code " << request->argument2;
                } else {
                    reply = queue.front();
                    queue.pop_front();
                }
                // The reply port and the sequence are read before ReplyMsg, because the request
                // belongs to the worker again from then on.
                exec::MsgPort* from = raw->mn_ReplyPort;
                const ULONG sequence = request->sequence;
                exec::ReplyMsg(raw);
                answer(from, reply, sequence);
            }
            while (exec::Message* raw = exec::GetMsg(notificationPort.get())) {
                // Two kinds of message share this port: our own answers coming back, which are
                // freed, and the worker's notifications, which are recorded and replied to.
                if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                    core::FreeTaskMessage(core::as_task_message(raw));
                    continue;
                }
                const TaskMessage* message = core::as_task_message(raw);
                notifications.push_back({message->command, message->argument1});
                exec::ReplyMsg(raw);
            }
            if (exec::GetMsg(donePort.get()))
                finished = true;
        }
        worker.join();
        // Answers whose replies came in after the last pass are freed here. The worker has ended,
        // so nothing is added meanwhile.
        while (exec::Message* raw = exec::GetMsg(notificationPort.get()))
            core::FreeTaskMessage(core::as_task_message(raw));
        return result;
    }

    LONG read_stream(const Stream& stream, bool rebuild = false)
    {
        medium = stream.bytes();
        return read(rebuild);
    }

    // The codes in order of arrival, so a comparison also checks that the header was announced
    // before the catalog.
    std::vector<LONG> notification_codes() const
    {
        std::vector<LONG> codes;
        for (const SeenNotification& n : notifications)
            codes.push_back(n.code);
        return codes;
    }
    // Argument 1 of CatalogRead, or -1 when none came.
    core::TaskArg unreadable_count() const
    {
        for (const SeenNotification& n : notifications)
            if (n.code == code_of(TaskNotification::CatalogRead))
                return n.argument1;
        // -1 keeps "the reading never got to its end" apart from a finished catalog with 0
        // unreadable records.
        return -1;
    }
};

std::vector<VolumeEntry*> volumes()
{
    // The pointers belong to the global list and hold until the next reading replaces it or
    // TearDown frees it.
    std::vector<VolumeEntry*> out;
    if (!RestoreVolumeList)
        return out;
    // An Exec list ends in a tail node whose ln_Succ is null, so the walk stops there and does not
    // take the tail for a volume.
    for (exec::Node* node = RestoreVolumeList->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ)
        out.push_back(volume_entry_of(reinterpret_cast<core::NamedNode*>(node)));
    return out;
}

std::vector<std::string> volume_names()
{
    std::vector<std::string> names;
    for (VolumeEntry* entry : volumes())
        names.emplace_back(volume_entry_name(*entry));
    return names;
}

// The tree as text: "name(files...)[children...]", depth first.
std::string shape(const DirNode* dir)
{
    // The parentheses are written even when a directory has no files, the brackets only when it
    // has children: "deep()" against "docs(c)[deep()]". Parent links are checked on the way, since
    // the text alone would not show a wrong one.
    std::string text = dir->name;
    text += '(';
    for (const FileNode* file = dir->firstFile; file; file = file->next) {
        EXPECT_EQ(file->parent, dir);
        text += file->name;
        if (file->next)
            text += ',';
    }
    text += ')';
    if (dir->firstChild) {
        text += '[';
        for (const DirNode* child = dir->firstChild; child; child = child->nextSibling) {
            EXPECT_EQ(child->parent, dir);
            text += shape(child);
            if (child->nextSibling)
                text += ',';
        }
        text += ']';
    }
    return text;
}

bool in_pool(const VolumeEntry& entry, const void* p)
{
    // A volume's nodes and names are carved from the blocks chained at poolFirst, so membership
    // means lying inside the area of one of them. The end address is excluded.
    for (const NodePoolBlock* block = entry.poolFirst; block; block = block->next) {
        const auto* at = static_cast<const unsigned char*>(p);
        if (at >= block->area && at < block->area + sizeof block->area)
            return true;
    }
    return false;
}

void collect_ids(const DirNode* dir, std::vector<ULONG>& ids)
{
    // Appends to the caller's vector, so several trees can be gathered into one list and checked
    // for duplicates together.
    ids.push_back(dir->id);
    for (const FileNode* file = dir->firstFile; file; file = file->next)
        ids.push_back(file->id);
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        collect_ids(child, ids);
}

void expect_in_pool(const VolumeEntry& entry, const DirNode* dir)
{
    // The node and its name are checked separately, since the name is a pointer of its own and
    // could lead outside the entry's pool.
    EXPECT_TRUE(in_pool(entry, dir)) << dir->name;
    EXPECT_TRUE(in_pool(entry, dir->name)) << dir->name;
    for (const FileNode* file = dir->firstFile; file; file = file->next) {
        EXPECT_TRUE(in_pool(entry, file)) << file->name;
        EXPECT_TRUE(in_pool(entry, file->name)) << file->name;
    }
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        expect_in_pool(entry, child);
}

// Two volumes: a volume with files and a two-level tree, and a path entry.
Stream two_volumes()
{
    // Every node of "Work" has an output position of its own, so a value that ended up on the
    // wrong node shows. "z" gets none and therefore counts as never written. The header part comes
    // to 1496 bytes.
    Stream s;
    s.add(volume_record({.name = "Work"}))
        .add(dir_record({.field = field("Work:"), .type = kNodeRoot, .rootKind = kRootVolume, .output = 1000}))
        .add(file_record({.field = field("a.txt"), .output = 1100}))
        .add(file_record({.field = field("b"), .output = 1200}))
        .add(dir_record({.field = field("docs"), .depth = 1, .output = 1300}))
        .add(file_record({.field = field("c"), .output = 1400}))
        .add(dir_record({.field = field("deep"), .depth = 2, .output = 1500}))
        .add(dir_record({.field = field("pics"), .depth = 1, .output = 1600}))
        .add(file_record({.field = field("p.png"), .output = 1700}))
        .add(volume_record({.name = "Home:x/y", .type = kVolumePath}))
        .add(dir_record({.field = field("Home:x/y"), .type = kNodeRoot, .rootKind = kRootAssignOrPath}))
        .add(file_record({.field = field("z"), .size = 3}));
    return s;
}

TEST_F(CatalogRun, HeaderPartBecomesTheRestoreListAndItsTrees)
{
    Stream s = two_volumes();
    // The data part follows: a volume record there is not part of the catalog.
    s.after = volume_record({.name = "DataPart"});
    ASSERT_EQ(read_stream(s), 0);
    EXPECT_TRUE(requests.empty());
    // A reading without trouble sends exactly these two notifications, in this order.
    EXPECT_EQ(notification_codes(),
              (std::vector<LONG>{code_of(TaskNotification::JobHeaderRead), code_of(TaskNotification::CatalogRead)}));
    EXPECT_EQ(unreadable_count(), 0);
    EXPECT_LE(furthestRead, s.info_size()) << "nothing behind the header part is read";

    EXPECT_EQ(volume_names(), (std::vector<std::string>{"Work", "Home:x/y"}));
    const std::vector<VolumeEntry*> list = volumes();
    ASSERT_EQ(list.size(), 2u);
    // The depths alone build this tree: "deep" at 2 goes under "docs" at 1, and "pics" at 1 climbs
    // back to the root.
    EXPECT_EQ(shape(list[0]->root), "Work:(a.txt,b)[docs(c)[deep()],pics(p.png)]");
    EXPECT_EQ(shape(list[1]->root), "Home:x/y(z)");
    for (VolumeEntry* entry : list) {
        SCOPED_TRACE(volume_entry_name(*entry));
        // The records said kOriginLive; the reader sets the origin of what it has read itself.
        EXPECT_EQ(entry->origin, kOriginCatalog);
        EXPECT_EQ(entry->recordLength, 122);
        // The record's slots held non-zero values from the writing process, which must not survive
        // as locks or pointers here.
        EXPECT_EQ(entry->scanLock, 0u);
        EXPECT_EQ(entry->ownLock, 0u);
        EXPECT_EQ(entry->companionName, nullptr);
        EXPECT_EQ(entry->multiAssign, nullptr);
        EXPECT_EQ(entry->root->parent, nullptr);
        expect_in_pool(*entry, entry->root);
    }
    EXPECT_EQ(list[0]->type, kVolumeVolume);
    EXPECT_EQ(list[0]->diskType, 0x444F5301u);
    EXPECT_EQ(count(list[0]->capacity), 800u * 1024);
    EXPECT_EQ(count(list[0]->outputPosition), 4000u);
    EXPECT_EQ(list[1]->type, kVolumePath);

    // Every node has its own non-zero id.
    std::vector<ULONG> ids{list[0]->id, list[1]->id};
    collect_ids(list[0]->root, ids);
    collect_ids(list[1]->root, ids);
    // After sorting, equal ids stand side by side and the smallest is in front, so one search
    // finds a duplicate and one comparison finds a zero.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_NE(ids.front(), 0u);

    // The fields of the records; counts are what the backup saved.
    const DirNode* docs = list[0]->root->firstChild;
    EXPECT_EQ(docs->nodeType, kNodeDirectory);
    EXPECT_EQ(docs->nameSize, 5);
    EXPECT_EQ(docs->depth, 1);
    EXPECT_EQ(docs->protection, 0x0Fu);
    EXPECT_EQ(docs->date.ds_Days, 17400);
    EXPECT_EQ(docs->ownerUid, 1000);
    // These come from the record's selected group. The scanned group would have given 9, 99 and
    // 19.
    EXPECT_EQ(docs->fileCount, 2u);
    EXPECT_EQ(docs->treeFileCount, 5u);
    EXPECT_EQ(docs->treeDirCount, 3u);
    // The selected group has no count of direct subdirectories to fill this from, and the scanned
    // 9 is not taken over.
    EXPECT_EQ(docs->dirCount, 0u);
    EXPECT_EQ(count(docs->fileBytes), 200u);
    EXPECT_EQ(count(docs->treeBytes), 700u);
    EXPECT_EQ(count(docs->outputPosition), 1300u);
    EXPECT_EQ(docs->restoreComment, nullptr);
    const FileNode* c = docs->firstFile;
    EXPECT_EQ(c->nodeType, kNodeFile);
    EXPECT_EQ(c->nameSize, 2);
    EXPECT_EQ(count(c->size), 10u);
    EXPECT_EQ(c->status, kFileSelected);
    EXPECT_EQ(c->ownerGid, 101);
    EXPECT_EQ(count(c->outputPosition), 1400u);
    EXPECT_EQ(count(c->storedSize), 76u + 2 + 10);
    EXPECT_EQ(list[0]->root->rootKind, kRootVolume);

    // The JobHeader: as read, the list pointer ours, +84 the reading's length.
    EXPECT_EQ(job.header.volumeList, RestoreVolumeList);
    EXPECT_EQ(job_title(job.header), "Catalog test");
    EXPECT_EQ(job.header.random, 0x1234567u);
    EXPECT_EQ(job.header.infoSize, s.info_size());
    EXPECT_EQ(job.header.mediaUsed, 1u);
    // With a header part of 1496 bytes this is 5000 + 2992 - 146 = 7846, in place of the 99999
    // that the header carried.
    EXPECT_EQ(count(job.header.streamLength), 5000u + 2 * s.info_size() - 146);
}

TEST_F(CatalogRun, RecountAfterTheCatalogSelectsWhatWasStored)
{
    Stream s = two_volumes();
    ASSERT_EQ(read_stream(s), 0);
    // The counts read from the records are replaced by ones made from the tree itself.
    RecountRestoreTree(&job);
    const std::vector<VolumeEntry*> list = volumes();
    ASSERT_EQ(list.size(), 2u);
    // The files of "Work" are a.txt, b, c and p.png, so 4 takes the place of the 5 in the record.
    // The directories are docs, deep and pics, and "deep" sets the depth of 2.
    EXPECT_EQ(list[0]->root->treeFileCount, 4u);
    EXPECT_EQ(list[0]->root->treeDirCount, 3u);
    EXPECT_EQ(list[0]->maxDepth, 2u);
    // "z" was never written (output position 0): counted, not selected.
    EXPECT_EQ(list[1]->root->firstFile->status & kFileSelected, 0);
}

// One faulty listing with the question it must bring and the volumes that must be left.
struct MalformedRow {
    const char* name;
    Stream stream;
    // An index into the records; Stream::at turns it into the byte position to compare.
    std::size_t faultyRecord;  // the record StructureInvalid names
    LONG code;
    std::vector<std::string> kept;  // the volumes read before the fault
};

std::vector<MalformedRow> malformed_rows()
{
    const Bytes goodVolume = volume_record({.name = "Ok"});
    const Bytes goodRoot = dir_record({.field = field("Ok:"), .type = kNodeRoot});
    std::vector<MalformedRow> rows;
    // The reference returned points into the vector and is good only until the next row is pushed,
    // which may move the rows. Each call below therefore finishes its chain at once.
    auto row = [&](const char* name, std::size_t faulty, LONG code, std::vector<std::string> kept) -> Stream& {
        rows.push_back({name, Stream{}, faulty, code, std::move(kept)});
        return rows.back().stream;
    };
    // With no volume there is nothing to attach a directory to, so the very first record is the
    // faulty one.
    row("directory before any volume", 0, kCatalogRecordBeforeVolume, {})
        .add(dir_record({.field = field("Work:"), .type = kNodeRoot}));
    row("file before any volume", 0, kCatalogRecordBeforeVolume, {}).add(file_record({.field = field("f")}));
    // "Bad" itself is a good record, but the fault comes before it has a root, so it is not kept.
    row("file before its volume's root", 3, kCatalogFileBeforeDirectory, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(volume_record({.name = "Bad"}))
        .add(file_record({.field = field("f")}));
    // Only the length field is wrong; the name's bytes are still "Bad". The limit is exceeded by
    // one.
    row("volume name longer than a path", 2, kCatalogVolumeNameTooLong, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(volume_record({.name = "Bad", .nameLength = kMaxVolumeNameLength + 1}));
    row("volume name length negative", 2, kCatalogVolumeNameTooLong, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(volume_record({.name = "Bad", .nameLength = -1}));
    // The characters alone fill the limit and the NUL makes the field one byte too long.
    row("directory name field longer than a path", 2, kCatalogDirectoryNameTooLong, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(dir_record({.field = std::string(kMaxDirectoryNameField, 'd') + '\0', .depth = 1}));
    // From "sub" the chain of parents leads to the root at depth 0. Another directory at 0 would
    // need a parent above the root, and there is none.
    row("second directory at the root's depth", 3, kCatalogDepthUnmatched, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(dir_record({.field = field("sub"), .depth = 1}))
        .add(dir_record({.field = field("other root"), .depth = 0}));
    // The root stands at depth 2, so the chain from "sub" holds the depths 3 and 2. A directory at
    // 1 matches nothing in it.
    row("depth up the chain below the root's", 3, kCatalogDepthUnmatched, {"Ok"})
        .add(goodVolume)
        .add(dir_record({.field = field("Ok:"), .depth = 2, .type = kNodeRoot}))
        .add(dir_record({.field = field("sub"), .depth = 3}))
        .add(dir_record({.field = field("up"), .depth = 1}));
    row("origin 32001", 2, kCatalogOriginWrong, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(volume_record({.name = "Bad", .origin = kOriginCatalog}));
    row("entry of another size", 2, kCatalogOriginWrong, {"Ok"})
        .add(goodVolume)
        .add(goodRoot)
        .add(volume_record({.name = "Bad", .nodeSize = 121}));
    // In a multi-assign the directories at depth 1 are the volumes to be. The only one is refused
    // here, so nothing is kept, not even "Libs".
    row("multi-assign directory name longer than a path", 2, kCatalogAssignNameTooLong, {})
        .add(volume_record({.name = "Libs", .type = kVolumeAssign, .multiAssign = 0x7301, .maxDepth = 2}))
        .add(dir_record({.field = field("Libs"), .type = kNodeRoot, .rootKind = kRootMultiAssign}))
        .add(dir_record({.field = std::string(kMaxDirectoryNameField, 'l') + '\0', .depth = 1,
                         .rootKind = kRootAssignOrPath}));
    // Depth 2 comes before any directory at depth 1, so there is no volume yet for "sub" to go
    // into.
    row("multi-assign subdirectory before its directory", 2, kCatalogAssignDirectoryBeforeVolume, {})
        .add(volume_record({.name = "Libs", .type = kVolumeAssign, .multiAssign = 0x7301, .maxDepth = 2}))
        .add(dir_record({.field = field("Libs"), .type = kNodeRoot, .rootKind = kRootMultiAssign}))
        .add(dir_record({.field = field("sub"), .depth = 2}));
    return rows;
}

TEST_F(CatalogRun, EachStructuralFaultEndsTheListingWithItsCode)
{
    for (MalformedRow& row : malformed_rows()) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        // What follows the fault is not read: a good volume stands there.
        row.stream.add(volume_record({.name = "After"})).add(dir_record({.field = field("After:")}));
        expect(TaskRequest::StructureInvalid, code_of(TaskAnswer::First));
        // The first answer ends the listing but not the reading: the result is 0 and CatalogRead
        // still arrives.
        EXPECT_EQ(read_stream(row.stream), 0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, code_of(TaskRequest::StructureInvalid));
        EXPECT_EQ(requests[0].argument1, 0);
        EXPECT_EQ(requests[0].argument2, row.code);
        EXPECT_EQ(requests[0].position, row.stream.at(row.faultyRecord));
        EXPECT_EQ(unreadable_count(), 0);
        // What was complete before the fault stays in the list.
        EXPECT_EQ(volume_names(), row.kept);
    }
}

TEST_F(CatalogRun, AnswersToTheStructureQuestion)
{
    struct Row {
        const char* name;
        LONG answer;
        LONG result;
        bool catalogRead;
    };
    // Cancel brings the cancel question, which a catalog reading answers itself.
    const Row rows[] = {
        {"ok ends the listing", code_of(TaskAnswer::First), 0, true},
        {"cancel ends the reading", code_of(TaskAnswer::Cancel), code_of(core::PumpResult::Stop), false},
        {"quit ends the reading", code_of(TaskAnswer::Quit), code_of(core::PumpResult::Stop), false},
        {"rebuild is no way on for backup files", code_of(TaskAnswer::Rebuild), 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        Stream s;
        // A directory with no volume before it is the shortest listing that brings the question.
        s.add(dir_record({.field = field("Work:")}));
        expect(TaskRequest::StructureInvalid, row.answer);
        EXPECT_EQ(read_stream(s), row.result);
        // One request in each row, Cancel included, as the cancel question that follows does not
        // reach this thread.
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(unreadable_count(), row.catalogRead ? 0 : -1);
    }
}

TEST_F(CatalogRun, OlderVersionsAreAskedAboutAndNotRead)
{
    struct Row {
        std::uint32_t version;
        core::TaskArg older;
    };
    // 50000 to 50002 are reported as older with 1. Their neighbours 49999 and 50003, and the
    // higher 52000, get 0. None of them is read; the other tests use 51000.
    for (const Row& row : {Row{50000, 1}, Row{50001, 1}, Row{50002, 1}, Row{49999, 0}, Row{50003, 0}, Row{52000, 0}}) {
        SCOPED_TRACE(row.version);
        requests.clear();
        notifications.clear();
        Stream s = two_volumes();
        s.header = job_header(row.version);
        expect(TaskRequest::CannotRestoreVersion, code_of(TaskAnswer::First));
        // The cancel question that follows is answered by the pump itself.
        EXPECT_EQ(read_stream(s), code_of(core::PumpResult::Stop));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, code_of(TaskRequest::CannotRestoreVersion));
        EXPECT_EQ(requests[0].argument1, row.older);
        EXPECT_TRUE(notifications.empty());
        // The version is settled before the listing is touched, so no volume is made, although the
        // records behind the header are good.
        EXPECT_TRUE(volumes().empty());
    }
}

TEST_F(CatalogRun, HeaderThatCannotBePassedAsksCode100)
{
    struct Row {
        const char* name;
        std::function<void(Stream&)> damage;
        bool truncate;
        LONG answer;
    };
    // Each row breaks one thing. A title of 60 characters fills +8 to +67 and leaves no room for a
    // NUL; +96 is the remainder of the data bytes, where 5000 is above the 1023 allowed.
    const Row rows[] = {
        {"media count 0", [](Stream& s) { put32(s.header, 116, 0); }, false, code_of(TaskAnswer::First)},
        {"rebuild chosen for backup files", [](Stream& s) { put32(s.header, 116, 0); }, false,
         code_of(TaskAnswer::Rebuild)},
        {"record length not 146", [](Stream& s) { put32(s.header, 4, 150); }, false, code_of(TaskAnswer::First)},
        {"title without its end", [](Stream& s) { golden::put_text(s.header, 8, std::string(60, 'T')); }, false,
         code_of(TaskAnswer::First)},
        {"bad BigSize", [](Stream& s) { put32(s.header, 96, 5000); }, false, code_of(TaskAnswer::First)},
        {"header cut short", [](Stream&) {}, true, code_of(TaskAnswer::First)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        Stream s = two_volumes();
        row.damage(s);
        expect(TaskRequest::StructureInvalid, row.answer);
        // The damage is done before the bytes are made. Only the length at +100 is written afresh,
        // so the fault stays in.
        medium = s.bytes();
        // Leaves 100 of the header's 146 bytes, so the header can't be read in full.
        if (row.truncate)
            medium.resize(100);
        // Unlike a fault in the listing, a header that fails leaves nothing to go on with,
        // whichever answer is given.
        EXPECT_EQ(read(), code_of(core::PumpResult::Stop));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].argument2, kCatalogNeverWritten);
        EXPECT_TRUE(notifications.empty());
    }
}

// A rebuild that cannot have its first disk has nothing to show: the
// question with code 101, then the cancel question ends the reading.
TEST_F(CatalogRun, FloppyRebuildWithoutItsFirstDiskEndsAfterSaying101)
{
    // Medium 0 selects the floppy path. The first disk is asked for as disk number 1, and the
    // scripted answer declines to supply it.
    core::Settings.medium = 0;
    expect(TaskRequest::InsertDisk, code_of(TaskAnswer::Rebuild));
    expect(TaskRequest::StructureInvalid, code_of(TaskAnswer::First));
    EXPECT_EQ(read(true), code_of(core::PumpResult::Stop));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, code_of(TaskRequest::InsertDisk));
    EXPECT_EQ(requests[0].argument1, 1);
    EXPECT_EQ(requests[1].code, code_of(TaskRequest::StructureInvalid));
    EXPECT_EQ(requests[1].argument2, kCatalogFirstDiskMissing);
    // Other notifications may come while disks are asked for; only the two that would announce a
    // header or a catalog are ruled out.
    for (const SeenNotification& n : notifications) {
        EXPECT_NE(n.code, code_of(core::TaskNotification::JobHeaderRead));
        EXPECT_NE(n.code, code_of(core::TaskNotification::CatalogRead));
    }
}

struct HostileRow {
    const char* name;
    std::string field;
};

// Names that must not reach the restore as a single path component, together with fields that do
// not end as they should. "empty" is a field with just its NUL, "no field at all" has no bytes.
// "NUL inside" gives its length as 4, because the literal would otherwise stop at the first NUL.
const HostileRow kHostile[] = {
    {"slash", field("a/b")},
    {"colon", field("x:y")},
    {"parent", field("..")},
    {"dot", field(".")},
    {"empty", field("")},
    {"no field at all", ""},
    {"no NUL", "abc"},
    {"NUL inside", std::string("a\0b\0", 4)},
    {"leading slash", field("/etc")},
    {"parent path", field("../../x")},
};

TEST_F(CatalogRun, HostileFileNamesAreRefusedAndLeftOut)
{
    for (const HostileRow& row : kHostile) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        Stream s;
        s.add(volume_record({.name = "Work"}))
            .add(dir_record({.field = field("Work:"), .type = kNodeRoot}))
            .add(file_record({.field = field("before")}))
            .add(file_record({.field = row.field}))
            .add(file_record({.field = field("after")}));
        expect(TaskRequest::StructureInvalid, code_of(TaskAnswer::First));
        ASSERT_EQ(read_stream(s), 0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].argument2, kCatalogNameRefused);
        // Record 3 is the refused file, behind the volume, the root and "before".
        EXPECT_EQ(requests[0].position, s.at(3));
        // Passing through c_str() cuts the expected text at its first NUL, as the request's own
        // text is: the "NUL inside" row compares "a".
        EXPECT_EQ(requests[0].text, std::string(row.field.c_str()));
        ASSERT_EQ(volumes().size(), 1u);
        // Only the refused file is missing; the files on both sides of it stay.
        EXPECT_EQ(shape(volumes()[0]->root), "Work:(before,after)");
    }
}

TEST_F(CatalogRun, HostileDirectoryNamesLeaveOutTheirWholeSubtree)
{
    for (const HostileRow& row : kHostile) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        Stream s;
        // "ok" stands right before the refused directory to show that the files and directories
        // below the refused one do not slip into it.
        s.add(volume_record({.name = "Work"}))
            .add(dir_record({.field = field("Work:"), .type = kNodeRoot}))
            .add(dir_record({.field = field("ok"), .depth = 1}))
            .add(dir_record({.field = row.field, .depth = 1}))
            .add(file_record({.field = field("inside")}))
            .add(dir_record({.field = field("below"), .depth = 2}))
            .add(file_record({.field = field("deeper")}))
            .add(dir_record({.field = field("next"), .depth = 1}))
            .add(file_record({.field = field("n")}));
        // A single answer is queued, so a second question about anything in the subtree would fail
        // as unexpected.
        expect(TaskRequest::StructureInvalid, code_of(TaskAnswer::First));
        ASSERT_EQ(read_stream(s), 0);
        ASSERT_EQ(requests.size(), 1u) << "the subtree goes without questions of its own";
        EXPECT_EQ(requests[0].argument2, kCatalogNameRefused);
        EXPECT_EQ(requests[0].position, s.at(3));
        ASSERT_EQ(volumes().size(), 1u);
        // The subtree ends at "next", the first directory back at the refused one's depth, and
        // that is read normally with its file.
        EXPECT_EQ(shape(volumes()[0]->root), "Work:()[ok(),next(n)]");
    }
}

TEST_F(CatalogRun, RootAndVolumeNamesAreNamesOfPlacesNotComponents)
{
    // A root names its volume or path ("Work:", "Home:x/y"); the restore puts
    // it at its destination, so only its field's end is enforced.
    Stream s;
    s.add(volume_record({.name = "Home:a/b", .type = kVolumePath}))
        .add(dir_record({.field = "Home:a/b", .type = kNodeRoot}))  // without its NUL
        .add(file_record({.field = field("f")}));
    ASSERT_EQ(read_stream(s), 0);
    // The colon and the slash in this name would be refused in a file or an ordinary directory.
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(volumes().size(), 1u);
    const DirNode* root = volumes()[0]->root;
    // The field had 8 bytes and no NUL. Its size is kept, so the ending NUL takes the place of the
    // last character, "b".
    EXPECT_EQ(root->nameSize, 8);
    EXPECT_STREQ(root->name, "Home:a/");  // the NUL stands inside its field
}

TEST_F(CatalogRun, MultiAssignDirectoriesBecomeVolumesOfTheirOwn)
{
    Stream s;
    // "Libs" and its root only group the directories at depth 1. Each of those becomes a volume
    // and takes what follows it, until "Plain" starts an ordinary volume again.
    s.add(volume_record({.name = "Libs", .type = kVolumeAssign, .multiAssign = 0x7301, .maxDepth = 3}))
        .add(dir_record({.field = field("Libs"), .type = kNodeRoot, .rootKind = kRootMultiAssign}))
        .add(dir_record({.field = field("Work:libs"),
                         .depth = 1,
                         .type = kNodeRoot,
                         .rootKind = kRootAssignOrPath,
                         .input = 3000,
                         .output = 3100}))
        .add(file_record({.field = field("f1")}))
        .add(dir_record({.field = field("sub"), .depth = 2}))
        .add(file_record({.field = field("f2")}))
        .add(dir_record({.field = field("Sys:libs"), .depth = 1, .type = kNodeRoot, .rootKind = kRootAssignOrPath}))
        .add(file_record({.field = field("f3")}))
        .add(volume_record({.name = "Plain"}))
        .add(dir_record({.field = field("Plain:"), .type = kNodeRoot}))
        .add(file_record({.field = field("p")}));
    ASSERT_EQ(read_stream(s), 0);
    EXPECT_TRUE(requests.empty());
    // "Libs" itself is not in the list, and the order of the records is kept.
    EXPECT_EQ(volume_names(), (std::vector<std::string>{"Work:libs", "Sys:libs", "Plain"}));
    const std::vector<VolumeEntry*> list = volumes();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(shape(list[0]->root), "Work:libs(f1)[sub(f2)]");
    EXPECT_EQ(shape(list[1]->root), "Sys:libs(f3)");
    EXPECT_EQ(shape(list[2]->root), "Plain:(p)");
    for (VolumeEntry* entry : {list[0], list[1]}) {
        SCOPED_TRACE(volume_entry_name(*entry));
        EXPECT_EQ(entry->type, kVolumeAssign);
        EXPECT_EQ(entry->origin, kOriginCatalog);
        // The record said 3. The directory from depth 1 is now the root, so everything below it is
        // one level higher and the depth is 2.
        EXPECT_EQ(entry->maxDepth, 2u);
        EXPECT_EQ(entry->multiAssign, nullptr);
        expect_in_pool(*entry, entry->root);
    }
    // Each volume made this way has its own pool, so one can be freed without touching the nodes
    // of the other.
    EXPECT_NE(list[0]->poolFirst, list[1]->poolFirst);
    // The positions come from the directory's own record, not from the 4000 in the record of
    // "Libs".
    EXPECT_EQ(count(list[0]->inputPosition), 3000u);
    EXPECT_EQ(count(list[0]->outputPosition), 3100u);
}

TEST_F(CatalogRun, AnUnselectedProjectItemDoesNotMoveTheListingEnd)
{
    Stream s;
    // The item has status 0, so it is listed but not selected. Its sizes are added to the header's
    // figures, and the test shows that the end of the listing does not move with them.
    s.add(volume_record({.name = "Project", .type = kVolumeVideoProject}))
        .add(dir_record({.field = field("Project"), .type = kNodeRoot, .rootKind = kRootVideoProject}))
        .add(file_record({.field = field("Quenvidor Project File"),
                          .size = 4096,
                          .status = 0,
                          .type = kNodeProjectFile,
                          .commentLength = 11}));
    // Right behind the listing the data part begins with records of the same shape.
    s.after = volume_record({.name = "DataPart"});
    Bytes afterRoot = dir_record({.field = field("DataPart:"), .type = kNodeRoot});
    // A reader that went on would find a complete volume with a root here and add it to the list.
    s.after.insert(s.after.end(), afterRoot.begin(), afterRoot.end());
    // 146 for the header, 132 for the volume, 140 for the root and 99 for the item make 517.
    const std::uint32_t info = s.info_size();
    ASSERT_EQ(read_stream(s), 0);
    EXPECT_EQ(volume_names(), (std::vector<std::string>{"Project"}));
    // The infoSize below rises to 616. Reading must still stop at 517, or it would run into the
    // data part.
    EXPECT_LE(furthestRead, info);
    // The sizes still account for the item, for the tape reader.
    const ULONG nameField = 23;
    // The item's record is added once more: 76 fixed bytes and a name field of 23 give 517 + 99 =
    // 616.
    EXPECT_EQ(job.header.infoSize, info + nameField + 76);
    EXPECT_EQ(count(job.header.dataBytes), 5000u + 4096);
    // On top of the usual estimate come the data of 4096, the comment of 11 and three times the
    // record, 3 * 23 + 228 = 297. The total is 10292.
    EXPECT_EQ(count(job.header.streamLength), 5000u + 2 * info - 146 + 4096 + 11 + 3 * nameField + 228);
}

TEST_F(CatalogRun, UnreadableRecordsAreCountedAndTheRestStays)
{
    struct Row {
        const char* name;
        std::size_t cutRecord;   // the medium ends inside this record
        std::size_t cutInside;   // bytes of it that are there
        std::string shape;       // of the first volume
        core::TaskArg unreadable;
    };
    // A cut at 30 lies in the 76 fixed bytes of a file, and the reading gives up after one record.
    // At 77 the fixed part is whole and the name is cut, so the reader can step to the next
    // record; that one is missing too, which makes 2.
    const Row rows[] = {
        {"inside a file's fixed part", 4, 30, "Work:(a,b)", 1},
        {"inside a file's name, then the next record", 4, 77, "Work:(a,b)", 2},
        {"inside a directory's fixed part", 4, 100, "Work:(a,b)", 1},
        {"just before a record", 4, 0, "Work:(a,b)", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        requests.clear();
        notifications.clear();
        Stream s;
        s.add(volume_record({.name = "Work"}))
            .add(dir_record({.field = field("Work:"), .type = kNodeRoot}))
            .add(file_record({.field = field("a")}))
            .add(file_record({.field = field("b")}));
        // The kind of record 4 is chosen by the row's name, so renaming a row can change what it
        // tests.
        if (std::string(row.name).find("directory") != std::string::npos)
            s.add(dir_record({.field = field("gone"), .depth = 1}));
        else
            s.add(file_record({.field = field("lost name")}));
        s.add(file_record({.field = field("c")}));
        medium = s.bytes();
        // Cuts at a position inside record 4: it begins at 569, so 77 bytes of it leave 646 on the
        // medium. The file "c" behind it is always gone.
        medium.resize(s.at(row.cutRecord) + row.cutInside);
        // A medium that ends early is no structural fault: the reading succeeds, asks nothing, and
        // reports the loss only through the count.
        ASSERT_EQ(read(), 0);
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(unreadable_count(), row.unreadable);
        ASSERT_EQ(volumes().size(), 1u);
        EXPECT_EQ(shape(volumes()[0]->root), row.shape);
    }
}

TEST_F(CatalogRun, ARecordThatDoesNotDecodeIsCountedAndLeftOut)
{
    Stream s;
    Bytes badFile = file_record({.field = field("bad")});
    put32(badFile, 20, 2000);  // the remainder of its size lies beyond 1023
    Bytes badDir = dir_record({.field = field("bad dir"), .depth = 1});
    // +120 is the remainder of the directory's input position, and 5000 is beyond the 1023 it may
    // hold.
    put32(badDir, 120, 5000);
    s.add(volume_record({.name = "Work"}))
        .add(dir_record({.field = field("Work:"), .type = kNodeRoot}))
        .add(std::move(badFile))
        .add(file_record({.field = field("good")}))
        .add(std::move(badDir))
        .add(file_record({.field = field("in bad dir")}))
        .add(dir_record({.field = field("fine"), .depth = 1}));
    ASSERT_EQ(read_stream(s), 0);
    // The bad file and the bad directory are counted. "in bad dir" goes with its directory and is
    // not counted itself.
    EXPECT_EQ(unreadable_count(), 2);
    EXPECT_EQ(shape(volumes()[0]->root), "Work:(good)[fine()]");
}

TEST_F(CatalogRun, ARereadReplacesTheListAndTheOldTrees)
{
    ASSERT_EQ(read_stream(two_volumes()), 0);
    Stream s;
    s.add(volume_record({.name = "Only"})).add(dir_record({.field = field("Only:"), .type = kNodeRoot}));
    // The script needs no clearing, as neither reading asks anything, but the notifications of the
    // first would mix with the second's.
    notifications.clear();
    ASSERT_EQ(read_stream(s), 0);
    // Nothing of "Work" or "Home:x/y" is left beside the new volume: a reading replaces the list
    // and does not add to it.
    EXPECT_EQ(volume_names(), (std::vector<std::string>{"Only"}));
}

TEST_F(CatalogRun, TapeCatalogReadsTheTapeListFileOrTheTapesOwn)
{
    core::Settings.medium = 2;
    core::Settings.blockDeviceMedium = 0;
    // The process id keeps test programs that run side by side out of each other's folder.
    const std::string folder = ::testing::TempDir() + "brisolk-catalog-tapes-" + std::to_string(::getpid());
    fs::create_directories(folder);
    // The tape list is looked for in the program directory, so an empty folder means there is
    // none.
    dos::set_program_directory(folder);

    // No "000.Tapes": a backup on a single tape.
    ASSERT_EQ(read_stream(two_volumes()), 0);
    EXPECT_EQ(ReaderTapeList.outcome, TapeListOutcome::Missing);
    EXPECT_EQ(job.header.mediaUsed, 1u);
    EXPECT_EQ(volumes().size(), 2u);

    // The catalog read from the tape itself takes the TapeList from the tape
    // too; with no tape to read it from, the backup is one on a single tape.
    notifications.clear();
    EXPECT_EQ(read_stream(two_volumes(), true), 0);
    // A rebuild marks the tape as one without an index, which turns the search away from the file
    // on disk.
    EXPECT_TRUE(CatalogTape.noIndex);
    EXPECT_EQ(ReaderTapeList.outcome, TapeListOutcome::Missing);
    EXPECT_EQ(job.header.mediaUsed, 1u);
    EXPECT_EQ(volumes().size(), 2u);
    fs::remove_all(folder);
}

// --- Synthetic nodes ------------------------------------------------------------------

TEST(FloppySetNodes, NamesAndShapeOfTheSyntheticVolumeAndDirectory)
{
    struct Row {
        LONG number;
        const char* volume;
        const char* dir;
    };
    // The number is padded to at least three digits and written in full when it is longer, so 7
    // gives "007" and 1234 stays as it is.
    for (const Row& row : {Row{0, "Vestreldisk.000", "Vestreldir.000"}, Row{7, "Vestreldisk.007", "Vestreldir.007"},
                           Row{1234, "Vestreldisk.1234", "Vestreldir.1234"}}) {
        SCOPED_TRACE(row.number);
        VolumeEntry* entry = MakeFloppySetVolumeNode(row.number);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(volume_entry_name(*entry), row.volume);
        EXPECT_EQ(entry->origin, kOriginCatalog);
        EXPECT_EQ(entry->type, kVolumeAssign);
        EXPECT_EQ(entry->scanLock, 0u);
        EXPECT_EQ(entry->companionName, nullptr);
        ASSERT_NE(entry->root, nullptr);
        EXPECT_EQ(entry->root->nodeType, 1);
        EXPECT_EQ(std::string(entry->root->name), std::string(row.volume) + ":");
        // The root's name is the volume's with a colon, and the size counts the colon and the NUL:
        // 15 characters of "Vestreldisk.007" give 17.
        EXPECT_EQ(entry->root->nameSize, std::strlen(row.volume) + 2);
        EXPECT_EQ(entry->root->firstChild, nullptr);
        EXPECT_EQ(entry->root->firstFile, nullptr);
        EXPECT_EQ(count(entry->root->outputPosition), 0u);
        EXPECT_NE(entry->root->id, 0u);
        EXPECT_TRUE(in_pool(*entry, entry->root));

        // Takes the address of the volume's current pool pointer, so the new directory is
        // allocated from that volume's pool.
        DirNode* dir = MakeFloppySetDirNode(&entry->poolCurrent, row.number);
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir->name, row.dir);
        EXPECT_EQ(dir->nameSize, std::strlen(row.dir) + 1);
        EXPECT_EQ(dir->nodeType, kNodeDirectory);
        // The directory comes back unlinked; putting it under a parent is left to the caller.
        EXPECT_EQ(dir->parent, nullptr);
        EXPECT_EQ(dir->treeFileCount, 0u);
        EXPECT_TRUE(in_pool(*entry, dir));
        EXPECT_NE(dir->id, entry->root->id);
        // The directory was never linked into the tree, but it lies in the entry's pool and needs
        // no freeing of its own.
        free_volume_entry(entry);
    }
}

// --- The TapeList -------------------------------------------------------------------

Bytes tape_list(std::uint32_t magic, std::uint32_t version, std::uint32_t n, std::size_t entries)
{
    // A 20-byte head and 20 bytes for each entry, with room for at least one entry. The count in
    // the head and the entries really present are separate arguments, so that a row can make them
    // disagree.
    Bytes b(20 + 20 * std::max<std::size_t>(entries, 1));
    put32(b, 0, magic);
    put32(b, 4, version);
    put32(b, 8, 40);
    put32(b, 12, n);
    put32(b, 16, n);
    // Counting from 1 puts entry k at 20 * k, right behind the head, and gives it k as its tape
    // number. Tape 3 covers 2,000,000 to 2,999,999, so the ranges join without a gap.
    for (std::size_t k = 1; k <= entries; ++k) {
        put32(b, 20 * k, static_cast<std::uint32_t>(k));
        putbig(b, 20 * k + 4, (k - 1) * 1000000);
        putbig(b, 20 * k + 12, k * 1000000 - 1);
    }
    return b;
}

struct TapeListRun : ::testing::Test {
    std::string folder;
    BackupJob job;

    void SetUp() override
    {
        folder = ::testing::TempDir() + "brisolk-tapelist-" + std::to_string(::getpid());
        fs::create_directories(folder);
        dos::set_program_directory(folder);
        CatalogTape = {};
        // The set number forms the file name with three digits, so 3 matches the "003.Tapes" that
        // write() makes.
        CatalogTape.setNumber = 3;
        job.header.mediaUsed = 3;
        CurrentBackupJob = &job;
    }
    void TearDown() override
    {
        CurrentBackupJob = nullptr;
        CatalogTape = {};
        ReaderTapeList = {};
        fs::remove_all(folder);
    }
    void write(const Bytes& bytes)
    {
        // Opening for output empties an older file, and the stream closes when write() returns, so
        // a reading that follows sees the whole file.
        std::ofstream out(folder + "/003.Tapes", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(TapeListRun, EachFileGivesItsListOrNone)
{
    struct Row {
        const char* name;
        std::optional<Bytes> file;
        TapeListOutcome outcome;
        std::size_t tapes;
    };
    Bytes cut = tape_list(tape::kTapeListMagic, 52000, 3, 3);
    // 60 bytes hold the head and two entries of the three that the head promises.
    cut.resize(60);
    Bytes padded = tape_list(tape::kTapeListMagic, 52000, 3, 3);
    padded.resize(512);  // a copy from tape, padded to its block
    // A head that is not recognised gives NotAList. A head that is fine but claims more entries
    // than the file or the limit allows gives Damaged. Bytes beyond the last entry do no harm, and
    // a count of 0 is a valid list.
    const Row rows[] = {
        {"one tape", tape_list(tape::kTapeListMagic, 52000, 1, 1), TapeListOutcome::Read, 1},
        {"three tapes", tape_list(tape::kTapeListMagic, 52000, 3, 3), TapeListOutcome::Read, 3},
        {"three tapes padded to a block", padded, TapeListOutcome::Read, 3},
        {"no tapes", tape_list(tape::kTapeListMagic, 52000, 0, 0), TapeListOutcome::Read, 0},
        {"bad magic", tape_list(0x42524958, 52000, 1, 1), TapeListOutcome::NotAList, 0},
        {"other version", tape_list(tape::kTapeListMagic, 51000, 1, 1), TapeListOutcome::NotAList, 0},
        {"entries cut short", cut, TapeListOutcome::Damaged, 0},
        {"huge count", tape_list(tape::kTapeListMagic, 52000, 0xFFFFFFFF, 1), TapeListOutcome::Damaged, 0},
        {"count just past the limit", tape_list(tape::kTapeListMagic, 52000, tape::kMaxTapeListTapes + 1, 1),
         TapeListOutcome::Damaged, 0},
        {"first read short", Bytes(30, 'B'), TapeListOutcome::NotAList, 0},
        {"no file", std::nullopt, TapeListOutcome::Missing, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the file of the row before, which the "no file" row would otherwise find.
        fs::remove(folder + "/003.Tapes");
        if (row.file)
            write(*row.file);
        // Set again for each row, because an outcome other than Read lowers it to 1.
        job.header.mediaUsed = 3;
        BigSize position;
        // The call returns 0 in every row; what happened to the list shows only in ReaderTapeList.
        EXPECT_EQ(ReadTapeList(&position), 0);
        EXPECT_EQ(ReaderTapeList.outcome, row.outcome);
        EXPECT_EQ(ReaderTapeList.present, row.outcome == TapeListOutcome::Read);
        EXPECT_EQ(ReaderTapeList.list.tapes.size(), row.tapes);
        // A list that was read leaves the header's count alone, even when it holds one tape or
        // none. Without a usable list the backup is treated as being on a single tape.
        EXPECT_EQ(job.header.mediaUsed, row.outcome == TapeListOutcome::Read ? 3u : 1u);
        if (row.tapes == 3) {
            EXPECT_EQ(ReaderTapeList.list.tapeCount, 3u);
            EXPECT_EQ(ReaderTapeList.list.tapes[2].tape, 3u);
            EXPECT_EQ(count(ReaderTapeList.list.tapes[2].first), 2000000u);
            EXPECT_EQ(count(ReaderTapeList.list.tapes[2].last), 2999999u);
        }
    }
}

TEST_F(TapeListRun, FromTheTapeTheFileOnDiskIsNotTaken)
{
    // This is a good list under the right name, which the same call reads when noIndex is not set.
    write(tape_list(tape::kTapeListMagic, 52000, 3, 3));
    CatalogTape.noIndex = true;
    BigSize position;
    // No tape to read it from: a backup on one tape.
    EXPECT_EQ(ReadTapeList(&position), 0);
    EXPECT_FALSE(ReaderTapeList.present);
    EXPECT_EQ(ReaderTapeList.outcome, TapeListOutcome::Missing);
    EXPECT_EQ(job.header.mediaUsed, 1u);
}

TEST(SingleName, OneNameOrRefused)
{
    using namespace std::string_view_literals;
    // Only the path separators, the empty name, the names of one and two dots and a NUL are
    // refused. Three dots, spaces, bytes above 127, backslashes and the pattern characters "#?"
    // are ordinary characters in a name.
    for (std::string_view name : {"a"sv, "a.b"sv, "..."sv, ".hidden"sv, "a b"sv, "\xe4\xf6\xfc"sv, "a\\b"sv, "#?"sv})
        EXPECT_TRUE(is_single_name(name)) << name;
    // The sv suffix takes the length from the literal, so "a\0b" arrives with all 3 bytes. As a
    // plain C string it would be "a" and pass.
    for (std::string_view name : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "x:"sv, ":x"sv, "a\0b"sv})
        EXPECT_FALSE(is_single_name(name)) << name;
}

}  // namespace
}  // namespace engine
