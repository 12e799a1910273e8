#include "settings/run_control_connection.h"

#include <cstring>

#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "selection/selection_totals.h"
#include "settings/title_window.h"
#include "windows/device_selection.h"
#include "windows/run_control.h"

namespace settings {

namespace {

// The start of a backup as far as it exists: the MainWindow, whose gadgets
// the device selection has freed, becomes the (still empty) progress panel;
// the title and password are asked for, or left empty.
exec::LONG start_backup()
{
    if (intuition::Window* w = windows::device_selection_window()) {
        graphics::SetAPen(w->RPort, gui::GuiPens.background);
        graphics::SetDrMd(w->RPort, graphics::JAM2);
        graphics::RectFill(w->RPort, w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1,
                           w->Height - w->BorderBottom - 1);
    }
    if (core::Settings.askNameAndPassword)
        return OpenBackupTitleWindow();
    selection::BackupTitle.clear();
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    engine::EncryptBackup = false;
    return windows::StartBackupTasks();
}

}  // namespace

void connect_run_control()
{
    windows::RunControl control;
    control.StartBackup = start_backup;
    windows::set_run_control(std::move(control));
}

}  // namespace settings
