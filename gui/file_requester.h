// The file requester process: the ASL requester blocks the task that runs
// it, so it runs in a short-lived process of its own, "Brisolk FileRequest",
// while the main process serves busy passes (windows repaint, notifications
// flow, buttons do nothing) until that process has ended. One at a time.
//   FileRequest blocks its caller until the user has chosen; 1 chosen, 0
//   cancelled, -1 refused (one is already up) or failed. It answers as the
//   program's requester does: with nobody to answer, or after a break, it is
//   cancelled (at once, or as soon as the break comes).
#pragma once

#include <string>

#include "core/settings_file.h"
#include "platform/asl/asl.h"
#include "platform/exec/types.h"
#include "selection/selection_ui.h"

namespace gui {

using exec::APTR;
using exec::LONG;

// With *requester null a file requester is made from tags and left in
// *requester for the caller to reuse and free; a caller that wants a font or
// screen-mode requester passes its own. The tags are also the request's.
LONG FileRequest(APTR* requester, const exec::TagItem* tags);
// The entry of the requester process.
void FileRequestProcess();

// Whether a requester process is running (tests).
bool file_request_running();

// The file requester as the settings files and the selection model ask for
// it: a kept requester each, starting at drawer and file, which return the
// choice.
LONG settings_file_request(const core::SettingsFileRequest& request, std::string& drawer, std::string& file);
LONG selection_file_request(const selection::FileRequestArgs& args, std::string& drawer, std::string& file);
// Frees the kept requesters (shutdown).
void free_file_requesters();

// Lists AmigaDOS drawers for the ASL requester through the dos layer, so the
// drawers it shows and returns are the program's paths ("Work:Projects");
// an empty drawer is the current directory. Start-up installs it.
bool list_dos_drawer(const std::string& drawer, std::vector<asl::DrawerEntry>& entries);
void install_file_requester();

}  // namespace gui
