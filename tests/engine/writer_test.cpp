// The Writer over the real server, ports and ring, fed by a fake Reader that
// puts a synthetic stream (headers and data built here for the nodes of a
// small hand-built restore tree) and asks for skips. The test plays the main
// process: it starts both, sends the start commands, answers requests from
// a script and reads the Writer's progress, then looks at the destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/indexed_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "operation/run_messages.h"
#include "platform/devices/builtin_devices.h"
#include "platform/dos/attributes.h"
#include "platform/dos/confined.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/node_pool.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"
#include "tests/support/packet_handler.h"

using namespace engine;
using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using selection::DirNode;
using selection::FileNode;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<UBYTE>;

// --- The fake Reader ---------------------------------------------------------------------
// What it does, in order: put bytes into the ring, or flush the ring and ask
// for a skip (StreamBreak) and wait for its EntryDone. Then EndOfData.
struct Step {
    // Bytes go out unframed: one step may hold several records or part of one. A step with a skip
    // id sends no bytes, even if some are set, because fake_reader goes on to the next step after
    // the skip.
    Bytes bytes;
    ULONG skip = 0;  // a FileNode id: a skip instead of bytes
    int pauseMs = 0; // the bytes are handed over, then the reader waits this long
};
// Filled by the test before run_plan starts the tasks and then read by the Reader's task, so it
// must stay unchanged while a run is on. SetUp empties it.
std::vector<Step> plan;
// Written in the Reader's task without a lock. The tests read it once run_plan has stopped both
// workers.
std::vector<ULONG> entriesDone;  // the arguments of the 65s that came

// Entry of the Reader's task. It joins the ring as producer, reports itself started, waits for
// Start, works through the plan and ends with EndOfData. After that it goes on answering messages
// until Quit has come and its own messages are all back. Abort and Quit both break off the plan,
// but only Quit ends the task.
void fake_reader()
{
    exec::MsgPort* port = core::OwnTaskPort();
    const exec::BYTE signal = exec::AllocSignal(-1);
    core::BufferRing* ring = ReaderRing;
    // The producer's task and signal bit are shared with the ring's other side, so they are set
    // under the ring's lock. The signal is what wakes this task when it waits because
    // BufferRingWrite could not take the rest of its bytes.
    exec::ObtainSemaphore(&ring->lock);
    ring->producerSignal = static_cast<UBYTE>(signal);
    ring->producerTask = exec::FindTask(nullptr);
    exec::ReleaseSemaphore(&ring->lock);
    WorkerCommandPort[code_of(core::Worker::Reader)] = port;
    core::ReportWorkerStarted(code_of(core::Worker::Reader));

    TaskMessage* quit = nullptr;
    bool started = false, aborted = false, done = false;
    ULONG outstanding = 0;
    // One wait covers both reasons to wake up, a message at the port and news from the ring.
    // Waiting for one alone could hang: a Reader stuck on a full ring would not see an Abort.
    const ULONG mask = exec::port_signal(port) | (ULONG{1} << signal);
    // Empties the port in one go, after a wait if asked to. It may return with nothing that the
    // caller wanted, for the ring's signal ends the wait as well, so callers that block do so in a
    // loop with their own condition.
    auto serve = [&](bool block) {
        if (block)
            exec::Wait(mask);
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = core::as_task_message(raw);
            // A message of type reply is one this task sent itself and now owns again. It is freed
            // and taken off the count, and must not be replied to a second time.
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                core::FreeTaskMessage(message);
                --outstanding;
                continue;
            }
            switch (message->command) {
            case code_of(TaskCommand::Quit):
                // Quit is kept back unanswered, and the continue passes over the reply below. Its
                // sender gets it back as the last act of the task, after the ring and the port
                // entry have been given up.
                quit = message;
                continue;
            case code_of(TaskCommand::Start):
                started = true;
                break;
            case code_of(TaskCommand::Abort):
                aborted = true;
                break;
            case code_of(TaskCommand::EntryDone):
                done = true;
                entriesDone.push_back(static_cast<ULONG>(message->argument1));
                break;
            default:
                break;
            }
            exec::ReplyMsg(raw);
        }
    };
    // Tested before each step and in each waiting loop, so that an Abort or Quit that serve has
    // picked up ends the plan at the next turn instead of after the remaining bytes.
    auto running = [&] { return !quit && !aborted; };
    // Posts a command to the Writer with this task's port as the reply port. The count of messages
    // under way has to match what serve gets back, because the task does not end before it is 0.
    auto send = [&](LONG command, core::TaskArg argument) {
        TaskMessage* message = core::AllocTaskMessage(port);
        message->command = command;
        message->argument1 = argument;
        ++outstanding;
        exec::PutMsg(WorkerCommandPort[code_of(core::Worker::Writer)], &message->tm_Message);
    };

    // Other messages are answered while the task waits for Start, so an Abort that comes before it
    // ends this loop too and the plan is then not begun.
    while (running() && !started)
        serve(true);
    for (const Step& step : plan) {
        if (!running())
            break;
        if (step.skip) {
            // The bytes written so far may sit in a ring buffer that is not yet full. They are
            // handed over first, so that the Writer can get everything that stands before the
            // break.
            core::BufferRingFinishWrite(ring);
            // Cleared before the command goes out. Left set from an earlier skip, it would end the
            // wait below at once and the next bytes would go in before the Writer had dealt with
            // this skip.
            done = false;
            send(code_of(TaskCommand::StreamBreak), step.skip);
            while (running() && !done)
                serve(true);
            continue;
        }
        ULONG at = 0;
        // BufferRingWrite returns how far it got. With 30,000 bytes and a smaller ring it may stop
        // part-way; the loop then waits in serve and goes on from that position. A step without
        // bytes passes straight through.
        while (running() && at < step.bytes.size()) {
            at = core::BufferRingWrite(step.bytes.data(), static_cast<ULONG>(step.bytes.size()), at, ring);
            if (at < step.bytes.size())
                serve(true);
        }
        // The pause comes after the hand-over, so the Writer can work on these bytes meanwhile.
        // The port is then looked at without blocking, since it may be that no message has come
        // and none is due.
        if (step.pauseMs > 0) {
            core::BufferRingFinishWrite(ring);
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
            serve(false);
        }
    }
    // The last partly filled buffer goes before EndOfData, as before a skip. After an Abort or
    // Quit neither is sent: the Writer then gets no end for a stream that was broken off.
    if (running()) {
        core::BufferRingFinishWrite(ring);
        send(code_of(TaskCommand::EndOfData), 0);
    }
    // Quit alone is not enough to leave. Replies still under way would come to a port whose task
    // has gone, and their messages would not be freed.
    while (!quit || outstanding > 0)
        serve(true);

    // Taken apart in the reverse order of the start: the ring must forget this task before the
    // signal bit is freed, or it could still signal it. Quit is answered last, because its sender
    // may take down the ring once it has the reply.
    exec::ObtainSemaphore(&ring->lock);
    ring->producerSignal = 0;
    ring->producerTask = nullptr;
    exec::ReleaseSemaphore(&ring->lock);
    WorkerCommandPort[code_of(core::Worker::Reader)] = nullptr;
    exec::FreeSignal(signal);
    exec::ReplyMsg(&quit->tm_Message);
}

// --- The restore tree ---------------------------------------------------------------------
struct TestTree {
    // The three pointers lead into one volume list with a single entry. Nodes and names come from
    // that entry's pool, so the FileNode and DirNode pointers a test holds are good until free is
    // called.
    core::IndexedList* list = nullptr;
    selection::VolumeEntry* entry = nullptr;
    DirNode* root = nullptr;

    // Builds the volume list, its one entry and the root, and makes the list the global one. The
    // entry is called Work whatever the root's name is. Without a destination the entry's path
    // stays unset. The type tells an ordinary volume from an image or a video project.
    void make(const std::string& rootName, const char* destination, LONG type = selection::kVolumeVolume)
    {
        list = core::CreateIndexedList(nullptr, 10, 5);
        entry = selection::alloc_volume_entry("Work");
        core::AddIndexedNode(list, &entry->head);
        entry->type = type;
        entry->origin = selection::kOriginCatalog;
        if (destination) {
            entry->destinationPath = static_cast<char*>(exec::AllocVec(std::strlen(destination) + 1, exec::MEMF_CLEAR));
            std::strcpy(entry->destinationPath, destination);
        }
        // A request for no bytes starts the pool. Its first block is noted before a node is taken
        // from it, because later requests get the address of poolCurrent and may move it on.
        selection::NodePoolAlloc(&entry->poolCurrent, 0);
        entry->poolFirst = entry->poolCurrent;
        root = dir(nullptr, rootName, selection::kNodeRoot);
        entry->root = root;
        selection::RestoreVolumeList = list;
    }

    void free()
    {
        // The global goes first, so that it does not point to a freed list. Registered nodes are
        // not touched here; callers follow with clear_restore_nodes before they build another
        // tree.
        selection::RestoreVolumeList = nullptr;
        selection::FreeVolumeListIfAny(list);
        list = nullptr;
        entry = nullptr;
        root = nullptr;
    }

    // The name's bytes and, unless not, its NUL; the size field says how many.
    char* name_copy(std::string_view name, bool terminated)
    {
        // Two bytes more than the size are taken. For "unterminated" the size is 12, and the bytes
        // at 12 and 13 become X and Y, so code that reads on to a NUL runs past the recorded size.
        // For a terminated name no NUL is written here; it has to be in the pool's memory already.
        const std::size_t size = name.size() + (terminated ? 1 : 0);
        auto* copy = static_cast<char*>(selection::NodePoolAlloc(&entry->poolCurrent, static_cast<ULONG>(size + 2)));
        std::memcpy(copy, name.data(), name.size());
        if (!terminated)
            copy[name.size()] = 'X', copy[name.size() + 1] = 'Y';  // nothing ends it within its size
        return copy;
    }

    // Makes a directory node and puts it at the head of its parent's list. Siblings thus stand in
    // the reverse of the order they were made in; the order a run sees is the one in which the
    // test puts headers into its Stream. A null parent gives a root, which is linked to nothing.
    DirNode* dir(DirNode* parent, std::string_view name, WORD type = selection::kNodeDirectory)
    {
        DirNode* node = selection::node_pool_new<DirNode>(&entry->poolCurrent);
        node->id = selection::next_node_id();
        node->nodeType = type;
        node->parent = parent;
        node->name = name_copy(name, true);
        node->nameSize = static_cast<UWORD>(name.size() + 1);
        node->protection = 0;
        node->date = {15000, 100, 0};
        node->flags = selection::kDirMarked;
        if (parent) {
            node->nextSibling = parent->firstChild;
            parent->firstChild = node;
            node->depth = static_cast<UWORD>(parent->depth + 1);
        }
        // Stream headers name a node by its id alone, so a node has to be registered before a run
        // can meet its header. Tests may still change dates, flags and protection up to the run.
        register_restore_node(node);
        return node;
    }

    // Makes a file or link node, marked as selected and with the same date as kBackupDate. The
    // size given is what the listing claims; the data streamed for it are chosen separately, which
    // lets a test make the two disagree.
    FileNode* file(DirNode* parent, std::string_view name, std::uint64_t size, WORD type = selection::kNodeFile,
                   std::string_view comment = {}, bool terminated = true)
    {
        FileNode* node = selection::node_pool_new<FileNode>(&entry->poolCurrent);
        node->id = selection::next_node_id();
        node->nodeType = type;
        node->parent = parent;
        node->name = name_copy(name, terminated);
        node->nameSize = static_cast<UBYTE>(name.size() + (terminated ? 1 : 0));
        core::BigSizeSetUInt64(&node->size, size);
        node->date = {16000, 600, 0};
        node->status = selection::kFileSelected;
        // The length counts the NUL, but a file without a comment has 0 and not 1. "a note" gives
        // 7 and "why" gives 4; the Stream writes a comment field of just this length before the
        // data.
        node->commentLength = comment.empty() ? 0 : static_cast<UWORD>(comment.size() + 1);
        node->next = parent->firstFile;
        parent->firstFile = node;
        register_restore_node(node);
        return node;
    }
};

// --- The stream ----------------------------------------------------------------------------
struct Stream {
    // Records one after the other, as the Writer gets them from the ring: a header, then the
    // comment field, then data or a link field. The calls on a Stream fix the order in which the
    // Writer meets the nodes.
    Bytes bytes;

    // The length is the number of bytes that follow the header up to the next one. Nothing here
    // checks it, so a test can announce more than it sends, as the one for a file cut short does.
    void header(WORD type, ULONG id, std::uint64_t length)
    {
        StreamRecordHeader head;
        head.nodeType = type;
        head.node = id;
        core::BigSizeSetUInt64(&head.length, length);
        UBYTE raw[kStreamRecordHeaderSize];
        encode_stream_record_header(raw, head);
        bytes.insert(bytes.end(), raw, raw + sizeof raw);
    }
    void comment(const FileNode& node, std::string_view text)
    {
        // The field is as long as the node says, filled up with zeros, and a longer text is cut to
        // it. A node without a comment adds no bytes, whatever the text.
        Bytes field(node.commentLength, 0);
        std::copy_n(text.begin(), std::min<std::size_t>(text.size(), field.size()), field.begin());
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
    void dir(const DirNode* node) { header(node->nodeType, node->id, 0); }
    void file(const FileNode* node, const Bytes& data, std::string_view commentText = {})
    {
        // The length comes from the data handed in and not from the node's size. A node of size 10
        // streamed with 12 bytes gets a header for 12, which is how a damaged record is made. A
        // comment of 7 bytes and 5 of data give 12 as well.
        header(node->nodeType, node->id, node->commentLength + data.size());
        comment(*node, commentText);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // The link's target as a plain path text in a field of fixed size. At most one byte less than
    // the field is copied, so at least one NUL stays at its end.
    void link(const FileNode* node, std::string_view target)
    {
        header(node->nodeType, node->id, node->commentLength + kLinkFieldSize);
        comment(*node, {});
        Bytes field(kLinkFieldSize, 0);
        std::memcpy(field.data(), target.data(), std::min<std::size_t>(target.size(), kLinkFieldSize - 1));
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
    // A soft link as this host's backups store it: its own host text.
    void host_link(const FileNode* node, std::string_view text)
    {
        header(node->nodeType, node->id, node->commentLength + kLinkFieldSize);
        comment(*node, {});
        std::array<UBYTE, kLinkFieldSize> field{};
        // The encoding marks the text as one of the host, to be taken as it stands, where the text
        // of link above is read as an Amiga path. The check fails the test if the text cannot be
        // encoded.
        EXPECT_TRUE(encode_host_link_field(field, text));
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
};

// Test data that show bytes lost, doubled or moved. The step added after every 251 bytes breaks up
// the period of 256 that the product alone would have; the whole repeats after 251 * 256 = 64,256
// bytes at the latest. pattern(5, 3) is 3, 6, 9, 12, 15.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<UBYTE>((i * seed + i / 251 + seed) & 0xFF);
    return bytes;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads straight from the host, past the dos layer. A file that cannot be opened gives no bytes
// too, so an empty result does not show that the file is there.
Bytes read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates or empties the file on the host, past the dos layer. It follows links as the host does,
// and the file gets the current time, so a test that needs a certain date sets it afterwards.
void write_host(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares day, minute of the day and tick, of which a second has 50. There is no tolerance, so a
// date that lost its ticks on the way counts as another one.
bool same_date(const struct dos::DateStamp& a, const struct dos::DateStamp& b)
{
    return a.ds_Days == b.ds_Days && a.ds_Minute == b.ds_Minute && a.ds_Tick == b.ds_Tick;
}

// --- The main process ---------------------------------------------------------------------
using Seen = operation::SeenRequest;

struct Answer {
    // What First means depends on the request: it opens the options for an existing file, repeats
    // a failed write and goes on after a name was refused.
    LONG answer = code_of(TaskAnswer::First);
    std::function<void(const Seen&)> before;  // runs on the main process before the answer
};

// The last figures of WriterProgress.
struct Figures {
    // A copy of the message's figures. Its text pointers still point into the message, which is
    // gone after the observer returns, so the tests read the two strings below and not these
    // pointers. A message without a new text leaves the last string standing.
    WriterProgress progress;
    std::string entry, directory;
    bool textsInside = true;  // every text pointer lay inside its own message
};

// A test makes nodes in the tree, puts them into a Stream in the wanted order, scripts the answers
// with expect and calls run. Then it checks notifications, requests, node status, the last figures
// and the files on the host. Dest: is a folder below a temporary one, so what lands beside the
// destination can be found too.
struct WriterRun : ::testing::Test {
    std::string top;
    std::string volume;  // host root of Dest:
    std::string out;     // host directory of Dest:out, the destination
    // One queue of answers for each request code. It does not fix the order between different
    // codes; the tests check that with request_codes.
    std::map<LONG, std::deque<Answer>> script;
    std::vector<Seen> requests;
    std::vector<LONG> notifications;
    Figures figures;
    TestTree tree;
    // Owns the ring. ReaderRing and WriterRing only borrow it and must be null before it is reset.
    core::BufferRingPtr ring;
    std::unique_ptr<test_support::FakeMain> main;
    // SetUp does not set this back, so a size chosen in one row of a table stays for the next;
    // tables that vary it set it in every row.
    ULONG ringBufferSize = 10240;

    // Makes a temporary Dest: volume, brings the globals the Writer uses to known values and
    // builds an empty tree. Settings, mode and worker entries are global, so what one test or
    // table row changed would otherwise reach the next.
    void SetUp() override
    {
        char pattern_text[] = "/tmp/brisolk-writer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern_text), nullptr);
        // The path is resolved because later checks compare host paths by their beginning, and the
        // temporary folder may itself be reached through a link.
        top = fs::canonical(pattern_text).string();
        volume = top + "/dest";
        out = volume + "/out";
        fs::create_directories(out);
        // The stream is a temporary object that ends with this statement, so the mount list is
        // written and closed before the dos list is read again below. The variable has to be set
        // by then as well.
        std::ofstream(top + "/mountlist") << "volume Dest root=" << volume << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();

        script.clear();
        requests.clear();
        notifications.clear();
        figures = Figures{};
        plan.clear();
        entriesDone.clear();
        // Replace is the default policy, so a test that does not choose one is not asked about
        // files that already exist.
        core::Settings.restorePolicy = static_cast<UBYTE>(core::RestorePolicy::Replace);
        core::Settings.rebuildDirectories = 1;
        core::Settings.setArchiveFlags = 0;
        core::Settings.packetIo = 1;
        selection::DeviceSelection.operationMode = selection::kModeRestore;
        reset_restore_state();
        clear_restore_nodes();
        tree.make("Work:", "Dest:out");

        open_main();
        // StartWorkerTask starts what stands in this table. The Reader's place gets the fake one,
        // while the Writer is the real task under test.
        core::WorkerEntries[code_of(core::Worker::Reader)] = fake_reader;
        core::WorkerEntries[code_of(core::Worker::Writer)] = WriterTask;
    }

    // The main process goes first, as it may still have to do with the ring and the tree. Then the
    // borrowed ring pointers are cleared before the ring is freed, and the tree before the
    // register of its nodes is emptied.
    void TearDown() override
    {
        main.reset();
        core::close_timer_templates();
        dos::clear_volume_room();
        ReaderRing = WriterRing = nullptr;
        ring.reset();
        tree.free();
        clear_restore_nodes();
        selection::DeviceSelection.operationMode = selection::kModeBackup;
        std::error_code ignored;
        // A test may have left folders without rights for their owner. Errors here and in the
        // removal are ignored, so that a failed clean-up does not hide the result of the test.
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(top, ignored);
    }

    // A fresh destination and tree for the next row of a table.
    void again()
    {
        // Throws away everything the round has set up so far: nodes, files, plan, script and
        // settings. It therefore has to come first in a loop, and pointers to nodes of the round
        // before are no good after it.
        TearDown();
        SetUp();
    }

    // Adds an answer behind those already there for the same code. The hook runs before the answer
    // is given, so it can check the request or change the world that the Writer finds when it goes
    // on.
    void expect(TaskRequest code, LONG answer, std::function<void(const Seen&)> before = {})
    {
        script[code_of(code)].push_back(Answer{answer, std::move(before)});
    }

    // The main process: the script answers, the Writer's figures are taken.
    void open_main()
    {
        main = std::make_unique<test_support::FakeMain>();
        main->script.answer = [this](const Seen& seen) -> std::optional<LONG> {
            // A code nobody scripted gets an empty queue here and so falls under the failure
            // below, like one asked more often than expected. Answering Quit keeps such a test
            // from waiting until the watchdog.
            auto& queue = script[seen.code];
            if (queue.empty()) {
                ADD_FAILURE() << "unexpected request " << seen.code << " " << seen.text << " " << seen.argument2;
                return code_of(TaskAnswer::Quit);  // an unexpected request ends the run
            }
            // Copied and taken off the queue before its hook runs, so a hook may itself add
            // answers for the same code.
            Answer next = queue.front();
            queue.pop_front();
            if (next.before)
                next.before(seen);
            return next.answer;
        };
        // Progress has to be taken here, while the message still exists, because its texts lie
        // inside it.
        main->observe = [this](const TaskMessage& message) {
            if (message.command == code_of(TaskNotification::WriterProgress))
                take_progress(message);
        };
        ASSERT_TRUE(main->open());
    }

    void send_and_wait(LONG worker, LONG command) { main->send_and_wait(static_cast<core::Worker>(worker), command); }

    // Checks that the texts lie between the message's start and its recorded length, then copies
    // them. Once one was outside, textsInside stays false for the rest of the run. The pointers
    // are looked at only when their valid flag is set.
    void take_progress(const TaskMessage& message)
    {
        const WriterProgress& progress = writer_progress_of(message);
        const auto* begin = reinterpret_cast<const char*>(&message.tm_Message);
        const auto* end = begin + message.tm_Message.mn_Length;
        const auto inside = [&](const char* text) { return text >= begin && text < end; };
        figures.progress = progress;
        if (progress.entryValid) {
            figures.textsInside = figures.textsInside && inside(progress.entry);
            figures.entry = progress.entry;
        }
        if (progress.directoryValid) {
            figures.textsInside = figures.textsInside && inside(progress.directory);
            figures.directory = progress.directory;
        }
    }

    // Serves both ports until the Writer's JobFinished or JobUnfinished, or the watchdog.
    void serve()
    {
        // The condition never holds, so that the end of the job or the watchdog is what ends the
        // loop. The lists are copied afterwards, and the tests read the copies.
        if (!main->serve_until([] { return false; }))
            ADD_FAILURE() << "the run did not end in time";
        requests = main->requests;
        notifications = main->notifications;
    }

    // Puts the whole stream in as one step and starts. Steps that were already in the plan would
    // go first; tests with skips or pauses fill the plan themselves and call run_plan.
    void run(const Stream& stream)
    {
        plan.push_back(Step{stream.bytes, 0});
        run_plan();
    }

    // Starts both workers, gives them their job and serves until it ends, then stops them. An
    // assertion that fails here leaves this function alone, so the test goes on to its own check
    // of how the job ended.
    void run_plan()
    {
        ring.reset(core::BufferRingCreate(ringBufferSize, 4));
        ASSERT_TRUE(ring);
        // Both sides share one ring. The pointers must be set before the tasks start, since the
        // fake Reader takes ReaderRing at its very beginning.
        ReaderRing = WriterRing = ring.get();
        devices::register_builtin_devices();
        ASSERT_TRUE(core::open_timer_templates());
        ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Writer)), nullptr);
        ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Reader)), nullptr);
        // The Writer takes its job first, so that the Reader's EndOfData finds it working.
        send_and_wait(code_of(core::Worker::Writer), code_of(TaskCommand::Start));
        send_and_wait(code_of(core::Worker::Reader), code_of(TaskCommand::Start));
        serve();
        // The Reader takes its abort before the Writer goes, so that it sends
        // nothing more to the Writer's port once that has gone.
        if (unfinished())
            main->send_and_wait(core::Worker::Reader, code_of(TaskCommand::Abort));
        // After this the tests read node status, entriesDone and the files, which the two tasks
        // were changing until now.
        main->stop_workers({core::Worker::Writer, core::Worker::Reader});
    }

    // JobFinished has to be the last notification, so progress sent after it would fail the test.
    // unfinished is content to find its own anywhere in the list.
    bool finished() const
    {
        return !notifications.empty() && notifications.back() == code_of(TaskNotification::JobFinished);
    }
    bool unfinished() const
    {
        return std::find(notifications.begin(), notifications.end(), code_of(TaskNotification::JobUnfinished)) !=
               notifications.end();
    }

    // The codes in the order they were asked. Comparing the whole list also catches questions that
    // were asked once too often.
    std::vector<LONG> request_codes() const
    {
        std::vector<LONG> codes;
        for (const Seen& seen : requests)
            codes.push_back(seen.code);
        return codes;
    }

    // Every name below the folder but the destination's own, as "dir/name".
    std::vector<std::string> outside_destination() const
    {
        // Names come back relative to the temporary folder, such as "outside/passwd". The mount
        // list, the volume's folder, the destination and what lies below it are left out. The walk
        // does not go into linked directories, so a link in the destination adds nothing of what
        // it leads to.
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = it->path().string();
            if (path == top + "/mountlist" || path == volume || path == out || path.rfind(out + "/", 0) == 0)
                continue;
            found.push_back(path.substr(top.size() + 1));
        }
        return found;
    }

    // One level only, and sorted because the host lists names in no certain order. Temporary files
    // left behind would show up here, so many tests check the whole list.
    std::vector<std::string> names_in(const std::string& directory) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Looks at an object through the dos layer, which gives date, protection and comment in dos
    // form. If that fails the test is marked as failed and the caller gets an unfilled block.
    dos::FileInfoBlock examine(const std::string& amigaPath)
    {
        dos::FileInfoBlock fib;
        EXPECT_TRUE(dos::examine_object(amigaPath.c_str(), &fib)) << amigaPath;
        return fib;
    }
};

constexpr LONG kFirst = code_of(TaskAnswer::First);
constexpr LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr LONG kSkip = code_of(TaskAnswer::SkipFile);
constexpr LONG kOverwrite = code_of(TaskAnswer::Overwrite);
constexpr LONG kEnd = code_of(TaskAnswer::Quit);  // the cancel question confirmed

// The date tree.file gives its nodes; tests date existing files against it.
const struct dos::DateStamp kBackupDate = {16000, 600, 0};

}  // namespace

// --- Restore policies ---------------------------------------------------------------------

TEST_F(WriterRun, RestorePoliciesDecideForEveryKindOfExistingFile)
{
    // The existing file's age is meant against kBackupDate: one day earlier, one day later or the
    // same.
    enum class Existing { None, Older, Newer, Equal };
    // New: the backup's data are under the file's name. Kept: the old file stays and nothing is
    // written. Orig: the old file moves to Text.orig and the new one takes its name. Rest: the old
    // file stays and the new one becomes Text.rest.
    enum class Outcome { New, Kept, Orig, Rest };
    struct Case {
        UBYTE policy;
        Existing existing;
        Outcome outcome;
    };
    // As the rows show, policy 0 asks, 1 keeps, 2 replaces, 3 replaces only an older file, 4 saves
    // the old one as .orig and 5 writes beside it as .rest. Policy 3 keeps a file of the same
    // date. Without an existing file all six simply write.
    const Case cases[] = {
        {0, Existing::None, Outcome::New},   {1, Existing::None, Outcome::New},   {2, Existing::None, Outcome::New},
        {3, Existing::None, Outcome::New},   {4, Existing::None, Outcome::New},   {5, Existing::None, Outcome::New},
        {0, Existing::Older, Outcome::New},  {1, Existing::Older, Outcome::Kept}, {2, Existing::Older, Outcome::New},
        {3, Existing::Older, Outcome::New},  {4, Existing::Older, Outcome::Orig}, {5, Existing::Older, Outcome::Rest},
        {0, Existing::Newer, Outcome::New},  {1, Existing::Newer, Outcome::Kept}, {2, Existing::Newer, Outcome::New},
        {3, Existing::Newer, Outcome::Kept}, {4, Existing::Newer, Outcome::Orig}, {5, Existing::Newer, Outcome::Rest},
        {0, Existing::Equal, Outcome::New},  {1, Existing::Equal, Outcome::Kept}, {2, Existing::Equal, Outcome::New},
        {3, Existing::Equal, Outcome::Kept}, {4, Existing::Equal, Outcome::Orig}, {5, Existing::Equal, Outcome::Rest},
    };
    const Bytes fresh = text_bytes("from the backup");
    const Bytes old = text_bytes("already there");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << int(c.policy) << " existing " << int(c.existing));
        again();
        core::Settings.restorePolicy = c.policy;
        if (c.existing != Existing::None) {
            write_host(out + "/Text", old);
            struct dos::DateStamp date = kBackupDate;
            date.ds_Days += c.existing == Existing::Older ? -1 : c.existing == Existing::Newer ? 1 : 0;
            // Set through the dos layer after the file is written, because writing gives it the
            // current time.
            ASSERT_TRUE(dos::SetFileDate("Dest:out/Text", &date));
            if (c.policy == 0)
                expect(TaskRequest::RestoreFileExists, kOverwrite);
        }
        FileNode* file = tree.file(tree.root, "Text", fresh.size());
        Stream stream;
        stream.dir(tree.root);
        stream.file(file, fresh);
        run(stream);

        ASSERT_TRUE(finished());
        EXPECT_EQ(request_codes(), c.existing != Existing::None && c.policy == 0 ? std::vector<LONG>{74}
                                                                                : std::vector<LONG>{});
        const bool written = c.outcome != Outcome::Kept;
        // The name Text holds the old data both when the file was kept and when the new one went
        // to Text.rest.
        EXPECT_EQ(read_host(out + "/Text"), c.outcome == Outcome::New || c.outcome == Outcome::Orig ? fresh : old);
        EXPECT_EQ(fs::exists(out + "/Text.orig"), c.outcome == Outcome::Orig);
        if (c.outcome == Outcome::Orig) {
            EXPECT_EQ(read_host(out + "/Text.orig"), old);
        }
        EXPECT_EQ(fs::exists(out + "/Text.rest"), c.outcome == Outcome::Rest);
        if (c.outcome == Outcome::Rest) {
            EXPECT_EQ(read_host(out + "/Text.rest"), fresh);
        }
        EXPECT_EQ(bool(file->status & selection::kFileRestored), written);
        EXPECT_EQ(bool(file->status & selection::kFileNotWritten), !written);
        // Renamed refers to the restored file, so it is set for .rest. With .orig it is the old
        // file that got another name, and the bit stays clear.
        EXPECT_EQ(bool(file->status & selection::kFileRenamed), c.outcome == Outcome::Rest);
        // In a restore the equal counter counts files that were written, and notWritten those that
        // were left out. Either way the file counts once among the entries.
        EXPECT_EQ(figures.progress.equal, written ? 1u : 0u);
        EXPECT_EQ(figures.progress.notWritten, written ? 0u : 1u);
        EXPECT_EQ(figures.progress.entries, 1u);
        if (written) {
            const std::string restored = c.outcome == Outcome::Rest ? "Dest:out/Text.rest" : "Dest:out/Text";
            EXPECT_TRUE(same_date(examine(restored).fib_Date, kBackupDate));
        }
        EXPECT_EQ(names_in(out).size(), c.outcome == Outcome::Orig || c.outcome == Outcome::Rest ? 2u : 1u)
            << "no temporary is left";
    }
}

// Ask: Options (answer First) re-decides under the policy the settings window
// left; Cancel and a declined cancel question ask again.
TEST_F(WriterRun, AskedPolicyDecidesAgainAfterOptionsAndCancel)
{
    // The answers are given in this order and the list is also the wanted order of requests.
    // policyAfterOptions is what the options leave behind; 0 means that the Writer has to ask once
    // more.
    struct Case {
        const char* name;
        std::vector<std::pair<TaskRequest, LONG>> answers;
        UBYTE policyAfterOptions;
        bool written;
    };
    const Case cases[] = {
        {"options, then keep", {{TaskRequest::RestoreFileExists, kFirst}}, 1, false},
        {"options, then replace", {{TaskRequest::RestoreFileExists, kFirst}}, 2, true},
        {"options, still ask, skip", {{TaskRequest::RestoreFileExists, kFirst}, {TaskRequest::RestoreFileExists, kSkip}}, 0, false},
        {"cancel declined, overwrite",
         {{TaskRequest::RestoreFileExists, kCancel}, {TaskRequest::CancelQuestion, kFirst},
          {TaskRequest::RestoreFileExists, kOverwrite}},
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        core::Settings.restorePolicy = 0;
        write_host(out + "/Text", text_bytes("old"));
        for (const auto& [code, answerCode] : c.answers) {
            const UBYTE policy = c.policyAfterOptions;
            const LONG reply = answerCode;
            expect(code, reply, [policy, reply](const Seen&) {
                // First is also the answer that declines the cancel question. In that row the
                // policy is 0 before and after, so setting it again changes nothing and the file
                // question comes back.
                if (reply == kFirst)
                    core::Settings.restorePolicy = policy;  // the restore settings window was closed
            });
        }
        FileNode* file = tree.file(tree.root, "Text", 3);
        Stream stream;
        stream.dir(tree.root);
        stream.file(file, text_bytes("new"));
        run(stream);
        ASSERT_TRUE(finished());
        std::vector<LONG> wanted;
        for (const auto& [code, reply] : c.answers)
            wanted.push_back(code_of(code));
        EXPECT_EQ(request_codes(), wanted);
        EXPECT_EQ(read_host(out + "/Text"), text_bytes(c.written ? "new" : "old"));
        EXPECT_EQ(figures.progress.notWritten, c.written ? 0u : 1u);
    }
}

// --- The ring ----------------------------------------------------------------------------

TEST_F(WriterRun, HeadersStraddlingRingBuffersAreAssembled)
{
    // Small buffers make headers, comments and data begin and end at shifting places within a
    // buffer; with 7 bytes a header does not fit into one. 10240 is the usual case, where this
    // short stream fits into one buffer.
    for (const ULONG size : {7u, 13u, 14u, 15u, 29u, 10240u}) {
        SCOPED_TRACE(testing::Message() << "ring buffers of " << size);
        again();
        ringBufferSize = size;
        DirNode* sub = tree.dir(tree.root, "sub");
        FileNode* empty = tree.file(tree.root, "empty", 0);
        FileNode* small = tree.file(sub, "small", 5, selection::kNodeFile, "a note");
        FileNode* large = tree.file(sub, "large", 40);
        Stream stream;
        stream.dir(tree.root);
        stream.file(empty, {});
        stream.dir(sub);
        stream.file(small, pattern(5, 3), "a note");
        stream.file(large, pattern(40, 5));
        run(stream);
        ASSERT_TRUE(finished());
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(read_host(out + "/empty"), Bytes{});
        EXPECT_EQ(read_host(out + "/sub/small"), pattern(5, 3));
        EXPECT_EQ(read_host(out + "/sub/large"), pattern(40, 5));
        EXPECT_STREQ(examine("Dest:out/sub/small").fib_Comment, "a note");
        EXPECT_EQ(figures.progress.equal, 3u);
        EXPECT_EQ(figures.progress.directories, 1u) << "the root is not counted";
        // Consumed counts what follows the headers: 5 bytes of data and 7 of comment for small ("a
        // note" and its NUL), 40 for large and nothing for empty. The headers themselves are left
        // out.
        std::uint64_t consumed = 0;
        ASSERT_TRUE(core::BigSizeToUInt64(&figures.progress.consumed, &consumed));
        EXPECT_EQ(consumed, 5u + 7u + 40u);
    }
}

// A skip for a file whose header never came: counted unreadable, its whole
// record counted as consumed, EntryDone answered; the others are restored.
TEST_F(WriterRun, SkipForANodeNeverSeenCountsItUnreadable)
{
    FileNode* first = tree.file(tree.root, "first", 100);
    FileNode* lost = tree.file(tree.root, "lost", 5000, selection::kNodeFile, "why");
    FileNode* last = tree.file(tree.root, "last", 200);
    // The stream is cut in two around the skip. No header for lost is in either part, so the
    // Writer has only the id from the skip to go by.
    Stream before, after;
    before.dir(tree.root);
    before.file(first, pattern(100, 1));
    after.file(last, pattern(200, 2));
    plan = {Step{before.bytes, 0}, Step{{}, lost->id}, Step{after.bytes, 0}};
    run_plan();
    ASSERT_TRUE(finished());
    EXPECT_EQ(entriesDone, std::vector<ULONG>{lost->id});
    // The mask picks two bits and wants one of them: unreadable set, restored clear. Other status
    // bits do not matter here.
    EXPECT_EQ(lost->status & (selection::kFileUnreadable | selection::kFileRestored), selection::kFileUnreadable);
    EXPECT_FALSE(fs::exists(out + "/lost"));
    EXPECT_EQ(read_host(out + "/first"), pattern(100, 1));
    EXPECT_EQ(read_host(out + "/last"), pattern(200, 2));
    EXPECT_EQ(figures.progress.unreadable, 1u);
    EXPECT_EQ(figures.progress.entries, 3u);
    EXPECT_EQ(figures.progress.equal, 2u);
    std::uint64_t consumed = 0;
    ASSERT_TRUE(core::BigSizeToUInt64(&figures.progress.consumed, &consumed));
    // The two files that came count with their data, 100 and 200. The lost one counts 5000 of
    // data, 5 for "lost" with its NUL, 4 for "why" with its NUL and 76 more, 5085 together, which
    // makes 5385.
    EXPECT_EQ(consumed, 100u + 200u + (5000u + lost->nameSize + lost->commentLength + 76u));
}

// A file cut short by a skip leaves nothing of itself, and a file it was
// to replace stays as it was.
TEST_F(WriterRun, AFileCutShortKeepsTheFileItWasToReplace)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing" : "new");
        again();
        if (existing)
            write_host(out + "/Text", text_bytes("the old contents"));
        FileNode* file = tree.file(tree.root, "Text", 50000);
        Stream head;
        head.dir(tree.root);
        // The header is put in by hand because Stream::file would announce the length of the data
        // it gets. Here it promises 50,000 bytes and 30,000 follow before the skip.
        head.header(file->nodeType, file->id, 50000);
        const Bytes part = pattern(30000, 9);
        head.bytes.insert(head.bytes.end(), part.begin(), part.end());
        plan = {Step{head.bytes, 0}, Step{{}, file->id}};
        run_plan();
        ASSERT_TRUE(finished());
        EXPECT_EQ(entriesDone, std::vector<ULONG>{file->id});
        EXPECT_TRUE(file->status & selection::kFileUnreadable);
        EXPECT_FALSE(file->status & selection::kFileRestored);
        if (existing) {
            EXPECT_EQ(read_host(out + "/Text"), text_bytes("the old contents"));
        }
        // The exact list of names shows both that the old file is still there and that no partial
        // or temporary file stands beside it.
        EXPECT_EQ(names_in(out), existing ? std::vector<std::string>{"Text"} : std::vector<std::string>{});
        EXPECT_EQ(figures.progress.unreadable, 1u);
    }
}

// --- Files on the destination -------------------------------------------------------------

// With packet I/O and without: every file is whole, whatever its size
// against the buffers. With packets, every full buffer goes in a packet of
// its own and the rest in one more; a file that ends on a buffer's end
// sends nothing more at its end.
TEST_F(WriterRun, FilesEndingOnABufferBoundaryAreWhole)
{
    constexpr std::size_t kBuffer = writer::kPacketBufferSize;
    const std::size_t sizes[] = {0, 1, 20480, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, 2 * kBuffer + 7, 200000};
    for (const UWORD packets : {1, 0}) {
        SCOPED_TRACE(packets ? "packets" : "no packets");
        again();
        core::Settings.packetIo = packets;
        std::vector<ULONG> expected;
        Stream stream;
        stream.dir(tree.root);
        for (std::size_t size : sizes) {
            FileNode* file = tree.file(tree.root, "f" + std::to_string(size), size);
            stream.file(file, pattern(size, static_cast<unsigned>(size % 97 + 1)));
            // Builds the lengths the packets must have. A file of two buffers and 7 bytes gives a
            // full one, a full one and 7; a file of exactly two gives two, and an empty file none.
            // Without packet I/O the list stays empty, so the handler must then see nothing.
            for (std::size_t left = size; packets && left > 0; left -= std::min(left, kBuffer))
                expected.push_back(static_cast<ULONG>(std::min(left, kBuffer)));
        }
        // Set up before the run, so that it sees the very first packet, and made anew in each
        // round, so that its list holds the packets of that round alone.
        test_support::PacketHandler handler;
        run(stream);
        ASSERT_TRUE(finished());
        for (std::size_t size : sizes) {
            SCOPED_TRACE(size);
            // The same formula as when the stream was built, so each file is compared with its own
            // data. The added 1 keeps the seed from being 0, which would begin the data with 251
            // zeros.
            EXPECT_EQ(read_host(out + "/f" + std::to_string(size)), pattern(size, static_cast<unsigned>(size % 97 + 1)));
        }
        EXPECT_EQ(figures.progress.equal, std::size(sizes));
        std::vector<ULONG> sent;
        for (const test_support::SeenPacket& packet : handler.seen()) {
            EXPECT_EQ(packet.type, dos::ACTION_WRITE);
            EXPECT_EQ(packet.result, static_cast<LONG>(packet.length));
            sent.push_back(packet.length);
        }
        EXPECT_EQ(sent, expected);
    }
}

// Pause, resume and abort while a write packet is out: the Writer takes its
// port while it waits, and never closes or deletes the file under the packet.
TEST_F(WriterRun, PauseAndAbortWhileAPacketIsOut)
{
    struct Case {
        const char* name;
        std::vector<LONG> commands;  // sent while the first packet is held, each replied first
        bool finishes;
    };
    const Case cases[] = {
        {"pause and resume", {code_of(TaskCommand::Pause), code_of(TaskCommand::Resume)}, true},
        {"abort", {code_of(TaskCommand::Abort)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        // Three full buffers and a rest, so that the first packet goes out while much of the file
        // is still to come and an abort really strikes in the middle.
        const Bytes data = pattern(3 * writer::kPacketBufferSize + 1000, 5);
        FileNode* file = tree.file(tree.root, "big", data.size());
        Stream stream;
        stream.dir(tree.root);
        stream.file(file, data);
        bool replied = true;
        // Declared before it is assigned because the hook uses the pointer to send its commands.
        // By the time the hook runs, during the run, it points to the finished handler.
        std::unique_ptr<test_support::PacketHandler> handler;
        handler = std::make_unique<test_support::PacketHandler>([&](dos::DosPacket&, int number) {
            if (number == 1)
                for (const LONG command : c.commands)
                    replied = handler->command(WorkerCommandPort[code_of(core::Worker::Writer)], command) && replied;
            return test_support::PacketHandler::Verdict::Pass;
        });
        run(stream);
        const std::vector<test_support::SeenPacket> seen = handler->seen();
        handler.reset();
        EXPECT_TRUE(replied) << "the Writer took its port while the packet was out";
        ASSERT_FALSE(seen.empty());
        // Holds for the abort too: the packet's result is a full buffer, so the file was not
        // closed under it although the job was already to end.
        EXPECT_EQ(seen[0].result, static_cast<LONG>(writer::kPacketBufferSize)) << "the file was still open for the packet";
        if (c.finishes) {
            ASSERT_TRUE(finished());
            EXPECT_EQ(read_host(out + "/big"), data);
        } else {
            EXPECT_TRUE(unfinished());
            EXPECT_EQ(names_in(out), std::vector<std::string>{}) << "no partial file stays";
        }
    }
}

// Progress goes out at most every so often, not for every small file, and
// the last figures before the end are exact.
TEST_F(WriterRun, ProgressIsHeldBackButTheLastFiguresAreExact)
{
    // The files come one at a time, slowly enough for a message each.
    constexpr int kFiles = 60;
    Stream head;
    head.dir(tree.root);
    plan.push_back(Step{head.bytes});
    for (int i = 0; i < kFiles; ++i) {
        FileNode* file = tree.file(tree.root, "small" + std::to_string(i), 10);
        Stream one;
        one.file(file, pattern(10, static_cast<unsigned>(i + 1)));
        // Each file is handed over on its own and followed by a pause of 4 ms, so the 60 files
        // take at least 240 ms.
        plan.push_back(Step{one.bytes, 0, 4});
    }
    const auto start = std::chrono::steady_clock::now();
    run_plan();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(finished());
    const auto sent = std::count(notifications.begin(), notifications.end(), code_of(TaskNotification::WriterProgress));
    // About one every tenth of a second, the first and the last.
    const auto bound = 3 + std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 50;
    EXPECT_LE(sent, bound) << "sent " << sent;
    EXPECT_LT(sent, kFiles);
    EXPECT_EQ(figures.progress.equal, static_cast<ULONG>(kFiles));
    EXPECT_EQ(figures.progress.entries, static_cast<ULONG>(kFiles));
    // Held-back progress must still be sent at the end: the last text seen is that of the last
    // file, small59, and the counters stand at the full number.
    EXPECT_EQ(figures.entry, "small" + std::to_string(kFiles - 1));
    std::uint64_t consumed = 0;
    ASSERT_TRUE(core::BigSizeToUInt64(&figures.progress.consumed, &consumed));
    EXPECT_EQ(consumed, kFiles * 10u) << "every data byte";
}

TEST_F(WriterRun, WithoutRebuildEveryFileGoesIntoTheDestination)
{
    core::Settings.rebuildDirectories = 0;
    DirNode* sub = tree.dir(tree.root, "sub");
    // The directory and the file in it share the name deep. Since no directories are made, the
    // file can take that name in the destination itself.
    DirNode* deep = tree.dir(sub, "deep");
    FileNode* top_file = tree.file(tree.root, "top", 3);
    FileNode* deep_file = tree.file(deep, "deep", 4);
    Stream stream;
    stream.dir(tree.root);
    stream.file(top_file, text_bytes("top"));
    stream.dir(sub);
    stream.dir(deep);
    stream.file(deep_file, text_bytes("deep"));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"deep", "top"}));
    EXPECT_EQ(read_host(out + "/deep"), text_bytes("deep"));
    // Directories count when their headers come, even if none of them is made.
    EXPECT_EQ(figures.progress.directories, 2u);
}

// A directory's date and protection are set once all it holds is written.
TEST_F(WriterRun, DirectoryMetadataIsSetAfterItsContents)
{
    // The three dates differ from one another and from the current time. Creating inner and the
    // file changes the dates of the folders around them on the host, so dates set too early would
    // be lost.
    DirNode* sub = tree.dir(tree.root, "sub");
    sub->date = {14000, 30, 100};
    sub->protection = dos::FIBF_DELETE;  // deleting forbidden
    DirNode* inner = tree.dir(sub, "inner");
    inner->date = {14001, 40, 0};
    FileNode* file = tree.file(inner, "file", 10);
    Stream stream;
    stream.dir(tree.root);
    stream.dir(sub);
    stream.dir(inner);
    stream.file(file, pattern(10, 4));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(same_date(examine("Dest:out/sub").fib_Date, sub->date));
    EXPECT_TRUE(same_date(examine("Dest:out/sub/inner").fib_Date, inner->date));
    // The four low bits are the owner's delete, execute, write and read bits, where a set bit
    // forbids. Only the one for delete may be set.
    EXPECT_EQ(ULONG(examine("Dest:out/sub").fib_Protection) & 0xF, dos::FIBF_DELETE);
    EXPECT_EQ(read_host(out + "/sub/inner/file"), pattern(10, 4));
}

// Metadata that cannot be set is reported (73); the file is still restored.
TEST_F(WriterRun, MetadataThatCannotBeSetIsReported)
{
    // Longer than a dos comment may be, so setting it fails after the data were written. The
    // length recorded in the node is 101, with the NUL.
    const std::string longComment(100, 'c');
    FileNode* file = tree.file(tree.root, "Text", 3, selection::kNodeFile, longComment);
    expect(TaskRequest::RestoreProtectionError, kFirst);
    Stream stream;
    stream.dir(tree.root);
    stream.file(file, text_bytes("abc"), longComment);
    run(stream);
    ASSERT_TRUE(finished());
    ASSERT_EQ(request_codes(), std::vector<LONG>{73});
    // The user is shown the file's own name in the destination, not that of a temporary one.
    EXPECT_EQ(requests[0].text, "Dest:out/Text");
    EXPECT_EQ(requests[0].argument2, dos::ERROR_COMMENT_TOO_BIG);
    EXPECT_TRUE(file->status & selection::kFileRestored);
    EXPECT_EQ(read_host(out + "/Text"), text_bytes("abc"));
}

// A write that fails part-way (a full volume) is repeated from the buffer's
// start: the file holds every byte once, with packets and without, through
// the buffers and straight from a large ring buffer.
TEST_F(WriterRun, AShortWriteIsRepeatedFromTheBufferStart)
{
    // Both ways of writing are combined with small and large ring buffers, because a large ring
    // buffer may be written without being copied first.
    struct Case {
        UWORD packets;
        ULONG ringBuffer;
    };
    for (const Case c : {Case{1, 10240}, Case{0, 10240}, Case{1, 65536}, Case{0, 65536}}) {
        SCOPED_TRACE(std::string(c.packets ? "packets" : "no packets") + ", ring buffers of " +
                     std::to_string(c.ringBuffer));
        again();
        core::Settings.packetIo = c.packets;
        ringBufferSize = c.ringBuffer;
        const Bytes data = pattern(70000, 13);
        FileNode* file = tree.file(tree.root, "big", data.size());
        // Set after again, whose TearDown lifts the limit. 30,000 of the 70,000 bytes find room,
        // so the failure comes in the middle of the file.
        dos::set_volume_room("Dest", 30000);
        expect(TaskRequest::RestoreWriteError, kFirst, [](const Seen& request) {
            EXPECT_EQ(request.argument2, dos::ERROR_DISK_FULL);
            // The room is given back before the answer First reaches the Writer, so the repeated
            // write succeeds and one question is enough.
            dos::clear_volume_room();
        });
        Stream stream;
        stream.dir(tree.root);
        stream.file(file, data);
        run(stream);
        ASSERT_TRUE(finished());
        EXPECT_EQ(request_codes(), std::vector<LONG>{72});
        EXPECT_EQ(requests[0].text, "Dest:out/big");
        EXPECT_EQ(read_host(out + "/big"), data);
        EXPECT_TRUE(file->status & selection::kFileRestored);
    }
}

TEST_F(WriterRun, IncompleteFilesAskOrCountAsUnreadable)
{
    FileNode* empty = tree.file(tree.root, "empty", 0);
    // The backup already failed on these three files. The empty one has nothing worth keeping and
    // counts as unreadable without a question; the other two have data, so the user decides.
    empty->status |= selection::kFileBackupError;
    FileNode* partial = tree.file(tree.root, "partial", 10);
    partial->status |= selection::kFileBackupError;
    FileNode* skipped = tree.file(tree.root, "skipped", 10);
    skipped->status |= selection::kFileBackupError;
    // Answers are taken in the order of the stream: Overwrite restores partial, and Skip makes
    // skipped count as unreadable. With empty that makes two unreadable and one restored.
    expect(TaskRequest::FileIncomplete, kOverwrite);
    expect(TaskRequest::FileIncomplete, kSkip);
    Stream stream;
    stream.dir(tree.root);
    stream.file(empty, {});
    stream.file(partial, pattern(10, 1));
    stream.file(skipped, pattern(10, 2));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(request_codes(), (std::vector<LONG>{93, 93}));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"partial"});
    EXPECT_EQ(figures.progress.unreadable, 2u);
    EXPECT_EQ(figures.progress.equal, 1u);
    EXPECT_EQ(figures.progress.entries, 3u);
}

// The data of a file marked scrambled are undone in a restore too.
TEST_F(WriterRun, ScrambledDataAreRestoredPlain)
{
    const Bytes plain = pattern(30000, 7);
    FileNode* file = tree.file(tree.root, "scrambled", plain.size());
    file->status |= selection::kFileScrambled;
    // Scrambles the data the opposite way to the Writer: it adds the generator's next value to
    // each byte, modulo 256. The generator is seeded with the file's date and moves on by one per
    // byte, so one byte missed would spoil the rest.
    writer::Descrambler generator;
    generator.seed(file->date);
    Bytes stored = plain;
    for (UBYTE& byte : stored)
        byte = static_cast<UBYTE>(byte + generator.next());
    Stream stream;
    stream.dir(tree.root);
    stream.file(file, stored);
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(read_host(out + "/scrambled"), plain);
}

// A path is as long as the host lets it be (4,096 bytes on Linux): no
// 400-byte buffer cuts a deep tree off. Beyond the host's limit the
// directory is reported, and the rest of the job goes on.
TEST_F(WriterRun, DeepPathsComeBackUpToTheHostsLimit)
{
    // Names of exactly 30 characters: level 0 is "0" and 29 times n, level 42 is "42" and 28 times
    // n. With the slash, 100 levels add 3,100 bytes to the path.
    const auto level_name = [](int level) {
        std::string name = std::to_string(level);
        return name + std::string(30 - name.size(), 'n');
    };
    Stream stream;
    stream.dir(tree.root);
    std::string deepHost = out;
    DirNode* deep = tree.dir(tree.root, "deep");
    deepHost += "/deep";
    stream.dir(deep);
    for (int level = 0; level < 100; ++level) {
        deep = tree.dir(deep, level_name(level));
        deepHost += "/" + level_name(level);
        stream.dir(deep);
    }
    ASSERT_GT(deepHost.size(), 3000u);
    // The 5 is for "/file". The limit of 4,096 bytes includes the closing NUL, so the path has to
    // stay below it.
    ASSERT_LT(deepHost.size() + 5, 4096u);
    FileNode* bottom = tree.file(deep, "file", 5);
    stream.file(bottom, text_bytes("found"));

    DirNode* tooDeep = tree.dir(tree.root, "tooDeep");
    stream.dir(tooDeep);
    for (int level = 0; level < 25; ++level) {  // 25 names of 200 bytes: past 4,096 at the 21st
        tooDeep = tree.dir(tooDeep, std::to_string(level) + std::string(198, 'l'));
        stream.dir(tooDeep);
    }
    FileNode* lost = tree.file(tooDeep, "file", 4);
    stream.file(lost, text_bytes("lost"));
    FileNode* after = tree.file(tree.root, "after", 5);
    // The root's header comes again before a file that belongs to it, because the stream has been
    // down in another branch since.
    stream.dir(tree.root);
    stream.file(after, text_bytes("after"));
    // One answer for the several directories beyond the limit. Those below the first refused one,
    // and the file in the last, are passed over without another question.
    expect(TaskRequest::RestoreCreateDirectoryError, kSkip);
    run(stream);

    ASSERT_TRUE(finished());
    EXPECT_EQ(read_host(deepHost + "/file"), text_bytes("found"));
    EXPECT_TRUE(bottom->status & selection::kFileRestored);
    EXPECT_EQ(request_codes(), std::vector<LONG>{77}) << "the first directory beyond the host's limit, once";
    EXPECT_TRUE(lost->status & selection::kFileNotWritten);
    EXPECT_EQ(read_host(out + "/after"), text_bytes("after"));
}

// A compare looks at every directory, empty ones too: one missing, or not a
// directory on the volume, is a difference, never a compare of nothing.
TEST_F(WriterRun, CompareFindsDirectoriesMissingOrOfAnotherKind)
{
    selection::DeviceSelection.operationMode = selection::kModeCompare;
    fs::create_directories(out + "/present");
    write_host(out + "/file", text_bytes("x"));
    fs::create_directories(out + "/elsewhere");
    write_host(out + "/elsewhere/inner", text_bytes("in"));
    // The folder behind the link holds just what the backup has, so following the link would find
    // everything equal. This is how the test tells a link looked at from a link followed.
    fs::create_directory_symlink("elsewhere", out + "/linked");
    DirNode* present = tree.dir(tree.root, "present");
    DirNode* missing = tree.dir(tree.root, "missing");
    DirNode* below = tree.dir(missing, "below");
    DirNode* file = tree.dir(tree.root, "file");
    DirNode* linked = tree.dir(tree.root, "linked");
    FileNode* inner = tree.file(linked, "inner", 2);
    Stream stream;
    stream.dir(tree.root);
    for (DirNode* dir : {present, missing, below, file, linked})
        stream.dir(dir);
    stream.file(inner, text_bytes("in"));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(present->flags & (selection::kDirNotFound | selection::kDirDiffers), 0);
    EXPECT_TRUE(missing->flags & selection::kDirNotFound);
    // Neither bit is set, although below is not there either; the list of differences then names a
    // missing branch once.
    EXPECT_EQ(below->flags & (selection::kDirNotFound | selection::kDirDiffers), 0)
        << "below a missing directory: said once, at the top";
    EXPECT_TRUE(file->flags & selection::kDirDiffers);
    EXPECT_TRUE(linked->flags & selection::kDirDiffers);
    EXPECT_TRUE(inner->status & selection::kFileNotFound) << "never compared through the link";
}

// A full disk ends the job when the answer says so: the file being written
// goes, what was restored before it keeps its data and its dates, and the
// directories made get theirs.
TEST_F(WriterRun, AFullDiskEndsTheJobWithNoPartialFile)
{
    DirNode* sub = tree.dir(tree.root, "sub");
    sub->date = {14000, 30, 100};
    FileNode* first = tree.file(sub, "first", 1000);
    FileNode* big = tree.file(sub, "big", 200000);
    // The write error is answered with the end of the job instead of a repeat, and the limit stays
    // in force while the Writer clears up.
    expect(TaskRequest::RestoreWriteError, kEnd, [](const Seen& request) {
        EXPECT_EQ(request.argument2, dos::ERROR_DISK_FULL);
    });
    Stream stream;
    stream.dir(tree.root);
    stream.dir(sub);
    stream.file(first, pattern(1000, 3));
    stream.file(big, pattern(200000, 5));
    // first takes 1,000 of the 50,000 bytes, so the room runs out while big is being written.
    dos::set_volume_room("Dest", 50000);
    run(stream);
    dos::clear_volume_room();
    ASSERT_TRUE(unfinished());
    EXPECT_EQ(request_codes(), std::vector<LONG>{72});
    EXPECT_EQ(names_in(out + "/sub"), std::vector<std::string>{"first"}) << "no part of big stays";
    EXPECT_EQ(read_host(out + "/sub/first"), pattern(1000, 3));
    EXPECT_TRUE(same_date(examine("Dest:out/sub/first").fib_Date, first->date));
    // Dates of directories are set late, after their contents, so an ended job still has to do
    // that work for the directories it made.
    EXPECT_TRUE(same_date(examine("Dest:out/sub").fib_Date, sub->date));
}

// Whole blocks of zeros are left as holes, as cp --sparse=auto leaves them,
// and the file ends at its size even when it ends in zeros.
TEST_F(WriterRun, ZeroBlocksBecomeHoles)
{
    {
        const std::string probe = top + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Makes the probe 1 MiB long without writing to it. If the host shows blocks in use for
        // it, its file system does not keep holes, and the counts of blocks below would mean
        // nothing.
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        fs::remove(probe);
        if (st.st_blocks != 0)
            GTEST_SKIP() << "the temp folder's file system keeps no holes";
    }
    constexpr std::size_t kBlock = 4096;
    // Three blocks of zeros, one of data, 40 of zeros, 100 bytes of data and then zeros to the
    // end: 188,526 bytes over 47 blocks, of which two hold data. The last 10 bytes do not fill a
    // block.
    Bytes mixed(3 * kBlock, 0);
    const Bytes some = pattern(kBlock, 9);
    mixed.insert(mixed.end(), some.begin(), some.end());
    mixed.insert(mixed.end(), 40 * kBlock, 0);      // across a transfer buffer's end
    mixed.insert(mixed.end(), 100, 7);               // data not on a block boundary
    mixed.insert(mixed.end(), 2 * kBlock + 10, 0);  // ends in zeros
    // 3 MiB without a single data byte: the file must get its length although nothing is ever
    // written to it.
    const Bytes zeros(3 << 20, 0);
    // A hole of a whole buffer, then buffers of data only: with packets
    // those go out while the next fills, behind the hole.
    Bytes afterHole(writer::kTransferSize, 0);
    const Bytes data = pattern(3 * writer::kTransferSize + 5, 4);
    afterHole.insert(afterHole.end(), data.begin(), data.end());
    for (const UWORD packets : {1, 0}) {
        SCOPED_TRACE(packets ? "packets" : "no packets");
        again();
        core::Settings.packetIo = packets;
        FileNode* sparse = tree.file(tree.root, "sparse", mixed.size());
        FileNode* empty = tree.file(tree.root, "zeros", zeros.size());
        FileNode* late = tree.file(tree.root, "late", afterHole.size());
        Stream stream;
        stream.dir(tree.root);
        stream.file(sparse, mixed);
        stream.file(empty, zeros);
        stream.file(late, afterHole);
        test_support::PacketHandler handler;
        run(stream);
        ASSERT_TRUE(finished());
        EXPECT_EQ(read_host(out + "/sparse"), mixed);
        EXPECT_EQ(read_host(out + "/zeros"), zeros);
        EXPECT_EQ(read_host(out + "/late"), afterHole);
        struct stat st {};
        ASSERT_EQ(::stat((out + "/sparse").c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), mixed.size());
        // The host counts blocks of 512 bytes. The data need two blocks of 4,096; four are
        // allowed, to leave some room to the file system.
        EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, 4 * kBlock) << "only the data's blocks are taken";
        ASSERT_EQ(::stat((out + "/zeros").c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), zeros.size());
        EXPECT_EQ(st.st_blocks, 0);
        ASSERT_EQ(::stat((out + "/late").c_str(), &st), 0);
        EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, data.size() + 2 * kBlock) << "the hole stays";
        // Packets of full length are counted over the three files together. late has three buffers
        // of pure data behind its hole; its last 5 bytes are too few to make a full packet.
        std::size_t sentLate = 0;
        for (const test_support::SeenPacket& packet : handler.seen())
            if (packet.length == writer::kPacketBufferSize)
                ++sentLate;
        EXPECT_EQ(sentLate, packets ? 3u : 0u) << "the data buffers behind the hole go as whole packets";
    }
}

// Data of another length than the file's recorded size: its listing record
// or the stream is damaged. The file is unreadable, not restored short or long.
TEST_F(WriterRun, DataOfAnotherLengthThanTheSizeAreUnreadable)
{
    FileNode* longer = tree.file(tree.root, "longer", 10);
    FileNode* shorter = tree.file(tree.root, "shorter", 10);
    FileNode* right = tree.file(tree.root, "right", 10);
    Stream stream;
    stream.dir(tree.root);
    // Stream::file writes the length of the data into the header, so header and data agree with
    // each other, and it is the size in the node that differs: 12 and 8 bytes against 10.
    stream.file(longer, pattern(12, 1));
    stream.file(shorter, pattern(8, 2));
    stream.file(right, pattern(10, 3));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(names_in(out), std::vector<std::string>{"right"});
    EXPECT_TRUE(longer->status & selection::kFileUnreadable);
    // Checked beside names_in, so a file of the wrong length is both marked and gone. The good
    // file behind them shows that the Writer still found the next header.
    EXPECT_TRUE(shorter->status & selection::kFileUnreadable);
    EXPECT_EQ(figures.progress.unreadable, 2u);
    EXPECT_EQ(figures.progress.equal, 1u);
}

// The destination the run made for an entry gets the recorded metadata of
// the entry's root; one that was there keeps its own.
TEST_F(WriterRun, TheRootsMetadataGoesToADestinationTheRunMade)
{
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "made" : "there before");
        again();
        // The folder exists on the host in both rounds, as SetUp makes it. This flag alone tells
        // the Writer whether the destination is the run's own work.
        tree.entry->destinationMade = made;
        tree.root->date = {12000, 100, 50};
        tree.root->protection = dos::FIBF_GRP_READ | dos::FIBF_GRP_EXECUTE;
        DirNode* sub = tree.dir(tree.root, "sub");
        Stream stream;
        stream.dir(tree.root);
        stream.dir(sub);
        run(stream);
        ASSERT_TRUE(finished());
        // The equality is compared with made, so one line covers both rounds: the recorded date is
        // there if the run made the folder, and must not be there otherwise.
        EXPECT_EQ(same_date(examine("Dest:out").fib_Date, tree.root->date), made);
        EXPECT_EQ(figures.progress.directories, 1u);
    }
}

// A link directory is one directory, counted when its header comes.
TEST_F(WriterRun, ALinkDirectoryCountsOnce)
{
    DirNode* plain = tree.dir(tree.root, "plain");
    DirNode* linked = tree.dir(tree.root, "linked", selection::kNodeSoftLinkDirectory);
    Stream stream;
    stream.dir(tree.root);
    stream.dir(plain);
    stream.dir(linked);
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(figures.progress.directories, 2u);
}

// --- What must never happen ---------------------------------------------------------------

TEST_F(WriterRun, HostileNamesAreRefusedAndNothingIsWrittenOutside)
{
    struct Bad {
        std::string name;
        bool terminated = true;
    };
    // Names that climb, name the folder itself, name a volume, hold a separator, are empty, or
    // have no NUL within their recorded size. Each is a single name in a record, so none of them
    // may act as a path.
    const Bad bad[] = {{"../escape"}, {".."}, {"."}, {"Dest:elsewhere"}, {"a/b"}, {""}, {"unterminated", false}};
    std::vector<FileNode*> refused;
    Stream stream;
    stream.dir(tree.root);
    for (const Bad& b : bad) {
        FileNode* file = tree.file(tree.root, b.name, 4, selection::kNodeFile, {}, b.terminated);
        refused.push_back(file);
        stream.file(file, text_bytes("evil"));
        // The answer First lets the job go on, so that each bad name gets its own question and the
        // good file at the end is still reached.
        expect(TaskRequest::RestoreCreateFileError, kFirst);
    }
    // A bad directory is asked about once. The file below it is then left out in silence, which is
    // why the wanted list ends with a single directory error.
    DirNode* up = tree.dir(tree.root, "..");
    FileNode* below = tree.file(up, "below", 4);
    DirNode* fine = tree.dir(tree.root, "fine");
    FileNode* good = tree.file(fine, "good", 4);
    stream.dir(up);
    stream.file(below, text_bytes("evil"));
    stream.dir(fine);
    stream.file(good, text_bytes("good"));
    expect(TaskRequest::RestoreCreateDirectoryError, kFirst);
    run(stream);

    ASSERT_TRUE(finished());
    std::vector<LONG> wanted(std::size(bad), code_of(TaskRequest::RestoreCreateFileError));
    wanted.push_back(code_of(TaskRequest::RestoreCreateDirectoryError));
    EXPECT_EQ(request_codes(), wanted);
    for (const Seen& seen : requests) {
        EXPECT_EQ(seen.argument2, dos::ERROR_INVALID_COMPONENT_NAME) << seen.text;
    }
    for (FileNode* file : refused) {
        EXPECT_TRUE(file->status & selection::kFileNotWritten);
    }
    EXPECT_TRUE(below->status & selection::kFileNotWritten);
    EXPECT_EQ(outside_destination(), std::vector<std::string>{});
    EXPECT_EQ(names_in(out), std::vector<std::string>{"fine"});
    EXPECT_EQ(read_host(out + "/fine/good"), text_bytes("good"));
    // The seven refused files and the one below the refused directory make 8; the directory itself
    // is not in this count.
    EXPECT_EQ(figures.progress.notWritten, std::size(bad) + 1);
}

// Links already standing in the destination are never written through: a
// file replaces the link itself, and a directory reached through a link is refused.
TEST_F(WriterRun, LinksInTheDestinationAreNeverFollowed)
{
    fs::create_directories(volume + "/elsewhere");
    write_host(volume + "/outside.txt", text_bytes("outside"));
    // Both links are relative and lead out of the destination but stay inside the Dest: volume, so
    // a check that looked at the volume alone would let them pass.
    fs::create_symlink("../outside.txt", out + "/Text");
    fs::create_directory_symlink("../elsewhere", out + "/sub");
    FileNode* file = tree.file(tree.root, "Text", 3);
    DirNode* sub = tree.dir(tree.root, "sub");
    FileNode* inner = tree.file(sub, "inner", 3);
    DirNode* deeper = tree.dir(sub, "deeper");
    FileNode* deepest = tree.file(deeper, "deepest", 3);
    // One question for the linked directory sub. Everything below it, including deeper and its
    // file, is left out without another one. The file Text brings no question, since the policy is
    // Replace.
    expect(TaskRequest::RestoreCreateDirectoryError, kFirst);
    Stream stream;
    stream.dir(tree.root);
    stream.file(file, text_bytes("new"));
    stream.dir(sub);
    stream.file(inner, text_bytes("new"));
    stream.dir(deeper);
    stream.file(deepest, text_bytes("new"));
    run(stream);
    ASSERT_TRUE(finished());
    ASSERT_EQ(request_codes(), std::vector<LONG>{77});
    // The error says that a link stands there, which tells it from a name that was refused or a
    // folder that could not be made.
    EXPECT_EQ(requests[0].argument2, dos::ERROR_IS_SOFT_LINK);
    EXPECT_EQ(read_host(volume + "/outside.txt"), text_bytes("outside"));
    EXPECT_FALSE(fs::is_symlink(out + "/Text"));
    EXPECT_EQ(read_host(out + "/Text"), text_bytes("new"));
    EXPECT_TRUE(fs::is_empty(volume + "/elsewhere"));
    EXPECT_TRUE(inner->status & selection::kFileNotWritten);
    EXPECT_TRUE(deepest->status & selection::kFileNotWritten);
}

// A crafted backup that would write through a link: a link "pre" to a
// directory outside already stands in the destination, the backup holds a
// link "made" to it (made by the restore itself), and then a file, a
// directory with a file and hard links by both names. In no policy does a
// byte reach the outside directory: the links are made after everything
// else, a directory found as a link is refused, a file replaces a link by
// name, and a hard link's target is looked for through no link.
TEST_F(WriterRun, NothingIsWrittenThroughALinkInAnyPolicy)
{
    for (UBYTE policy = 0; policy <= 5; ++policy) {
        SCOPED_TRACE(testing::Message() << "policy " << int(policy));
        again();
        core::Settings.restorePolicy = policy;
        const std::string outside = top + "/outside";
        // Lies inside the temporary folder but outside the volume, so outside_destination lists
        // it: the folder and passwd, and nothing new beside them.
        fs::create_directories(outside);
        write_host(outside + "/passwd", text_bytes("secret"));
        fs::create_directory_symlink(outside, out + "/pre");

        FileNode* preFile = tree.file(tree.root, "pre", 4);
        FileNode* madeLink = tree.file(tree.root, "made", 0, selection::kNodeSoftLinkFile);
        FileNode* hardPre = tree.file(tree.root, "hardPre", 0, selection::kNodeHardLinkedFile);
        FileNode* hardMade = tree.file(tree.root, "hardMade", 0, selection::kNodeHardLinkedFile);
        // A directory with the name of a file node already in the stream. By then the name holds
        // the old link or the restored file, and in neither case may the directory's contents go
        // through it.
        DirNode* preDir = tree.dir(tree.root, "pre");
        FileNode* prePasswd = tree.file(preDir, "passwd", 4);
        DirNode* madeDir = tree.dir(tree.root, "made");
        FileNode* madePasswd = tree.file(madeDir, "passwd", 4);
        DirNode* linkDir = tree.dir(tree.root, "linkdir", selection::kNodeSoftLinkDirectory);
        // The same name twice: first as a link directory, then as a real one with a file in it.
        // The real one has to win, or the file would go to wherever the link led.
        DirNode* linkDirAgain = tree.dir(tree.root, "linkdir");
        FileNode* linkPasswd = tree.file(linkDirAgain, "passwd", 4);
        if (policy == 0)
            expect(TaskRequest::RestoreFileExists, kOverwrite);  // "pre": the most a user can ask for
        expect(TaskRequest::RestoreCreateDirectoryError, kFirst);  // the directory "pre" is a link

        Stream stream;
        stream.dir(tree.root);
        stream.file(preFile, text_bytes("evil"));
        stream.host_link(madeLink, outside);
        stream.link(hardPre, "Work:pre/passwd");
        // The target is named with the backup's volume name and comes earlier in the stream than
        // the file it means. It can be made only because links wait until the other entries are
        // done.
        stream.link(hardMade, "Work:made/passwd");
        stream.dir(preDir);
        stream.file(prePasswd, text_bytes("evil"));
        stream.dir(madeDir);
        stream.file(madePasswd, text_bytes("mine"));
        stream.dir(linkDir);  // its target the Reader hands beside the stream: none here
        stream.dir(linkDirAgain);
        stream.file(linkPasswd, text_bytes("mine"));
        run(stream);

        ASSERT_TRUE(finished());
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"passwd"});
        EXPECT_EQ(read_host(outside + "/passwd"), text_bytes("secret"));
        EXPECT_EQ(outside_destination(), (std::vector<std::string>{"outside", "outside/passwd"}));
        EXPECT_TRUE(prePasswd->status & selection::kFileNotWritten);
        EXPECT_TRUE(hardPre->status & selection::kFileNotWritten);
        EXPECT_TRUE(madeLink->status & selection::kFileNotWritten) << "its name holds a directory by then";
        // symlink_status looks at the name itself. The plain status would follow a link and call a
        // link to a directory a directory.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(out + "/made")));
        EXPECT_EQ(read_host(out + "/made/passwd"), text_bytes("mine"));
        EXPECT_TRUE(hardMade->status & selection::kFileRestored) << "a file restored inside, through no link";
        // Asks the host whether both names are the same file; equal contents would not show that a
        // hard link was made.
        EXPECT_TRUE(fs::equivalent(out + "/hardMade", out + "/made/passwd"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(out + "/linkdir")));
        EXPECT_EQ(read_host(out + "/linkdir/passwd"), text_bytes("mine"));
        EXPECT_TRUE(linkDir->flags & selection::kDirLinkFailed);
    }
}

// --- Links --------------------------------------------------------------------------------

// A soft link's text is data: it is made as stored, wherever it leads, with
// its own date. A hard link is made only to a file restored inside the destination.
TEST_F(WriterRun, LinksAreMadeWithTheirStoredText)
{
    DirNode* dir = tree.dir(tree.root, "dir");
    FileNode* target = tree.file(dir, "Text", 5);
    const std::string outsideHost = volume + "/outside.txt";
    struct LinkCase {
        const char* name;
        WORD type;
        bool hostText;       // the field holds the host text, as this host's backups store it
        std::string target;  // the field's text
        std::string made;    // the link's host text; empty: not made
    };
    // In the Amiga form a leading slash means one level up, so "/dir/Text" becomes "../dir/Text".
    // Work: is the backed-up volume and turns into the destination's host path, while System: has
    // no such place and the link is not made. The sign = in the last column stands for a hard
    // link.
    const LinkCase cases[] = {
        {"soft", selection::kNodeSoftLinkFile, true, "Text", "Text"},
        {"soft absolute", selection::kNodeSoftLinkFile, true, outsideHost, outsideHost},
        {"soft climbing", selection::kNodeSoftLinkFile, true, "../../outside.txt", "../../outside.txt"},
        {"soft dangling", selection::kNodeSoftLinkFile, true, "nowhere", "nowhere"},
        {"soft odd", selection::kNodeSoftLinkFile, true, "./a//b/", "./a//b/"},
        {"amiga", selection::kNodeSoftLinkFile, false, "Text", "Text"},
        {"amiga up", selection::kNodeSoftLinkFile, false, "/dir/Text", "../dir/Text"},
        {"amiga out", selection::kNodeSoftLinkFile, false, "//outside.txt", "../../outside.txt"},
        {"amiga absolute", selection::kNodeSoftLinkFile, false, "Work:dir/Text", out + "/dir/Text"},
        {"amiga other volume", selection::kNodeSoftLinkFile, false, "System:etc/passwd", ""},
        {"soft failed", selection::kNodeSoftLinkFile, false, std::string(kSoftLinkFailed), ""},
        {"hard", selection::kNodeHardLinkedFile, false, "Work:dir/Text", "="},
        {"hard missing", selection::kNodeHardLinkedFile, false, "Work:dir/Nothing", ""},
        {"hard outside", selection::kNodeHardLinkedFile, false, "Dest:outside.txt", ""},
        {"hard climbing", selection::kNodeHardLinkedFile, false, "Work:dir/../../outside.txt", ""},
        {"hard failed", selection::kNodeHardLinkedFile, false, std::string(kHardLinkFailed), ""},
        {"hard as host text", selection::kNodeHardLinkedFile, true, "Text", ""},
    };
    write_host(outsideHost, text_bytes("outside"));
    Stream stream;
    stream.dir(tree.root);
    stream.dir(dir);
    stream.file(target, text_bytes("texts"));
    std::vector<FileNode*> links;
    for (const LinkCase& c : cases) {
        FileNode* link = tree.file(dir, c.name, 0, c.type);
        // Differs from the target's date. Setting a date through the link instead of on it would
        // change the target, which the last check of the test would find.
        link->date = {15500, 75, 25};
        links.push_back(link);
        if (c.hostText)
            stream.host_link(link, c.target);
        else
            stream.link(link, c.target);
    }
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(requests.empty());
    ULONG made = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const LinkCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string host = out + "/dir/" + c.name;
        const bool wanted = !c.made.empty();
        // Uses the link's own status, since a link that leads nowhere does not exist for the plain
        // call.
        EXPECT_EQ(fs::exists(fs::symlink_status(host)), wanted);
        EXPECT_EQ(bool(links[i]->status & selection::kFileRestored), wanted);
        EXPECT_EQ(bool(links[i]->status & selection::kFileNotWritten), !wanted);
        made += wanted ? 1 : 0;
        if (c.made == "=") {
            EXPECT_TRUE(fs::equivalent(host, out + "/dir/Text"));
        } else if (wanted) {
            ASSERT_TRUE(fs::is_symlink(host));
            EXPECT_EQ(fs::read_symlink(host).string(), c.made);
            const dos::FileInfoBlock fib = examine("Dest:out/dir/" + std::string(c.name));
            EXPECT_TRUE(same_date(fib.fib_Date, links[i]->date)) << "the link's own date";
        }
    }
    // Of the 17 links 10 are made and 7 fail. The file Text counts with the restored ones, which
    // gives 11 equal and 18 entries.
    EXPECT_EQ(figures.progress.linksFailed, std::size(cases) - made);
    EXPECT_EQ(figures.progress.equal, made + 1);
    EXPECT_EQ(figures.progress.entries, std::size(cases) + 1);
    EXPECT_EQ(read_host(outsideHost), text_bytes("outside"));
    EXPECT_TRUE(same_date(examine("Dest:out/dir/Text").fib_Date, target->date)) << "no link date went through a link";
}

// Flattened, a link directory has nowhere to go: it is counted, not lost in silence.
TEST_F(WriterRun, LinkDirectoriesThatCannotBeMadeAreCounted)
{
    core::Settings.rebuildDirectories = 0;
    DirNode* linked = tree.dir(tree.root, "linked", selection::kNodeSoftLinkDirectory);
    Stream stream;
    stream.dir(tree.root);
    stream.dir(linked);
    run(stream);
    ASSERT_TRUE(finished());
    // Without directories there is no place for the link, but no question is asked either; the
    // flag and the counter are what tells of it.
    EXPECT_TRUE(linked->flags & selection::kDirLinkFailed);
    EXPECT_EQ(figures.progress.linksFailed, 1u);
}

// --- Compare ------------------------------------------------------------------------------

TEST_F(WriterRun, CompareFindsEachKindOfDifference)
{
    enum class Volume { Same, OneByte, Shorter, Longer, Missing, ReadProtected, SoftLink };
    struct Case {
        const char* name;
        std::size_t size;
        Volume volume;
        std::string backupComment;
        int dayShift;         // of the volume's date against the recorded one
        ULONG protectionFlip; // bits the recorded protection has other than the volume's
        UWORD bits;           // FileStatusBits expected
        ULONG equal, different, missing, newer, headers;
    };
    using selection::kFileCompared;
    using selection::kFileContentsDiffer;
    using selection::kFileHeaderDiffers;
    using selection::kFileNotFound;
    using selection::kFileOlderInBackup;
    // Data and metadata are judged apart: a file with another comment or protection still counts
    // as equal and is counted under headers as well. A newer date on the volume is noted, an older
    // one is not. The sizes at round limits test for one byte more or less just where a buffer
    // ends.
    const Case cases[] = {
        {"equal", 1000, Volume::Same, "", 0, 0, kFileCompared, 1, 0, 0, 0, 0},
        {"one byte", 1000, Volume::OneByte, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"shorter", 1000, Volume::Shorter, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"longer", 1000, Volume::Longer, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"longer at 20480", 20480, Volume::Longer, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"longer at a buffer's end", writer::kPacketBufferSize, Volume::Longer, "", 0, 0,
         kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"longer at 40960", 40960, Volume::Longer, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"shorter at 20480", 20481, Volume::Shorter, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"empty", 0, Volume::Same, "", 0, 0, kFileCompared, 1, 0, 0, 0, 0},
        {"comment only", 1000, Volume::Same, "a comment", 0, 0, kFileCompared | kFileHeaderDiffers, 1, 0, 0, 0, 1},
        {"protection", 1000, Volume::Same, "", 0, dos::FIBF_EXECUTE, kFileCompared | kFileHeaderDiffers, 1, 0, 0, 0, 1},
        {"archive bit ignored", 1000, Volume::Same, "", 0, dos::FIBF_ARCHIVE, kFileCompared, 1, 0, 0, 0, 0},
        {"newer on the volume", 1000, Volume::Same, "", 1, 0, kFileCompared | kFileOlderInBackup, 1, 0, 0, 1, 0},
        {"older on the volume", 1000, Volume::Same, "", -1, 0, kFileCompared, 1, 0, 0, 0, 0},
        {"missing", 1000, Volume::Missing, "", 0, 0, kFileNotFound, 0, 0, 1, 0, 0},
        {"read protected", 1000, Volume::ReadProtected, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
        {"a link on the volume", 1000, Volume::SoftLink, "", 0, 0, kFileCompared | kFileContentsDiffer, 0, 1, 0, 0, 0},
    };
    for (const UWORD packets : {1, 0})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(packets ? "packets" : "no packets");
        again();
        core::Settings.packetIo = packets;
        selection::DeviceSelection.operationMode = selection::kModeCompare;
        const Bytes data = pattern(c.size, 11);
        Bytes onVolume = data;
        // One bit changed in the middle, at byte 500 of 1000, so the length gives nothing away.
        if (c.volume == Volume::OneByte)
            onVolume[c.size / 2] ^= 1;
        if (c.volume == Volume::Shorter)
            onVolume.pop_back();
        if (c.volume == Volume::Longer)
            onVolume.push_back('x');
        if (c.volume == Volume::SoftLink) {
            // The file behind the link holds the right data, so the difference found is that the
            // volume has a link where the backup has a file.
            write_host(out + "/target", onVolume);
            fs::create_symlink("target", out + "/Text");
        } else if (c.volume != Volume::Missing) {
            write_host(out + "/Text", onVolume);
        }
        ULONG protection = 0;
        struct dos::DateStamp date = kBackupDate;
        if (c.volume == Volume::ReadProtected) {
            ASSERT_TRUE(dos::SetProtection("Dest:out/Text", dos::FIBF_READ));
        }
        if (c.volume != Volume::Missing) {
            if (c.volume != Volume::SoftLink) {
                date.ds_Days += c.dayShift;
                ASSERT_TRUE(dos::SetFileDate("Dest:out/Text", &date));
                // Only the file on the volume gets the shifted date. The variable goes back to the
                // backup's date, which the node receives below.
                date = kBackupDate;
            }
            protection = static_cast<ULONG>(examine("Dest:out/Text").fib_Protection);
        }
        FileNode* file = tree.file(tree.root, "Text", c.size, selection::kNodeFile, c.backupComment);
        // The recorded bits start from what the dos layer reports for the file and then differ in
        // the bits of the row. A flip of 0 therefore gives equality whatever the host made of the
        // protection.
        file->protection = protection ^ c.protectionFlip;
        file->date = date;
        Stream stream;
        stream.dir(tree.root);
        stream.file(file, data, c.backupComment);
        run(stream);
        ASSERT_TRUE(finished());
        EXPECT_TRUE(requests.empty());
        // The selection mark comes from the tree and is masked out. The other bits must match
        // exactly, so a bit too many fails as well.
        EXPECT_EQ(file->status & ~selection::kFileSelected, c.bits);
        EXPECT_EQ(figures.progress.equal, c.equal);
        EXPECT_EQ(figures.progress.different, c.different);
        // In a compare this counter holds the files that were not found on the volume.
        EXPECT_EQ(figures.progress.notWritten, c.missing);
        EXPECT_EQ(figures.progress.newer, c.newer);
        EXPECT_EQ(figures.progress.headerDiffers, c.headers);
        if (c.volume != Volume::Missing && c.volume != Volume::SoftLink) {
            EXPECT_EQ(read_host(out + "/Text"), onVolume) << "a compare changes nothing";
            EXPECT_EQ(static_cast<ULONG>(examine("Dest:out/Text").fib_Protection), protection)
                << "a compare never changes a live file's protection";
        }
    }
}

// A compare reads the file on the volume one buffer ahead: the next read
// goes out as soon as a full buffer is back, and none after a short one.
TEST_F(WriterRun, CompareReadsOneBufferAhead)
{
    // The length each read must ask for, also the last one of a file, where less comes back.
    constexpr LONG kBuffer = writer::kPacketBufferSize;
    selection::DeviceSelection.operationMode = selection::kModeCompare;
    const Bytes longData = pattern(2 * kBuffer + 1000, 3);
    const Bytes evenData = pattern(2 * kBuffer, 4);
    write_host(out + "/long", longData);
    write_host(out + "/even", evenData);
    FileNode* even = tree.file(tree.root, "even", evenData.size());
    FileNode* longer = tree.file(tree.root, "long", longData.size());
    Stream stream;
    stream.dir(tree.root);
    stream.file(longer, longData);
    stream.file(even, evenData);
    test_support::PacketHandler handler;
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_EQ(figures.progress.equal, 2u);
    std::vector<LONG> results;
    for (const test_support::SeenPacket& packet : handler.seen()) {
        EXPECT_EQ(packet.type, dos::ACTION_READ);
        EXPECT_EQ(packet.length, static_cast<ULONG>(kBuffer));
        results.push_back(packet.result);
    }
    // The third read of the first file brings 1,000 bytes and so ends it. The second file ends on
    // a buffer's end, so it takes one more read, with the result 0, to see that nothing follows.
    EXPECT_EQ(results, (std::vector<LONG>{kBuffer, kBuffer, 1000, kBuffer, kBuffer, 0}));
}

TEST_F(WriterRun, CompareLooksAtLinks)
{
    selection::DeviceSelection.operationMode = selection::kModeCompare;
    write_host(out + "/Text", text_bytes("texts"));
    fs::create_symlink("Text", out + "/soft");
    fs::create_symlink("Other", out + "/softOther");
    fs::create_hard_link(out + "/Text", out + "/hard");
    // The same contents as Text but a file of its own, so it must count as different from a hard
    // link to Text.
    write_host(out + "/hardCopy", text_bytes("texts"));
    struct LinkCase {
        const char* name;
        WORD type;
        const char* target;
        UWORD bits;
    };
    using selection::kFileCompared;
    using selection::kFileContentsDiffer;
    // A soft link is compared by its text: softOther holds "Other" where the backup has "Text".
    // For a hard link, Work:Text is looked for in the destination, and both names must be the same
    // file.
    const LinkCase cases[] = {
        {"soft", selection::kNodeSoftLinkFile, "Text", kFileCompared},
        {"softOther", selection::kNodeSoftLinkFile, "Text", kFileCompared | kFileContentsDiffer},
        {"softMissing", selection::kNodeSoftLinkFile, "Text", selection::kFileNotFound},
        {"hard", selection::kNodeHardLinkedFile, "Work:Text", kFileCompared},
        {"hardCopy", selection::kNodeHardLinkedFile, "Work:Text", kFileCompared | kFileContentsDiffer},
    };
    Stream stream;
    stream.dir(tree.root);
    std::vector<FileNode*> links;
    for (const LinkCase& c : cases) {
        FileNode* link = tree.file(tree.root, c.name, 0, c.type);
        links.push_back(link);
        stream.link(link, c.target);
    }
    run(stream);
    ASSERT_TRUE(finished());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(links[i]->status & ~selection::kFileSelected, cases[i].bits);
    }
    EXPECT_EQ(figures.progress.equal, 2u);
    EXPECT_EQ(figures.progress.different, 2u);
    EXPECT_EQ(figures.progress.notWritten, 1u);
}

// --- The job ------------------------------------------------------------------------------

TEST_F(WriterRun, ProgressTextsTravelInsideTheirMessages)
{
    DirNode* sub = tree.dir(tree.root, "sub");
    FileNode* file = tree.file(sub, "named", 3);
    Stream stream;
    stream.dir(tree.root);
    stream.dir(sub);
    stream.file(file, text_bytes("abc"));
    run(stream);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(figures.textsInside);
    // The directory travels as its whole path, the entry as the bare name.
    EXPECT_EQ(figures.directory, "Dest:out/sub");
    EXPECT_EQ(figures.entry, "named");
    EXPECT_EQ(RestoreStatistics.writerConsumed.bytes, 3);
}

TEST_F(WriterRun, ADirectoryOfNoVolumeEndsTheJobWhenTheUserCancels)
{
    // It is registered like other nodes, so the Writer can find it by its id, but following it
    // upwards leads to no entry of the volume list.
    DirNode* stray = tree.dir(nullptr, "stray", selection::kNodeRoot);  // a root no volume entry has
    expect(TaskRequest::WriterInternalError, kFirst);
    // The two codes take their answers from queues of their own and alternate. The first cancel
    // question is declined and brings the error back; the second is confirmed and ends the job.
    expect(TaskRequest::CancelQuestion, kFirst);  // go on: asked again
    expect(TaskRequest::WriterInternalError, kFirst);
    expect(TaskRequest::CancelQuestion, kEnd);
    Stream stream;
    stream.dir(stray);
    run(stream);
    EXPECT_TRUE(unfinished());
    EXPECT_EQ(request_codes(), (std::vector<LONG>{69, 19, 69, 19}));
    EXPECT_EQ(requests[0].text, kDirectoryNotFoundText);
}

TEST_F(WriterRun, VideoItemsAreRefusedOnceAndSkipped)
{
    // The tree from SetUp is of the ordinary kind. It and its registered nodes have to go before
    // one of another kind takes its place.
    tree.free();
    clear_restore_nodes();
    tree.make("Image", "Dest:out", selection::kVolumeVideoProject);
    FileNode* first = tree.file(tree.root, "Image Data", 100, selection::kNodeVideoPartition);
    FileNode* second = tree.file(tree.root, "More", 100, selection::kNodeVideoPartition);
    // A single answer for two items: if the Writer asked again for the second, the script would be
    // empty and the test would fail.
    expect(TaskRequest::WriterInternalError, kFirst);
    Stream stream;
    stream.dir(tree.root);
    stream.file(first, pattern(100, 1));
    stream.file(second, pattern(100, 2));
    run(stream);
    ASSERT_TRUE(finished());
    ASSERT_EQ(request_codes(), std::vector<LONG>{69});
    EXPECT_EQ(requests[0].text, kVideoProjectRefusedText);
    EXPECT_TRUE(first->status & selection::kFileNotWritten);
    EXPECT_EQ(figures.progress.notWritten, 2u);
    EXPECT_TRUE(fs::is_empty(out));
}

// A destination that is no partition of the mount list is refused (117);
// the image's items are then only consumed and count as unreadable.
TEST_F(WriterRun, AnImageWhoseDestinationIsNoPartitionIsGivenUp)
{
    tree.free();
    clear_restore_nodes();
    // The destination is an ordinary folder path, which names no device that an image could be
    // written to.
    tree.make("Image", "Dest:out", selection::kVolumeImage);
    tree.entry->bytesPerBlock = 512;
    tree.entry->numBlocks = 100;
    FileNode* data = tree.file(tree.root, "Image Data", 516, selection::kNodeImageData);
    // Cancel gives up the image but not the job: the stream is still read to its end and the run
    // counts as finished.
    expect(TaskRequest::PartitionNotFound, kCancel);
    Stream stream;
    stream.dir(tree.root);
    stream.file(data, pattern(516, 1));
    run(stream);
    ASSERT_TRUE(finished());
    ASSERT_EQ(request_codes(), std::vector<LONG>{117});
    EXPECT_EQ(requests[0].text, "Dest:out");
    EXPECT_TRUE(data->status & selection::kFileUnreadable);
    EXPECT_EQ(figures.progress.unreadable, 1u);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(WriterRun, AbortWhileIdleSendsUnfinished)
{
    // Only the Writer is started, with no ring, no Reader and no Start command. Abort has to bring
    // an end message even so, or a main process waiting for one would wait on.
    ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Writer)), nullptr);
    send_and_wait(code_of(core::Worker::Writer), code_of(TaskCommand::Abort));
    serve();
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.front(), code_of(TaskNotification::JobUnfinished));
    main->stop_workers({core::Worker::Writer});
}
