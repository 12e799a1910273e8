// The ASL requester in a process of its own, with busy passes in the caller.
#include "gui/file_requester.h"

#include <vector>

#include "gui/main_loop.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/dos/locks.h"
#include "platform/exec/tasks.h"

namespace gui {

namespace {

// The start-up message of the requester process; the process writes the
// result word, and the system replies the message when the process ends.
struct FileRequestMessage {
    exec::Message message;
    LONG result = 0;  // 1 chosen, 0 cancelled
};

// One pair at a time, read by the process only while the caller waits.
exec::Process* RequesterProcess = nullptr;
// These pointers are the only way the request reaches the new process. What they point to belongs
// to the caller of FileRequest, so it must stay alive until that process has been joined.
APTR RememberedRequester = nullptr;
const exec::TagItem* RememberedTags = nullptr;
FileRequestMessage* RememberedMessage = nullptr;  // the start-up message the result goes into

APTR SettingsRequester = nullptr;
APTR SelectionRequester = nullptr;

// Turns plain arguments into a tag list, runs FileRequest and copies the choice out of the
// requester. The chosen strings are written only when the result is 1; after a cancel or a refusal
// they keep their old contents.
LONG ask(APTR* requester, const char* title, const char* positive, const char* negative, const std::string& drawer,
         const std::string& file, const char* pattern, bool saveMode, bool drawersOnly, std::string& chosenDrawer,
         std::string& chosenFile)
{
    using exec::IPTR;
    std::vector<exec::TagItem> tags = {
        {asl::ASLFR_TitleText, reinterpret_cast<IPTR>(title)},
        {asl::ASLFR_InitialDrawer, reinterpret_cast<IPTR>(drawer.c_str())},
        {asl::ASLFR_InitialFile, reinterpret_cast<IPTR>(file.c_str())},
        {asl::ASLFR_PubScreenName, reinterpret_cast<IPTR>(ScreenName)},
        {asl::ASLFR_DoSaveMode, saveMode ? 1u : 0u},
        {asl::ASLFR_DrawersOnly, drawersOnly ? 1u : 0u},
    };
    // A null or empty button text leaves its tag out. The pattern below is tested for null only,
    // so an empty pattern still switches the pattern gadget on.
    if (positive && *positive)
        tags.push_back({asl::ASLFR_PositiveText, reinterpret_cast<IPTR>(positive)});
    if (negative && *negative)
        tags.push_back({asl::ASLFR_NegativeText, reinterpret_cast<IPTR>(negative)});
    if (pattern) {
        tags.push_back({asl::ASLFR_InitialPattern, reinterpret_cast<IPTR>(pattern)});
        tags.push_back({asl::ASLFR_DoPatterns, 1});
    }
    if (MainWindow)
        tags.push_back({asl::ASLFR_Window, reinterpret_cast<IPTR>(MainWindow)});
    tags.push_back({exec::TAG_DONE, 0});
    const LONG result = FileRequest(requester, tags.data());
    if (result == 1) {
        // The strings belong to the requester, which is kept and used again, so they are copied
        // here. A null field becomes an empty string.
        const auto* fr = static_cast<const asl::FileRequester*>(*requester);
        chosenDrawer = fr->fr_Drawer ? fr->fr_Drawer : "";
        chosenFile = fr->fr_File ? fr->fr_File : "";
    }
    return result;
}

}  // namespace

// Runs in the requester process, where the ASL call may block freely. The result needs no lock,
// because the caller reads it only after joining this process.
void FileRequestProcess()
{
    FileRequestMessage* startup = RememberedMessage;
    const exec::BOOL chosen = asl::MUI_AslRequest(RememberedRequester, RememberedTags);
    if (startup)
        startup->result = chosen ? 1 : 0;
}

LONG FileRequest(APTR* requester, const exec::TagItem* tags)
{
    // Stays set throughout the busy passes below, so a call made from inside one of them is
    // refused before it can overwrite the remembered pointers.
    if (RequesterProcess)
        return -1;
    {
        // A tag that is absent, zero or an empty string yields the fallback. With no button tags,
        // the buttons text becomes "Ok|Cancel".
        const auto tag = [&](exec::Tag id, const char* fallback) {
            const auto value = reinterpret_cast<const char*>(exec::GetTagData(id, 0, tags));
            return value && *value ? value : fallback;
        };
        const std::string text = std::string("a file in \"") + tag(asl::ASLFR_InitialDrawer, "") + "\"";
        const std::string buttons = std::string(tag(asl::ASLFR_PositiveText, "Ok")) + "|" +
                                    tag(asl::ASLFR_NegativeText, "Cancel");
        if (answer_unasked(tag(asl::ASLFR_TitleText, ""), text.c_str(), buttons.c_str()))
            return 0;
    }
    // A requester made here stays in *requester even if a later step fails, so the next call can
    // reuse it.
    if (!*requester) {
        *requester = asl::MUI_AllocAslRequest(asl::ASL_FileRequest, tags);
        if (!*requester)
            return -1;
    }
    exec::MsgPortPtr port(exec::CreateMsgPort());
    if (!port)
        return -1;
    // Must be stored before the process is created, since it may start running at once and reads
    // them first.
    RememberedRequester = *requester;
    RememberedTags = tags;

    // Lives on this stack frame, as the port does, so no path may leave the function while the
    // process can still use it.
    FileRequestMessage startup;
    startup.message.mn_ReplyPort = port.get();
    startup.message.mn_Length = sizeof startup;
    RememberedMessage = &startup;
    using exec::IPTR;
    exec::Process* process = exec::CreateNewProcTags(
        exec::TagItem{exec::NP_Entry, reinterpret_cast<IPTR>(&FileRequestProcess)},
        exec::TagItem{exec::NP_Name, reinterpret_cast<IPTR>("Brisolk FileRequest")},
        exec::TagItem{exec::NP_Priority, 0}, exec::TagItem{exec::NP_CodeType, 1},
        exec::TagItem{exec::NP_StartupMsg, reinterpret_cast<IPTR>(&startup.message)});
    if (!process) {
        RememberedRequester = nullptr;
        RememberedTags = nullptr;
        RememberedMessage = nullptr;
        return -1;
    }
    RequesterProcess = process;

    // Busy passes until the start-up message is back, then until a pass
    // finds nothing, so what queued meanwhile is served before returning.
    // A break is passed on: the requester then ends as cancelled.
    bool ended = false;
    // Makes sure the break signal is sent to the process once only; the loop still goes on until
    // the message returns.
    bool broken = false;
    UWORD idle = 1;
    do {
        if (!ended && exec::GetMsg(port.get()) == &startup.message)
            ended = true;
        if (!ended && !broken && check_break()) {
            exec::Signal(process, kBreakSignal);
            broken = true;
        }
        // The port's signal is part of the wait mask, so the reply of the start-up message ends
        // the wait below as window input does.
        ULONG mask = exec::port_signal(port.get());
        WORD abortFlag = 0;  // nobody waits for a worker here
        idle = DispatchMessagesBusy(&mask, &abortFlag);
        // Sleeps only after a pass that found nothing while the requester is still up. Once the
        // message is back the loop must not wait, as no further signal need come.
        if (!ended && idle) {
            run_progress_updaters();
            wait_or_break(mask);
        }
    } while (!ended || !idle);

    // The reply alone does not prove that the process is gone. Joining it first keeps the message,
    // the port and the tags valid for its last steps.
    exec::join_process(process);
    RequesterProcess = nullptr;
    RememberedRequester = nullptr;
    RememberedTags = nullptr;
    RememberedMessage = nullptr;
    return startup.result;
}

bool file_request_running() { return RequesterProcess != nullptr; }

LONG settings_file_request(const core::SettingsFileRequest& request, std::string& drawer, std::string& file)
{
    // The same strings serve as input and output. That works because the tags point into them only
    // while FileRequest runs, and ask assigns them after it has returned.
    return ask(&SettingsRequester, request.title, request.positive, request.negative, drawer, file, request.pattern,
               request.save_mode, false, drawer, file);
}

LONG selection_file_request(const selection::FileRequestArgs& args, std::string& drawer, std::string& file)
{
    return ask(&SelectionRequester, args.title, args.positive, args.negative, args.initialDrawer, args.initialFile,
               args.pattern, args.saveMode, args.drawersOnly, drawer, file);
}

void free_file_requesters()
{
    asl::MUI_FreeAslRequest(SettingsRequester);
    asl::MUI_FreeAslRequest(SelectionRequester);
    // With the pointers cleared, a later request allocates a new requester instead of using a
    // freed one.
    SettingsRequester = nullptr;
    SelectionRequester = nullptr;
}

bool list_dos_drawer(const std::string& drawer, std::vector<asl::DrawerEntry>& entries)
{
    const exec::BPTR lock = dos::Lock(drawer.c_str(), dos::SHARED_LOCK);
    if (!lock)
        return false;
    dos::FileInfoBlock fib;
    // A positive entry type means a directory, so a path that names a plain file returns false
    // with entries untouched. ExNext continues from the state Examine left in fib, so both must
    // use the same block. Found entries are appended to whatever the vector already holds.
    bool ok = dos::Examine(lock, &fib) != 0 && fib.fib_DirEntryType > 0;
    if (ok)
        while (dos::ExNext(lock, &fib))
            entries.push_back({fib.fib_FileName, fib.fib_DirEntryType > 0});
    dos::UnLock(lock);
    return ok;
}

void install_file_requester() { asl::set_drawer_lister(list_dos_drawer); }

}  // namespace gui
