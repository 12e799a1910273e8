// The DOS list: the mount list reader, the default list, the list lock and
// the calls on entries. Entries are never freed, so that a lock or DevProc
// may outlive a reload of the list.
#include "platform/dos/dos_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "platform/dos/dos_internal.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"

namespace dos {

namespace {

// Turns mount list text, or the host's mounted file systems when the list file cannot be read,
// into a chain of devices, volumes and assigns that DOS calls search by name. A load builds
// entries in a Loader, splices them into g_entries under the write lock, then binds the assigns
// one by one through the new list. Internal readers load the list before taking the shared lock,
// since a reader cannot become the writer. A pointer from a lookup outlives the lock, because a
// reload retires entries and keeps them.
struct Entry {
    DosList list;
    DosEntryHost host;
};

// The list lock: shared holders nest freely (a walker may call anything that
// reads the list), one writer at a time, and the writer may read too.
std::mutex g_list_mutex;
// Signalled when a counted reader leaves and when the writer's last level is released. Readers and
// writers wait on it with different conditions, so all of them are woken to check their own.
std::condition_variable g_list_changed;
// Counts threads, not calls: only the outermost lock_read of a thread adds one, and a thread that
// already holds the write lock adds none.
int g_readers = 0;
std::thread::id g_writer;
// The nesting level of the write lock; 0 means there is no writer, and g_writer then names no
// thread.
int g_writer_depth = 0;
thread_local int t_read_depth = 0;
// Whether this thread's outermost lock_read added to g_readers. A read taken inside the thread's
// own write lock was not counted, so unlock_read must not subtract it.
thread_local bool t_read_counted = false;

// Entries are never freed: a lock or a DevProc may still name a retired one.
std::list<std::unique_ptr<Entry>> g_entries;  // changed only under the write lock
std::list<std::unique_ptr<Entry>> g_progdir_entries;  // guarded by g_state_mutex
// The dol_Next chain is made from this vector, so each change to it needs a relink before the
// write lock is let go.
std::vector<DosList*> g_live;  // the listed entries, in order
DosList g_head;        // LockDosList's answer; dol_Next is the first entry
Entry* g_progdir = nullptr;
Entry* g_progdata = nullptr;
bool g_loaded = false;
std::vector<std::string> g_problems;
std::string g_program_directory;
std::string g_data_directory;
std::mutex g_state_mutex;  // inhibit counts, the hook, g_program_directory, g_data_directory
std::recursive_mutex g_binding_mutex;  // late assigns; binding one may bind another
InsertVolumeHook g_insert_volume_hook;
std::mutex g_devproc_mutex;
std::vector<std::unique_ptr<DevProc>> g_devprocs;

// Nested calls only deepen t_read_depth; the outermost one touches the shared state. A writer that
// is still waiting does not hold up new readers, because the wait looks at g_writer_depth alone,
// and that rises only once the writer is in.
void lock_read()
{
    if (t_read_depth++ > 0)
        return;
    std::unique_lock guard(g_list_mutex);
    // Without this case the writer would wait for g_writer_depth to fall to 0, which only the
    // writer itself can bring about.
    if (g_writer == std::this_thread::get_id()) {
        t_read_counted = false;
        return;
    }
    g_list_changed.wait(guard, [] { return g_writer_depth == 0; });
    ++g_readers;
    t_read_counted = true;
}

// A call with no matching lock_read is ignored. Three nested reads need three calls, and only the
// third gives up the count.
void unlock_read()
{
    if (t_read_depth == 0 || --t_read_depth > 0)
        return;
    if (!t_read_counted)
        return;
    std::lock_guard guard(g_list_mutex);
    --g_readers;
    g_list_changed.notify_all();
}

// Returns false at once, with nothing taken, when this thread is a reader. The test for being the
// writer comes first, so a writer that is also reading may still nest.
bool lock_write()
{
    std::unique_lock guard(g_list_mutex);
    if (g_writer_depth > 0 && g_writer == std::this_thread::get_id()) {
        ++g_writer_depth;
        return true;
    }
    if (t_read_depth > 0)
        return false;  // a shared holder cannot become the writer without deadlock
    g_list_changed.wait(guard, [] { return g_writer_depth == 0 && g_readers == 0; });
    g_writer = std::this_thread::get_id();
    g_writer_depth = 1;
    return true;
}

// A call from a thread that is not the writer does nothing. Others are woken only at depth 0, so a
// load nested in a caller's write lock does not open the list early.
void unlock_write()
{
    std::lock_guard guard(g_list_mutex);
    if (g_writer_depth == 0 || g_writer != std::this_thread::get_id())
        return;
    if (--g_writer_depth == 0) {
        g_writer = std::thread::id();
        g_list_changed.notify_all();
    }
}

// A BSTR is a length byte followed by the text, hence the cut at 255 bytes. ULONG storage gives
// the four-byte alignment a BPTR needs, and the extra word leaves zeros after the text: 4
// characters take 5 bytes of (4 + 1 + 3) / 4 + 1 = 3 words, or 12 bytes.
std::vector<ULONG> make_bstr(std::string_view text)
{
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    std::vector<ULONG> words((length + 1 + 3) / 4 + 1, 0);
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    bytes[0] = static_cast<unsigned char>(length);
    std::memcpy(bytes + 1, text.data(), length);
    return words;
}

// Each entry sits on the heap, so dol_Name and dol_Host, which point into it, stay right when it
// is spliced into another list. Replacing name_bstr later would leave dol_Name behind. The new
// entry is the last of the list, which lets a caller undo this with pop_back.
Entry& new_entry(std::list<std::unique_ptr<Entry>>& entries, LONG type, std::string_view name)
{
    auto entry = std::make_unique<Entry>();
    entry->list.dol_Type = type;
    entry->host.name = std::string(name);
    entry->host.name_bstr = make_bstr(name);
    entry->list.dol_Name = MKBADDR(entry->host.name_bstr.data());
    entry->list.dol_Host = &entry->host;
    entries.push_back(std::move(entry));
    return *entries.back();
}

// Directory, late and path assigns all reach the default case, so LDF_ASSIGNS finds an assign
// whether it is bound yet or not.
bool matches_flags(const DosList* entry, ULONG flags)
{
    switch (entry->dol_Type) {
    case DLT_DEVICE: return (flags & LDF_DEVICES) != 0;
    case DLT_VOLUME: return (flags & LDF_VOLUMES) != 0;
    default: return (flags & LDF_ASSIGNS) != 0;
    }
}

// Paths are split at their first colon, so a name that held one could not be looked up again. The
// limit is 30 bytes, and volume_name_for cuts its names with that in mind.
bool valid_entry_name(std::string_view name)
{
    return !name.empty() && name.size() <= 30 && name.find_first_of(":/") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Takes off one colon at most: "Work:" and "Work" name the same entry, while "Work::" keeps a
// colon and fails valid_entry_name.
std::string strip_colon(std::string_view name)
{
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return std::string(name);
}

// --- The mount list --------------------------------------------------------------

// Splits on blanks; double quotes group, and "\"" inside them is a quote.
bool split_words(std::string_view text, std::vector<std::string>& words)
{
    words.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        // A '#' starts a comment only where a word could start, so a#b stays one word. Quotes may
        // open in the middle of a word: root="/my disk" is the single word root=/my disk.
        if (i >= text.size() || text[i] == '#')
            break;
        std::string word;
        bool quoted = false;
        while (i < text.size() && (quoted || !std::isspace(static_cast<unsigned char>(text[i])))) {
            const char c = text[i++];
            if (c == '"')
                quoted = !quoted;
            else if (quoted && c == '\\' && i < text.size() && text[i] == '"')
                word += text[i++];
            else
                word += c;
        }
        if (quoted)
            return false;
        words.push_back(std::move(word));
    }
    return true;
}

bool parse_number(std::string_view text, ULONG& value)
{
    // DOS\n names a DOS type.
    if (text.size() == 5 && text[3] == '\\' && std::isdigit(static_cast<unsigned char>(text[4]))) {
        // The three characters fill the upper bytes and the digit goes in as a number, not as a
        // character: DOS\1 gives 0x444F5301.
        value = (static_cast<ULONG>(static_cast<unsigned char>(text[0])) << 24) |
                (static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 16) |
                (static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 8) | static_cast<ULONG>(text[4] - '0');
        return true;
    }
    if (text.empty())
        return false;
    // A string_view need not end in a zero byte, and strtoull reads until it meets one.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    // Base 0 goes by the prefix: 0x10 is 16, 010 is 8 and 10 is 10. strtoull wraps a negative
    // number round to a large one, hence the test for '-'. On failure value is left alone, which
    // is how add_device keeps its defaults.
    const unsigned long long parsed = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull || copy[0] == '-')
        return false;
    value = static_cast<ULONG>(parsed);
    return true;
}

// "~/data" keeps its slash and becomes the home directory plus "/data". A form such as "~name"
// comes back unchanged.
std::string expand_home(const std::string& path)
{
    if (path == "~")
        return posix::home_directory();
    if (path.rfind("~/", 0) == 0)
        return posix::home_directory() + path.substr(1);
    return path;
}

// A volume's date tells it from another of the same name: when its root
// was made where the file system records that, else its last change of status.
struct DateStamp volume_date(const std::string& root)
{
    std::int64_t sec = 0, nsec = 0;
    if (posix::creation_time(root, sec, nsec) != 0)
        return {};
    return date_stamp_from_unix(static_cast<std::time_t>(sec), nsec);
}

// A list under construction. Its lookups see only its own entries, so names in the list being
// replaced do not count as repeats. Errors collect in problems while reading goes on, so one bad
// line does not cost the others.
struct Loader {
    std::list<std::unique_ptr<Entry>> entries;
    std::vector<std::string> problems;
    std::vector<std::pair<int, std::vector<std::string>>> assigns;  // resolved once all volumes exist

    void problem(int line, const std::string& text)
    {
        problems.push_back("line " + std::to_string(line) + ": " + text);
    }

    DosList* find(std::string_view name, ULONG flags)
    {
        for (auto& entry : entries)
            if (matches_flags(&entry->list, flags) && names_equal_nocase(entry->host.name, name))
                return &entry->list;
        return nullptr;
    }

    // Whether another device of the list has this unit of partition.device with a file.
    bool partition_unit_taken(ULONG unit, const DosList* besides = nullptr)
    {
        for (auto& entry : entries)
            if (&entry->list != besides && entry->list.dol_Type == DLT_DEVICE && !entry->host.device_file.empty() &&
                entry->host.startup.fssm_Unit == unit)
                return true;
        return false;
    }

    // Returns whether the root ended up absolute; the entry is filled in either way, so the caller
    // must drop it on false. An absent root keeps its path, and volume_root_there will see the
    // directory if it appears later, without a reload.
    bool set_root(Entry& entry, const std::string& path)
    {
        std::string canonical;
        // A root that is not there now is a volume not mounted, not an error.
        if (posix::realpath(expand_home(path), canonical) == 0) {
            entry.host.root = canonical;
            entry.list.dol_DiskType = ID_INTER_FFS_DISK;
            entry.list.dol_VolumeDate = volume_date(canonical);
        } else {
            entry.host.root = expand_home(path);
            entry.list.dol_DiskType = ID_NO_DISK_PRESENT;
        }
        return entry.host.root.size() > 0 && entry.host.root[0] == '/';
    }

    void add_device(int line, const std::vector<std::string>& words);
    void add_volume(int line, const std::vector<std::string>& words);
};

// Splits at the first '=', so a value may hold more of them: file=/a=b gives the value /a=b. Words
// without one go to flags for the caller to judge. If a key is repeated, the last value stands.
std::map<std::string, std::string> key_values(const std::vector<std::string>& words, std::size_t first,
                                              std::vector<std::string>& flags)
{
    std::map<std::string, std::string> values;
    for (std::size_t i = first; i < words.size(); ++i) {
        const auto equals = words[i].find('=');
        if (equals == std::string::npos)
            flags.push_back(words[i]);
        else
            values[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
    return values;
}

// The entry owns the port, which therefore lives as long as the entry does.
exec::MsgPort* own_port(Entry& entry)
{
    entry.host.port = std::make_unique<exec::MsgPort>();
    return entry.host.port.get();
}

void Loader::add_volume(int line, const std::vector<std::string>& words)
{
    std::vector<std::string> flags;
    auto values = key_values(words, 2, flags);
    const std::string name = strip_colon(words[1]);
    if (find(name, LDF_VOLUMES)) {
        problem(line, "volume " + name + " is listed twice");
        return;
    }
    if (!values.count("root")) {
        problem(line, "volume " + name + " has no root");
        return;
    }
    Entry& entry = new_entry(entries, DLT_VOLUME, name);
    if (!set_root(entry, values["root"])) {
        problem(line, "root of " + name + " is not an absolute path");
        // Removes the entry made by new_entry above; nothing else may be appended to entries in
        // between.
        entries.pop_back();
        return;
    }
    for (const std::string& flag : flags) {
        if (flag == "readonly")
            entry.host.read_only = true;
        else if (flag == "follow-links")
            entry.host.follow_links = true;
        else
            problem(line, "unknown option " + flag);
    }
    entry.list.dol_Task = own_port(entry);
}

// One line can make two entries: "device HD0 root=~ volume=Home" gives the device HD0 and the
// volume Home on it. A bad number or option is recorded and the device stays; a bad volume name or
// root costs only the volume.
void Loader::add_device(int line, const std::vector<std::string>& words)
{
    std::vector<std::string> flags;
    auto values = key_values(words, 2, flags);
    const std::string name = strip_colon(words[1]);
    if (find(name, LDF_DEVICES)) {
        problem(line, "device " + name + " is listed twice");
        return;
    }
    Entry& device = new_entry(entries, DLT_DEVICE, name);
    device.list.dol_Task = own_port(device);

    const bool floppy = values.count("exec") && values["exec"] == "trackdisk.device";
    DosEnvec& envec = device.host.envec;
    // These defaults go in before the keys are read, so a line can change a single field of the
    // geometry. The whole disk is 80 * 2 * 11 * 512 = 901120 bytes.
    if (floppy) {
        // A double-density disk: 80 cylinders, 2 heads, 11 sectors of 512 bytes.
        envec.de_SizeBlock = 128;
        envec.de_Surfaces = 2;
        envec.de_BlocksPerTrack = 11;
        envec.de_Reserved = 2;
        // The number of the last cylinder, not a count: 0 to 79 make 80.
        envec.de_HighCyl = 79;
        envec.de_BufMemType = 3;
        envec.de_MaxTransfer = 0x00200000;
        envec.de_Mask = 0x7FFFFFFF;
    }
    // Pairs each key with the field it sets, so a plain numeric key needs only a new row here.
    // blocksize is handled apart because its unit has to be converted.
    static const std::pair<const char*, ULONG DosEnvec::*> kFields[] = {
        {"surfaces", &DosEnvec::de_Surfaces},         {"sectors", &DosEnvec::de_BlocksPerTrack},
        {"sectorperblock", &DosEnvec::de_SectorPerBlock}, {"reserved", &DosEnvec::de_Reserved},
        {"lowcyl", &DosEnvec::de_LowCyl},             {"highcyl", &DosEnvec::de_HighCyl},
        {"buffers", &DosEnvec::de_NumBuffers},        {"buffermemtype", &DosEnvec::de_BufMemType},
        {"maxtransfer", &DosEnvec::de_MaxTransfer},   {"mask", &DosEnvec::de_Mask},
        {"bootpri", &DosEnvec::de_BootPri},           {"dostype", &DosEnvec::de_DosType},
    };
    for (const auto& [key, field] : kFields) {
        if (!values.count(key))
            continue;
        if (!parse_number(values[key], envec.*field))
            problem(line, std::string("bad number for ") + key);
    }
    // The key is in bytes and de_SizeBlock in longwords of four: blocksize=512 stores 128. A
    // refused value leaves the field as it was.
    if (values.count("blocksize")) {
        ULONG bytes = 0;
        if (!parse_number(values["blocksize"], bytes) || bytes == 0 || bytes % 4 != 0)
            problem(line, "blocksize must be a multiple of 4");
        else
            envec.de_SizeBlock = bytes / 4;
    }
    if (values.count("file")) {
        // A partition on a block device or in an image file: partition.device
        // serves it, under a unit of its own unless the line names one.
        if (!values.count("exec"))
            values["exec"] = "partition.device";
        if (values["exec"] != "partition.device") {
            problem(line, "file= needs exec=partition.device");
        } else if (values["file"].empty() || values["file"][0] != '/') {
            problem(line, "file of " + name + " is not an absolute path");
        } else {
            device.host.device_file = values["file"];
            if (!values.count("unit")) {
                // Finds the lowest unit not used by the devices read so far: with 0 and 2 taken,
                // this gives 1. The device itself is passed over because its device_file is
                // already set and it would otherwise block its own unit.
                ULONG unit = 0;
                while (partition_unit_taken(unit, &device.list))
                    ++unit;
                // Put back as text, so that the parsing below treats a chosen unit and a written
                // one alike.
                values["unit"] = std::to_string(unit);
            }
        }
    }
    // The startup message and the BSTR it points to are part of the entry and share its lifetime.
    // Without exec, dol_Startup is not set here, and Info then fills in no unit number.
    if (values.count("exec")) {
        device.host.device_bstr = make_bstr(values["exec"]);
        device.host.startup.fssm_Device = MKBADDR(device.host.device_bstr.data());
        device.host.startup.fssm_Environ = MKBADDR(&device.host.envec);
        if (values.count("unit") && !parse_number(values["unit"], device.host.startup.fssm_Unit))
            problem(line, "bad unit");
        if (values.count("flags") && !parse_number(values["flags"], device.host.startup.fssm_Flags))
            problem(line, "bad flags");
        device.list.dol_Startup = MKBADDR(&device.host.startup);
        // This can only be checked once the unit is parsed, as a written unit may match one chosen
        // for an earlier line. If the first line was given 0 and the second says unit=0, the
        // second stays listed but loses its file.
        if (!device.host.device_file.empty() && partition_unit_taken(device.host.startup.fssm_Unit, &device.list)) {
            problem(line, "unit " + values["unit"] + " of partition.device is named twice");
            device.host.device_file.clear();
        }
    }

    bool read_only = false, follow = false;
    for (const std::string& flag : flags) {
        if (flag == "readonly")
            read_only = device.host.device_file_read_only = true;
        else if (flag == "follow-links")
            follow = true;
        else
            problem(line, "unknown option " + flag);
    }
    // Without a root the device is listed alone, as a drive with no volume; the DF drives of the
    // default list end here.
    if (!values.count("root"))
        return;
    const std::string volume_name = values.count("volume") ? strip_colon(values["volume"]) : name;
    // The device name was checked before this call, but a volume= value has not been. Without
    // volume=, the volume takes the device's name, which is allowed because only volumes are
    // searched for a repeat.
    if (!valid_entry_name(volume_name) || find(volume_name, LDF_VOLUMES)) {
        problem(line, "bad or repeated volume name " + volume_name);
        return;
    }
    Entry& volume = new_entry(entries, DLT_VOLUME, volume_name);
    if (!set_root(volume, values["root"])) {
        problem(line, "root of " + name + " is not an absolute path");
        entries.pop_back();
        return;
    }
    volume.host.read_only = read_only;
    volume.host.follow_links = follow;
    // The two entries share one port and point at each other. Inhibit and volume_listed_ready
    // follow the volume's link to reach the count kept on the device.
    volume.list.dol_Task = device.list.dol_Task;
    volume.host.device = &device.list;
    device.host.volume = &volume.list;
    device.host.root = volume.host.root;
    device.list.dol_DiskType = volume.list.dol_DiskType;
}

// --- The default list ----------------------------------------------------------------

bool pseudo_file_system(std::string_view type, std::string_view point)
{
    // The type is tried before the mount point. A match here settles the answer, so a listed type
    // mounted on "/" gets through and the same type elsewhere does not.
    static constexpr std::string_view kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "pstore", "bpf", "securityfs",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
        "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "ramfs", "squashfs", "nfsd", "fuse.gvfsd-fuse",
        "fuse.portal", "overlay"};
    for (std::string_view pseudo : kPseudo)
        if (type == pseudo)
            return point != "/";  // a container's root is still the root
    // Matches the directory itself or a path below it. The test for a slash keeps /runner from
    // counting as /run.
    for (std::string_view system : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot/efi"})
        if (point == system || (point.substr(0, system.size()) == system && point.size() > system.size() &&
                                point[system.size()] == '/'))
            return true;
    return false;
}

// /proc/self/mounts writes blanks and backslashes in octal.
std::string unescape_mount_field(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three more characters
        // after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// /media/usb becomes "usb", and a second mount of that name "usb_2". The cut to 27 bytes leaves
// room for suffixes up to "_99" within the 30 that valid_entry_name allows. Devices are searched
// too, so a volume does not take the name of one already listed.
std::string volume_name_for(std::string_view point, Loader& loader)
{
    std::string base = point == "/" ? std::string("Root") : std::string(point.substr(point.rfind('/') + 1));
    for (char& c : base)
        if (c == ':' || c == '/')
            c = '_';
    if (base.size() > 27)
        base.resize(27);
    std::string name = base;
    for (int n = 2; loader.find(name, LDF_VOLUMES | LDF_DEVICES); ++n)
        name = base + "_" + std::to_string(n);
    return name;
}

// Home goes first and so becomes HD0; with its root in seen_roots, a mount of the same directory
// is not listed again. add_device gets words that are already split, so blanks in a path need no
// quotes. These entries come from no line of text, hence line number 0.
void add_default_entries(Loader& loader)
{
    int next_device = 0;
    auto add_host = [&](const std::string& volume, const std::string& root) {
        loader.add_device(0, {"device", "HD" + std::to_string(next_device++), "root=" + root, "volume=" + volume});
    };
    add_host("Home", posix::home_directory());

    std::string mounts;
    std::vector<std::string> seen_roots = {loader.entries.back()->host.root};
    if (posix::read_text_file("/proc/self/mounts", mounts, 1 << 20) == 0) {
        std::size_t start = 0;
        while (start < mounts.size()) {
            std::size_t end = mounts.find('\n', start);
            if (end == std::string::npos)
                end = mounts.size();
            std::vector<std::string> fields;
            std::string_view line(mounts.data() + start, end - start);
            start = end + 1;
            std::size_t at = 0;
            // Only the source, the mount point and the type are needed. The split is made before
            // unescaping, so a blank inside a mount point, still written \040 here, does not break
            // the field.
            while (fields.size() < 3 && at < line.size()) {
                const std::size_t blank = std::min(line.find(' ', at), line.size());
                fields.emplace_back(line.substr(at, blank - at));
                at = blank + 1;
            }
            if (fields.size() < 3)
                continue;
            const std::string point = unescape_mount_field(fields[1]);
            if (pseudo_file_system(fields[2], point))
                continue;
            std::string canonical;
            // A mount point that cannot be resolved is left out, and so is one whose resolved path
            // is already listed, as when a directory is mounted over twice.
            if (posix::realpath(point, canonical) != 0 ||
                std::find(seen_roots.begin(), seen_roots.end(), canonical) != seen_roots.end())
                continue;
            seen_roots.push_back(canonical);
            add_host(volume_name_for(point, loader), canonical);
        }
    }
    for (int unit = 0; unit < 4; ++unit)
        loader.add_device(0, {"device", "DF" + std::to_string(unit), "exec=trackdisk.device",
                              "unit=" + std::to_string(unit)});
}

// BRISOLK_MOUNTLIST wins with any value that is not empty. XDG_CONFIG_HOME counts only when
// absolute, as its specification asks. The path may name a file that does not exist; load_locked
// then falls back to the default list.
std::string mount_list_path()
{
    if (const char* path = std::getenv("BRISOLK_MOUNTLIST"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/brisolk/mountlist";
    return posix::home_directory() + "/.config/brisolk/mountlist";
}


// Needs the write lock. It rewrites the whole chain, so it is right after any change to g_live,
// and an empty g_live leaves the head with a null dol_Next. Retired entries keep their old links,
// which still lead to allocated entries.
void relink()
{
    DosList* previous = &g_head;
    for (DosList* entry : g_live) {
        previous->dol_Next = entry;
        previous = entry;
    }
    previous->dol_Next = nullptr;
}

// The caller holds the list lock, shared or write. The first match in list order wins, whatever
// its kind, so a caller that prefers one kind must ask for the kinds separately.
DosList* find_live(std::string_view name, ULONG flags)
{
    for (DosList* entry : g_live)
        if (matches_flags(entry, flags) && names_equal_nocase(entry->dol_Host->name, name))
            return entry;
    return nullptr;
}

// Binds an assign's targets to locks; a target that does not resolve is
// reported and left out.
void add_assign(int line, const std::vector<std::string>& words, Loader& loader)
{
    const std::string name = strip_colon(words[1]);
    // Searches every kind, so an assign cannot share a name with a device or volume. Earlier
    // assigns are found as well, since each one is linked as soon as it is made.
    if (find_live(name, LDF_ALL)) {
        loader.problem(line, name + " is already in the list");
        return;
    }
    if (words.size() < 3) {
        loader.problem(line, "assign " + name + " has no target");
        return;
    }
    // The entry is built in a list of its own and joins g_entries only when it is complete. If no
    // target binds, leaving the function frees it before anything has pointed to it.
    std::list<std::unique_ptr<Entry>> holder;
    const std::string& kind = words[0];
    if (kind != "assign") {
        if (words.size() > 3) {
            loader.problem(line, "a late or path assign takes one target");
            return;
        }
        Entry& entry = new_entry(holder, kind == "assign-late" ? DLT_LATE : DLT_NONBINDING, name);
        entry.host.assign_text = words[2];
        // Points into the entry's own string, so assign_text must not change after this.
        entry.list.dol_AssignName = entry.host.assign_text.data();
        g_entries.splice(g_entries.end(), holder);
        g_live.push_back(&g_entries.back()->list);
        relink();
        return;
    }
    Entry& entry = new_entry(holder, DLT_DIRECTORY, name);
    AssignList* last = nullptr;
    // The first target that binds becomes dol_Lock and the others are chained from dol_List in the
    // order written. With targets a, b and c, where b is missing, dol_Lock is a and the chain
    // holds only c.
    for (std::size_t i = 2; i < words.size(); ++i) {
        Resolution target;
        const LONG error = resolve(words[i], 0, true, target);
        if (error != 0 || !target.exists || !target.st.is_dir()) {
            loader.problem(line, "assign " + name + ": " + words[i] + " is not a directory here");
            continue;
        }
        const BPTR lock = lock_place(target.place, SHARED_LOCK);
        if (!lock)
            continue;
        if (!entry.list.dol_Lock) {
            entry.list.dol_Lock = lock;
            entry.list.dol_Task = target.place.volume->dol_Task;
            continue;
        }
        // assign_dirs owns the nodes, while dol_List and al_Next only link them. Growing the
        // vector moves the owning pointers but not the nodes, so the links hold.
        entry.host.assign_dirs.push_back(std::make_unique<AssignList>());
        AssignList* item = entry.host.assign_dirs.back().get();
        item->al_Lock = lock;
        (last ? last->al_Next : entry.list.dol_List) = item;
        last = item;
    }
    if (!entry.list.dol_Lock)
        return;
    g_entries.splice(g_entries.end(), holder);
    g_live.push_back(&g_entries.back()->list);
    relink();
}

// Loads the list from a mount list's text, or (null) from the mount list file.
void load_locked(const std::string_view* given = nullptr)
{
    Loader loader;
    std::string text;
    const std::string path = given ? std::string() : mount_list_path();
    // 0 or a negative errno value. Text handed in counts as read, so if it has no lines the list
    // is empty and the default list is not used.
    const int read = given ? 0 : posix::read_text_file(path, text, 1 << 20);
    if (given)
        text = *given;
    if (read == 0) {
        int number = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            ++number;
            std::vector<std::string> words;
            const std::string_view line(text.data() + start, end - start);
            start = end + 1;
            if (!split_words(line, words)) {
                loader.problem(number, "unmatched quote");
                continue;
            }
            if (words.empty())
                continue;
            if (words.size() < 2 || !valid_entry_name(strip_colon(words[1]))) {
                loader.problem(number, "missing or bad name");
                continue;
            }
            const std::string& kind = words[0];
            if (kind == "device")
                loader.add_device(number, words);
            else if (kind == "volume")
                loader.add_volume(number, words);
            else if (kind == "assign" || kind == "assign-late" || kind == "assign-path")
                loader.assigns.emplace_back(number, words);
            else
                loader.problem(number, "unknown kind " + kind);
        }
    } else {
        // Having no mount list is an ordinary case and is not reported; any other failure to read
        // it is.
        if (read != -ENOENT)
            loader.problems.push_back(path + ": " + std::strerror(-read) + "; using the default list");
        add_default_entries(loader);
    }

    // The assigns of the old list give their directories back.
    for (DosList* entry : g_live) {
        // Retired entries may still be pointed at, so their locks are cleared as well as released.
        // assign_locks then answers with nothing for such an entry, not with locks already given
        // up.
        UnLock(entry->dol_Lock);
        entry->dol_Lock = 0;
        for (AssignList* item = entry->dol_List; item; item = item->al_Next) {
            UnLock(item->al_Lock);
            item->al_Lock = 0;
        }
        entry->dol_List = nullptr;
    }
    // Devices and volumes go live first: assigns are bound through them.
    g_live.clear();
    for (auto& entry : loader.entries)
        g_live.push_back(&entry->list);
    // Splicing moves list nodes without moving the entries, so the pointers just put in g_live
    // stay valid. Entries of earlier loads remain in g_entries.
    g_entries.splice(g_entries.end(), loader.entries);
    relink();
    {
        // Set before the assigns are bound, because a lookup made while binding goes through
        // ensure_loaded. With the flag still false, its nested lock_write would succeed and the
        // load would start again inside itself.
        std::lock_guard guard(g_list_mutex);
        g_loaded = true;
    }
    // Taken in the order of the text, each one linked before the next is tried, so an assign can
    // build on one above it.
    for (const auto& [line, words] : loader.assigns)
        add_assign(line, words, loader);
    // Copied last, so that problems with the assigns are included. It replaces the list of the
    // previous load.
    g_problems = loader.problems;
}

// The first test spares ordinary calls the write lock. The second, made under it, notices another
// thread that did the load while this one waited. A thread that already holds the shared lock
// cannot load, and goes on with the list as it is.
void ensure_loaded()
{
    {
        std::lock_guard guard(g_list_mutex);
        if (g_loaded)
            return;
    }
    if (!lock_write())
        return;
    if (!g_loaded)
        load_locked();
    unlock_write();
}

// A list reader for the layer's own use.
struct ReadGuard {
    ReadGuard()
    {
        // Must come before lock_read: with the shared lock held, lock_write would refuse and the
        // list would stay unloaded.
        ensure_loaded();
        lock_read();
    }
    ~ReadGuard() { unlock_read(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
};

}  // namespace

// Returns the head, which is not an entry itself; the walk starts from its dol_Next. UnLockDosList
// needs the same LDF_WRITE bit, because the bit alone decides which lock it releases. Null comes
// only from a write request by a thread that is already reading.
DosList* LockDosList(ULONG flags)
{
    ensure_loaded();
    if (flags & LDF_WRITE) {
        if (!lock_write()) {
            SetIoErr(ERROR_OBJECT_IN_USE);
            return nullptr;
        }
    } else {
        lock_read();
    }
    return &g_head;
}

void UnLockDosList(ULONG flags)
{
    if (flags & LDF_WRITE)
        unlock_write();
    else
        unlock_read();
}

// Starts after dlist, so passing each result back in walks the list until null. The list lock must
// be held for the whole walk, since a reload rewrites the links.
DosList* NextDosEntry(const DosList* dlist, ULONG flags)
{
    for (DosList* entry = dlist ? dlist->dol_Next : nullptr; entry; entry = entry->dol_Next)
        if (matches_flags(entry, flags))
            return entry;
    return nullptr;
}

DosList* FindDosEntry(const DosList* dlist, CONST_STRPTR name, ULONG flags)
{
    if (!name)
        return nullptr;
    const std::string wanted = strip_colon(name);
    for (DosList* entry = dlist ? dlist->dol_Next : nullptr; entry; entry = entry->dol_Next)
        if (matches_flags(entry, flags) && names_equal_nocase(entry->dol_Host->name, wanted))
            return entry;
    return nullptr;
}

namespace {

// A limit in bytes placed on a volume. room is what may still be granted and shrinks as it is
// taken; overstated is added only to the reported figure. With room 100 and overstated 50 the
// report is 150, yet a take of 120 gets 100 and the next one gets 0.
struct VolumeRoom {
    std::int64_t room = 0;
    std::int64_t overstated = 0;
    LONG infoError = 0;
};
std::mutex g_room_lock;
// The key is the entry's name exactly as spelled, so letter case counts here, though it does not
// in the list lookups.
std::map<std::string, VolumeRoom, std::less<>> g_rooms;  // by volume name; guarded by g_room_lock

}  // namespace

// A negative room removes the limit, while 0 keeps one that grants nothing. Setting a limit again
// replaces whatever was left of the old one.
void set_volume_room(std::string_view volume, std::int64_t room, std::int64_t overstated, LONG infoError)
{
    std::lock_guard guard(g_room_lock);
    if (room < 0)
        g_rooms.erase(std::string(volume));
    else
        g_rooms[std::string(volume)] = VolumeRoom{room, std::max<std::int64_t>(overstated, 0), infoError};
}

void clear_volume_room()
{
    std::lock_guard guard(g_room_lock);
    g_rooms.clear();
}

// Returns -1 when no limit is set. infoError is written in both cases, so it must not be null.
std::int64_t volume_room_reported(const DosList* volume, LONG* infoError)
{
    std::lock_guard guard(g_room_lock);
    const auto found = g_rooms.find(dos_entry_name(volume));
    *infoError = found == g_rooms.end() ? 0 : found->second.infoError;
    return found == g_rooms.end() ? -1 : found->second.room + found->second.overstated;
}

// Without a limit the whole wish is granted. The comparison and the subtraction are made under one
// lock, so two callers cannot both be given the last bytes.
std::size_t take_volume_room(const DosList* volume, std::size_t wanted)
{
    std::lock_guard guard(g_room_lock);
    const auto found = g_rooms.find(dos_entry_name(volume));
    if (found == g_rooms.end())
        return wanted;
    const auto allowed = static_cast<std::size_t>(std::min<std::int64_t>(found->second.room, static_cast<std::int64_t>(wanted)));
    found->second.room -= static_cast<std::int64_t>(allowed);
    return allowed;
}

std::string dos_entry_name(const DosList* entry) { return entry && entry->dol_Host ? entry->dol_Host->name : ""; }

DosList* find_entry(std::string_view name)
{
    ReadGuard guard;
    // Volumes first: a device and its volume may share a name.
    for (ULONG flags : {ULONG(LDF_VOLUMES), ULONG(LDF_DEVICES), ULONG(LDF_ASSIGNS)})
        if (DosList* entry = find_live(name, flags))
            return entry;
    return nullptr;
}

DosList* first_volume()
{
    ReadGuard guard;
    for (DosList* entry : g_live)
        if (entry->dol_Type == DLT_VOLUME)
            return entry;
    return nullptr;
}

// Returns a copy of the pointers, so the caller can go through the volumes without holding the
// list lock.
std::vector<DosList*> listed_volumes()
{
    ReadGuard guard;
    std::vector<DosList*> volumes;
    for (DosList* entry : g_live)
        if (entry->dol_Type == DLT_VOLUME)
            volumes.push_back(entry);
    return volumes;
}

// Gives dol_Lock first and then the chain, the order in which GetDeviceProc steps through the
// targets. The locks still belong to the assign, so the caller must not release them.
std::vector<BPTR> assign_locks(DosList* assign)
{
    ReadGuard guard;
    std::vector<BPTR> locks;
    if (assign->dol_Lock)
        locks.push_back(assign->dol_Lock);
    for (const AssignList* item = assign->dol_List; item; item = item->al_Next)
        locks.push_back(item->al_Lock);
    return locks;
}

// A late assign becomes an ordinary one at its first use.
LONG bind_late_assign(DosList* assign)
{
    // Held through the resolving, so two threads that meet at the same assign bind it once: the
    // second waits, finds the type changed and returns 0.
    std::lock_guard guard(g_binding_mutex);
    if (assign->dol_Type != DLT_LATE)
        return 0;
    Resolution target;
    if (const LONG error = resolve(assign->dol_Host->assign_text, 0, true, target); error != 0)
        return error;
    if (!target.exists)
        return ERROR_OBJECT_NOT_FOUND;
    if (!target.st.is_dir())
        return ERROR_OBJECT_WRONG_TYPE;
    const BPTR lock = lock_place(target.place, SHARED_LOCK);
    if (!lock)
        return IoErr();
    // The entry is not touched before this point, so a failed bind leaves it a late assign and the
    // next use tries again.
    assign->dol_Lock = lock;
    assign->dol_Task = target.place.volume->dol_Task;
    assign->dol_Type = DLT_DIRECTORY;
    return 0;
}

// Asks the host at the first call and keeps the answer, unless set_program_directory has stored a
// path before that.
std::string program_directory()
{
    std::lock_guard guard(g_state_mutex);
    if (g_program_directory.empty())
        g_program_directory = posix::program_directory();
    return g_program_directory;
}

void set_program_directory(const std::string& host_path)
{
    std::lock_guard guard(g_state_mutex);
    g_program_directory = host_path;
}

namespace {

// A volume of its own for one of the program's folders, named `name`.
DosList* own_folder_volume(Entry*& slot, const char* name, const std::string& root)
{
    std::lock_guard guard(g_state_mutex);
    // A root never changes once others may read it: a new directory gets a
    // new entry, and the old one stays for the locks still on it.
    if (!slot || slot->host.root != root) {
        // Goes into g_progdir_entries and not into g_live, so find_live does not see it and a
        // reload of the list leaves it alone.
        Entry& entry = new_entry(g_progdir_entries, DLT_VOLUME, name);
        entry.host.root = root;
        entry.list.dol_DiskType = ID_INTER_FFS_DISK;
        entry.list.dol_VolumeDate = volume_date(root);
        entry.list.dol_Task = own_port(entry);
        slot = &entry;
    }
    return &slot->list;
}

// Makes the folder and the folders above it that are missing.
void make_folders(const std::string& path)
{
    // Starts at 1 to pass over the leading slash. For "/a/b" it makes "/a", then finds no further
    // slash, makes the whole path and stops. Results are ignored, since mkdir also fails for a
    // folder that already exists.
    for (std::size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
        posix::mkdir(path.substr(0, at), 0700);
        if (at == std::string::npos)
            break;
    }
}

}  // namespace

DosList* progdir_volume(const std::string& root) { return own_folder_volume(g_progdir, "PROGDIR", root); }

DosList* progdata_volume(const std::string& root) { return own_folder_volume(g_progdata, "PROGDATA", root); }

std::string data_directory()
{
    std::string directory;
    {
        std::lock_guard guard(g_state_mutex);
        if (g_data_directory.empty()) {
            if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
                g_data_directory = std::string(data) + "/brisolk";
            else
                g_data_directory = posix::home_directory() + "/.local/share/brisolk";
        }
        directory = g_data_directory;
    }
    // Done on every call, so a folder removed meanwhile is made again. It is outside the braces so
    // that g_state_mutex is not held during the file system calls.
    make_folders(directory);
    return directory;
}

void set_data_directory(const std::string& host_path)
{
    std::lock_guard guard(g_state_mutex);
    g_data_directory = host_path;
}

// Judges by the list alone and does not look at the host directory; volume_ready adds that step. A
// count on the device covers its volume too. Inhibition is tested before the root, so an inhibited
// drive with no disk answers ERROR_NOT_A_DOS_DISK and not ERROR_NO_DISK.
LONG volume_listed_ready(const DosList* volume)
{
    const DosEntryHost* host = volume->dol_Host;
    {
        std::lock_guard guard(g_state_mutex);
        const DosEntryHost* device = host->device ? host->device->dol_Host : host;
        if (device->inhibit > 0 || host->inhibit > 0)
            return ERROR_NOT_A_DOS_DISK;
    }
    if (host->root.empty())
        return volume->dol_Type == DLT_DEVICE ? ERROR_NO_DISK : ERROR_DEVICE_NOT_MOUNTED;
    return 0;
}

// Asks the host each time, so a directory that comes or goes is noticed without a reload.
bool volume_root_there(const DosList* volume)
{
    posix::Stat st;
    return posix::stat(volume->dol_Host->root, st) == 0 && st.is_dir();
}

LONG volume_ready(const DosList* volume)
{
    if (const LONG error = volume_listed_ready(volume); error != 0)
        return error;
    return volume_root_there(volume) ? 0 : ERROR_DEVICE_NOT_MOUNTED;
}

bool ask_insert_volume(std::string_view name, LONG error)
{
    const auto* process = static_cast<exec::Process*>(exec::FindTask(nullptr));
    // A pr_WindowPtr of -1 is how a process asks for no requesters, so the hook is not called and
    // the caller gets the same false as for a refusal.
    if (process->pr_WindowPtr == reinterpret_cast<exec::APTR>(-1))
        return false;
    // The hook is copied and called with the mutex released. g_state_mutex is not recursive, so a
    // hook that called Inhibit or set_insert_volume_hook would otherwise block on it.
    InsertVolumeHook hook;
    {
        std::lock_guard guard(g_state_mutex);
        hook = g_insert_volume_hook;
    }
    return hook && hook(name, error);
}

void set_insert_volume_hook(InsertVolumeHook hook)
{
    std::lock_guard guard(g_state_mutex);
    g_insert_volume_hook = std::move(hook);
}

// Does nothing if the calling thread holds the shared lock, since lock_write then refuses.
void reload_dos_list()
{
    if (!lock_write())
        return;
    load_locked();
    unlock_write();
}

std::string user_mount_list_text()
{
    std::string text;
    if (posix::read_text_file(mount_list_path(), text, 1 << 20) != 0)
        return {};
    return text;
}

// Marks the list as loaded, so a text given before the first use keeps the mount list file from
// being read until reload_dos_list is called.
void load_dos_list_text(std::string_view mountList)
{
    if (!lock_write())
        return;
    load_locked(&mountList);
    unlock_write();
}

std::vector<std::string> mount_list_problems()
{
    ReadGuard guard;
    return g_problems;
}

LONG IsFileSystem(CONST_STRPTR name)
{
    if (!name)
        return fail(ERROR_OBJECT_NOT_FOUND);
    const std::string_view text = name;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        // A relative name is on the current directory's file system.
        return DOSTRUE;
    }
    DosList* entry = find_entry(text.substr(0, colon));
    if (!entry)
        return fail(ERROR_DEVICE_NOT_MOUNTED);
    // A drive without a disk, or a volume whose directory is not there, has
    // no file system to answer. An inhibited one still has its own.
    if (entry->dol_Type == DLT_DEVICE || entry->dol_Type == DLT_VOLUME) {
        const std::string& root = entry->dol_Host->root;
        if (root.empty())
            return fail(entry->dol_Type == DLT_DEVICE ? ERROR_NO_DISK : ERROR_DEVICE_NOT_MOUNTED);
        posix::Stat st;
        if (posix::stat(root, st) != 0 || !st.is_dir())
            return fail(ERROR_DEVICE_NOT_MOUNTED);
    }
    // An assign arrives here on its name alone; its targets are not looked at.
    return DOSTRUE;
}

LONG Info(BPTR lock, InfoData* info)
{
    Place place;
    if (const LONG error = place_of_lock(lock, place); error != 0)
        return fail(error);
    posix::FsStat fs;
    if (const int error = posix::statvfs(place.root(), fs); error != 0)
        return fail_errno(error);
    std::uint64_t block_size = fs.block_size ? fs.block_size : 512;
    std::uint64_t blocks = fs.blocks;
    // The min keeps the unsigned subtraction from wrapping should the host report more free blocks
    // than blocks.
    std::uint64_t used = fs.blocks - std::min(fs.blocks, fs.blocks_free);
    LONG info_error = 0;
    const std::int64_t room = volume_room_reported(place.volume, &info_error);
    if (info_error != 0)
        return fail(info_error);
    if (room >= 0) {
        // The limit is in bytes, so it is divided by the block size before the scaling below
        // changes that. It cannot show more free blocks than the volume has.
        const std::uint64_t free_blocks = std::min<std::uint64_t>(static_cast<std::uint64_t>(room) / block_size, blocks);
        used = blocks - free_blocks;
    }
    // The counts must fit a signed LONG, so blocks are merged in pairs while the size in bytes
    // stays about the same. For 2^33 blocks of 512 bytes, three rounds give 2^30 blocks of 4096.
    // The bound on block_size keeps it within a LONG as well, and counts still too large are
    // capped below.
    while (blocks > 0x7FFFFFFF && block_size < 0x40000000) {
        block_size *= 2;
        blocks /= 2;
        used /= 2;
    }
    *info = InfoData{};
    const DosEntryHost* host = place.volume->dol_Host;
    info->id_DiskState = fs.read_only || host->read_only ? ID_WRITE_PROTECTED : ID_VALIDATED;
    info->id_NumBlocks = static_cast<LONG>(std::min<std::uint64_t>(blocks, 0x7FFFFFFF));
    info->id_NumBlocksUsed = static_cast<LONG>(std::min<std::uint64_t>(used, 0x7FFFFFFF));
    info->id_BytesPerBlock = static_cast<LONG>(block_size);
    info->id_DiskType = place.volume->dol_DiskType;
    info->id_VolumeNode = MKBADDR(place.volume);
    if (host->device && host->device->dol_Startup)
        info->id_UnitNumber = static_cast<LONG>(host->device->dol_Host->startup.fssm_Unit);
    return DOSTRUE;
}

// On success the lock belongs to the assign, and the next load releases it; on failure it stays
// the caller's. Only a bound directory assign can be added to, so a late assign that has not been
// used yet answers ERROR_OBJECT_NOT_FOUND.
LONG AssignAdd(CONST_STRPTR name, BPTR lock)
{
    if (!name || !find_lock(lock))
        return fail(ERROR_INVALID_LOCK);
    ensure_loaded();
    if (!lock_write())
        return fail(ERROR_OBJECT_IN_USE);
    DosList* entry = find_live(strip_colon(name), LDF_ASSIGNS);
    if (!entry || entry->dol_Type != DLT_DIRECTORY) {
        unlock_write();
        return fail(ERROR_OBJECT_NOT_FOUND);
    }
    entry->dol_Host->assign_dirs.push_back(std::make_unique<AssignList>());
    AssignList* item = entry->dol_Host->assign_dirs.back().get();
    item->al_Lock = lock;
    // Walks the address of each link, so an empty dol_List and the end of a chain are the same
    // case. The new directory is searched last.
    AssignList** tail = &entry->dol_List;
    while (*tail)
        tail = &(*tail)->al_Next;
    *tail = item;
    unlock_write();
    return DOSTRUE;
}

// Called with null first and then with the last result, to step through the directories of an
// assign. It takes over previous: each path past the null-name check frees it, so the caller must
// not use it again. Where there is just one answer, a previous that is not null ends the walk with
// ERROR_NO_MORE_ENTRIES.
DevProc* GetDeviceProc(CONST_STRPTR name, DevProc* previous)
{
    if (!name) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return nullptr;
    }
    const std::string_view text = name;
    const auto colon = text.find(':');
    auto make = [](exec::MsgPort* port, BPTR lock, ULONG flags, DosList* node) {
        auto devproc = std::make_unique<DevProc>();
        devproc->dvp_Port = port;
        devproc->dvp_Lock = lock;
        devproc->dvp_Flags = flags;
        devproc->dvp_DevNode = node;
        std::lock_guard guard(g_devproc_mutex);
        g_devprocs.push_back(std::move(devproc));
        return g_devprocs.back().get();
    };

    // A name without a colon starts at the current directory. A leading colon means the root of
    // the current volume, so the lock is 0 there.
    if (colon == std::string_view::npos || colon == 0) {
        // After this call previous is only compared with null, to tell a first call from a later
        // one.
        FreeDeviceProc(previous);
        if (previous) {
            SetIoErr(ERROR_NO_MORE_ENTRIES);
            return nullptr;
        }
        Place place;
        const BPTR dir = current_dir();
        if (const LONG error = place_of_lock(dir, place); error != 0) {
            SetIoErr(error);
            return nullptr;
        }
        return make(place.volume->dol_Task, colon == 0 ? 0 : dir, 0, place.volume);
    }

    DosList* entry = find_entry(text.substr(0, colon));
    if (!entry) {
        FreeDeviceProc(previous);
        SetIoErr(ERROR_DEVICE_NOT_MOUNTED);
        return nullptr;
    }
    if (entry->dol_Type == DLT_LATE) {
        if (const LONG error = bind_late_assign(entry); error != 0) {
            FreeDeviceProc(previous);
            SetIoErr(error);
            return nullptr;
        }
    }
    if (entry->dol_Type == DLT_NONBINDING) {
        FreeDeviceProc(previous);
        if (previous) {
            SetIoErr(ERROR_NO_MORE_ENTRIES);
            return nullptr;
        }
        Resolution target;
        if (const LONG error = resolve(entry->dol_Host->assign_text, 0, true, target); error != 0 || !target.exists) {
            SetIoErr(error ? error : ERROR_OBJECT_NOT_FOUND);
            return nullptr;
        }
        // A path assign is resolved afresh at each use and so gets a lock of its own. DVPF_UNLOCK
        // tells FreeDeviceProc to release it; locks that belong to an assign go out without that
        // flag.
        const BPTR lock = lock_place(target.place, SHARED_LOCK);
        if (!lock)
            return nullptr;
        return make(target.place.volume->dol_Task, lock, DVPF_UNLOCK, entry);
    }
    if (entry->dol_Type == DLT_DIRECTORY) {
        const std::vector<BPTR> locks = assign_locks(entry);
        std::size_t index = 0;
        if (previous) {
            // The place in the walk is found from the previous lock, which must be read before
            // previous is freed. With locks a, b and c, a previous on a gives index 1, which is b.
            // If the assign no longer has that lock, the walk ends.
            const auto at = std::find(locks.begin(), locks.end(), previous->dvp_Lock);
            index = at == locks.end() ? locks.size() : static_cast<std::size_t>(at - locks.begin()) + 1;
            FreeDeviceProc(previous);
        }
        if (index >= locks.size()) {
            SetIoErr(ERROR_NO_MORE_ENTRIES);
            return nullptr;
        }
        // The targets may lie on different volumes, so the port comes from the lock's own volume.
        // entry->dol_Task, the port of the first target, serves only when the lock has no record.
        const auto record = find_lock(locks[index]);
        exec::MsgPort* port = record ? record->place.volume->dol_Task : entry->dol_Task;
        return make(port, locks[index], locks.size() > 1 ? DVPF_ASSIGN : 0, entry);
    }
    FreeDeviceProc(previous);
    if (previous) {
        SetIoErr(ERROR_NO_MORE_ENTRIES);
        return nullptr;
    }
    return make(entry->dol_Task, 0, 0, entry);
}

void FreeDeviceProc(DevProc* devproc)
{
    if (!devproc)
        return;
    // The DevProc is taken out of the list under the mutex, and its lock is released only after
    // the mutex is free. A pointer that is not in the list is ignored.
    std::unique_ptr<DevProc> owned;
    {
        std::lock_guard guard(g_devproc_mutex);
        const auto at = std::find_if(g_devprocs.begin(), g_devprocs.end(),
                                     [devproc](const auto& item) { return item.get() == devproc; });
        if (at == g_devprocs.end())
            return;
        owned = std::move(*at);
        g_devprocs.erase(at);
    }
    if (owned->dvp_Flags & DVPF_UNLOCK)
        UnLock(owned->dvp_Lock);
}

// Calls nest: two with onoff set need two without it before the drive answers again. One call too
// many without it leaves the count at 0 and still returns DOSTRUE.
LONG Inhibit(CONST_STRPTR name, LONG onoff)
{
    if (!name)
        return fail(ERROR_OBJECT_NOT_FOUND);
    const std::string wanted = strip_colon(name);
    DosList* entry = nullptr;
    {
        ReadGuard guard;
        // Devices are tried first, the reverse of find_entry, though a volume with a device leads
        // to the same count.
        entry = find_live(wanted, LDF_DEVICES);
        if (!entry)
            entry = find_live(wanted, LDF_VOLUMES);
    }
    if (!entry)
        return fail(ERROR_DEVICE_NOT_MOUNTED);
    std::lock_guard guard(g_state_mutex);
    DosEntryHost* host = entry->dol_Host->device ? entry->dol_Host->device->dol_Host : entry->dol_Host;
    if (onoff)
        ++host->inhibit;
    else if (host->inhibit > 0)
        --host->inhibit;
    return DOSTRUE;
}

// Gives an empty result for null and for entries that are not devices. A device without an
// accepted file= has an empty path, so callers must check for that too.
DeviceFile device_host_file(const DosList* device)
{
    if (!device || !device->dol_Host || device->dol_Type != DLT_DEVICE)
        return {};
    return {device->dol_Host->device_file, device->dol_Host->device_file_read_only};
}

}  // namespace dos
