// The Reader's stream reading over an in-memory medium: the Reader's side
// runs on a thread of its own, and the test thread plays both the main
// process (it answers the requests) and the Writer (it drains the ring and
// answers every StreamBreak with EntryDone). Streams are built here the way the Sender and
// the Packer lay them out: the records of the data part, each encrypted
// record as one chunk (u16 length, then the XPKF stream of the cipher).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "core/task_message.h"
#include "engine/file_medium_header.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_reading.h"
#include "engine/stream_record.h"
#include "operation/run_messages.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"
#include "tests/support/fake_main.h"
#include "tests/support/golden_bytes.h"
#include "tests/support/memory_medium.h"

using namespace engine;
using core::code_of;
using core::TaskAnswer;
using core::TaskMessage;
using core::TaskRequest;
using selection::DirNode;
using selection::FileNode;
using test_support::MemoryMedium;

namespace {

// Lays small trees out as stream bytes, reads them back through ReadRestoreTree or
// ReadBackupStream and compares what reaches the ring with what was stored. Tree holds the nodes;
// StreamBuild writes their records, enters the positions in the same nodes and keeps each stored
// data record as the expected result. A test loads the bytes into MemoryMedium first and damages,
// shifts or cuts them afterwards. Rig::run collects ring bytes, requests and the places of
// StreamBreaks, and entries() cuts the bytes back into entries. Engine state is global, so SetUp
// and TearDown reset it, and a second round within a test needs a fresh Rig.
constexpr const char* kPassword = "Sesam";
constexpr std::uint64_t kDataStart = 1000;  // where the data part begins; before it lie other bytes

// Narrows a position or size to 64 bits. EXPECT is used because ASSERT needs a void function: a
// value that does not fit fails the test, but the caller still gets a number back.
std::uint64_t count_of(const BigSize& value)
{
    std::uint64_t n = 0;
    EXPECT_TRUE(core::BigSizeToUInt64(&value, &n));
    return n;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// Reproducible filler: the same n and seed give the same bytes. They come from a linear
// congruential generator, whose low bits repeat after short periods, so each byte is taken from
// bits 16 to 23.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// --- A restore tree and the stream it was backed up as ---------------------------------

struct Tree {
    // Deques keep the addresses of their elements when they grow at the end. Nodes point at each
    // other and StreamBuild's maps use these addresses as keys, so a vector would leave dangling
    // links as soon as it reallocated.
    std::deque<DirNode> dirs;
    std::deque<FileNode> files;
    std::deque<std::string> texts;
    std::deque<std::vector<std::uint8_t>> contents;  // per file, in the order of files

    // Returns a text that nodes can point at as long as the Tree lives. The string sits in a deque
    // and is not changed again, so its characters stay put even where a short text is stored
    // inside the string object itself.
    char* keep(const std::string& text)
    {
        texts.push_back(text);
        texts.back().push_back('\0');
        return texts.back().data();
    }

    // Creates a directory already marked for restoring and appends it behind its last sibling, so
    // creation order becomes stream order among siblings. Without a parent it is a root and `type`
    // is ignored. Sizes count the closing NUL: "sub" gives nameSize 4, while an empty comment
    // gives length 0, not 1.
    DirNode* dir(DirNode* parent, const std::string& name, const std::string& comment = {},
                 exec::WORD type = selection::kNodeDirectory)
    {
        DirNode& d = dirs.emplace_back();
        d.nodeType = parent ? type : selection::kNodeRoot;
        d.name = keep(name);
        d.nameSize = static_cast<exec::UWORD>(name.size() + 1);
        d.commentLength = comment.empty() ? 0 : static_cast<exec::UBYTE>(comment.size() + 1);
        d.restoreComment = nullptr;
        d.protection = 0x0F;
        d.date = {7000 + static_cast<exec::LONG>(dirs.size()), 61, 12};
        d.flags = selection::kDirMarked;
        d.id = selection::next_node_id();
        d.parent = parent;
        // The comment text stays outside the node. restoreComment starts as null, so a test can
        // tell that the Reader filled it in. This list runs parallel to dirs, with one push for
        // each node.
        comments_of_dirs.push_back(comment);
        if (parent) {
            DirNode** link = &parent->firstChild;
            while (*link) link = &(*link)->nextSibling;
            *link = &d;
        }
        return &d;
    }

    // Creates a selected file at the end of the parent's chain. Its contents and comment go into
    // lists parallel to files; all three must grow together, or index_of would lead to another
    // file's bytes. Positions and storedSize are left to StreamBuild.
    FileNode* file(DirNode* parent, const std::string& name, std::vector<std::uint8_t> data,
                   const std::string& comment = {})
    {
        FileNode& f = files.emplace_back();
        f.nodeType = selection::kNodeFile;
        f.parent = parent;
        f.name = keep(name);
        f.nameSize = static_cast<exec::UBYTE>(name.size() + 1);
        f.size = big(data.size());
        f.protection = 0x05;
        f.date = {8000 + static_cast<exec::LONG>(files.size()), 3, 4};
        f.ownerUid = 17;
        f.status = selection::kFileSelected;
        f.commentLength = comment.empty() ? 0 : static_cast<exec::UWORD>(comment.size() + 1);
        f.id = selection::next_node_id();
        comments_of_files.push_back(comment);
        contents.push_back(std::move(data));
        FileNode** link = &parent->firstFile;
        while (*link) link = &(*link)->next;
        *link = &f;
        return &f;
    }

    // Finds a node by its address. The callers index the parallel lists with the result directly,
    // so the node must belong to this Tree; SIZE_MAX stands for one that does not.
    std::size_t index_of(const FileNode* f) const
    {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (&files[i] == f)
                return i;
        return SIZE_MAX;
    }
    std::size_t index_of(const DirNode* d) const
    {
        for (std::size_t i = 0; i < dirs.size(); ++i)
            if (&dirs[i] == d)
                return i;
        return SIZE_MAX;
    }

    std::deque<std::string> comments_of_dirs;
    std::deque<std::string> comments_of_files;
};

// Lays the tree out as the data part: positions and stored sizes go into the
// nodes, and every record's medium start is kept for the tests.
struct StreamBuild {
    bool encrypted = false;
    std::vector<std::uint8_t> medium;        // the bytes on the medium, from 0
    // Counts plain bytes, while medium.size() counts stored ones. In a plain stream the two stay
    // equal; encryption makes them drift apart by the chunk overhead. build() does not set it
    // back, so each layout needs a fresh StreamBuild.
    std::uint64_t input = kDataStart;        // BackupStream position
    std::map<const void*, std::uint64_t> recordAt;   // node -> medium start of its (head) record
    std::map<const void*, std::uint64_t> dataAt;     // file -> medium start of its data record
    std::map<const void*, std::vector<std::uint8_t>> stored;  // file -> its data record as stored

    // Appends one record. If encrypted, it is cut into pieces of 10240 plain bytes, each packed on
    // its own: 25000 bytes become chunks of 10240, 10240 and 4520. An empty record adds no chunk
    // at all, so a file without comment and data consists of its head only.
    void put(const std::vector<std::uint8_t>& record)
    {
        input += record.size();
        if (!encrypted) {
            medium.insert(medium.end(), record.begin(), record.end());
            return;
        }
        for (std::size_t at = 0; at < record.size(); at += 10240) {
            const std::size_t n = std::min<std::size_t>(10240, record.size() - at);
            // The packed form is longer than its input, and 400 spare bytes leave room for that.
            // At most 10640 bytes can come out, which fits the 16-bit length written in front,
            // high byte first.
            std::vector<std::uint8_t> out(n + 400);
            std::size_t length = 0;
            const LONG result = xpk::xpk_pack_buffer(std::span(record).subspan(at, n), out, "BRSK", kPassword, &length);
            ASSERT_EQ(result, 0) << xpk::xpk_error_text(result);
            medium.push_back(static_cast<std::uint8_t>(length >> 8));
            medium.push_back(static_cast<std::uint8_t>(length));
            medium.insert(medium.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
        }
    }

    // Positions go into the node before it is encoded, so the record carries its own place. A
    // directory's files follow it before its subdirectories, and each subdirectory is finished
    // before the next begins; expect_all_but relies on the same order.
    void directory(Tree& tree, DirNode* d)
    {
        d->inputPosition = big(input);
        d->outputPosition = big(medium.size());
        recordAt[d] = medium.size();
        std::vector<std::uint8_t> record(selection::kDirNodeSize);
        exec::BeWriter out(record);
        selection::EncodeDirNode(out, *d);
        record.insert(record.end(), d->name, d->name + d->nameSize);
        const std::string& comment = tree.comments_of_dirs[tree.index_of(d)];
        if (d->commentLength)
            record.insert(record.end(), comment.c_str(), comment.c_str() + d->commentLength);
        if (d->nodeType == selection::kNodeSoftLinkDirectory || d->nodeType == selection::kNodeHardLinkedDirectory) {
            // The target takes a field of fixed size, filled with zeros behind the text. The text
            // is therefore NUL-terminated as long as it is shorter than the field.
            std::vector<std::uint8_t> target(selection::kLinkTargetBytes, 0);
            const std::string text = std::string("Target:of/") + d->name;
            std::memcpy(target.data(), text.data(), text.size());
            record.insert(record.end(), target.begin(), target.end());
        }
        put(record);
        for (FileNode* f = d->firstFile; f; f = f->next)
            file(tree, f);
        for (DirNode* c = d->firstChild; c; c = c->nextSibling)
            directory(tree, c);
    }

    // Writes head (fixed part and name) and data (comment and contents) through separate put()
    // calls. In an encrypted stream the data thus start at a chunk boundary, and the Reader can
    // decrypt the head and still pass the data on as stored.
    void file(Tree& tree, FileNode* f)
    {
        f->inputPosition = big(input);
        f->outputPosition = big(medium.size());
        recordAt[f] = medium.size();
        std::vector<std::uint8_t> head(selection::kFileNodeSize);
        exec::BeWriter out(head);
        selection::EncodeFileNode(out, *f);
        head.insert(head.end(), f->name, f->name + f->nameSize);
        put(head);
        dataAt[f] = medium.size();
        std::vector<std::uint8_t> data;
        const std::string& comment = tree.comments_of_files[tree.index_of(f)];
        if (f->commentLength)
            data.insert(data.end(), comment.c_str(), comment.c_str() + f->commentLength);
        const auto& content = tree.contents[tree.index_of(f)];
        data.insert(data.end(), content.begin(), content.end());
        put(data);
        stored[f].assign(medium.begin() + static_cast<std::ptrdiff_t>(dataAt[f]), medium.end());
        // Known only once both records are out, hence set last. It covers head and data as they
        // lie on the medium, length words included when encrypted. A plain "alpha" of 300 bytes
        // gets 76 + 6 + 300 = 382.
        f->storedSize = big(medium.size() - recordAt[f]);
    }

    // The medium: other bytes up to the data part, then the data part.
    std::vector<std::uint8_t> build(Tree& tree, DirNode* root)
    {
        medium.assign(kDataStart, 0x55);
        directory(tree, root);
        return medium;
    }
};

// --- The rig: Reader thread, main process and Writer on the test thread -----------------

struct RingEntry {
    exec::WORD nodeType = 0;
    ULONG id = 0;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> data;
    bool cut = false;  // a StreamBreak came before all its data
};

// Runs one reading job and keeps what it caused. run() appends to ring, requests and skips without
// clearing them, so another pass in the same test needs a fresh Rig.
struct Rig {
    MemoryMedium* medium = nullptr;
    std::list<std::string> passwords;           // answers to PasswordNeeded, in order; kept alive for the Reader
    std::function<LONG(LONG code)> answerFor;   // other requests (PasswordNeeded without passwords left); default First
    ULONG ringBufferSize = 512;                 // small, so that the Reader waits for room

    struct Request {
        LONG code = 0;
        core::TaskArg argument1 = 0;
        std::string text;
        // Medium reads counted when the request arrived. Equal counts in two requests show that
        // nothing was read between them.
        ULONG readsBefore = 0;
    };
    std::vector<Request> requests;
    std::vector<std::uint8_t> ring;
    struct Skip {
        ULONG id = 0;
        std::size_t at = 0;  // ring bytes before it
    };
    std::vector<Skip> skips;
    LONG result = 0;
    BigSize handedOn;

    // Runs the job on the Reader thread and serves it until it ends. Ring, Writer port and
    // consumer signal must exist before the thread starts, and they are taken down only after the
    // join. Returns the job's result, or -1 with a test failure if the run ports cannot be opened.
    LONG run(const std::function<LONG(BigSize*)>& job)
    {
        // The main process: a password with its text goes out after the
        // request is taken, as the password window's answer would.
        test_support::FakeMain main;
        // Each request is logged before it is answered. While a password is left, kAnswerLater
        // keeps PasswordNeeded open and the loop below sends the text. With none left, the
        // question goes to answerFor like any other request.
        main.script.answer = [&](const operation::SeenRequest& request) -> std::optional<LONG> {
            Request seen{request.code, request.argument1, {}, medium ? medium->reads() : 0};
            // Only a pointer arrives, so the text is copied here, before the sender gets its
            // answer and goes on.
            if (seen.code == code_of(TaskRequest::WrongPassword) && request.argument2)
                seen.text = reinterpret_cast<const char*>(request.argument2);
            requests.push_back(seen);
            if (seen.code == code_of(TaskRequest::PasswordNeeded) && !passwords.empty())
                return operation::kAnswerLater;
            return answerFor ? answerFor(seen.code) : code_of(TaskAnswer::First);
        };
        if (!main.open()) {
            ADD_FAILURE() << "no run ports";
            return -1;
        }
        exec::MsgPort* writerPort = exec::CreateMsgPort();
        // One ring serves both ends: what the Reader writes is what this thread drains, with no
        // stage between. Three buffers of 512 bytes hold far less than epsilon's 25000, so the
        // Reader has to wait for the drain again and again.
        core::BufferRing* theRing = core::BufferRingCreate(ringBufferSize, 3);
        ReaderRing = WriterRing = theRing;
        NoUnpackerStage = true;
        WorkerCommandPort[code_of(core::Worker::Writer)] = writerPort;
        exec::Task* self = exec::FindTask(nullptr);
        const exec::BYTE ringSignal = exec::AllocSignal(-1);
        const exec::BYTE doneSignal = exec::AllocSignal(-1);
        // The consumer must be entered before the thread starts writing, or a full buffer would
        // have nobody to signal. A signal bit belongs to the task that allocates it, which is why
        // the producer's half is entered from the Reader thread itself.
        exec::ObtainSemaphore(&theRing->lock);
        theRing->consumerTask = self;
        theRing->consumerSignal = static_cast<exec::UBYTE>(ringSignal);
        exec::ReleaseSemaphore(&theRing->lock);

        std::atomic<exec::MsgPort*> readerPort{nullptr};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            exec::MsgPort* port = exec::CreateMsgPort();
            const exec::BYTE signal = exec::AllocSignal(-1);
            exec::ObtainSemaphore(&theRing->lock);
            theRing->producerTask = exec::FindTask(nullptr);
            theRing->producerSignal = static_cast<exec::UBYTE>(signal);
            exec::ReleaseSemaphore(&theRing->lock);
            core::PumpState& pump = reader_pump();
            core::InitPumpState(pump, port, engine::RequestPort, engine::NotificationPort);
            engine::connect_pump(pump, port);
            readerPort = port;
            result = job(&handedOn);
            // Ends the write side while the producer is still entered. What this leaves in the
            // ring is picked up by the test thread's last drain.
            core::BufferRingFinishWrite(theRing);
            core::DrainPumpState(pump);
            exec::ObtainSemaphore(&theRing->lock);
            // Cleared under the lock, so the ring no longer names a task whose port and signal bit
            // are released next.
            theRing->producerTask = nullptr;
            exec::ReleaseSemaphore(&theRing->lock);
            pump.port = nullptr;
            exec::DeleteMsgPort(port);
            exec::FreeSignal(signal);
            // Must be set before the signal. The other way round, the test thread could wake, find
            // it still false and go back to Wait with nothing left to wake it.
            done = true;
            exec::Signal(self, 1u << doneSignal);
        });

        // Takes full buffers until a negative index says that none is left, and copies just the
        // filled part of each. Emptying the ring is also what lets a waiting Reader go on.
        auto drain_ring = [&] {
            for (exec::LONG index; (index = core::BufferRingNextFull(theRing)) >= 0;) {
                const exec::UBYTE* bytes = theRing->buffers[index];
                ring.insert(ring.end(), bytes, bytes + theRing->readLength);
            }
        };
        // Each kind of work the loop handles needs its signal in this mask: run requests, Writer
        // commands, full buffers and the end of the thread. One left out would be noticed only
        // when some other signal came.
        const ULONG mask = operation::run_wait_mask() | exec::port_signal(writerPort) | 1u << ringSignal |
                           1u << doneSignal;
        for (;;) {
            drain_ring();
            main.serve();
            while (!main.awaiting.empty() && !passwords.empty()) {
                // splice moves the list node without copying the string. The pointer sent
                // therefore stays valid as long as the Rig keeps it, while the password no longer
                // counts as waiting.
                given.splice(given.end(), passwords, passwords.begin());
                operation::send_late_answer(main, code_of(TaskAnswer::Password),
                                            reinterpret_cast<core::TaskArg>(given.back().c_str()));
            }
            while (exec::Message* raw = exec::GetMsg(writerPort)) {
                // Messages sent from here name this port as their reply port and come back to it,
                // to be freed. Anything else on the port is a command for the Writer.
                if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                    core::FreeTaskMessage(core::as_task_message(raw));
                    continue;
                }
                TaskMessage* command = core::as_task_message(raw);
                // The fields are read before ReplyMsg: with the reply the message goes back to its
                // sender, which may free it at once.
                const LONG code = command->command;
                const auto id = static_cast<ULONG>(command->argument1);
                exec::MsgPort* from = raw->mn_ReplyPort;
                exec::ReplyMsg(raw);
                if (code == code_of(core::TaskCommand::StreamBreak)) {
                    // Draining first makes ring.size() the number of bytes handed over ahead of
                    // the break. entries() needs that place to tell where an entry was cut.
                    drain_ring();
                    skips.push_back({id, ring.size()});
                    TaskMessage* doneMessage = core::AllocTaskMessage(writerPort);
                    doneMessage->command = code_of(core::TaskCommand::EntryDone);
                    exec::PutMsg(from, &doneMessage->tm_Message);
                }
            }
            if (done)
                break;
            exec::Wait(mask);
        }
        reader.join();
        // The thread may have filled buffers between the loop's last drain and its end. Only after
        // the join is it certain that no more will follow.
        drain_ring();
        // Our last answers and 65s come back late; take them before the ports go.
        main.serve();
        while (exec::Message* raw = exec::GetMsg(writerPort))
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG)
                core::FreeTaskMessage(core::as_task_message(raw));

        // The globals are set to null before the ring and port they point at are deleted, so none
        // of them is left naming freed memory.
        WorkerCommandPort[code_of(core::Worker::Writer)] = nullptr;
        ReaderRing = WriterRing = nullptr;
        core::BufferRingDelete(theRing);
        exec::FreeSignal(ringSignal);
        exec::FreeSignal(doneSignal);
        exec::DeleteMsgPort(writerPort);
        return result;
    }

    std::vector<LONG> request_codes() const
    {
        std::vector<LONG> codes;
        for (const Request& r : requests) codes.push_back(r.code);
        return codes;
    }

    // The ring as entries; a StreamBreak inside an entry's data ends that entry there.
    std::vector<RingEntry> entries() const
    {
        std::vector<RingEntry> list;
        std::size_t at = 0;
        // Walks from header to header, 14 bytes each, and over the data announced there. If the
        // first entry announces 300 bytes, its data span 14 to 314. A StreamBreak for its id at
        // 100 ends it with 86 bytes, and the next header is expected at 100. A break at 314, or
        // one that came before the header, cuts nothing.
        while (at + kStreamRecordHeaderSize <= ring.size()) {
            const StreamRecordHeader header =
                decode_stream_record_header(std::span<const std::uint8_t, kStreamRecordHeaderSize>(&ring[at], 14));
            at += kStreamRecordHeaderSize;
            RingEntry entry{header.nodeType, header.node, count_of(header.length), {}, false};
            std::size_t end = at + entry.length;
            for (const Skip& skip : skips)
                if (skip.id == entry.id && skip.at >= at && skip.at < end) {
                    end = skip.at;
                    entry.cut = true;
                }
            // If the ring ends before the announced length is reached, the entry gets what is
            // there; without this bound the copy would run past the end.
            end = std::min(end, ring.size());
            entry.data.assign(ring.begin() + static_cast<std::ptrdiff_t>(at),
                              ring.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
            list.push_back(std::move(entry));
        }
        EXPECT_EQ(at, ring.size()) << "bytes in the ring that belong to no entry";
        return list;
    }

    // True if a StreamBreak came for this id, whether or not any bytes of the entry had reached
    // the ring.
    bool skipped(ULONG id) const
    {
        for (const Skip& s : skips)
            if (s.id == id)
                return true;
        return false;
    }

private:
    std::list<std::string> given;
};

// A copy of an error record that outlives FreeErrorRecords. The numbers depend on the kind: for
// Synchronisation they are found (1) or lost (0) and the shift in bytes, for Xpk the first is the
// cipher's error code.
struct ErrorSeen {
    core::ErrorKind kind;
    std::string text;
    LONG number = 0;
    LONG secondNumber = 0;
    std::uint64_t position = 0;
};

std::vector<ErrorSeen> error_records()
{
    std::vector<ErrorSeen> seen;
    core::for_each_error_record([&](const core::ErrorRecord& r) {
        std::uint64_t position = 0;
        core::BigSizeToUInt64(&r.position, &position);
        seen.push_back({r.kind, r.text ? r.text : "", r.number, r.secondNumber, position});
    });
    return seen;
}

// Holds medium, tree, stream and rig for one test. After make_tree, the indices into files are 0
// alpha, 1 beta.txt, 2 gamma, 3 delta and 4 epsilon, which is also their order in the stream.
class StreamReadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Deriving a key from a password is slow by design; the cheap variant keeps the encrypted
        // cases quick.
        xpk::use_cheap_cipher_kdf_for_tests(true);
        core::FreeErrorRecords();
        clear_restore_nodes();
        reset_restore_state();
        reset_stream_reading();
        engine::BackupPassword[0] = 0;
        engine::EncryptBackup = false;
        // Lets the rig note the read count with each request. `rig = {}` clears the pointer, so
        // tests that renew the rig set it again.
        rig.medium = &medium;
    }
    void TearDown() override
    {
        medium.uninstall();
        core::FreeErrorRecords();
        clear_restore_nodes();
        reset_restore_state();
        reset_stream_reading();
        engine::BackupPassword[0] = 0;
    }

    // A root with a subdirectory, each with files, as most cases use.
    void make_tree(std::size_t dataSize = 300)
    {
        root = tree.dir(nullptr, "Work", "root comment");
        files.push_back(tree.file(root, "alpha", pattern_bytes(dataSize, 1)));
        files.push_back(tree.file(root, "beta.txt", pattern_bytes(dataSize + 7, 2), "a comment"));
        sub = tree.dir(root, "sub", "");
        files.push_back(tree.file(sub, "gamma", pattern_bytes(dataSize * 3, 3)));
        // The empty file covers an empty data record. The 25000 bytes after it make epsilon longer
        // than one chunk and longer than the whole ring.
        files.push_back(tree.file(sub, "delta", pattern_bytes(0, 4)));
        files.push_back(tree.file(sub, "epsilon", pattern_bytes(25000, 5)));
    }

    // Lays the tree out, loads it and installs the medium. Positions changed in the nodes before
    // this call would be overwritten, so tests alter nodes and bytes afterwards.
    void build(bool encrypted = false)
    {
        stream.encrypted = encrypted;
        medium.set_stream(stream.build(tree, root));
        medium.install();
    }

    // Counts reads from zero and resets the reading state inside the job, so that no shift or
    // counter of an earlier pass carries over.
    LONG read_tree()
    {
        medium.reset_counts();
        return rig.run([&](BigSize* handedOn) {
            reset_stream_reading();
            return ReadRestoreTree(root, handedOn);
        });
    }

    // The comment and data a file's entry must carry: plain, or the data record as stored.
    std::vector<std::uint8_t> expected_data(const FileNode* f)
    {
        return stream.stored[f];
    }

    // Every entry of the tree, in order, whole; the ones in `lost` missing with a 32.
    void expect_all_but(const std::vector<const FileNode*>& lost)
    {
        // Walks the tree beside the ring's entries; next() gives null when they run out. A lost
        // file needs its StreamBreak and takes no step, so a leftover header of it would put the
        // comparison out of step and fail. Directories consist of a header with length 0. An
        // ASSERT inside the lambda ends just that call, not the whole test.
        const std::vector<RingEntry> got = rig.entries();
        std::size_t i = 0;
        auto next = [&]() -> const RingEntry* { return i < got.size() ? &got[i++] : nullptr; };
        std::function<void(DirNode*)> walk = [&](DirNode* d) {
            const RingEntry* e = next();
            ASSERT_NE(e, nullptr) << d->name;
            EXPECT_EQ(e->id, d->id);
            EXPECT_EQ(e->nodeType, d->nodeType);
            EXPECT_EQ(e->length, 0u);
            for (FileNode* f = d->firstFile; f; f = f->next) {
                if (std::find(lost.begin(), lost.end(), f) != lost.end()) {
                    EXPECT_TRUE(rig.skipped(f->id)) << f->name;
                    continue;
                }
                EXPECT_FALSE(rig.skipped(f->id)) << f->name;
                const RingEntry* fe = next();
                ASSERT_NE(fe, nullptr) << f->name;
                EXPECT_EQ(fe->id, f->id) << f->name;
                EXPECT_EQ(fe->nodeType, f->nodeType);
                EXPECT_FALSE(fe->cut) << f->name;
                EXPECT_EQ(fe->data, expected_data(f)) << f->name;
            }
            for (DirNode* c = d->firstChild; c; c = c->nextSibling)
                walk(c);
        };
        walk(root);
        EXPECT_EQ(i, got.size()) << "more entries than the tree has";
        for (const FileNode* f : lost)
            for (const RingEntry& e : got)
                EXPECT_NE(e.id, f->id) << "something of " << f->name << " in the ring";
    }

    // The plain size of a head, name and NUL included: 76 + 9 = 85 for "beta.txt". In an encrypted
    // stream the chunk on the medium is longer.
    ULONG record_size(const FileNode* f) const { return static_cast<ULONG>(selection::kFileNodeSize + f->nameSize); }

    MemoryMedium medium;
    Rig rig;
    Tree tree;
    StreamBuild stream;
    DirNode* root = nullptr;
    DirNode* sub = nullptr;
    std::vector<FileNode*> files;
};

// --- Records at their offsets -------------------------------------------------------------

TEST_F(StreamReadingTest, HandWrittenRecordsAreCheckedAtTheirOffsetsAndHandedOn)
{
    // Directory "abc" with comment "hello" at stream position 1000, then file
    // "one" (no comment, 5 bytes) behind it at 1142.
    std::vector<std::uint8_t> bytes(1000, 0x55);
    // Set by hand: node type 2 at 0, name size 4 at 22, comment length 6 at 46 (both with the NUL)
    // and the position 0x3E8 = 1000 at 116. Fixed part, name and comment end at 1000 + 132 + 4 + 6
    // = 1142, where the file begins.
    std::vector<std::uint8_t> dirRecord(132, 0);
    golden::put(dirRecord, 0, {0x00, 0x02});
    golden::put(dirRecord, 22, {0x00, 0x04});
    golden::put(dirRecord, 46, {0x06});
    golden::put(dirRecord, 116, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8});
    bytes.insert(bytes.end(), dirRecord.begin(), dirRecord.end());
    // The explicit length 10 keeps the NULs inside. Built from the literal alone, the string would
    // stop after "abc".
    for (char c : std::string("abc\0hello\0", 10)) bytes.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> fileRecord(76, 0);
    golden::put(fileRecord, 0, {0xFF, 0xFD});
    golden::put(fileRecord, 14, {0x04});
    golden::put(fileRecord, 46, {0x00, 0x00});
    golden::put(fileRecord, 52, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x76});  // 1142
    bytes.insert(bytes.end(), fileRecord.begin(), fileRecord.end());
    for (char c : std::string("one\0DATA!", 9)) bytes.push_back(static_cast<std::uint8_t>(c));
    medium.set_stream(bytes);
    medium.install();

    root = tree.dir(nullptr, "abc", "hello");
    // dir() makes a node without a parent a root, but the record above was written with the plain
    // directory type, so the node is given the same one.
    root->nodeType = selection::kNodeDirectory;
    root->inputPosition = root->outputPosition = big(1000);
    FileNode* one = tree.file(root, "one", {});
    one->inputPosition = one->outputPosition = big(1142);
    // Head 76, name 4, data 5. Without the 80 bytes of head and name, the 5 remain that the ring
    // header must announce.
    one->storedSize = big(76 + 4 + 5);

    ASSERT_EQ(read_tree(), 0);
    // The directory's header fills bytes 0 to 13 with length 0. The file's header starts at 14,
    // with its id at 16 and its length at 20, and the data follow at 28. Ids are handed out at run
    // time, so their bytes are taken from the nodes, high byte first.
    std::vector<std::uint8_t> expected(14 + 14 + 5, 0);
    golden::put(expected, 0, {0x00, 0x02});
    golden::put(expected, 2, {static_cast<std::uint8_t>(root->id >> 24), static_cast<std::uint8_t>(root->id >> 16),
                              static_cast<std::uint8_t>(root->id >> 8), static_cast<std::uint8_t>(root->id)});
    golden::put(expected, 14, {0xFF, 0xFD});
    golden::put(expected, 16, {static_cast<std::uint8_t>(one->id >> 24), static_cast<std::uint8_t>(one->id >> 16),
                               static_cast<std::uint8_t>(one->id >> 8), static_cast<std::uint8_t>(one->id)});
    golden::put(expected, 20, {0, 0, 0, 0, 0, 0, 0, 5});
    golden::put_text(expected, 28, "DATA!");
    EXPECT_EQ(rig.ring, expected);
    ASSERT_NE(root->restoreComment, nullptr);
    EXPECT_STREQ(root->restoreComment, "hello");
    EXPECT_EQ(count_of(rig.handedOn), expected.size());
    EXPECT_EQ(find_restore_file(one->id), one);
    EXPECT_EQ(find_restore_dir(root->id), root);
    EXPECT_FALSE(core::has_error_records());
}

TEST_F(StreamReadingTest, PlainTreeIsHandedOnWholeInStreamOrder)
{
    make_tree();
    build();
    ASSERT_EQ(read_tree(), 0);
    expect_all_but({});
    EXPECT_STREQ(root->restoreComment, "root comment");
    EXPECT_EQ(sub->restoreComment, nullptr);
    EXPECT_FALSE(core::has_error_records());
    // The job's count includes the entry headers, not just the data, so it must equal the ring's
    // size.
    EXPECT_EQ(count_of(rig.handedOn), rig.ring.size());
    EXPECT_EQ(stream_reading_counters().entryScans, 0u);
    EXPECT_TRUE(rig.requests.empty());
}

TEST_F(StreamReadingTest, DirectoryWithoutCommentGivesOnlyItsHeaderWithoutReadingTheMedium)
{
    root = tree.dir(nullptr, "Empty");
    DirNode* inner = tree.dir(root, "inner");
    build();
    ASSERT_EQ(read_tree(), 0);
    // Name and type are known from the node. A record without comment or link target holds nothing
    // the Reader would have to fetch.
    EXPECT_EQ(medium.reads(), 0u);
    const auto got = rig.entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, root->id);
    EXPECT_EQ(got[1].id, inner->id);
}

TEST_F(StreamReadingTest, LinkDirectoryGetsItsTargetAndNoFilesAreRead)
{
    root = tree.dir(nullptr, "Vol");
    DirNode* link = tree.dir(root, "linked", "", selection::kNodeSoftLinkDirectory);
    build();
    ASSERT_EQ(read_tree(), 0);
    const char* target = restore_link_target(*link);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target, "Target:of/linked");
    EXPECT_EQ(restore_link_target(*root), nullptr);
    EXPECT_EQ(rig.entries().size(), 2u);
}

TEST_F(StreamReadingTest, UnselectedAndUnwrittenFilesArePassedOverWithoutASkip)
{
    make_tree();
    build();
    // Three reasons to pass a file over: not selected, position 0 and position unknown. Nothing of
    // such a file was started, so no StreamBreak is due.
    files[0]->status = 0;                      // not selected
    files[2]->outputPosition = big(0);         // never written
    core::BigSizeSetUnknown(&files[3]->outputPosition);
    ASSERT_EQ(read_tree(), 0);
    EXPECT_TRUE(rig.skips.empty());
    std::vector<ULONG> ids;
    for (const auto& e : rig.entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<ULONG>{root->id, files[1]->id, sub->id, files[4]->id}));
}

TEST_F(StreamReadingTest, UnwrittenEntriesStayUnreadUnderAShift)
{
    // After a resynchronisation the shift is 7; entries whose recorded
    // position is 0 were never written, and position 0 + 7 is no place to look.
    make_tree();
    build();
    // Seven bytes in front of beta.txt's record force a scan there, so the shift is already in
    // force when sub and delta come up.
    ASSERT_TRUE(medium.insert_bytes(stream.recordAt[files[1]], pattern_bytes(7, 4)));
    sub->outputPosition = big(0);
    sub->commentLength = 5;  // would be read if it were thought written
    files[3]->outputPosition = big(0);
    ASSERT_EQ(read_tree(), 0);
    EXPECT_EQ(stream_reading_counters().shift, 7);
    EXPECT_EQ(error_records().size(), 1u);  // the one found record, nothing lost
    EXPECT_EQ(sub->restoreComment, nullptr);
    EXPECT_EQ(sub->commentLength, 5);  // nothing was tried, so nothing failed
    EXPECT_TRUE(rig.skips.empty());
    std::vector<ULONG> ids;
    for (const auto& e : rig.entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<ULONG>{root->id, files[0]->id, files[1]->id, sub->id, files[2]->id, files[4]->id}));
}

// --- Resynchronisation ----------------------------------------------------------------------

struct Displacement {
    const char* name;
    int k;  // bytes put in (> 0) or taken out (< 0) just before the record of file 2
};

// Checks bytes put in and bytes taken out alike: k is the displacement made and also the shift the
// Reader must find.
class DisplacedStream : public StreamReadingTest, public ::testing::WithParamInterface<Displacement> {};

TEST_P(DisplacedStream, OneFoundRecordAndLaterEntriesWithoutScans)
{
    make_tree();
    build();
    const int k = GetParam().k;
    // The record in front of gamma is that of sub. It has no comment and so is not read, which
    // makes gamma the first entry to notice the change, even when the end of sub's record is taken
    // out.
    const std::uint64_t at = stream.recordAt[files[2]];
    // For a negative k, `at + k` wraps round in unsigned arithmetic and still gives the right
    // place: with k = -2 the bytes at - 2 and at - 1 are erased.
    if (k > 0)
        ASSERT_TRUE(medium.insert_bytes(at, pattern_bytes(static_cast<std::size_t>(k), 9)));
    else
        ASSERT_TRUE(medium.erase_bytes(at + static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(-k)));
    ASSERT_EQ(read_tree(), 0);

    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, core::ErrorKind::Synchronisation);
    EXPECT_EQ(errors[0].number, 1);  // found
    EXPECT_EQ(errors[0].secondNumber, k);
    EXPECT_EQ(errors[0].text, "gamma");
    // The one scan is gamma's. delta and epsilon are found at their recorded positions plus the
    // shift; a second scan would mean that the shift was not kept.
    EXPECT_EQ(stream_reading_counters().entryScans, 1u);
    EXPECT_EQ(stream_reading_counters().shift, k);
    // Everything behind the moved record is read with the shift.
    const auto got = rig.entries();
    for (std::size_t i = 2; i < files.size(); ++i) {
        bool seen = false;
        for (const auto& e : got)
            if (e.id == files[i]->id) {
                seen = true;
                EXPECT_EQ(e.data, expected_data(files[i])) << files[i]->name;
            }
        EXPECT_TRUE(seen) << files[i]->name;
        EXPECT_FALSE(rig.skipped(files[i]->id));
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, DisplacedStream,
                         ::testing::Values(Displacement{"one_in", 1}, Displacement{"seven_in", 7},
                                           Displacement{"far_in", 4000}, Displacement{"two_out", -2},
                                           Displacement{"nineteen_out", -19}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamReadingTest, FlippedBytesJustBeforeARecordDoNotHideIt)
{
    // The stream moved by 5 bytes, and those bytes open like a file record
    // (NodeType -3): a scan that does not look at passed bytes again takes them
    // as the record's start and runs over the real one.
    make_tree();
    build();
    const std::uint64_t at = stream.recordAt[files[2]];
    const std::vector<std::uint8_t> lure{0xFF, 0xFD, 0x11, 0x22, 0x33};
    ASSERT_TRUE(medium.insert_bytes(at, lure));
    ASSERT_EQ(read_tree(), 0);
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, 1);
    EXPECT_EQ(errors[0].secondNumber, 5);
    expect_all_but({});
}

TEST_F(StreamReadingTest, FlippedByteBeforeADirectoryRecordDoesNotHideIt)
{
    // A directory's pattern is 00 02 and then some twenty wildcards: any 0x02
    // close before the record swallows its start for a scan without backtracking.
    root = tree.dir(nullptr, "R", "c");
    // Both directories have comments so that their records are read. Without one, S would be
    // passed over without a read and no scan would start there.
    sub = tree.dir(root, "S", "sc");
    FileNode* f = tree.file(sub, "f", pattern_bytes(50, 7));
    build();
    std::vector<std::uint8_t> lure(9, 0x00);
    // The inserted bytes become 00 02 00 00 00 02 00 00 00: false starts at 0 and at 4, the real
    // record at 9. The wildcards of both reach over the real start, so the scan must give each up
    // and look at the bytes behind it again.
    lure[1] = 0x02;
    lure[5] = 0x02;
    ASSERT_TRUE(medium.insert_bytes(stream.recordAt[sub], lure));
    ASSERT_EQ(read_tree(), 0);
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "S");
    EXPECT_EQ(errors[0].number, 1);
    EXPECT_EQ(errors[0].secondNumber, 9);
    EXPECT_STREQ(sub->restoreComment, "sc");
    const auto got = rig.entries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].id, f->id);
    EXPECT_EQ(got[2].data, stream.stored[f]);
}

TEST_F(StreamReadingTest, RecordThatCannotBeFoundIsSkippedWithNothingInTheRing)
{
    make_tree();
    build();
    // The head of "gamma" damaged beyond recognition: its name and its NodeType.
    const std::uint64_t at = stream.recordAt[files[2]];
    // Turns the low byte of the type from 0xFD into 0xBD and, 76 bytes in, the first letter of the
    // name from g into G. No byte is moved, so delta and epsilon still lie where their nodes say.
    medium.flip_byte(at + 1, 0x40);
    medium.flip_byte(at + 76, 0x20);
    ASSERT_EQ(read_tree(), 0);
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, 0);  // lost
    EXPECT_EQ(errors[0].secondNumber, 0);
    EXPECT_EQ(errors[0].text, "gamma");
    expect_all_but({files[2]});
}

TEST_F(StreamReadingTest, StoredLengthBelowTheHeadIsSkipped)
{
    make_tree();
    build();
    // The head takes 85 bytes, so a stored size of 84 would leave a data length of -1, which an
    // unsigned length cannot hold. The file is given up with a StreamBreak but without an error
    // record.
    files[1]->storedSize = big(record_size(files[1]) - 1);
    ASSERT_EQ(read_tree(), 0);
    expect_all_but({files[1]});
    EXPECT_FALSE(core::has_error_records());
}

TEST_F(StreamReadingTest, TruncatedStreamLosesOnlyTheCutFile)
{
    struct Case {
        const char* name;
        int file;
        std::int64_t offset;  // from the file's head record
        bool headerHandedOn;
    };
    // All three cut epsilon, whose head has 84 bytes. At 2000 the head and 1916 data bytes remain,
    // so the header is already in the ring when the data end. At 10 and at 0 the head is
    // incomplete and nothing of the file may be handed on.
    const Case cases[] = {
        {"inside the last data", 4, 2000, true},
        {"inside the last head", 4, 10, false},
        {"at the last head", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nodes, positions, ring bytes and skips of the case before would otherwise mix with this
        // one's.
        tree = {};
        files.clear();
        stream = {};
        rig = {};
        rig.medium = &medium;
        core::FreeErrorRecords();
        make_tree();
        build();
        medium.truncate_at(stream.recordAt[files[static_cast<std::size_t>(c.file)]] +
                           static_cast<std::uint64_t>(c.offset));
        ASSERT_EQ(read_tree(), 0);
        const FileNode* cut = files[static_cast<std::size_t>(c.file)];
        EXPECT_TRUE(rig.skipped(cut->id));
        bool headerSeen = false;
        for (const auto& e : rig.entries())
            if (e.id == cut->id) {
                headerSeen = true;
                EXPECT_TRUE(e.cut);
                EXPECT_LT(e.data.size(), e.length);
            }
        EXPECT_EQ(headerSeen, c.headerHandedOn);
        for (int i = 0; i < c.file; ++i)
            EXPECT_FALSE(rig.skipped(files[static_cast<std::size_t>(i)]->id));
        EXPECT_FALSE(core::has_error_records());  // no scan after a read that found nothing
        // Lifts the cut, since the same medium serves the next case.
        medium.truncate_at(UINT64_MAX);
    }
}

TEST_F(StreamReadingTest, MissingFileOfASetLosesOnlyTheEntriesInIt)
{
    make_tree(4000);
    // Laid out without the fixture's build(), because the bytes go onto the medium as three files
    // with headers, not as one stream.
    const std::vector<std::uint8_t> all = stream.build(tree, root);
    // Three files: the middle one holds exactly "gamma" and "delta".
    const std::uint64_t cut1 = stream.recordAt[files[2]];
    const std::uint64_t cut2 = stream.recordAt[files[4]];
    std::vector<std::vector<std::uint8_t>> set;
    const std::uint64_t bounds[] = {0, cut1, cut2, all.size()};
    for (int i = 0; i < 3; ++i) {
        FileMediumHeader header;
        // Tells where in the stream the first byte behind this header belongs: 0, gamma's record
        // or epsilon's record. The headers themselves are not part of the stream, as the
        // comparison with `all` below shows.
        header.firstPosition = big(bounds[i]);
        header.fileNumber = static_cast<ULONG>(i + 1);
        std::vector<std::uint8_t> file(kFileMediumHeaderSize);
        exec::BeWriter out(file);
        EncodeFileMediumHeader(out, header);
        ASSERT_TRUE(out.ok());
        file.insert(file.end(), all.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                    all.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]));
        set.push_back(std::move(file));
    }
    ASSERT_EQ(medium.set_files(set), "");
    EXPECT_EQ(medium.stream_bytes(), all);
    // The middle file, counted from 0. The root, alpha, beta.txt and sub lie before it and epsilon
    // behind it, so just gamma and delta may be missing.
    medium.drop_file(1);
    medium.install();
    ASSERT_EQ(read_tree(), 0);
    expect_all_but({files[2], files[3]});
}

// --- Encrypted record heads --------------------------------------------------------------------

TEST_F(StreamReadingTest, EncryptedHeadsAreDecryptedAndDataPassAsStored)
{
    make_tree();
    build(true);
    rig.passwords = {kPassword};
    ASSERT_EQ(read_tree(), 0);
    // One question for the whole tree: the password that opened the first chunk is kept in
    // VerifiedPassword and used for the later ones.
    EXPECT_EQ(rig.request_codes(), (std::vector<LONG>{code_of(TaskRequest::PasswordNeeded)}));
    expect_all_but({});
    EXPECT_STREQ(root->restoreComment, "root comment");
    EXPECT_STREQ(VerifiedPassword, kPassword);
    EXPECT_EQ(ReaderState.encryption, StreamEncryption::Encrypted);
    EXPECT_FALSE(core::has_error_records());
}

TEST_F(StreamReadingTest, WrongPasswordAsksAgainAndDecryptsTheSameChunkWithoutReadingIt)
{
    make_tree();
    build(true);
    rig.passwords = {"wrong", kPassword};
    ASSERT_EQ(read_tree(), 0);
    EXPECT_EQ(rig.request_codes(),
              (std::vector<LONG>{code_of(TaskRequest::PasswordNeeded), code_of(TaskRequest::WrongPassword),
                                 code_of(TaskRequest::PasswordNeeded)}));
    EXPECT_EQ(rig.requests[1].argument1, xpk::XPKERR_WRONGPW);
    EXPECT_FALSE(rig.requests[1].text.empty());
    // No medium read between the wrong try and the right one.
    EXPECT_EQ(rig.requests[1].readsBefore, rig.requests[2].readsBefore);
    // Taken now, because read_tree sets the count back to zero for the second pass.
    const ULONG reads = medium.reads();
    expect_all_but({});

    // The same pass with the right password at once reads exactly as often.
    rig = {};
    rig.medium = &medium;
    rig.passwords = {kPassword};
    // Forgets the password verified in the first pass; with it still in place, the second pass
    // would have no reason to ask.
    wipe_restore_password();
    ASSERT_EQ(read_tree(), 0);
    EXPECT_EQ(medium.reads(), reads);
}

TEST_F(StreamReadingTest, PasswordWithoutEncryptBackupAsksForNothing)
{
    // With a password alone only the header parts are encrypted: the data
    // part is plain, and the first record read says so.
    std::strcpy(engine::BackupPassword, kPassword);
    engine::EncryptBackup = false;
    make_tree();
    build(false);
    ASSERT_EQ(read_tree(), 0);
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_EQ(ReaderState.encryption, StreamEncryption::Plain);
    expect_all_but({});
}

TEST_F(StreamReadingTest, CompareRightAfterTheBackupUsesItsPassword)
{
    std::strcpy(engine::BackupPassword, kPassword);
    // With this flag set the Reader takes BackupPassword for the encrypted records, so no password
    // has to be queued in the rig.
    ReaderState.compareAfterBackup = true;
    make_tree();
    build(true);
    ASSERT_EQ(read_tree(), 0);
    EXPECT_TRUE(rig.requests.empty());
    expect_all_but({});
}

TEST_F(StreamReadingTest, CancelledPasswordEndsWithTheCancelQuestionsResult)
{
    make_tree();
    build(true);
    int cancelQuestions = 0;
    // No password is queued, so PasswordNeeded comes here too. Cancel leads to the cancel
    // question; Second goes back to the password and Quit ends the job, which makes four requests
    // in all.
    rig.answerFor = [&](LONG code) {
        if (code == code_of(TaskRequest::PasswordNeeded))
            return code_of(TaskAnswer::Cancel);
        // The first cancel question is declined: the password is asked again.
        return ++cancelQuestions == 1 ? code_of(TaskAnswer::Second) : code_of(TaskAnswer::Quit);
    };
    EXPECT_EQ(read_tree(), code_of(core::PumpResult::Stop));
    EXPECT_EQ(rig.request_codes(),
              (std::vector<LONG>{code_of(TaskRequest::PasswordNeeded), code_of(TaskRequest::CancelQuestion),
                                 code_of(TaskRequest::PasswordNeeded), code_of(TaskRequest::CancelQuestion)}));
    EXPECT_TRUE(rig.ring.empty());
}

TEST_F(StreamReadingTest, EncryptedStreamDisplacedIsFoundByItsChunk)
{
    make_tree();
    build(true);
    rig.passwords = {kPassword};
    // The bytes lie in front of gamma's length word, so the recorded position now shows filler
    // where a chunk length should be. The scan has to find the place where a chunk begins that
    // decrypts to gamma's head.
    ASSERT_TRUE(medium.insert_bytes(stream.recordAt[files[2]], pattern_bytes(13, 3)));
    ASSERT_EQ(read_tree(), 0);
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, 1);
    EXPECT_EQ(errors[0].secondNumber, 13);
    EXPECT_EQ(stream_reading_counters().shift, 13);
    expect_all_but({});
}

TEST_F(StreamReadingTest, EncryptedEntryResyncTakesTheFoundChunksLength)
{
    // A whole foreign head chunk (a copy of "epsilon"'s) stands where "gamma"'s
    // head is expected: it decrypts, but to another record. The scan checks the
    // decrypted chunks and goes on to gamma's; its data begin behind that chunk,
    // not behind the plain record size.
    make_tree();
    build(true);
    rig.passwords = {kPassword};
    const std::uint64_t foreign = stream.recordAt[files[4]];
    const std::vector<std::uint8_t> bytes = medium.stream_bytes();
    // The length word, high byte first, counts what follows it; 2 more for the word itself give
    // the whole chunk. This is also the expected shift, as exactly one such chunk is put in.
    const std::uint64_t chunkLength = (std::uint64_t{bytes[foreign]} << 8 | bytes[foreign + 1]) + 2;
    const std::vector<std::uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(foreign),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(foreign + chunkLength));
    ASSERT_TRUE(medium.insert_bytes(stream.recordAt[files[2]], copy));
    ASSERT_EQ(read_tree(), 0);
    EXPECT_EQ(stream_reading_counters().shift, static_cast<LONG>(chunkLength));
    EXPECT_EQ(stream_reading_counters().entryScans, 1u);
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "gamma");
    EXPECT_EQ(errors[0].number, 1);
    expect_all_but({});
}

TEST_F(StreamReadingTest, ChunkLengthBelowItsMinimumIsADamagedChunk)
{
    // 0xFFFF covers the other end: it is far above the 10640 bytes that put() can write for one
    // chunk.
    for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{5}, std::uint16_t{0xFFFF}}) {
        SCOPED_TRACE(n);
        tree = {};
        files.clear();
        stream = {};
        rig = {};
        rig.medium = &medium;
        core::FreeErrorRecords();
        make_tree();
        build(true);
        rig.passwords = {kPassword};
        // The root's record comes earlier and is read for its comment, so the password is already
        // verified here. A bad length is then reported as damage and not as a wrong password.
        const std::uint64_t at = stream.recordAt[files[1]];
        const std::vector<std::uint8_t> bytes = medium.stream_bytes();
        // flip_byte XORs its mask into the byte, so a mask of old ^ wanted leaves the wanted
        // value. After both calls the length word is exactly n.
        medium.flip_byte(at, static_cast<std::uint8_t>(bytes[at] ^ (n >> 8)));
        medium.flip_byte(at + 1, static_cast<std::uint8_t>(bytes[at + 1] ^ (n & 0xFF)));
        ASSERT_EQ(read_tree(), 0);
        const auto errors = error_records();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].kind, core::ErrorKind::Xpk);
        EXPECT_EQ(errors[0].number, xpk::XPKERR_CORRUPTPKD);
        expect_all_but({files[1]});
    }
}

TEST_F(StreamReadingTest, DamagedHeadAfterAVerifiedPasswordIsAnXpkErrorNotAPasswordQuestion)
{
    make_tree();
    build(true);
    rig.passwords = {kPassword};
    // delta has no data, so its head chunk is all there is to lose. epsilon behind it still
    // decrypts, because each chunk is packed on its own.
    medium.flip_byte(stream.recordAt[files[3]] + 100, 0x01);  // inside the cipher text
    ASSERT_EQ(read_tree(), 0);
    EXPECT_EQ(rig.request_codes(), (std::vector<LONG>{code_of(TaskRequest::PasswordNeeded)}));
    const auto errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, core::ErrorKind::Xpk);
    EXPECT_EQ(errors[0].text.empty(), false);
    expect_all_but({files[3]});
}

// --- ReadBackupStream on its own ------------------------------------------------------------

TEST_F(StreamReadingTest, ConsecutiveSmallReadsOfAnEncryptedHeadCostOneChunk)
{
    make_tree();
    build(true);
    std::strcpy(VerifiedPassword, kPassword);
    medium.reset_counts();
    ULONG medium_reads = 0;
    LONG result = 0;
    std::array<std::uint8_t, 76> head{};
    std::vector<std::uint8_t> name(files[1]->nameSize);
    ULONG consumed1 = 0, consumed2 = 0;
    rig.run([&](BigSize*) {
        reset_stream_reading();
        std::strcpy(VerifiedPassword, kPassword);
        // The position advances by plain bytes, 76 after the first read, although the chunk is
        // longer on the medium. The name that follows is served from the chunk already decrypted.
        BigSize at = files[1]->outputPosition;
        result = ReadBackupStream(head.data(), 76, &at, false, &consumed1);
        if (result == 0)
            result = ReadBackupStream(name.data(), static_cast<ULONG>(name.size()), &at, false, &consumed2);
        medium_reads = medium.reads();
        return result;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(medium_reads, 2u);  // the chunk's first 6 bytes and the rest
    // The first read is charged with the whole chunk, length word included, and the second with
    // nothing. Added up, the consumed counts give the true distance on the medium.
    EXPECT_EQ(consumed1, stream.dataAt[files[1]] - stream.recordAt[files[1]]);
    EXPECT_EQ(consumed2, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), "beta.txt");
    EXPECT_EQ(stream_reading_counters().chunksDecrypted, 1u);
}

TEST_F(StreamReadingTest, EncryptedReadAcrossChunksAddsTheirMediumSizes)
{
    // The 25,000-byte data record of "epsilon" is three chunks; reading it
    // through the head decryption gives the plain bytes.
    make_tree();
    build(true);
    std::vector<std::uint8_t> got(25000);
    ULONG consumed = 0;
    LONG result = 0;
    BigSize at;
    rig.run([&](BigSize*) {
        reset_stream_reading();
        std::strcpy(VerifiedPassword, kPassword);
        at = big(stream.dataAt[files[4]]);
        result = ReadBackupStream(got.data(), 25000, &at, false, &consumed);
        return result;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(got, tree.contents[4]);
    // Two measures for one read: consumed adds the medium sizes of all three chunks with their
    // length words, while the position below moves by the 25000 plain bytes.
    EXPECT_EQ(consumed, stream.stored[files[4]].size());
    EXPECT_EQ(count_of(at), stream.dataAt[files[4]] + 25000);
}

TEST_F(StreamReadingTest, PlainAndRawReadsTakeWhatTheyRead)
{
    make_tree();
    build();
    std::array<std::uint8_t, 10> bytes{};
    ULONG consumed = 0;
    BigSize at = big(stream.dataAt[files[0]]);
    // Stays at -99 if the job never runs, so the check for 0 cannot pass by accident.
    LONG result = -99;
    rig.run([&](BigSize*) {
        reset_stream_reading();
        // In this raw read all measures agree: 10 bytes delivered, 10 consumed and the position 10
        // further. alpha has no comment, so its data record opens with the contents.
        result = ReadBackupStream(bytes.data(), 10, &at, true, &consumed);
        return result;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(consumed, 10u);
    EXPECT_EQ(count_of(at), stream.dataAt[files[0]] + 10);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), tree.contents[0].begin()));
    EXPECT_EQ(ReaderState.encryption, StreamEncryption::Unknown);  // raw decides nothing
}

TEST_F(StreamReadingTest, ResyncWithoutANodeGivesUpAtOnce)
{
    // Called on the test thread without a rig or an installed medium. Without a node there is
    // nothing to look for, so the call must return before it needs either and leave the position
    // as it was.
    BigSize at = big(100);
    EXPECT_EQ(ResyncStreamEntry(nullptr, nullptr, &at), kEntryGivenUp);
    EXPECT_EQ(count_of(at), 100u);
    EXPECT_FALSE(core::has_error_records());
}

}  // namespace
