// From AmigaDOS names to host paths, and the containment rule: no name,
// however hostile, resolves outside its volume's root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/confined.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/files.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;

namespace {

// Adds a volume, Free, whose links may lead out of it. Its directory is not made here; the tests
// that use it create it first.
struct Paths : dos_test::DosFixture {
    std::string extra_lines() override { return "volume Free root=" + top + "/free follow-links\n"; }

    // The host path a name resolves to, "new:<path>" for a missing last part,
    // or "error <n>".
    std::string host_of(const char* name, BPTR base = 0)
    {
        // Both outcomes become one string, so a table can list paths and errors in the same
        // column.
        Resolution found;
        const LONG error = resolve(name, base, true, found);
        if (error != 0)
            return "error " + std::to_string(error);
        const std::string host = found.place.host();
        // The test's own directory is shortened to "T", which keeps the expected paths free of its
        // changing name. A path that does not start there is shown in full, so an escape appears
        // as it is in the failure message.
        const std::string shown = host.rfind(top, 0) == 0 ? "T" + host.substr(top.size()) : host;
        return found.exists ? shown : "new:" + shown;
    }
};

}  // namespace

TEST_F(Paths, AmigaSyntaxMapsOntoTheVolume)
{
    std::filesystem::create_directories(top + "/free");
    ::symlink("dir", (work + "/link-to-dir").c_str());
    ::symlink("../a.txt", (work + "/dir/sub/up-link").c_str());
    // Three separate files, which needs a host that tells case apart. "Case.txt" matches none of
    // them exactly, and capitals come before small letters in byte order, so CASE.txt is the one
    // found.
    dos_test::write_file(work + "/dir/Case.TXT", "");
    dos_test::write_file(work + "/dir/case.txt", "");
    dos_test::write_file(work + "/dir/CASE.txt", "");
    // The lock serves as the current directory for the relative names in the table.
    const BPTR sub = Lock("Work:dir/sub", SHARED_LOCK);
    ASSERT_NE(sub, 0u);
    // The first slash after a name only separates, and each further one goes up a level. From
    // Work:dir/sub, "///" therefore goes up two, past dir to the root, and finds libs there. At
    // the start of a name there is nothing to separate, so there a single slash already goes up.
    struct Row {
        const char* name;
        BPTR base;
        std::string host;
    } rows[] = {
        {"Work:", 0, "T/work"},
        {"work:DIR/A.TXT", 0, "T/work/dir/a.txt"},
        {"Work:dir/a.txt/", 0, "T/work/dir/a.txt"},
        {"Work:dir/sub/", 0, "T/work/dir/sub"},
        {"Work:dir//dir", 0, "T/work/dir"},        // "//" is the parent
        {"Work:dir/sub///libs", 0, "T/work/libs"},
        {"Work:nothing", 0, "new:T/work/nothing"},
        {"Work:link-to-dir/b.txt", 0, "T/work/dir/b.txt"},
        {"Work:dir/sub/up-link", 0, "T/work/dir/a.txt"},
        {"/a.txt", sub, "T/work/dir/a.txt"},        // a leading "/" is the parent
        {"//libs", sub, "T/work/libs"},
        {":libs", sub, "T/work/libs"},              // ":" is the root of the current volume
        {"", sub, "T/work/dir/sub"},
        {"DH1:libs", 0, "T/data/libs"},             // a device reaches its volume
        // Names that differ only in case: the exact spelling wins, else the first in byte order.
        {"Work:dir/case.txt", 0, "T/work/dir/case.txt"},
        {"Work:dir/Case.txt", 0, "T/work/dir/CASE.txt"},
        {"Work:dir/missing/x", 0, "error 205"},
        {"Work:dir/a.txt/x", 0, "error 212"},
        {"Nowhere:x", 0, "error 218"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host_of(row.name, row.base), row.host);
    }
    UnLock(sub);
}

TEST_F(Paths, HostileNamesStayInside)
{
    // The links cover the ways out: absolute, relative, and with more steps up than the path is
    // deep, besides a pair that point at each other. The link abs-in is the counterexample,
    // absolute but ending inside the volume.
    std::filesystem::create_directories(top + "/free");
    ::symlink((top + "/outside").c_str(), (work + "/abs-out").c_str());
    ::symlink("../outside/secret", (work + "/rel-out").c_str());
    ::symlink("../../../../../../../etc/passwd", (work + "/dir/deep-out").c_str());
    ::symlink("loop-b", (work + "/loop-a").c_str());
    ::symlink("loop-a", (work + "/loop-b").c_str());
    ::symlink((work + "/dir").c_str(), (work + "/abs-in").c_str());
    ::symlink((top + "/outside").c_str(), (top + "/free/out").c_str());
    // A ".." is refused as a name and never followed, so dir/../a.txt fails although it would end
    // inside. Going up with slashes is allowed until it would pass the root: "dir///outside" asks
    // for two levels from a directory that has only one above it.
    struct Row {
        const char* name;
        std::string host;
    } rows[] = {
        {"Work:../../etc/passwd", "error 210"},
        {"Work:..", "error 210"},
        {"Work:dir/../../outside/secret", "error 210"},
        {"Work:./dir", "error 210"},
        {"Work:/", "error 205"},                 // no parent above the root
        {"Work:a//..", "error 205"},
        {"Work:dir///outside", "error 205"},
        {"Work:abs-out/secret", "error 205"},
        {"Work:rel-out", "error 205"},
        {"Work:dir/deep-out", "error 205"},
        {"Work:loop-a", "error 217"},
        {"Work:dir/x:y", "error 210"},
        {"Work:/etc/passwd", "error 205"},
        {"Work:dir/../a.txt", "error 210"},
        {"Work:dir/sub/.", "error 210"},
        {"Work:abs-in/a.txt", "T/work/dir/a.txt"},  // an absolute link inside the volume is fine
        // follow-links lets a link out, but only into another listed volume.
        {"Free:out/secret", "error 205"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host_of(row.name), row.host);
    }

    // Writing through the same names creates nothing outside.
    for (const char* name : {"Work:../escape", "Work:rel-out", "Work:abs-out/new", "Work:a//..//escape"}) {
        // Resolving a name and creating one are tested apart, because a missing last part is
        // acceptable when something is to be made, and that must not become a way around the root.
        SCOPED_TRACE(name);
        EXPECT_EQ(Open(name, MODE_NEWFILE), 0u);
        EXPECT_EQ(MakeLink(name, reinterpret_cast<IPTR>("x"), LINK_SOFT), DOSFALSE);
        EXPECT_EQ(CreateDir(name), 0u);
    }
    EXPECT_EQ(Rename("Work:dir/a.txt", "Work:../escape"), DOSFALSE);
    EXPECT_EQ(Rename("Work:dir/a.txt", "Work:abs-out/moved"), DOSFALSE);
    // One component of 256 characters is refused for its length and gets the code for a bad name,
    // not the one for a missing object.
    EXPECT_EQ(CreateDir(("Work:" + std::string(256, 'n')).c_str()), 0u);
    EXPECT_EQ(IoErr(), ERROR_INVALID_COMPONENT_NAME);
    // The host is asked directly from here on. The return values above would not show a call that
    // failed but had already written something outside or moved its source.
    EXPECT_EQ(dos_test::read_file(top + "/outside/secret"), "secret\n");
    EXPECT_TRUE(std::filesystem::exists(work + "/dir/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(top + "/escape"));
    EXPECT_FALSE(std::filesystem::exists(top + "/outside/new"));
}

TEST_F(Paths, FollowLinksCrossesIntoAnotherListedVolume)
{
    std::filesystem::create_directories(top + "/free");
    ::symlink((data + "/libs").c_str(), (top + "/free/to-data").c_str());
    // The link leaves Free but ends in a listed volume, so the result is a place in Data. The same
    // kind of link into a directory that no volume lists is refused in the table above.
    EXPECT_EQ(host_of("Free:to-data/only-on-data.library"), "T/data/libs/only-on-data.library");
    char name[256];
    const BPTR lock = Lock("Free:to-data", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    ASSERT_EQ(NameFromLock(lock, name, sizeof name), DOSTRUE);
    // The lock is named after where the object really is, not after the way it was reached, so the
    // name of the link is gone.
    EXPECT_STREQ(name, "Data:libs");
    UnLock(lock);
}

TEST_F(Paths, ProgdirIsTheProgramsDirectory)
{
    set_program_directory(work + "/dir");
    EXPECT_EQ(host_of("PROGDIR:a.txt"), "T/work/dir/a.txt");
    EXPECT_EQ(host_of("progdir:Catalogs"), "new:T/work/dir/Catalogs");
    // A program outside the listed volumes still gets its PROGDIR, with that directory as the
    // root. The last check tries to step from there to the neighbouring directory and is refused
    // as it is at any root.
    set_program_directory(top + "/outside");  // outside every volume: its own root
    EXPECT_EQ(host_of("PROGDIR:secret"), "T/outside/secret");
    EXPECT_EQ(host_of("PROGDIR:/work"), "error 205");
}

TEST_F(Paths, ProgdataIsTheProgramsDataFolderMadeWhenMissing)
{
    set_data_directory(top + "/outside/share/brisolk");  // outside every volume, not there yet
    // Resolving a name inside is enough to create the data folder, together with its missing
    // parent. The last part of the name is only reported as new and is not created.
    EXPECT_EQ(host_of("PROGDATA:Tape Catalogs"), "new:T/outside/share/brisolk/Tape Catalogs");
    EXPECT_TRUE(std::filesystem::is_directory(top + "/outside/share/brisolk"));
    EXPECT_EQ(host_of("PROGDATA:/secret"), "error 205") << "nothing above its root";
    set_data_directory(work + "/dir");  // inside a listed volume
    EXPECT_EQ(host_of("ProgData:a.txt"), "T/work/dir/a.txt");
}

// Two names that differ only in case are two objects on this host. Every
// call that makes or replaces an object takes the name as spelt; finding
// one takes another spelling only when the name as spelt is not there.
TEST_F(Paths, NamesThatDifferInCaseAloneAreTwoObjects)
{
    namespace fs = std::filesystem;
    const std::string cs = work + "/cs";
    // What Work:cs holds, in byte order: name=content, name/ for a
    // directory, name->text for a soft link.
    const auto held = [&] {
        // The host lists a directory in no fixed order, so the names are collected and sorted
        // before they are joined.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(cs))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& name : names) {
            const fs::path path = cs + "/" + name;
            out += (out.empty() ? "" : " ") + name;
            // The link test comes first because is_directory and reading a file both follow links;
            // a soft link to t would otherwise be shown as "=tee", like a hard link.
            if (fs::is_symlink(path))
                out += "->" + fs::read_symlink(path).string();
            else if (fs::is_directory(path))
                out += "/";
            else
                out += "=" + dos_test::read_file(path.string());
        }
        return out;
    };
    // True only when open, write and close have all worked. The file is closed even after a failed
    // write, or its claim would disturb the rows that follow.
    const auto write_new = [](LONG mode, const char* text) {
        const BPTR file = Open("Work:cs/abc.h", mode);
        if (!file)
            return false;
        // Three letters are written over five where the mode does not empty the file, so "upper"
        // becomes "NEWer" and the leftover letters show which file was opened and that it kept its
        // length.
        const bool written = Write(file, text, static_cast<LONG>(std::strlen(text))) >= 0;
        return Close(file) && written;
    };
    const auto hard_link = [] {
        const BPTR target = Lock("Work:cs/t", SHARED_LOCK);
        // A hard link takes a lock as its target, so the lock must live through the call. The
        // result is stored first so that the lock can be released before returning.
        const bool made = MakeLink("Work:cs/abc.h", static_cast<IPTR>(target), LINK_HARD);
        UnLock(target);
        return made;
    };
    // Returns a function for the table. The argument is captured by value because that function
    // runs long after this call has ended.
    const auto examined = [](LastName last) {
        return [last] {
            FileInfoBlock fib;
            return examine_object("Work:cs/abc.h", &fib, last) == DOSTRUE;
        };
    };
    const auto locked = [] {
        const BPTR lock = Lock("Work:cs/abc.h", SHARED_LOCK);
        UnLock(lock);
        return lock != 0;
    };
    // The values also index kPresent below, so the two must keep the same order.
    enum Present { None, OtherOnly, Both };
    // The field after gives two expectations at once: a text means that the call succeeds and
    // leaves exactly this, and an empty one means that it fails and the directory looks as before.
    struct Row {
        const char* call;
        Present present;  // of abc.h: nothing, ABC.h alone, or both
        std::function<bool()> act;
        std::string after;  // "" when the call fails and changes nothing
    } rows[] = {
        // Making or emptying: as spelt.
        {"MODE_NEWFILE", None, [&] { return write_new(MODE_NEWFILE, "new"); }, "abc.h=new t=tee"},
        {"MODE_NEWFILE", OtherOnly, [&] { return write_new(MODE_NEWFILE, "new"); }, "ABC.h=upper abc.h=new t=tee"},
        {"MODE_NEWFILE", Both, [&] { return write_new(MODE_NEWFILE, "new"); }, "ABC.h=upper abc.h=new t=tee"},
        {"CreateDir", OtherOnly, [] { const BPTR d = CreateDir("Work:cs/abc.h"); UnLock(d); return d != 0; },
         "ABC.h=upper abc.h/ t=tee"},
        {"CreateDir", Both, [] { return CreateDir("Work:cs/abc.h") != 0; }, ""},
        {"soft MakeLink", OtherOnly, [] { return MakeLink("Work:cs/abc.h", reinterpret_cast<IPTR>("t"), LINK_SOFT); },
         "ABC.h=upper abc.h->t t=tee"},
        {"soft MakeLink", Both, [] { return MakeLink("Work:cs/abc.h", reinterpret_cast<IPTR>("t"), LINK_SOFT); }, ""},
        {"hard MakeLink", OtherOnly, hard_link, "ABC.h=upper abc.h=tee t=tee"},
        {"hard MakeLink", Both, hard_link, ""},
        {"Rename onto", OtherOnly, [] { return Rename("Work:cs/t", "Work:cs/abc.h"); }, "ABC.h=upper abc.h=tee"},
        {"Rename onto", Both, [] { return Rename("Work:cs/t", "Work:cs/abc.h"); }, ""},
        {"replace_file onto", OtherOnly, [] { return replace_file("Work:cs/t", "Work:cs/abc.h"); },
         "ABC.h=upper abc.h=tee"},
        {"replace_file onto", Both, [] { return replace_file("Work:cs/t", "Work:cs/abc.h"); },
         "ABC.h=upper abc.h=tee"},
        {"replace_object onto", OtherOnly, [] { return replace_object("Work:cs/t", "Work:cs/abc.h"); },
         "ABC.h=upper abc.h=tee"},
        {"replace_object onto", Both, [] { return replace_object("Work:cs/t", "Work:cs/abc.h"); },
         "ABC.h=upper abc.h=tee"},
        {"examine_object AsSpelt", OtherOnly, examined(LastName::AsSpelt), ""},
        {"examine_object AsSpelt", Both, examined(LastName::AsSpelt), "ABC.h=upper abc.h=lower t=tee"},
        // Finding: the other spelling when the name as spelt is not there;
        // nothing is emptied.
        {"MODE_READWRITE", None, [&] { return write_new(MODE_READWRITE, "NEW"); }, "abc.h=NEW t=tee"},
        {"MODE_READWRITE", OtherOnly, [&] { return write_new(MODE_READWRITE, "NEW"); }, "ABC.h=NEWer t=tee"},
        {"MODE_READWRITE", Both, [&] { return write_new(MODE_READWRITE, "NEW"); }, "ABC.h=upper abc.h=NEWer t=tee"},
        {"Lock", OtherOnly, locked, "ABC.h=upper t=tee"},
        {"examine_object AnyCase", OtherOnly, examined(LastName::AnyCase), "ABC.h=upper t=tee"},
        {"DeleteFile", None, [] { return DeleteFile("Work:cs/abc.h"); }, ""},
        {"DeleteFile", OtherOnly, [] { return DeleteFile("Work:cs/abc.h"); }, "t=tee"},
        {"DeleteFile", Both, [] { return DeleteFile("Work:cs/abc.h"); }, "ABC.h=upper t=tee"},
    };
    // The table runs twice, once with no names remembered for the directory and once after it has
    // been listed, because the rules for spelling must not depend on what an earlier lookup left
    // behind.
    for (const bool kept : {false, true}) {
        for (const Row& row : rows) {
            static constexpr const char* kPresent[] = {", alone", ", ABC.h there", ", both there"};
            SCOPED_TRACE(std::string(row.call) + kPresent[row.present] + (kept ? ", names kept" : ""));
            // The calls change the directory, so it is built anew for each row and no row depends
            // on the one before.
            fs::remove_all(cs);
            fs::create_directory(cs);
            if (row.present != None)
                dos_test::write_file(cs + "/ABC.h", "upper");
            if (row.present == Both)
                dos_test::write_file(cs + "/abc.h", "lower");
            dos_test::write_file(cs + "/t", "tee");
            // The directory was just rebuilt through host calls under the same path, so names
            // remembered from the last row would no longer match it.
            forget_folded_names();
            if (kept) {
                EXPECT_EQ(Lock("Work:cs/none", SHARED_LOCK), 0u);  // a miss lists the directory
            }
            // Taken after the set-up and right before the call, so a difference can only be the
            // work of the call under test.
            const std::string before = held();
            const bool done = row.act();
            EXPECT_EQ(done, !row.after.empty());
            EXPECT_EQ(held(), row.after.empty() ? before : row.after);
        }
    }
}
