// The built-in English default texts, in number order.
#include "core/message_defaults.h"

namespace core {

namespace {

// Keeps a constant table of message numbers and texts in ascending order and hands it out as a
// read-only span. The order of the conversions in a text is the order in which a caller's argument
// words are used, so "%ld.%s kB" takes a number and then a text pointer; reordering them would
// need the callers changed too.
constexpr MessageDefault kDefaults[] = {
    {0, "_Ok"},
    {1, "_Cancel"},
    {2, "Yesterday"},
    {23, "OUT OF MEMORY!!!!\n\nFunction cancelled.\nPlease free some memory and restart\nBrisolk Backup."},
    {153, "%ld.%s kB"},
    {154, "%ld.%s GB"},
    {155, "%ld.%s MB"},
    {156, "%ld kB"},
    {157, "%ld GB"},
    {158, "%ld MB"},
    {159, "%ld"},
    {792, "Other errors (see error report)"},
    {793, "Other errors\n------------\n\n"},
    {794, "Recoverable synchronisation error! Your backup medium is unreliable!\nFile: %s (previous file probably "
          "defective)\nSynchronisation offset: %ld, Position in backup: %s\n\n"},
    {795, "*Unrecoverable* synchronisation error! Your backup medium is unreliable!\nLost file: %s\nSynchronisation "
          "offset: %ld, Position in backup: %s\n\n"},
    {796, "XPK library reported error no. %ld while unpacking/decryption.\nError message: %s\nFile: %s\nPosition in "
          "backup: %s\n\n"},
    {825, "Streamer block synchronize error! Your backup medium is unreliable!\nBlock number found: %ld  Block number "
          "expected: %ld\n\n"},
    {971, "xhelvetica.font"},
    {987, "%ld.%s TB"},
    {988, "%ld TB"},
};

}  // namespace

// The table is static, so the span and its text pointers stay valid for the whole run.
std::span<const MessageDefault> message_defaults() { return kDefaults; }

}  // namespace core
