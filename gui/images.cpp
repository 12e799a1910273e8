// The program's pictures, drawn once into indexed pixmaps in the picture
// palette, and their pen tables for the screen the program runs on.
#include "gui/images.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/exec/memory.h"

namespace gui {

namespace {

// Colours of the picture palette.
constexpr UBYTE kGrey = 0;
constexpr UBYTE kBlack = 1;
constexpr UBYTE kWhite = 2;
constexpr UBYTE kBlue = 3;
constexpr UBYTE kDark = 4;
constexpr UBYTE kLight = 5;
constexpr UBYTE kTan = 6;
constexpr UBYTE kPeach = 7;

// --- a small painter over an indexed pixmap ---

struct Canvas {
    // The canvas only borrows the pixmap, which must outlive it.
    IndexedPixmap& pixmap;

    void set(int x, int y, UBYTE c)
    {
        // Clips every pixel, so the shapes built on set may run over an edge. The signs are tested
        // before the casts, which would turn a negative coordinate into a huge index.
        if (x >= 0 && y >= 0 && x < pixmap.width && y < pixmap.height)
            pixmap.pixels[static_cast<std::size_t>(y) * pixmap.width + static_cast<std::size_t>(x)] = c;
    }
    void fill(int x, int y, int w, int h, UBYTE c)
    {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                set(col, row, c);
    }
    void frame(int x, int y, int w, int h, UBYTE c)
    {
        fill(x, y, w, 1, c);
        fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c);
        fill(x + w - 1, y, 1, h, c);
    }
    // A filled box with a black outline.
    void box(int x, int y, int w, int h, UBYTE c)
    {
        // The outline is painted over the fill, so the colour shows only in the inner (w - 2) x (h
        // - 2) pixels. A box three rows high keeps a single coloured row.
        fill(x, y, w, h, c);
        frame(x, y, w, h, kBlack);
    }
    // The extra r / 2 rounds the circle off. For r = 2 the limit is 5, so (1, 2) is inside and (2,
    // 2), at 8, is not; the outermost row is then three pixels wide rather than a single point.
    void disc(int cx, int cy, int r, UBYTE c)
    {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r + r / 2)
                    set(cx + x, cy + y, c);
    }
};

IndexedPixmap blank(int width, int height)
{
    IndexedPixmap p;
    p.width = static_cast<UWORD>(width);
    p.height = static_cast<UWORD>(height);
    // Colour 0 is also the colour SetupGadgetImage leaves on pen 0, so whatever a picture does not
    // paint shows in the background pen.
    p.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kGrey);
    return p;
}

// A 5 x 7 face for the few letters and digits the pictures carry.
struct Glyph {
    char c;
    UBYTE rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
};

// Draws each set bit as a scale x scale square and moves on by 5 * scale + gap. A character
// without a glyph draws nothing but still takes its space, so new lettering needs its glyphs added
// to the table.
void letters(Canvas& canvas, int x, int y, const char* text, int scale, int gap, UBYTE c)
{
    for (; *text; ++text, x += 5 * scale + gap) {
        for (const Glyph& g : kGlyphs) {
            if (g.c != *text)
                continue;
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g.rows[row] & (0x10 >> col))
                        canvas.fill(x + col * scale, y + row * scale, scale, scale, c);
        }
    }
}

// A 3.5" disk, size x size, with its metal shutter and its label.
void floppy(Canvas& c, int x, int y, int size, UBYTE body, bool label, bool dotted)
{
    // All parts are derived from size. For size 24 the shutter is 12 wide and 9 high, starting 6
    // columns in, and the label is 18 x 10, starting at column 3, row 12.
    c.box(x, y, size, size, body);
    // Cuts the top right corner: the corner pixel returns to the background and the outline steps
    // one pixel inwards. This must follow the box, which would paint it over.
    c.set(x + size - 1, y, kGrey);
    c.set(x + size - 2, y + 1, kBlack);
    const int shutterWidth = size / 2;
    const int shutterX = x + (size - shutterWidth) / 2;
    c.box(shutterX, y, shutterWidth, size * 2 / 5, kLight);
    c.fill(shutterX + shutterWidth - shutterWidth / 3 - 1, y + 2, shutterWidth / 4, size * 2 / 5 - 4, kDark);
    if (label) {
        const int lx = x + 3;
        const int ly = y + size / 2;
        const int lw = size - 6;
        const int lh = size - size / 2 - 2;
        c.fill(lx, ly, lw, lh, kWhite);
        // The dots stand for writing: every third row, every second column, inside a margin. On
        // the 18 x 10 label of a size 24 disk that makes three rows of seven dots.
        if (dotted)
            for (int row = ly + 2; row < ly + lh - 1; row += 3)
                for (int col = lx + 2; col < lx + lw - 2; col += 2)
                    c.set(col, row, kBlue);
    }
}

// A hard disk drive seen from the front.
void drive(Canvas& c, int x, int y, int w, int h)
{
    c.box(x, y, w, h, kLight);
    c.fill(x + 1, y + 1, w - 2, 1, kWhite);
    c.fill(x + 4, y + h / 2 - 1, w - 12, 2, kDark);
    c.fill(x + w - 6, y + h / 2 - 1, 2, 2, kPeach);
}

// A fat arrow from x0 to x1 (either way), centred on row y.
void arrow(Canvas& c, int x0, int x1, int y)
{
    const int dir = x1 > x0 ? 1 : -1;
    const int head = 8;
    // The head takes the last 8 columns before x1. From 31 to 42 the shaft covers columns 31 to 33
    // and the head 34 to 42, narrowing from 17 rows to one. The ends must be at least 8 columns
    // apart, because the shaft loop stops only on reaching shaftEnd exactly.
    const int shaftEnd = x1 - dir * head;
    for (int x = x0; x != shaftEnd; x += dir)
        for (int row = -3; row <= 3; ++row)
            c.set(x, y + row, (row == -3 || row == 3) ? kBlack : kPeach);
    for (int i = 0; i <= head; ++i) {
        const int x = shaftEnd + dir * i;
        const int half = head - i;
        for (int row = -half; row <= half; ++row)
            c.set(x, y + row, (row == -half || row == half) ? kBlack : kPeach);
    }
    for (int row = -3; row <= 3; ++row)
        c.set(x0, y + row, kBlack);
}

IndexedPixmap button_picture(int kind)
{
    IndexedPixmap p = blank(74, 54);
    Canvas c{p};
    // kind 0 backup: drive -> disk; 1 restore: disk -> drive; 2 compare: drive <-> disk.
    const bool diskLeft = kind == 1;
    // Both objects are 24 wide, so they cover columns 6 to 29 and 44 to 67. The sign between them
    // has to fit into columns 30 to 43.
    const int leftX = 6;
    const int rightX = 44;
    if (diskLeft) {
        floppy(c, leftX, 12, 24, kBlue, true, true);
        drive(c, rightX, 16, 24, 16);
    } else {
        drive(c, leftX, 16, 24, 16);
        floppy(c, rightX, 12, 24, kBlue, true, true);
    }
    if (kind == 2) {
        c.box(32, 19, 10, 4, kPeach);  // the two sides equal
        c.box(32, 27, 10, 4, kPeach);
    } else {
        arrow(c, 31, 42, 24);  // the data goes from left to right
    }
    c.fill(6, 42, 62, 2, kDark);
    c.fill(6, 44, 62, 1, kWhite);
    return p;
}

IndexedPixmap header_picture()
{
    IndexedPixmap p = blank(224, 76);
    Canvas c{p};
    c.box(0, 0, 224, 76, kBlue);
    c.fill(1, 1, 222, 1, kWhite);
    c.fill(1, 1, 1, 74, kWhite);
    // Left-aligned, so the edition line the start panel prints at the right
    // stays clear of the lettering.
    letters(c, 14, 12, "BRISOLK", 3, 3, kBlack);
    letters(c, 12, 10, "BRISOLK", 3, 3, kWhite);
    letters(c, 14, 46, "BACKUP", 3, 3, kBlack);
    letters(c, 12, 44, "BACKUP", 3, 3, kPeach);
    // The light disk is drawn first because the blue one overlaps it and must appear in front.
    floppy(c, 176, 40, 30, kLight, true, false);
    floppy(c, 168, 44, 28, kBlue, true, true);
    return p;
}

// The drawer of the directory tree: a folder with its tab.
IndexedPixmap tree_picture(PictureId id)
{
    IndexedPixmap p = blank(34, 14);
    Canvas c{p};
    const bool marked = id == PictureId::TreeLeafMarked || id == PictureId::TreeClosedMarked ||
                        id == PictureId::TreeOpenMarked || id == PictureId::TreeOpenMarkedSubdirs ||
                        id == PictureId::TreeVolumeMarked || id == PictureId::TreeAssignMarked;
    // Marking changes the folder colour only. The volume pictures do not use body and switch
    // between light and blue themselves.
    const UBYTE body = marked ? kPeach : kTan;
    switch (id) {
    case PictureId::TreeVolume:
    case PictureId::TreeVolumeMarked:
        c.box(2, 2, 30, 10, marked ? kBlue : kLight);
        c.fill(3, 3, 28, 1, kWhite);
        c.fill(6, 7, 16, 2, kDark);
        c.fill(26, 7, 3, 2, kPeach);
        break;
    case PictureId::TreeOpen:
    case PictureId::TreeOpenMarked:
    case PictureId::TreeOpenMarkedSubdirs:
        c.box(4, 1, 10, 3, body);
        c.box(4, 3, 26, 10, body);
        c.box(8, 6, 24, 7, kWhite);  // the open flap
        c.fill(9, 7, 22, 1, kLight);
        if (id == PictureId::TreeOpenMarkedSubdirs)
            c.fill(16, 9, 10, 2, kBlue);
        break;
    case PictureId::TreeClosed:
    case PictureId::TreeClosedMarked:
        c.box(4, 1, 10, 3, body);
        c.box(4, 3, 26, 10, body);
        c.fill(5, 4, 24, 1, kWhite);
        c.fill(14, 7, 6, 1, kBlack);  // the drawer's handle
        c.fill(16, 6, 2, 3, kBlack);
        break;
    case PictureId::TreeAssign:
    case PictureId::TreeAssignMarked:
        c.box(4, 1, 10, 3, body);
        c.box(4, 3, 26, 10, body);
        c.fill(5, 4, 24, 1, kWhite);
        // Each row starts one column further right and is two narrower: widths 8, 6, 4 and 2 on
        // rows 6 to 9.
        for (int i = 0; i < 4; ++i)
            c.fill(12 + i, 6 + i, 8 - 2 * i, 1, kBlue);  // an arrow down: it points elsewhere
        break;
    // The leaf pictures come here: a closed folder without a handle.
    default:
        c.box(4, 1, 10, 3, body);
        c.box(4, 3, 26, 10, body);
        c.fill(5, 4, 24, 1, kWhite);
        break;
    }
    return p;
}

IndexedPixmap disk_edge_picture()
{
    IndexedPixmap p = blank(31, 11);
    Canvas c{p};
    // The top face in perspective, then the edge.
    for (int row = 0; row < 6; ++row)
        c.fill(5 - row, row + 1, 26, 1, kBlue);
    c.fill(5, 0, 26, 1, kBlack);
    for (int row = 0; row < 6; ++row) {
        c.set(5 - row, row + 1, kBlack);
        c.set(30 - row, row + 1, kBlack);
    }
    c.fill(10, 2, 10, 2, kLight);
    c.box(0, 7, 26, 4, kDark);
    return p;
}

IndexedPixmap medium_picture(PictureId id)
{
    IndexedPixmap p = blank(39, 39);
    Canvas c{p};
    if (id == PictureId::MediumFile) {
        // The discs share one centre and go from large to small, as each covers the middle of the
        // one before. Radius 18 under 17, and 12 under 11, leave thin rings.
        c.disc(19, 19, 18, kBlack);
        c.disc(19, 19, 17, kLight);
        c.disc(19, 19, 12, kWhite);
        c.disc(19, 19, 11, kLight);
        c.disc(19, 19, 5, kBlack);
        c.disc(19, 19, 3, kGrey);
        c.fill(24, 8, 4, 2, kWhite);
    } else if (id == PictureId::MediumTape) {
        c.box(1, 7, 37, 25, kDark);
        c.box(4, 9, 31, 6, kWhite);
        c.disc(11, 21, 5, kWhite);
        c.disc(11, 21, 2, kBlack);
        c.disc(27, 21, 5, kWhite);
        c.disc(27, 21, 2, kBlack);
        c.fill(17, 20, 5, 3, kLight);
        c.box(8, 27, 23, 5, kLight);
    } else {
        c.box(2, 2, 35, 35, kDark);
        c.disc(19, 21, 11, kLight);
        c.disc(19, 21, 3, kBlack);
        // The shutter and the label come after the disc because they cover its top and bottom
        // rows.
        c.box(12, 2, 15, 10, kLight);
        c.box(6, 30, 27, 7, kWhite);
    }
    return p;
}

IndexedPixmap drive_picture(DriveState state, std::size_t drive)
{
    IndexedPixmap p = blank(30, 30);
    Canvas c{p};
    floppy(c, 1, 1, 28, state == DriveState::Empty ? kDark : kBlue, state != DriveState::Empty,
           state == DriveState::Labelled);
    const char digit[2] = {static_cast<char>('0' + drive), '\0'};
    // The digit lies in the lower right of the label, or directly on the dark body when the drive
    // is empty and has no label, hence the white. The glyph table holds the digits 0 to 3 only; a
    // higher drive number would show none.
    letters(c, 21, 19, digit, 1, 0, state == DriveState::Empty ? kWhite : kBlack);
    return p;
}

struct PictureStore {
    std::array<IndexedPixmap, kPictureCount> pictures;
    std::array<std::array<IndexedPixmap, kDriveCount>, kDriveStateCount> drives;
};

const PictureStore& store()
{
    // Built on the first call and kept until the program ends. The image records store pointers
    // into it, so those stay valid however often the display is closed and reopened.
    static const PictureStore pictures = [] {
        PictureStore s;
        // These four indices are written as numbers and must agree with the order of PictureId.
        // The loop below likewise relies on the tree ids being consecutive from TreeLeaf to
        // TreeAssignMarked.
        s.pictures[0] = button_picture(0);
        s.pictures[1] = header_picture();
        s.pictures[2] = button_picture(1);
        s.pictures[3] = button_picture(2);
        for (std::size_t i = static_cast<std::size_t>(PictureId::TreeLeaf);
             i <= static_cast<std::size_t>(PictureId::TreeAssignMarked); ++i)
            s.pictures[i] = tree_picture(static_cast<PictureId>(i));
        s.pictures[static_cast<std::size_t>(PictureId::DiskEdge)] = disk_edge_picture();
        for (PictureId id : {PictureId::MediumFile, PictureId::MediumTape, PictureId::MediumCartridge})
            s.pictures[static_cast<std::size_t>(id)] = medium_picture(id);
        for (std::size_t state = 0; state < kDriveStateCount; ++state)
            for (std::size_t d = 0; d < kDriveCount; ++d)
                s.drives[state][d] = drive_picture(static_cast<DriveState>(state), d);
        return s;
    }();
    return pictures;
}

// The converted records while a display is open.
bool Converted = false;
std::array<ImageRecord, kPictureCount> PictureRecords;
std::array<std::array<ImageRecord, kDriveCount>, kDriveStateCount> DriveRecords;

bool is_workbench(const intuition::Screen* screen)
{
    return screen && screen->is_public && screen->name == "Workbench";
}

// Repeats the 8-bit value in all four bytes, as the pen call takes 32-bit components: 0x80 becomes
// 0x80808080 and 0xFF becomes full intensity.
ULONG left_justified(ULONG component) { return component * 0x01010101u; }

}  // namespace

void PictureDeleter::operator()(ConvertedPicture* picture) const { FreePictureBitMap(picture); }

// Fills the pen table of a picture. Without a palette and with flags not negative, the default
// palette is used, and on the Workbench screen the colour numbers themselves serve as pens. Bit 0
// of flags leaves colour 0 alone. The screen must not be null.
void AllocPalettePens(ConvertedPicture* picture, intuition::Screen* screen, std::span<const ULONG> palette,
                      UWORD colours, LONG flags)
{
    colours = std::min<UWORD>(colours, kPictureColours);
    bool keepPens = false;
    if (palette.empty() && flags >= 0) {
        palette = kDefaultPicturePalette;
        keepPens = is_workbench(screen);
    }
    picture->colorMap = &screen->color_map;
    picture->colours = colours;
    for (UWORD c = 0; c < colours; ++c) {
        // Every colour starts with its own number as pen, marked as not obtained. Colours skipped
        // below, beyond the palette or refused by the screen therefore stay drawable, and nothing
        // is released for them.
        picture->pens[c] = static_cast<UBYTE>(c);
        picture->obtained[c] = false;
    }
    if (keepPens)
        return;
    for (UWORD c = 0; c < colours; ++c) {
        if (c == 0 && (flags & 1))
            continue;  // colour 0 stays the background
        if (c >= palette.size())
            break;
        const ULONG rgb = palette[c];
        const LONG pen = intuition::ObtainBestPen(picture->colorMap, left_justified((rgb >> 16) & 0xFF),
                                                  left_justified((rgb >> 8) & 0xFF), left_justified(rgb & 0xFF),
                                                  exec::TagItem{intuition::OBP_Precision,
                                                                static_cast<exec::IPTR>(intuition::PRECISION_IMAGE)});
        if (pen >= 0) {
            picture->pens[c] = static_cast<UBYTE>(pen);
            picture->obtained[c] = true;
        }
    }
}

// Only the pen table is made here; the pixels stay indexed and are translated by draw_picture. The
// source is checked for null but not stored. The caller owns the result and must return it through
// FreePictureBitMap.
ConvertedPicture* RemapBitMapToPens(intuition::Screen* screen, const IndexedPixmap* source,
                                    std::span<const ULONG> palette, LONG flags)
{
    if (!screen || !source)
        return nullptr;
    void* memory = exec::AllocTaskPooled(sizeof(ConvertedPicture));
    if (!memory)
        return nullptr;
    auto* picture = std::construct_at(static_cast<ConvertedPicture*>(memory));
    AllocPalettePens(picture, screen, palette, kPictureColours, flags);
    return picture;
}

void FreePictureBitMap(ConvertedPicture* picture)
{
    if (!picture)
        return;
    // Pens shared on a public screen go back, or every reopening of the
    // display would hold more of them.
    for (UWORD c = 0; c < picture->colours; ++c)
        if (picture->obtained[c])
            intuition::ReleasePen(picture->colorMap, picture->pens[c]);
    // The structure was constructed in pool memory, so it is destroyed by hand and then returned
    // with the size it was allocated with; delete would not match.
    std::destroy_at(picture);
    exec::FreeTaskPooled(picture, sizeof(ConvertedPicture));
}

BOOL SetupGadgetImage(ImageRecord* record, const IndexedPixmap* image, intuition::Screen* screen)
{
    record->source = image;
    // Flag 1 keeps colour 0 on pen 0. The new pens are obtained before reset frees the old
    // picture, if the record still held one.
    record->converted.reset(RemapBitMapToPens(screen, image, kPicturePalette, 1));
    return record->converted ? exec::TRUE : exec::FALSE;
}

BOOL CreateGadgetImages(intuition::Screen* screen)
{
    // A second call without a free in between first gives back the pens of the previous screen.
    if (Converted)
        FreeGadgetImages();
    const PictureStore& pictures = store();
    Converted = true;
    // All or nothing: the first failure frees the records already set up, so no display runs with
    // half of its pictures.
    for (std::size_t i = 0; i < kPictureCount; ++i)
        if (!SetupGadgetImage(&PictureRecords[i], &pictures.pictures[i], screen)) {
            FreeGadgetImages();
            return exec::FALSE;
        }
    for (std::size_t d = 0; d < kDriveCount; ++d)
        for (std::size_t state = 0; state < kDriveStateCount; ++state)
            if (!SetupGadgetImage(&DriveRecords[state][d], &pictures.drives[state][d], screen)) {
                FreeGadgetImages();
                return exec::FALSE;
            }
    return exec::TRUE;
}

void FreeGadgetImages()
{
    // Assigning an empty record drops its converted picture, and PictureDeleter then releases the
    // pens and the memory. Records never set up are simply emptied again.
    for (ImageRecord& record : PictureRecords)
        record = ImageRecord{};
    for (auto& state : DriveRecords)
        for (ImageRecord& record : state)
            record = ImageRecord{};
    Converted = false;
}

const IndexedPixmap& picture_pixmap(PictureId id) { return store().pictures.at(static_cast<std::size_t>(id)); }

const IndexedPixmap& drive_pixmap(DriveState state, std::size_t drive)
{
    return store().drives.at(static_cast<std::size_t>(state)).at(drive);
}

const ImageRecord* gadget_image(PictureId id)
{
    // An id out of range throws from at, whereas a picture not converted for a screen gives null,
    // which draw_picture accepts.
    const ImageRecord& record = PictureRecords.at(static_cast<std::size_t>(id));
    return record.converted ? &record : nullptr;
}

const ImageRecord* drive_image(DriveState state, std::size_t drive)
{
    // A drive number out of range gives null here, while drive_pixmap throws for it; a bad state
    // throws in both.
    if (drive >= kDriveCount)
        return nullptr;
    const ImageRecord& record = DriveRecords.at(static_cast<std::size_t>(state))[drive];
    return record.converted ? &record : nullptr;
}

void draw_picture(graphics::RastPort* rp, const ImageRecord* record, LONG x, LONG y, LONG rows)
{
    if (!record || !record->source)
        return;
    const IndexedPixmap& pixmap = *record->source;
    const ConvertedPicture* pens = record->converted.get();
    // Held for the whole picture, so other drawing that takes the display lock cannot come between
    // its pixels.
    display::DisplayLock lock(display::display_mutex());
    // Pen, mode and pattern are changed on a copy, which leaves the caller's RastPort settings as
    // they were.
    graphics::RastPort copy = *rp;
    copy.AreaPtrn = nullptr;
    copy.DrawMode = graphics::JAM2;
    // A negative rows, or one at or above the height, draws the whole picture; 0 draws nothing and
    // 5 only the top five rows.
    const LONG height = rows >= 0 && rows < pixmap.height ? rows : pixmap.height;
    for (LONG row = 0; row < height; ++row)
        for (LONG col = 0; col < pixmap.width; ++col) {
            const UBYTE colour = pixmap.pixels[static_cast<std::size_t>(row) * pixmap.width + col];
            // Without a converted picture, or for a colour beyond its table, the colour number
            // itself is the pen.
            graphics::SetAPen(&copy, pens && colour < pens->colours ? pens->pens[colour] : colour);
            graphics::WritePixel(&copy, x + col, y + row);
        }
}

}  // namespace gui
