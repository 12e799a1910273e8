// What the run tools say, as their user reads it: every request of a run in
// its catalog text, with the host paths of the files it names and the Fault
// texts of its DOS errors, and the tools' own lines, one line each on stderr
// as "<tool>: <text>". Both brisolk-backup and brisolk-restore speak through
// it, so that no line of theirs names a DOS volume of their own mount list
// or a request by its number.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "operation/run_messages.h"
#include "platform/exec/types.h"

namespace tools {

using exec::LONG;

enum class RunKind { Backup, Restore, Compare };

// Linux takes paths of at most this many bytes in one call.
constexpr std::size_t kHostPathMax = 4095;

// The tool's name for every line, and the run whose requests follow (the
// cancel question and a few others have a text for each kind of run).
// backupFile is the first file of the set as a DOS name, for the requests
// that name a file of the set without carrying it.
void set_run(const char* tool, RunKind kind, std::string backupFile = {});

// "<tool>: <text>" on stderr. Returns the tools' exit status for a failed
// run (2), so that a refusal can be said and returned in one.
int say(const std::string& text);

// The catalog text of the message with its arguments (one word each: a
// number, or a text pointer for %s), on one line.
std::string catalog_line(LONG number, std::span<const exec::IPTR> args);

// The Fault text of a DOS error ("file is read protected").
std::string fault_text(LONG error);

// A request as its requester shows it: the catalog text with its arguments,
// DOS names as host paths and DOS errors as their Fault texts, on one line.
// A request that has no text here is named as what it is about, never by
// its number alone.
std::string request_text(const operation::SeenRequest& request);

// Says the request, and what the tool did about it when given ("left out").
void say_request(const operation::SeenRequest& request, std::string_view outcome = {});

// "the path has N bytes, more than the 4095 Linux takes" for a host path
// past that; "" for any other.
std::string host_path_note(const std::string& hostPath);

// What a host path is when it is not a regular file: "a directory", "a FIFO",
// "a socket", "a character device", "a block device", "not there"; "" for a
// regular file (symlinks followed).
std::string host_object_kind(const std::string& hostPath);

// The text with every DOS name on one of the mounted volumes written as its
// host path ("cannot make Target:etc" -> "cannot make /home/me/out/etc").
std::string with_host_paths(std::string_view text);

}  // namespace tools
