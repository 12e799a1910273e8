// scsi.device: the unit table, opening a unit's transport and passing each
// HD_SCSICMD to it.
#include "platform/devices/scsi.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/devices/backends/iscsi/iscsi_transport.h"
#include "platform/devices/backends/sg_io/sg_transport.h"
#include "platform/devices/backends/virtual_tape/virtual_tape.h"
#include "platform/exec/memory.h"

namespace devices {

namespace {

// An open unit: its transport and the number of requests that have it open.
struct OpenUnit {
    // When the transport came from attach_scsi_unit it is shared with the attached map, so
    // detaching the unit leaves an open one working until its last close.
    std::shared_ptr<ScsiTransport> transport;
    std::mutex busy;  // one command at a time
    ULONG opens = 0;
};

struct ScsiState {
    std::mutex lock;  // the table, the attached units and the open units
    std::vector<ScsiUnitLine> table;
    std::vector<std::string> problems;
    // Set by each parse, even of an empty or missing file, so the file is not read again at every
    // open and does not replace a table given as text.
    bool loaded = false;
    std::map<ULONG, std::shared_ptr<ScsiTransport>> attached;
    // Keyed by unit number. io_Unit carries the address of the OpenUnit, so an entry must stay
    // here while a request has it open.
    std::map<ULONG, std::shared_ptr<OpenUnit>> open;
    exec::Device device;
};

ScsiState& state()
{
    static ScsiState instance;
    return instance;
}

// Words of a line: blanks separate them, double quotes group, '#' ends the line.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // have tells an empty quoted word from no word at all: two quotes with nothing between them
    // give an empty word, while several blanks in a row give none.
    bool quoted = false, have = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Only a backslash before a quote is an escape; before another character it stays in
            // the word.
            if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"')
                word += line[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = have = true;
        } else if (c == '#') {
            // Outside quotes a # ends the line even inside a word: a#b gives a. The word begun
            // before it is still kept by the test after the loop.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (have)
                words.push_back(word);
            word.clear();
            have = false;
        } else {
            word += c;
            have = true;
        }
    }
    if (have)
        words.push_back(word);
    return words;
}

void parse_table_locked(ScsiState& s, std::string_view text)
{
    s.table.clear();
    s.problems.clear();
    s.loaded = true;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> words = words_of(line);
        if (words.empty())
            continue;
        const auto problem = [&](const std::string& why) {
            s.problems.push_back("line " + std::to_string(number) + ": " + why);
        };
        char* end = nullptr;
        const unsigned long unit = std::strtoul(words[0].c_str(), &end, 10);
        // The whole word has to be a decimal number: 3x stops at the x and is refused. The upper
        // limit keeps the cast to ULONG below from cutting the value.
        if (words[0].empty() || *end != '\0' || unit > 0xFFFFFFFFul) {
            problem("a unit number comes first");
            continue;
        }
        if (words.size() < 2) {
            problem("the unit names no target");
            continue;
        }
        ScsiUnitLine entry;
        entry.unit = static_cast<ULONG>(unit);
        entry.target = words[1];
        // The remaining words are joined with one blank each, so their quotes and spacing are
        // gone.
        for (std::size_t i = 2; i < words.size(); ++i)
            entry.options += (entry.options.empty() ? "" : " ") + words[i];
        bool repeated = false;
        for (const ScsiUnitLine& earlier : s.table)
            repeated = repeated || earlier.unit == entry.unit;
        // The first line for a unit wins; a later one is just reported.
        if (repeated) {
            problem("unit " + std::to_string(unit) + " is named twice");
            continue;
        }
        s.table.push_back(entry);
    }
}

std::string table_path()
{
    if (const char* path = std::getenv("BRISOLK_SCSI_UNITS"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/brisolk/scsi-units";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/brisolk/scsi-units";
    return {};
}

void load_table_locked(ScsiState& s)
{
    std::string text;
    if (const std::string path = table_path(); !path.empty()) {
        std::ifstream file(path);
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
    }
    parse_table_locked(s, text);
}

// Looks for the unit among the open ones, then the attached transports, then the lines of the
// table. The lock is held throughout, so two first opens of one unit cannot make two transports.
BYTE scsi_open(exec::IORequest* request, ULONG unit, ULONG)
{
    ScsiState& s = state();
    std::shared_ptr<ScsiTransport> transport;
    {
        std::lock_guard guard(s.lock);
        // A unit in use keeps its transport, so a reloaded table or a new attachment takes effect
        // after the last close.
        if (auto it = s.open.find(unit); it != s.open.end()) {
            ++it->second->opens;
            request->io_Unit = reinterpret_cast<exec::Unit*>(it->second.get());
            return 0;
        }
        if (auto it = s.attached.find(unit); it != s.attached.end()) {
            transport = it->second;
        } else {
            if (!s.loaded)
                load_table_locked(s);
            const ScsiUnitLine* line = nullptr;
            for (const ScsiUnitLine& entry : s.table)
                if (entry.unit == unit)
                    line = &entry;
            if (!line)
                return exec::IOERR_OPENFAIL;
            std::string why;
            transport = open_scsi_transport(line->target, line->options, &why);
            if (!transport)
                return exec::IOERR_OPENFAIL;
        }
        auto opened = std::make_shared<OpenUnit>();
        opened->transport = std::move(transport);
        opened->opens = 1;
        request->io_Unit = reinterpret_cast<exec::Unit*>(opened.get());
        s.open[unit] = std::move(opened);
    }
    return 0;
}

void scsi_close(exec::IORequest* request)
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    for (auto it = s.open.begin(); it != s.open.end(); ++it) {
        if (reinterpret_cast<exec::Unit*>(it->second.get()) != request->io_Unit)
            continue;
        // The last close drops the entry and its share of the transport; an attached transport is
        // still held by the attached map. A request that matches no open unit changes nothing.
        if (--it->second->opens == 0)
            s.open.erase(it);
        return;
    }
}

// Compares io_Unit with the known addresses without following it. A request that has no open unit
// gives null, which scsi_begin_io turns into IOERR_OPENFAIL.
OpenUnit* unit_of(exec::IORequest* request)
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    for (auto& [number, opened] : s.open)
        if (reinterpret_cast<exec::Unit*>(opened.get()) == request->io_Unit)
            return opened.get();
    return nullptr;
}

BYTE run_scsi_command(OpenUnit& unit, SCSICmd& cmd)
{
    // The result fields are reset first, so a refused or failed command shows no counts left from
    // an earlier use of the same SCSICmd.
    cmd.scsi_Actual = 0;
    cmd.scsi_CmdActual = 0;
    cmd.scsi_SenseActual = 0;
    cmd.scsi_Status = kScsiStatusGood;
    // A CDB has 1 to 16 bytes here, and a null data pointer is accepted only with a length of 0.
    if (!cmd.scsi_Command || cmd.scsi_CmdLength == 0 || cmd.scsi_CmdLength > 16 ||
        (cmd.scsi_Length > 0 && !cmd.scsi_Data))
        return exec::IOERR_BADADDRESS;
    ScsiExchange exchange;
    exchange.cdb = std::span<const UBYTE>(cmd.scsi_Command, cmd.scsi_CmdLength);
    exchange.data = std::span<UBYTE>(reinterpret_cast<UBYTE*>(cmd.scsi_Data), cmd.scsi_Length);
    // The length decides before the flag: with scsi_Length 0 the read bit has no effect.
    // SCSIF_WRITE is 0 and cannot be tested, so a length without the read bit means data out.
    exchange.direction = cmd.scsi_Length == 0 ? ScsiDirection::None
                         : (cmd.scsi_Flags & SCSIF_READ) ? ScsiDirection::In
                                                          : ScsiDirection::Out;
    {
        // This lock belongs to the unit, so a long command holds up others to the same unit but
        // not the table.
        std::lock_guard guard(unit.busy);
        unit.transport->execute(exchange);
    }
    // After a transport error the function returns here, and the counts and the status keep their
    // reset values.
    switch (exchange.error) {
    case ScsiTransportError::None: break;
    case ScsiTransportError::SelectionTimeout:
    case ScsiTransportError::Gone: return HFERR_SelTimeout;
    case ScsiTransportError::Failed: return HFERR_Phase;
    }
    cmd.scsi_CmdActual = cmd.scsi_CmdLength;
    cmd.scsi_Actual = static_cast<ULONG>(std::min<std::size_t>(exchange.transferred, cmd.scsi_Length));
    cmd.scsi_Status = exchange.status;
    if (exchange.status == kScsiStatusGood)
        return 0;
    // SCSIF_OLDAUTOSENSE is 6, which contains the value 2, so it passes this test too.
    if (exchange.status == kScsiStatusCheckCondition && (cmd.scsi_Flags & SCSIF_AUTOSENSE) && cmd.scsi_SenseData) {
        // The sense bytes are cut to the caller's room: 18 from the target with room for 14
        // deliver 14.
        const std::size_t n = std::min<std::size_t>(exchange.senseLength, cmd.scsi_SenseLength);
        std::copy_n(exchange.sense.begin(), n, cmd.scsi_SenseData);
        cmd.scsi_SenseActual = static_cast<UWORD>(n);
    }
    return HFERR_BadStatus;
}

void scsi_begin_io(exec::IORequest* request)
{
    auto* io = exec::as_request<exec::IOStdReq>(request);
    OpenUnit* unit = unit_of(request);
    if (!unit)
        io->io_Error = exec::IOERR_OPENFAIL;
    else if (io->io_Command != HD_SCSICMD)
        io->io_Error = exec::IOERR_NOCMD;
    else if (!io->io_Data || io->io_Length < sizeof(SCSICmd))
        io->io_Error = exec::IOERR_BADLENGTH;
    else
        io->io_Error = run_scsi_command(*unit, *static_cast<SCSICmd*>(io->io_Data));
    exec::complete_io(request);
}

void scsi_abort_io(exec::IORequest*) {}  // every command ends before begin_io returns

}  // namespace

std::shared_ptr<ScsiTransport> open_scsi_transport(const std::string& target, const std::string& options,
                                                   std::string* why)
{
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    if (target.rfind("/dev/", 0) == 0)
        return sg_io::open_sg_transport(target, &reason);
    if (target.rfind("iscsi://", 0) == 0)
        return iscsi::open_iscsi_transport(target, &reason);
    // The prefix is 8 characters long, so virtual:/a/b.img opens /a/b.img. This is the one kind of
    // target that is given the options.
    if (target.rfind("virtual:", 0) == 0)
        return virtual_tape::open_virtual_tape(target.substr(8), options, &reason);
    reason = "the target is neither /dev/..., iscsi://... nor virtual:<image>";
    return nullptr;
}

void register_scsi_device()
{
    ScsiState& s = state();
    s.device.name = SCSINAME;
    s.device.ops = {scsi_open, scsi_close, scsi_begin_io, scsi_abort_io};
    exec::add_device(&s.device);
}

void reload_scsi_units()
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    load_table_locked(s);
}

void load_scsi_units_text(std::string_view text)
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    parse_table_locked(s, text);
}

std::vector<std::string> scsi_unit_problems()
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    return s.problems;
}

std::vector<ScsiUnitLine> scsi_units()
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    if (!s.loaded)
        load_table_locked(s);
    return s.table;
}

void attach_scsi_unit(ULONG unit, std::shared_ptr<ScsiTransport> transport)
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    s.attached[unit] = std::move(transport);
}

void detach_scsi_unit(ULONG unit)
{
    ScsiState& s = state();
    std::lock_guard guard(s.lock);
    s.attached.erase(unit);
}

}  // namespace devices
