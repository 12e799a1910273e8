// The program's pictures: the start panel's header and buttons, the directory
// tree icons, the disk of the disk piles, the medium pictures and the
// drive-state pictures. Each is an 8-colour indexed pixmap in the picture
// palette; when the display opens, every colour gets the nearest pen of the
// screen, and drawing maps each pixel's colour to its pen. Any screen depth
// works, since only the pen table depends on the screen.
//   Main process only. CreateGadgetImages/FreeGadgetImages pair with
//   OpenDisplay/CloseDisplay; obtained pens are released again on free.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr UWORD kPictureColours = 8;  // 3 planes
// The picture palette, 0xRRGGBB; the same colours as the program's own screen.
constexpr std::array<ULONG, kPictureColours> kPicturePalette = {0x959595, 0x000000, 0xFFFFFF, 0x3B67A2,
                                                                0x7B7B7B, 0xAFAFAF, 0xAA907C, 0xFFA997};
// The palette used when a caller gives none.
constexpr std::array<ULONG, kPictureColours> kDefaultPicturePalette = {0xAAAAAA, 0x000000, 0xFFFFFF, 0x6688BB,
                                                                       0x999999, 0xBBBBBB, 0xBBAA99, 0xFFBBAA};

// One colour index (0..7) per pixel, row by row.
struct IndexedPixmap {
    UWORD width = 0;
    UWORD height = 0;
    std::vector<UBYTE> pixels;
};

// The pens of one picture on one screen.
struct ConvertedPicture {
    intuition::ColorMap* colorMap = nullptr;
    UWORD colours = 0;                 // n
    std::array<UBYTE, kPictureColours> pens{};
    std::array<bool, kPictureColours> obtained{};  // the pen was obtained from the screen and is released
};

// The first 19 pictures, in the order of their table.
enum class PictureId : std::size_t {
    BackupButton = 0,   // 74 x 54
    Header,             // 224 x 76
    RestoreButton,      // 74 x 54
    CompareButton,      // 74 x 54
    TreeLeaf,           // the eleven tree icons, 34 x 14
    TreeLeafMarked,
    TreeClosed,
    TreeClosedMarked,
    TreeOpen,
    TreeOpenMarked,
    TreeOpenMarkedSubdirs,
    TreeVolume,
    TreeVolumeMarked,
    TreeAssign,
    TreeAssignMarked,
    DiskEdge,           // 31 x 11, for the piles of disks
    MediumFile,         // 39 x 39: a disc
    MediumTape,         //          a tape cassette
    MediumCartridge,    //          a disk cartridge
};
constexpr std::size_t kPictureCount = 19;

// The drive-state pictures, 30 x 30, one per floppy drive and state.
enum class DriveState : std::size_t {
    Empty = 0,  // the grey disk
    Disk,       // the blue disk
    Labelled,   // the blue disk with a dotted label
};
constexpr std::size_t kDriveStateCount = 3;
constexpr std::size_t kDriveCount = 4;

struct PictureDeleter {
    void operator()(ConvertedPicture* picture) const;
};
using ConvertedPicturePtr = std::unique_ptr<ConvertedPicture, PictureDeleter>;

// A picture and its pens on the current screen (none while no display is open).
struct ImageRecord {
    const IndexedPixmap* source = nullptr;
    ConvertedPicturePtr converted;
};

// Converts all pictures for the screen (first freeing any still converted).
// 1 on success; 0 with nothing left converted.
BOOL CreateGadgetImages(intuition::Screen* screen);
// Frees every converted picture and releases its obtained pens; before the
// screen they were made for closes.
void FreeGadgetImages();
// Converts one picture. 1 / 0.
BOOL SetupGadgetImage(ImageRecord* record, const IndexedPixmap* image, intuition::Screen* screen);

// The pen table of a picture of n colours for the screen; null when out of
// memory. flags bit 0: colour 0 keeps pen 0 (the background).
ConvertedPicture* RemapBitMapToPens(intuition::Screen* screen, const IndexedPixmap* source,
                                    std::span<const ULONG> palette, LONG flags);
// Fills the pen table: ObtainBestPen per colour (image precision). An empty
// palette (flags not negative) means the default palette, and on the public
// screen "Workbench" the pens stay 0..n-1.
void AllocPalettePens(ConvertedPicture* picture, intuition::Screen* screen, std::span<const ULONG> palette,
                      UWORD colours, LONG flags);
// Releases the obtained pens and the record; null is allowed.
void FreePictureBitMap(ConvertedPicture* picture);

// The pictures themselves, drawn once on first use.
const IndexedPixmap& picture_pixmap(PictureId id);
const IndexedPixmap& drive_pixmap(DriveState state, std::size_t drive);

// The converted records; null while no display is open.
const ImageRecord* gadget_image(PictureId id);
const ImageRecord* drive_image(DriveState state, std::size_t drive);

// Draws a picture with its top left at (x, y): every pixel in the pen of its
// colour (its own index when the record is not converted), its first `rows`
// rows only when rows is not -1. A null record draws nothing.
void draw_picture(graphics::RastPort* rp, const ImageRecord* record, LONG x, LONG y, LONG rows = -1);

}  // namespace gui
