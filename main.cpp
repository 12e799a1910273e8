// Brisolk Backup: the program's entry. Start-up, the screen and the main loop
// come with the GUI shell; until then it says what it is.
#include <cstdio>

int main()
{
    std::puts("Brisolk Backup: backups of AmigaDOS volumes to floppy sets, tape, backup files and block devices.");
    std::puts("The windowed program is not built yet.");
    return 0;
}
