/*
 * Forwards user-interface requests of the selection code to callbacks installed at run time, so
 * that callers need not know the windows behind them. A callback may be missing: the request then
 * does nothing or returns a fixed answer that depends on the function. All calls go through one
 * shared table, which set_selection_ui replaces and selection_ui hands out for changes in place.
 */
#include "selection/selection_ui.h"

#include <utility>

namespace selection {

DeviceSelectionState DeviceSelection;

namespace {

// A local static is built on first use, so the table exists even for a call made while other
// globals are being initialized.
SelectionUi& hooks()
{
    static SelectionUi ui;
    return ui;
}

template <typename Hook, typename... Args>
void call_if_set(const Hook& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

}  // namespace

// Replaces the whole table: a callback left empty in ui falls back to its default even if one was
// set before.
void set_selection_ui(SelectionUi ui) { hooks() = std::move(ui); }
SelectionUi& selection_ui() { return hooks(); }

LONG ShowRequester(ULONG kind, APTR parent, const char* title, const char* text, const char* buttons)
{
    return hooks().ShowRequester ? hooks().ShowRequester(kind, parent, title, text, buttons) : 0;
}

LONG FileRequest(const FileRequestArgs& args, std::string& drawer, std::string& file)
{
    // The default is -1 here, not 0 as for ShowRequester, and both strings stay as passed.
    return hooks().FileRequest ? hooks().FileRequest(args, drawer, file) : -1;
}

BOOL DispatchAllMessages(ULONG* signalMask)
{
    // Without a callback the result is 1 and signalMask is not written.
    return hooks().DispatchAllMessages ? hooks().DispatchAllMessages(signalMask) : 1;
}

BOOL OpenScanProgress(APTR window) { return hooks().OpenScanProgress ? hooks().OpenScanProgress(window) : 1; }
void DrawScanCounters(APTR window) { call_if_set(hooks().DrawScanCounters, window); }
void RemoveScanProgressGadget(APTR window) { call_if_set(hooks().RemoveScanProgressGadget, window); }
void EraseScanProgress(APTR window) { call_if_set(hooks().EraseScanProgress, window); }
void ComputeSelectionTotals() { call_if_set(hooks().ComputeSelectionTotals); }
void SetVolumeListSelection(LONG index) { call_if_set(hooks().SetVolumeListSelection, index); }
void DisableDeviceSelection() { call_if_set(hooks().DisableDeviceSelection); }
void EnableDeviceSelection() { call_if_set(hooks().EnableDeviceSelection); }
void BlockDeviceSelection(bool on) { call_if_set(hooks().BlockDeviceSelection, on); }
void DrawSelectionSummary() { call_if_set(hooks().DrawSelectionSummary); }
void DrawVolumeList() { call_if_set(hooks().DrawVolumeList); }
void UpdateDestinationGadget() { call_if_set(hooks().UpdateDestinationGadget); }
void DrawDeviceInfoLine() { call_if_set(hooks().DrawDeviceInfoLine); }

BOOL OpenSelectWindowForVolume(VolumeEntry* entry)
{
    return hooks().OpenSelectWindowForVolume ? hooks().OpenSelectWindowForVolume(entry) : 0;
}

void RedrawSelectPanes() { call_if_set(hooks().RedrawSelectPanes); }

}  // namespace selection
