#include "selection/selection_engine.h"

#include <string>
#include <vector>

#include "core/date_parser.h"
#include "core/message_catalog.h"
#include "platform/dos/locks.h"
#include "platform/dos/pattern.h"
#include "selection/filter_quoting.h"
#include "selection/filter_recording.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"

namespace selection {

DirNode* CurrentRoot = nullptr;

namespace {

constexpr LONG kMessageDateInvalid = 17;
constexpr LONG kMessageLimit = 848;
constexpr LONG kMessageOk = 0;  // "_Ok"

// Per call: the room left below the limit, and whether the tree is a
// restore tree (its unstored files cannot be selected).
BigSize g_room;
bool g_restore_tree = false;

bool is_linked_file(WORD type) { return type == kNodeHardLinkedFile || type == kNodeSoftLinkFile; }
bool is_linked_dir(WORD type) { return type == kNodeHardLinkedDirectory || type == kNodeSoftLinkDirectory; }
bool is_marked(const DirNode& dir) { return (dir.flags & kDirMarked) != 0; }
bool is_selected(const FileNode& file) { return (file.status & kFileSelected) != 0; }

void add_to(BigSize* dst, const BigSize& value) { core::BigSizeAdd(dst, dst, &value); }
void sub_from(BigSize* dst, const BigSize& value) { core::BigSizeSub(dst, dst, &value); }
bool is_zero(const BigSize& value) { return value.kilobytes == 0 && value.bytes == 0; }

// A directory's mark flips, and its own bytes go with it into the delta that
// its ancestors receive, in both forms of the call alike.
void set_mark(DirNode* dir, bool on, LONG* marks_delta, BigSize* bytes_delta)
{
    const BigSize own = own_bytes_of_directory(*dir);
    if (on) {
        dir->flags |= kDirMarked;
        *marks_delta += 1;
        add_to(bytes_delta, own);
    } else {
        dir->flags &= static_cast<UWORD>(~kDirMarked);
        *marks_delta -= 1;
        sub_from(bytes_delta, own);
    }
}

const DirNode* top_of(const DirNode* dir)
{
    while (dir->parent)
        dir = dir->parent;
    return dir;
}

// The tree's owner among the lists the engine can be working on.
bool tree_is_restore_tree(const DirNode* top)
{
    const VolumeEntry* entry = entry_of_root(CurrentVolumeList, top);
    if (!entry)
        entry = entry_of_root(RestoreVolumeList, top);
    return entry && entry->origin == kOriginCatalog;
}

void show_message(LONG number, ULONG kind)
{
    ShowRequester(kind, DeviceSelection.selectWindow, kRequesterTitle, core::GetString(number),
                  core::GetString(kMessageOk));
}

// Ancestors from start up to the top root take the deltas; a directory whose
// subtree has nothing selected any more loses its mark, one that now has
// something gets it. Returns whether a mark changed.
bool propagate(DirNode* start, LONG files_delta, LONG marks_delta, BigSize bytes_delta)
{
    bool changed = false;
    if (files_delta == 0 && marks_delta == 0 && is_zero(bytes_delta))
        return false;
    for (DirNode* dir = start; dir; dir = dir->parent) {
        dir->selectedTreeFiles += static_cast<ULONG>(files_delta);
        add_to(&dir->selectedTreeBytes, bytes_delta);
        dir->markedDirs += static_cast<ULONG>(marks_delta);
        const bool something = dir->selectedTreeFiles != 0 || dir->markedDirs != 0;
        if (!something && is_marked(*dir)) {
            set_mark(dir, false, &marks_delta, &bytes_delta);
            changed = true;
        } else if (something && !is_marked(*dir)) {
            set_mark(dir, true, &marks_delta, &bytes_delta);
            changed = true;
        }
    }
    return changed;
}

// The names from below the tree's top root down to dir, joined by '/'.
std::vector<std::string> names_below_top(const DirNode* dir)
{
    std::vector<std::string> names;
    for (const DirNode* at = dir; at->parent; at = at->parent)
        names.insert(names.begin(), std::string(at->name ? at->name : ""));
    return names;
}

std::string scan_line(const DirNode* root)
{
    return "\n\nSCAN " + quote_filter_value(root->name ? root->name : "") + "\n";
}

// Records the step. Paths are relative to the tree's top root; a step on a
// tree other than the current one is framed by SCAN lines, so that the
// replay applies it to that tree and then returns to the current one.
void record(const DirNode* dir, const FileNode* file, SelectionFlags applied, const char* pattern,
            const char* since)
{
    std::string path;
    for (const std::string& name : names_below_top(dir)) {
        path += name;
        path += '/';
    }
    if (file)
        path += literal_pattern(file->name ? file->name : "");
    else
        path += (applied & kSelectPattern) && pattern ? pattern : "#?";

    std::string line = (applied & kSelectInclude) ? "INCLUDE " : "EXCLUDE ";
    line += quote_filter_value(path);
    // A file's exclude unmarks a directory it empties, as the replay of the
    // line does only without NOEMPTYDIRS; for an include the word changes
    // nothing and keeps the line as it always was.
    if (file ? (applied & kSelectInclude) != 0 : (applied & kSelectNoEmptyDirs) != 0)
        line += " NOEMPTYDIRS";
    if (applied & kSelectArchiveSet)
        line += " ARCHSET";
    if (applied & kSelectArchiveClear)
        line += " ARCHUNSET";
    if (file || !(applied & kSelectSubdirs))
        line += " NOSUBDIRS";
    if ((applied & kSelectSince) && since) {
        line += " SINCE ";
        const std::string_view text(since);
        const bool plain = !text.empty() && text.find_first_of(" \t\"*=;") == std::string_view::npos;
        line += plain ? std::string(text) : quote_filter_value(text);
    }
    line += '\n';
    // A line the replay would split is not recorded at all, never cut.
    if (line.size() > kFilterLineLimit)
        return;

    const DirNode* top = top_of(dir);
    const bool other_tree = top != CurrentRoot;
    if (other_tree && !WriteFilterRecordLine(scan_line(top).c_str()))
        return;
    if (!WriteFilterRecordLine(line.c_str()))
        return;
    if (other_tree && CurrentRoot)
        WriteFilterRecordLine(scan_line(CurrentRoot).c_str());
}

}  // namespace

BigSize selected_bytes_of_file(const FileNode& file)
{
    BigSize bytes;
    if (is_linked_file(file.nodeType)) {
        core::BigSizeSetUInt(&bytes, ULONG{file.commentLength} + kLinkTargetBytes);
    } else {
        core::BigSizeAddInt(&bytes, &file.size, file.commentLength);
    }
    return bytes;
}

BigSize limit_bytes_of_file(const FileNode& file)
{
    BigSize bytes;
    core::BigSizeAddInt(&bytes, &file.size, file.commentLength);
    return bytes;
}

BigSize own_bytes_of_directory(const DirNode& dir)
{
    BigSize bytes;
    core::BigSizeSetUInt(&bytes, ULONG{dir.commentLength} + (is_linked_dir(dir.nodeType) ? kLinkTargetBytes : 0));
    return bytes;
}

bool file_is_unselectable(const FileNode& file, bool restoreTree)
{
    if (!restoreTree)
        return false;
    const bool unstored = file.outputPosition.kilobytes == 0 && file.outputPosition.bytes == 0;
    return unstored || (file.parent && is_linked_dir(file.parent->nodeType));
}

LONG SelectFileEntry(FileNode* file, SelectionFlags flags, const char* parsedPattern, const struct dos::DateStamp* since,
                     BigSize* delta, const BigSize* running, WORD* limitHit)
{
    *delta = BigSize{};
    const bool archived = (file->protection & dos::FIBF_ARCHIVE) != 0;
    if ((flags & kSelectArchiveSet) && !archived)
        return 0;
    if ((flags & kSelectArchiveClear) && archived)
        return 0;
    if ((flags & kSelectPattern) && parsedPattern && !dos::MatchPatternNoCase(parsedPattern, file->name))
        return 0;
    if ((flags & kSelectSince) && since) {
        // Midnight at the end of the file's day must lie after the since date.
        const struct dos::DateStamp end_of_day{file->date.ds_Days + 1, 0, 0};
        if (dos::CompareDates(&end_of_day, since) >= 0)
            return 0;
    }

    if (flags & kSelectInclude) {
        if (is_selected(*file) || file_is_unselectable(*file, g_restore_tree))
            return 0;
        BigSize room;
        core::BigSizeSub(&room, &g_room, running);
        const BigSize charged = limit_bytes_of_file(*file);
        if (core::BigSizeCompare(&room, &charged) <= 0) {
            if (!*limitHit)
                show_message(kMessageLimit, kKindLimitReached);
            *limitHit = 1;
            return 0;
        }
        file->status |= kFileSelected;
        *delta = selected_bytes_of_file(*file);
        return 1;
    }
    if (flags & kSelectExclude) {
        if (!is_selected(*file))
            return 0;
        file->status &= static_cast<UWORD>(~kFileSelected);
        *delta = selected_bytes_of_file(*file);
        core::BigSizeNegate(delta);
        return -1;
    }
    return 0;
}

LONG SelectDirectoryTree(DirNode* dir, SelectionFlags flags, const char* parsedPattern, const struct dos::DateStamp* since,
                         LONG* marksDelta, BigSize* bytesDelta, WORD* limitHit, const BigSize* running)
{
    *marksDelta = 0;
    *bytesDelta = BigSize{};
    if (*limitHit)
        return 0;

    BigSize total = *running;  // what this call selected so far, this directory included
    LONG sum = 0;
    BigSize here;
    for (FileNode* file = dir->firstFile; file && !*limitHit; file = file->next) {
        BigSize delta;
        sum += SelectFileEntry(file, flags, parsedPattern, since, &delta, &total, limitHit);
        add_to(&here, delta);
        add_to(&total, delta);
    }
    dir->selectedFiles += static_cast<ULONG>(sum);
    add_to(&dir->selectedFileBytes, here);
    BigSize local = here;
    LONG marks = 0;

    if (flags & kSelectSubdirs) {
        for (DirNode* child = dir->firstChild; child && !*limitHit; child = child->nextSibling) {
            LONG child_marks = 0;
            BigSize child_bytes;
            sum += SelectDirectoryTree(child, flags, parsedPattern, since, &child_marks, &child_bytes, limitHit, &total);
            marks += child_marks;
            add_to(&local, child_bytes);
            add_to(&total, child_bytes);
        }
    }

    dir->selectedTreeFiles += static_cast<ULONG>(sum);
    dir->markedDirs += static_cast<ULONG>(marks);
    add_to(&dir->selectedTreeBytes, local);

    const bool something = dir->selectedTreeFiles != 0 || dir->markedDirs != 0;
    if (something) {
        if (!is_marked(*dir))
            set_mark(dir, true, &marks, &local);
    } else if (flags & kSelectNoEmptyDirs) {
        // the mark stays as it is
    } else if ((flags & kSelectInclude) && dir->treeFileCount == 0) {
        if (!is_marked(*dir))
            set_mark(dir, true, &marks, &local);
    } else if (is_marked(*dir)) {
        set_mark(dir, false, &marks, &local);
    }
    *marksDelta = marks;
    *bytesDelta = local;
    return sum;
}

BOOL ApplySelection(DirNode* dir, FileNode* file, SelectionFlags flags, const char* pattern, const char* since)
{
    if (!file && !dir)
        return 0;
    ComputeSelectionTotals();
    const SelectionTotals totals = sum_selection_totals(CurrentVolumeList);
    BigSize limit;
    core::BigSizeSetUInt64(&limit, std::uint64_t{kSelectionLimitKilobytes} << 10);
    core::BigSizeSub(&g_room, &limit, &totals.bytes);
    WORD limit_hit = 0;

    const DirNode* anchor = file ? file->parent : dir;
    if (!anchor)
        return 0;
    g_restore_tree = tree_is_restore_tree(top_of(anchor));

    // A pattern flag without a text means every name; a pattern that does
    // not parse ends the call rather than match on a broken form.
    std::string parsed;
    const char* pattern_text = pattern ? pattern : "#?";
    if (flags & kSelectPattern) {
        const std::string_view text(pattern_text);
        parsed.assign(2 * text.size() + 2, '\0');
        if (dos::ParsePatternNoCase(pattern_text, parsed.data(), static_cast<LONG>(parsed.size())) < 0)
            return 0;
    }

    // An invalid date is shown, and the step goes on without the date test,
    // as the message says; the recorded line then has no SINCE either.
    struct dos::DateStamp since_date;
    const struct dos::DateStamp* since_ptr = nullptr;
    if ((flags & kSelectSince) && since) {
        dos::DateTime when;
        std::string text(since);
        when.dat_StrDate = text.data();
        if (core::ParseDateString(&when) && when.dat_Stamp.ds_Days != 0) {
            since_date = {when.dat_Stamp.ds_Days, 0, 0};
            since_ptr = &since_date;
        } else {
            show_message(kMessageDateInvalid, kKindDateInvalid);
        }
    }
    if (!since_ptr)
        flags &= static_cast<SelectionFlags>(~kSelectSince);
    const char* parsed_ptr = (flags & kSelectPattern) ? parsed.c_str() : nullptr;

    BOOL changed = 0;
    const BigSize none;
    if (file) {
        if (flags & kSelectAlternate) {
            flags &= static_cast<SelectionFlags>(~(kSelectAlternate | kSelectInclude | kSelectExclude));
            flags |= is_selected(*file) ? kSelectExclude : kSelectInclude;
        }
        BigSize delta;
        const LONG result = SelectFileEntry(file, flags, parsed_ptr, since_ptr, &delta, &none, &limit_hit);
        DirNode* parent = file->parent;
        parent->selectedFiles += static_cast<ULONG>(result);
        add_to(&parent->selectedFileBytes, delta);
        if (propagate(parent, result, 0, delta))
            changed = 1;
        if (result != 0)
            record(parent, file, flags, pattern, since);
    } else {
        if (flags & kSelectAlternate) {
            flags &= static_cast<SelectionFlags>(~(kSelectAlternate | kSelectInclude | kSelectExclude));
            flags |= is_marked(*dir) ? kSelectExclude : kSelectInclude;
        }
        LONG marks = 0;
        BigSize bytes;
        const LONG files = SelectDirectoryTree(dir, flags, parsed_ptr, since_ptr, &marks, &bytes, &limit_hit, &none);
        propagate(dir->parent, files, marks, bytes);
        changed = 1;
        record(dir, nullptr, flags, pattern, since);
    }
    return changed;
}

}  // namespace selection
