// Floppy disk sets written and read through the run control by the real
// workers, on trackdisk.device's image drives: small disks (20 cylinders of
// 1,024 bytes) so that a small tree spans several. The disks are checked
// byte by byte against headers, maps and indexes worked out from the
// geometry, and the faults a user meets are played by table.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/error_list.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/backup_catalog.h"
#include "engine/floppy_disk_format.h"
#include "engine/floppy_drives.h"
#include "engine/run_state.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/trackdisk.h"
#include "platform/exec/big_endian.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;
using namespace engine;

constexpr devices::FloppyShape kSmall{20, 1, 2, 512};  // 20 cylinders of 1,024 bytes
constexpr exec::ULONG kB = 1024, kN = 20;
constexpr exec::ULONG kArea = kN * kB - (176 + kN);   // 20,284 bytes behind header and map

constexpr const char* kTree = R"(
volume Src
volume Dest
hostdir disks
mount device DF0 exec=trackdisk.device unit=0
mount device DF1 exec=trackdisk.device unit=1
file Src:t/a size=9000 seed=1
file Src:t/b size=100 seed=2
dir Src:t/sub
file Src:t/sub/c size=21000 seed=3
file Src:t/sub/d size=7 seed=4
file Src:t/e size=15000 seed=5
file Src:t/f size=25000 seed=6
file Src:t/g size=300 seed=7
)";

std::vector<std::uint8_t> read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

exec::ULONG u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return (exec::ULONG{bytes[at]} << 24) | (exec::ULONG{bytes[at + 1]} << 16) | (exec::ULONG{bytes[at + 2]} << 8) |
           bytes[at + 3];
}

struct FloppySet : ::testing::Test {
    test_support::TreeFixture fixture;
    fs::path disks;
    selection::BackupJob job;
    std::vector<std::string> inserted;  // the image in drive 0, in order
    std::map<LONG, LONG> answerOnce;    // request -> answer for its next asking
    std::string selected = "Src:t";     // what the backup takes

    void SetUp() override
    {
        core::FreeErrorRecords();
        ASSERT_EQ(fixture.build(kTree), "");
        disks = fs::path(fixture.top) / "disks";
        devices::register_builtin_devices();
        core::Settings.floppyDrives = {1, 0, 0, 0};
        core::Settings.verifyFloppies = 1;
        insert(disk_path(1));
        FindFloppyDrives();
    }
    void TearDown() override
    {
        for (exec::ULONG unit = 0; unit < 4; ++unit) {
            devices::clear_floppy_faults(unit);
            devices::set_floppy_drive(unit, {});
        }
        core::Settings = core::SettingsValues{};
        core::close_timer_templates();
        core::FreeErrorRecords();
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
    }
    fs::path disk_path(exec::ULONG n) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "disk-%03u.adf", n);
        return disks / name;
    }
    // Puts an image in drive 0; a missing one is made blank (unformatted).
    void insert(const fs::path& image)
    {
        if (!fs::exists(image))
            std::ofstream(image, std::ios::binary).flush();
        devices::set_floppy_drive(0, devices::FloppyDriveSource{devices::FloppyTarget::Image, image.string(), kSmall});
        inserted.push_back(image.filename().string());
    }

    std::optional<LONG> once(const operation::SeenRequest& request)
    {
        if (auto it = answerOnce.find(request.code); it != answerOnce.end()) {
            const LONG answer = it->second;
            answerOnce.erase(it);
            return answer;
        }
        return std::nullopt;
    }

    operation::BackupReport backup(core::CompressionMode compression = core::CompressionMode::None,
                                   const std::string& password = {}, bool encrypt = false,
                                   std::function<std::optional<LONG>(const operation::SeenRequest&)> extra = {})
    {
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        EXPECT_EQ(operation::add_selected_path(list, selected), "");
        core::Settings.medium = 0;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.compression = compression;
        options.password = password;
        options.encrypt = encrypt;
        options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<LONG> {
            if (extra)
                if (auto answer = extra(request))
                    return answer;
            if (auto answer = once(request))
                return answer;
            // A fresh blank disk for the data part, disk n again for the info part.
            if (request.code == code_of(TaskRequest::InsertDisk)) {
                insert(disk_path(static_cast<exec::ULONG>(request.argument1)));
                return code_of(TaskAnswer::First);
            }
            if (request.code == code_of(TaskRequest::InsertDiskForDirectory)) {
                insert(disk_path(static_cast<exec::ULONG>(request.argument1)));
                return code_of(TaskAnswer::First);
            }
            return std::nullopt;
        };
        const operation::BackupReport report = test_support::run_backup(options);
        selection::FreeVolumeListIfAny(list);
        return report;
    }

    operation::RestoreReport restore(bool compare, std::set<exec::ULONG> missing = {},
                                     std::function<std::optional<LONG>(const operation::SeenRequest&)> extra = {},
                                     const std::string& password = {})
    {
        operation::RestoreRunOptions options;
        options.password = password;
        options.medium = 0;
        options.destination = compare ? "Src:" : "Dest:";
        options.compare = compare;
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answers[code_of(TaskRequest::FileIncomplete)] = code_of(TaskAnswer::SkipFile);
        options.script.answer = [&, missing](const operation::SeenRequest& request) -> std::optional<LONG> {
            if (extra)
                if (auto answer = extra(request))
                    return answer;
            if (auto answer = once(request))
                return answer;
            if (request.code == code_of(TaskRequest::InsertDisk)) {
                const auto wanted = static_cast<exec::ULONG>(request.argument1);
                if (missing.count(wanted) || !fs::exists(disk_path(wanted)))
                    return code_of(TaskAnswer::SkipDisk);
                insert(disk_path(wanted));
                return code_of(TaskAnswer::First);
            }
            if (request.code == code_of(TaskRequest::WrongDiskOfSet)) {
                const auto wanted = static_cast<exec::ULONG>(request.argument3);
                if (missing.count(wanted))
                    return code_of(TaskAnswer::Second);
                insert(disk_path(wanted));
                return code_of(TaskAnswer::First);
            }
            if (request.code == code_of(TaskRequest::StructureInvalid) ||
                request.code == code_of(TaskRequest::ReaderGaveUp) || request.code == code_of(TaskRequest::WriterGaveUp))
                return code_of(TaskAnswer::First);
            return std::nullopt;
        };
        insert(disk_path(1));
        return test_support::run_restore(options);
    }

    std::size_t disk_count() const
    {
        std::size_t n = 0;
        while (fs::exists(disk_path(static_cast<exec::ULONG>(n + 1))))
            ++n;
        return n;
    }

    void expect_tree_restored(const std::string& name)
    {
        const fs::path from = fs::path(fixture.roots.at("Src")) / "t" / name;
        const fs::path to = fs::path(fixture.roots.at("Dest")) / "t" / name;
        ASSERT_TRUE(fs::exists(to)) << name;
        EXPECT_EQ(read_all(to), read_all(from)) << name;
    }
};

// The disks of a set of three or more, against the layout worked out from
// the geometry: header fields, the chain of positions, maps and indexes.
TEST_F(FloppySet, DisksCarryHeaderMapAndIndexAtTheirPlaces)
{
    const operation::BackupReport report = backup();
    ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
    const std::size_t count = disk_count();
    ASSERT_GE(count, 3u);
    EXPECT_EQ(job.header.mediaUsed, count);
    ASSERT_NE(job.header.random, 0u);

    exec::ULONG expectedFirst = 0;
    for (exec::ULONG n = 1; n <= count; ++n) {
        SCOPED_TRACE("disk " + std::to_string(n));
        const std::vector<std::uint8_t> disk = read_all(disk_path(n));
        ASSERT_EQ(disk.size(), kN * kB);
        char text[5] = {};
        disk_number_text(n, text);
        EXPECT_EQ(std::string(disk.begin(), disk.begin() + 4), text);
        EXPECT_EQ(std::string(disk.begin() + 4, disk.begin() + 8), "BRIS");
        EXPECT_EQ(u32_at(disk, 8), 51000u);
        EXPECT_EQ(u32_at(disk, 12), 176u);
        EXPECT_EQ(u32_at(disk, 16), expectedFirst);
        EXPECT_EQ(u32_at(disk, 106), job.header.random);
        EXPECT_EQ(u32_at(disk, 172), n);
        const bool last = n == count;
        EXPECT_EQ(disk[24], last ? 0x80 : 0x00);
        EXPECT_EQ(disk[25], 0x00);
        for (exec::ULONG c = 0; c < kN; ++c)
            EXPECT_EQ(disk[176 + c], 0) << "map byte " << c;

        // The index ends the disk: its size word last, entries ascending on this disk.
        const exec::ULONG size = u32_at(disk, kN * kB - 4);
        ASSERT_GE(size, 4u);
        ASSERT_EQ(size % 4, 0u);
        const exec::ULONG data = u32_at(disk, 20);
        if (!last) {
            EXPECT_EQ(data, kArea - size) << "a full disk's data end where its index begins";
        }
        exec::ULONG previous = 0;
        for (exec::ULONG at = kN * kB - size; at < kN * kB - 4; at += 4) {
            const exec::ULONG entry = u32_at(disk, at);
            EXPECT_GE(entry, expectedFirst);
            EXPECT_LT(entry, expectedFirst + data);
            EXPECT_TRUE(at == kN * kB - size || entry > previous);
            previous = entry;
        }
        if (n == 1) {
            EXPECT_GT(size, 4u) << "the first disk's records are in its index";
        }
        expectedFirst += data;
    }
    std::uint64_t stream = 0;
    core::BigSizeToUInt64(&job.header.breakOutput, &stream);
    EXPECT_EQ(expectedFirst, stream) << "the data part ends on the last disk";
}

TEST_F(FloppySet, RestoreAndCompareGiveBackEveryByte)
{
    struct Case {
        const char* what;
        core::CompressionMode compression;
        const char* password;
        bool encrypt;
    } cases[] = {
        {"stored", core::CompressionMode::None, "", false},
        {"packed", core::CompressionMode::Fast, "", false},
        {"encrypted", core::CompressionMode::None, "secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (exec::ULONG n = 1; fs::exists(disk_path(n)); ++n)
            fs::remove(disk_path(n));
        fs::remove_all(fs::path(fixture.roots.at("Dest")) / "t");
        insert(disk_path(1));
        job = {};
        const operation::BackupReport report = backup(c.compression, c.password, c.encrypt);
        ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
        EXPECT_GE(disk_count(), c.compression == core::CompressionMode::None ? 3u : 1u);

        const operation::RestoreReport restored = restore(false, {}, {}, c.password);
        ASSERT_TRUE(restored.finished);
        EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
        EXPECT_EQ(restored.counts.unreadable, 0u);
        for (const char* name : {"a", "b", "sub/c", "sub/d", "e", "f", "g"})
            expect_tree_restored(name);
        // Disk 1 was in the drive; every later disk was asked for, in order.
        std::vector<exec::ULONG> asked;
        for (const operation::SeenRequest& r : restored.requests)
            if (r.code == code_of(TaskRequest::InsertDisk))
                asked.push_back(static_cast<exec::ULONG>(r.argument1));
        std::vector<exec::ULONG> expected;
        for (exec::ULONG n = 2; n <= disk_count(); ++n)
            expected.push_back(n);
        if (!expected.empty()) {
            ASSERT_GE(asked.size(), expected.size());
            EXPECT_EQ(std::vector<exec::ULONG>(asked.end() - static_cast<std::ptrdiff_t>(expected.size()), asked.end()),
                      expected);
        }
        const operation::RestoreReport compared = restore(true, {}, {}, c.password);
        ASSERT_TRUE(compared.finished);
        EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);
    }
}

// A data part that ends in a disk's last cylinder, up to the disk's very end:
// the section break must still put the index behind it and mark the disk
// last. One file, so that only disk 1's index has entries and each later disk
// holds kArea - 4 data bytes; its size is tuned from a first run to fill the
// last disk exactly, and one byte either side of that.
TEST_F(FloppySet, DataEndingAtADisksEndKeepItsIndexAndMarkItLast)
{
    const fs::path dir = fs::path(fixture.roots.at("Src")) / "one";
    fs::create_directories(dir);
    selected = "Src:one";
    const auto make_file = [&](std::size_t size) {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
        std::ofstream(dir / "x", std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    };
    const auto run = [&](std::size_t size) {
        for (exec::ULONG n = 1; fs::exists(disk_path(n)); ++n)
            fs::remove(disk_path(n));
        make_file(size);
        insert(disk_path(1));
        job = {};
        const operation::BackupReport report = backup();
        EXPECT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
        return report.finished;
    };
    constexpr std::size_t kFirstSize = 50000;
    ASSERT_TRUE(run(kFirstSize));
    const std::size_t firstCount = disk_count();
    ASSERT_GE(firstCount, 3u);
    const std::vector<std::uint8_t> lastDisk = read_all(disk_path(static_cast<exec::ULONG>(firstCount)));
    ASSERT_EQ(u32_at(lastDisk, kN * kB - 4), 4u) << "only disk 1 has index entries";
    const exec::ULONG lastData = u32_at(lastDisk, 20);
    ASSERT_LT(lastData, kArea - 4);
    const std::size_t exact = kFirstSize + (kArea - 4 - lastData);

    struct Case {
        const char* what;
        std::size_t size;
        std::size_t disks;
        exec::ULONG lastData;
    } cases[] = {
        {"one byte short of the disk's end", exact - 1, firstCount, kArea - 5},
        {"exactly at the disk's end", exact, firstCount, kArea - 4},
        {"one byte onto the next disk", exact + 1, firstCount + 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(run(c.size));
        ASSERT_EQ(disk_count(), c.disks);
        EXPECT_EQ(job.header.mediaUsed, c.disks);
        exec::ULONG expectedFirst = 0;
        for (exec::ULONG n = 1; n <= c.disks; ++n) {
            SCOPED_TRACE("disk " + std::to_string(n));
            const std::vector<std::uint8_t> disk = read_all(disk_path(n));
            ASSERT_EQ(disk.size(), kN * kB);
            EXPECT_EQ(u32_at(disk, 16), expectedFirst);
            // The flags word at offset 24: 0x8000 on the last disk only.
            EXPECT_EQ(disk[24], n == c.disks ? 0x80 : 0x00);
            EXPECT_EQ(disk[25], 0x00);
            if (n == c.disks) {
                EXPECT_EQ(u32_at(disk, 20), c.lastData);
            }
            if (n > 1) {
                EXPECT_EQ(u32_at(disk, kN * kB - 4), 4u) << "the index's size word ends the disk";
            }
            expectedFirst += u32_at(disk, 20);
        }
        std::uint64_t stream = 0;
        core::BigSizeToUInt64(&job.header.breakOutput, &stream);
        EXPECT_EQ(expectedFirst, stream) << "the data part ends on the last disk";
    }
    // The set whose data end at a disk's end reads back whole.
    ASSERT_TRUE(run(exact));
    const operation::RestoreReport compared = restore(true);
    ASSERT_TRUE(compared.finished);
    EXPECT_TRUE(compared.failures.empty()) << compared.failures.front();
    EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);
}

std::size_t count_of(const std::vector<operation::SeenRequest>& requests, TaskRequest code)
{
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                  [&](const operation::SeenRequest& r) { return r.code == code_of(code); }));
}

devices::FloppyFault fault(devices::FloppyFaultKind kind, exec::ULONG cylinder, exec::ULONG times = 1)
{
    devices::FloppyFault f;
    f.kind = kind;
    f.cylinder = cylinder;
    f.times = times;
    return f;
}

void write_disk_start(const fs::path& image, const std::vector<std::uint8_t>& start)
{
    std::vector<std::uint8_t> bytes(kN * kB, 0);
    std::copy(start.begin(), start.end(), bytes.begin());
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// What the writer meets on its disks, and what it must make of it.
TEST_F(FloppySet, WritingFaultsByTable)
{
    struct Case {
        const char* what;
        std::function<void(FloppySet&)> prepare;  // before the backup
        std::map<LONG, LONG> answers;            // each given once
        TaskRequest asked;                        // must have been asked
        std::function<void(FloppySet&)> check;    // after the backup
    };
    const auto otherSet = [](FloppySet& t) {
        FloppyDiskHeader h;
        h.diskNumber = 1;
        h.job.random = 12345;
        h.job.date = {1, 2, 3};
        std::vector<std::uint8_t> bytes(176);
        exec::BeWriter out(bytes);
        EncodeFloppyDiskHeader(out, h);
        write_disk_start(t.disk_path(1), bytes);
    };
    const Case cases[] = {
        {"a bad cylinder is skipped and its bytes carried to the next",
         [](FloppySet&) { devices::inject_floppy_fault(0, fault(devices::FloppyFaultKind::WriteError, 5)); },
         {{code_of(TaskRequest::ReadWriteError), code_of(TaskAnswer::Third)}}, TaskRequest::ReadWriteError,
         [](FloppySet& t) {
             const std::vector<std::uint8_t> disk = read_all(t.disk_path(1));
             EXPECT_EQ(disk[176 + 5], 0xFF);
             EXPECT_EQ(disk[176 + 4], 0x00);
             EXPECT_EQ(u32_at(disk, 20), kArea - u32_at(disk, kN * kB - 4) - kB);
         }},
        {"a verify mismatch is asked as error 19 and the cylinder written again",
         [](FloppySet&) { devices::inject_floppy_fault(0, fault(devices::FloppyFaultKind::Corrupt, 3)); },
         {{code_of(TaskRequest::VerifyError), code_of(TaskAnswer::First)}}, TaskRequest::VerifyError, nullptr},
        {"other disk gives the disk up and writes its data again",
         [](FloppySet&) { devices::inject_floppy_fault(0, fault(devices::FloppyFaultKind::WriteError, 7)); },
         {{code_of(TaskRequest::ReadWriteError), code_of(TaskAnswer::Second)},
          {code_of(TaskRequest::DiskOfOtherSet), code_of(TaskAnswer::First)}},
         TaskRequest::DiskOfOtherSet, nullptr},
        {"a disk of another set is passed over for the next",
         [otherSet](FloppySet& t) { otherSet(t); },
         {{code_of(TaskRequest::DiskOfOtherSet), code_of(TaskAnswer::Second)}}, TaskRequest::DiskOfOtherSet, nullptr},
        {"an AmigaDOS disk is used when the user says so",
         [](FloppySet& t) { write_disk_start(t.disk_path(1), {'D', 'O', 'S', 0}); },
         {{code_of(TaskRequest::DiskDosFormatted), code_of(TaskAnswer::First)}}, TaskRequest::DiskDosFormatted,
         nullptr},
        {"a write-protected disk is asked about until it can be written",
         [](FloppySet& t) {
             std::ofstream(t.disk_path(1), std::ios::binary).flush();
             fs::permissions(t.disk_path(1), fs::perms::owner_read);
         },
         {}, TaskRequest::DiskWriteProtected, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (exec::ULONG n = 1; fs::exists(disk_path(n)); ++n)
            fs::remove(disk_path(n));
        fs::remove_all(fs::path(fixture.roots.at("Dest")) / "t");
        devices::clear_floppy_faults(0);
        job = {};
        c.prepare(*this);
        answerOnce = c.answers;
        const auto extra = [&](const operation::SeenRequest& r) -> std::optional<LONG> {
            if (r.code == code_of(TaskRequest::DiskWriteProtected)) {
                fs::permissions(disk_path(1), fs::perms::owner_read | fs::perms::owner_write);
                return code_of(TaskAnswer::First);
            }
            // A disk passed over is taken out; a blank one goes in its place.
            if (r.code == code_of(TaskRequest::DiskOfOtherSet) && answerOnce.count(r.code) &&
                answerOnce.at(r.code) == code_of(TaskAnswer::Second)) {
                answerOnce.erase(r.code);
                fs::remove(disk_path(1));
                return code_of(TaskAnswer::Second);
            }
            return std::nullopt;
        };
        const operation::BackupReport report = backup(core::CompressionMode::None, {}, false, extra);
        ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
        EXPECT_GE(count_of(report.requests, c.asked), 1u);
        for (const operation::SeenRequest& r : report.requests)
            if (r.code == code_of(TaskRequest::VerifyError)) {
                EXPECT_EQ(r.argument1, 0);   // the drive
                EXPECT_EQ(r.argument2, 19);  // the data read back differ
            }
        if (c.check)
            c.check(*this);
        const operation::RestoreReport restored = restore(false);
        ASSERT_TRUE(restored.finished);
        EXPECT_EQ(restored.counts.unreadable, 0u);
        for (const char* name : {"a", "b", "sub/c", "sub/d", "e", "f", "g"})
            expect_tree_restored(name);
    }
}

// Once the data part is complete its last disk cannot be given up: "Other
// disk" on the index cylinder written at the section break is asked in the
// final mode, is taken as Retry, and the index and data stay whole.
TEST_F(FloppySet, OtherDiskOnTheLastDisksIndexIsARetry)
{
    const operation::BackupReport clean = backup();
    ASSERT_TRUE(clean.finished);
    const std::size_t count = disk_count();
    ASSERT_GE(count, 2u);
    for (exec::ULONG n = 1; fs::exists(disk_path(n)); ++n)
        fs::remove(disk_path(n));
    insert(disk_path(1));
    job = {};

    std::size_t lastAsked = 0, finalModeAsked = 0;
    const auto extra = [&](const operation::SeenRequest& r) -> std::optional<LONG> {
        if (r.code == code_of(TaskRequest::InsertDisk) && static_cast<std::size_t>(r.argument1) == count) {
            // The last disk goes in with a cylinder that fails once where its index goes.
            insert(disk_path(static_cast<exec::ULONG>(r.argument1)));
            devices::inject_floppy_fault(0, fault(devices::FloppyFaultKind::WriteError, kN - 1));
            ++lastAsked;
            return code_of(TaskAnswer::First);
        }
        if (r.code == code_of(TaskRequest::ReadWriteError)) {
            finalModeAsked += r.argument3 == kModeFinal;
            return code_of(TaskAnswer::Second);
        }
        return std::nullopt;
    };
    const operation::BackupReport report = backup(core::CompressionMode::None, {}, false, extra);
    ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
    EXPECT_EQ(lastAsked, 1u);
    EXPECT_EQ(count_of(report.requests, TaskRequest::ReadWriteError), 1u);
    EXPECT_EQ(finalModeAsked, 1u);
    EXPECT_EQ(disk_count(), count);  // no disk given up, none more used
    const std::vector<std::uint8_t> last = read_all(disk_path(static_cast<exec::ULONG>(count)));
    EXPECT_EQ(last[24] << 8 | last[25], kFloppyLastDisk);
    const exec::ULONG indexSize = u32_at(last, kN * kB - 4);
    EXPECT_EQ(checked_floppy_index_size(indexSize, kN * kB, kN), indexSize);

    const operation::RestoreReport restored = restore(false);
    ASSERT_TRUE(restored.finished);
    EXPECT_EQ(restored.counts.unreadable, 0u);
    for (const char* name : {"a", "b", "sub/c", "sub/d", "e", "f", "g"})
        expect_tree_restored(name);
}

// What the reader meets: a disk swapped during a read, a missing disk.
// The set's directory rebuilt from the disks' own indexes, after the header
// part on disk 1 has been spoilt (its media count 0: StructureInvalid with
// code 100, answered Rebuild). Every record an index names comes back; a disk
// that is missing takes its records and the file that ran into it with it;
// files whose directory record was lost come back in a made-up directory.
TEST_F(FloppySet, RebuiltDirectoryRestoresWhatTheDisksHold)
{
    const operation::BackupReport report = backup();
    ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
    const std::size_t count = disk_count();
    ASSERT_EQ(count, 4u);  // the cases below are laid out for four disks
    {
        // Stream position 116 (the media count) lies in disk 1's cylinder 0.
        std::fstream image(disk_path(1), std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(176 + kN + 116);
        const char zero[4] = {};
        image.write(zero, 4);
    }
    for (exec::ULONG n = 1; n <= count; ++n)
        fs::copy_file(disk_path(n), disks / ("keep-" + disk_path(n).filename().string()),
                      fs::copy_options::overwrite_existing);

    struct Case {
        const char* what;
        std::set<exec::ULONG> missing;
        std::vector<std::pair<const char*, const char*>> restored;  // restored as (in Dest:), from (in t)
        std::vector<const char*> lost;
    };
    // In the stream: t, a, b, e, f, g, then sub, c, d. Disk 1 ends inside e,
    // disk 2 inside f, disk 3 inside c.
    const Case cases[] = {
        {"every disk",
         {},
         {{"t/a", "a"}, {"t/b", "b"}, {"t/e", "e"}, {"t/f", "f"}, {"t/g", "g"}, {"t/sub/c", "sub/c"}, {"t/sub/d", "sub/d"}},
         {}},
        {"without its last disk", {4}, {{"t/a", "a"}, {"t/b", "b"}, {"t/e", "e"}, {"t/f", "f"}, {"t/g", "g"}},
         {"sub/c", "sub/d"}},
        {"without a middle disk",
         {2},
         {{"t/a", "a"}, {"t/b", "b"}, {"t/g", "g"}, {"t/sub/c", "sub/c"}, {"t/sub/d", "sub/d"}},
         {"e", "f"}},
        // sub's record was on disk 3: d, its file on disk 4, comes back in a made-up directory.
        {"without the disk of a directory's record",
         {3},
         {{"t/a", "a"}, {"t/b", "b"}, {"t/e", "e"}, {"t/Vestreldir.000/d", "sub/d"}},
         {"f", "g", "sub/c", "sub/d"}},
        // The volume's and t's records were on disk 1: t's files come back in a
        // made-up directory of a made-up volume, sub below that volume's root.
        {"without its first disk", {1},
         {{"Vestreldisk.000/Vestreldir.000/f", "f"}, {"Vestreldisk.000/Vestreldir.000/g", "g"},
          {"Vestreldisk.000/sub/c", "sub/c"}, {"Vestreldisk.000/sub/d", "sub/d"}},
         {"a", "b", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(fixture.roots.at("Dest")) / "t");
        fs::remove_all(fs::path(fixture.roots.at("Dest")) / "Vestreldisk.000");
        for (exec::ULONG n = 1; n <= count; ++n) {
            fs::remove(disk_path(n));
            if (!c.missing.count(n))
                fs::copy_file(disks / ("keep-" + disk_path(n).filename().string()), disk_path(n));
        }
        bool pastTheEnd = false;
        const auto extra = [&](const operation::SeenRequest& r) -> std::optional<LONG> {
            if (r.code == code_of(TaskRequest::StructureInvalid) && r.argument2 == kCatalogNeverWritten)
                return code_of(TaskAnswer::Rebuild);
            // The blank disk in place of a missing first one: another disk, please.
            if (r.code == code_of(TaskRequest::ReadWriteError))
                return code_of(TaskAnswer::Second);
            // A disk past the set's end: the user gives up looking for more.
            if (r.code == code_of(TaskRequest::InsertDisk) && static_cast<std::size_t>(r.argument1) > count) {
                if (pastTheEnd)
                    return code_of(TaskAnswer::SkipDisk);
                pastTheEnd = true;
                return code_of(TaskAnswer::Cancel);
            }
            return std::nullopt;
        };
        const operation::RestoreReport restored = restore(false, c.missing, extra);
        ASSERT_TRUE(restored.catalogRead) << (restored.failures.empty() ? "" : restored.failures.front());
        ASSERT_TRUE(restored.finished);
        const bool lastMissing = c.missing.count(static_cast<exec::ULONG>(count)) != 0;
        EXPECT_EQ(pastTheEnd, lastMissing);
        std::size_t nextDiskMissing = 0, neverWritten = 0;
        for (const operation::SeenRequest& r : restored.requests) {
            if (r.code != code_of(TaskRequest::StructureInvalid))
                continue;
            nextDiskMissing += r.argument2 == kCatalogNextDiskMissing;
            neverWritten += r.argument2 == kCatalogNeverWritten;
        }
        EXPECT_EQ(neverWritten, 1u);
        EXPECT_EQ(nextDiskMissing, lastMissing ? 1u : 0u);
        // The rebuild is the directory's whole reading: the header part's
        // listing is not read after it, so its header and its end are told once.
        const auto told = [&](core::TaskNotification code) {
            return std::count(restored.notifications.begin(), restored.notifications.end(), code_of(code));
        };
        EXPECT_EQ(told(core::TaskNotification::JobHeaderRead), 1);
        EXPECT_EQ(told(core::TaskNotification::CatalogRead), 1);
        const fs::path src = fs::path(fixture.roots.at("Src")) / "t";
        const fs::path dest = fs::path(fixture.roots.at("Dest"));
        for (const auto& [as, from] : c.restored) {
            ASSERT_TRUE(fs::exists(dest / as)) << as;
            EXPECT_EQ(read_all(dest / as), read_all(src / from)) << as;
        }
        for (const char* name : c.lost)
            EXPECT_TRUE(!fs::exists(dest / "t" / name) || read_all(dest / "t" / name) != read_all(src / name))
                << name << " cannot have come back whole";
    }
}

TEST_F(FloppySet, ReadingFaultsByTable)
{
    const operation::BackupReport report = backup();
    ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
    ASSERT_GE(disk_count(), 4u);

    struct Case {
        const char* what;
        const char* swapTo;  // the image the disk in drive 0 becomes during the read, or null
        std::set<exec::ULONG> missing;
        std::size_t reinsertRequests;
        std::vector<const char*> restored, lost;
    };
    const Case cases[] = {
        {"the same disk back: the read goes on", "copy-of-1.adf", {}, 0, {"a", "b", "e", "f", "g", "sub/c", "sub/d"}, {}},
        {"another disk: the right one is asked for", "copy-of-2.adf", {}, 1, {"a", "b", "e", "f", "g", "sub/c", "sub/d"},
         {}},
        // In the stream a directory's files come before its subdirectories: e and f cross disk 2.
        {"a missing middle disk: its stretch is lost, the rest restored", nullptr, {2}, 0, {"a", "b", "g", "sub/c", "sub/d"},
         {"e", "f"}},
    };
    fs::copy_file(disk_path(1), disks / "copy-of-1.adf");
    fs::copy_file(disk_path(2), disks / "copy-of-2.adf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(fixture.roots.at("Dest")) / "t");
        devices::clear_floppy_faults(0);
        if (c.swapTo) {
            devices::FloppyFault swap;
            swap.kind = devices::FloppyFaultKind::Swap;
            swap.after = 3;  // during the restore's reading of disk 1
            swap.image = (disks / c.swapTo).string();
            const auto extra = [&](const operation::SeenRequest& r) -> std::optional<LONG> {
                if (r.code == code_of(TaskRequest::ReinsertDisk)) {
                    insert(disk_path(static_cast<exec::ULONG>(r.argument1)));
                    return code_of(TaskAnswer::First);
                }
                return std::nullopt;
            };
            devices::inject_floppy_fault(0, swap);
            const operation::RestoreReport restored = restore(false, c.missing, extra);
            ASSERT_TRUE(restored.finished);
            EXPECT_EQ(count_of(restored.requests, TaskRequest::ReinsertDisk), c.reinsertRequests);
            for (const char* name : c.restored)
                expect_tree_restored(name);
            continue;
        }
        const operation::RestoreReport restored = restore(false, c.missing);
        ASSERT_TRUE(restored.finished);
        for (const char* name : c.restored)
            expect_tree_restored(name);
        for (const char* name : c.lost) {
            const fs::path to = fs::path(fixture.roots.at("Dest")) / "t" / name;
            const fs::path from = fs::path(fixture.roots.at("Src")) / "t" / name;
            EXPECT_TRUE(!fs::exists(to) || read_all(to) != read_all(from)) << name << " cannot have come back whole";
        }
        EXPECT_GT(restored.counts.unreadable + restored.counts.notWrittenOrMissing, 0u);
    }
}

}  // namespace
