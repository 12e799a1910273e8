// Font names and sizes to host font files: a built-in table, the user's
// table file, and mappings added at run time; each font is loaded once.
#include "platform/diskfont/diskfont.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace diskfont {

namespace {

struct FontMapping {
    std::string name;
    exec::UWORD size;
    std::string path;
};

// `size` is the size asked for, not the size of the mapping that served it: a request for
// topaz.font 9 that ends at the size 8 file is kept under 9, so the next request for 9 hits.
// `font` is a plain pointer; dropping an entry does not free the font.
struct LoadedFont {
    std::string name;
    exec::UWORD size;
    graphics::TextFont* font;
};

const char kConsoleFonts[] = "/usr/share/consolefonts/";

// The lists are searched in the order added, user, built-in, and that order settles ties between
// equally near sizes.
struct Table {
    std::vector<FontMapping> added;  // newest first
    std::vector<FontMapping> user;
    bool user_read = false;
    std::vector<LoadedFont> loaded;
};

// Callers take the display lock first, and keep it as long as they use pointers into the lists.
Table& table()  // guarded by the display lock
{
    static Table t;
    return t;
}

const std::vector<FontMapping>& builtin_mappings()
{
    static const std::vector<FontMapping> mappings = {
        {"topaz.font", 8, std::string(kConsoleFonts) + "Lat15-VGA8.psf.gz"},
        {"topaz.font", 14, std::string(kConsoleFonts) + "Lat15-VGA14.psf.gz"},
        {"topaz.font", 16, std::string(kConsoleFonts) + "Lat15-VGA16.psf.gz"},
        {"terminus.font", 14, std::string(kConsoleFonts) + "Lat15-Terminus14.psf.gz"},
        {"terminus.font", 16, std::string(kConsoleFonts) + "Lat15-Terminus16.psf.gz"},
    };
    return mappings;
}

void read_user_table(Table& t)
{
    if (t.user_read)
        return;
    // Set before the file is opened, so a missing file is not tried again at every lookup;
    // reset_font_mappings clears it.
    t.user_read = true;
    std::string path;
    // The first variable that is set decides, even if its file cannot be opened; the later ones
    // are not tried then.
    if (const char* env = std::getenv("BRISOLK_FONT_MAP"))
        path = env;
    else if (const char* config = std::getenv("XDG_CONFIG_HOME"))
        path = std::string(config) + "/brisolk/fonts.map";
    else if (const char* home = std::getenv("HOME"))
        path = std::string(home) + "/.config/brisolk/fonts.map";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        FontMapping m;
        unsigned size = 0;
        // Fields are split at white space, so neither a name nor a path can hold blanks, and text
        // after the path is ignored. Lines with a missing field or a size outside 1 to 255 are
        // skipped silently.
        if (fields >> m.name >> size >> m.path && size > 0 && size < 256) {
            m.size = static_cast<exec::UWORD>(size);
            t.user.push_back(m);
        }
    }
}

// The mapping for a name: the nearest size among that name's entries, else
// the nearest size among all entries. Earlier tables win a tie.
const FontMapping* find_mapping(std::string_view name, exec::UWORD size)
{
    Table& t = table();
    read_user_table(t);
    const std::vector<const std::vector<FontMapping>*> tables = {&t.added, &t.user, &builtin_mappings()};
    // With the built-in table alone, topaz.font 10 is 2, 4 and 6 away from sizes 8, 14 and 16 and
    // gets 8. An unknown name at 15 falls to the second pass, where topaz 14 and 16 are both 1
    // away and 14, seen first, stays.
    for (bool by_name : {true, false}) {
        const FontMapping* best = nullptr;
        for (const auto* list : tables)
            for (const FontMapping& m : *list) {
                // `name` is a view and need not end in a null, so the compare is bounded by its
                // length. That alone would let "topaz" match "topaz.font"; the length test below
                // rules this out.
                if (by_name && strncasecmp(m.name.c_str(), name.data(), name.size()) != 0)
                    continue;
                if (by_name && m.name.size() != name.size())
                    continue;
                // Strictly less, so an equal distance keeps the entry found earlier; this gives
                // added mappings their precedence.
                if (!best || std::abs(int{m.size} - int{size}) < std::abs(int{best->size} - int{size}))
                    best = &m;
            }
        if (best)
            return best;
    }
    return nullptr;
}

}  // namespace

void add_font_mapping(std::string_view name, exec::UWORD size, std::string_view path)
{
    display::DisplayLock lock(display::display_mutex());
    Table& t = table();
    // Being first wins ties only: an added topaz.font 9 does not take requests for 8 from the
    // built-in entry, which is nearer.
    t.added.insert(t.added.begin(), FontMapping{std::string(name), size, std::string(path)});
    t.loaded.clear();  // the same name may now mean another file
}

void reset_font_mappings()
{
    display::DisplayLock lock(display::display_mutex());
    Table& t = table();
    t.added.clear();
    t.user.clear();
    // The next lookup looks at the environment variables and reads the file again.
    t.user_read = false;
    t.loaded.clear();
}

std::string resolve_font_file(std::string_view name, exec::UWORD size)
{
    display::DisplayLock lock(display::display_mutex());
    const FontMapping* m = find_mapping(name, size);
    // Copied while the lock is held, since the mapping may move or vanish afterwards. The file
    // itself is not checked.
    return m ? m->path : std::string();
}

std::vector<FontChoice> available_fonts()
{
    display::DisplayLock lock(display::display_mutex());
    Table& t = table();
    read_user_table(t);
    std::vector<FontChoice> out;
    const std::vector<const std::vector<FontMapping>*> tables = {&t.added, &t.user, &builtin_mappings()};
    for (const auto* list : tables)
        for (const FontMapping& m : *list) {
            bool seen = false;
            // Names compare without regard to case, as in the lookup; the spelling met first is
            // the one offered.
            for (const FontChoice& c : out)
                seen = seen || (c.size == m.size && strcasecmp(c.name.c_str(), m.name.c_str()) == 0);
            if (!seen)
                out.push_back({m.name, m.size});
        }
    return out;
}

graphics::TextFont* OpenDiskFont(const graphics::TextAttr* textAttr)
{
    if (!textAttr || !textAttr->ta_Name)
        return nullptr;
    display::DisplayLock lock(display::display_mutex());
    Table& t = table();
    const std::string_view name = textAttr->ta_Name;
    // Compared with the name and size of earlier requests, so a hit needs no mapping lookup and no
    // file access.
    for (const LoadedFont& f : t.loaded)
        if (f.size == textAttr->ta_YSize && strcasecmp(f.name.c_str(), textAttr->ta_Name) == 0) {
            ++f.font->tf_Accessors;
            return f.font;
        }
    const FontMapping* m = find_mapping(name, textAttr->ta_YSize);
    if (!m)
        return nullptr;
    // load_font_file takes the display lock again for files that are not PSF, so the mutex must
    // allow the same thread to lock it twice.
    std::unique_ptr<graphics::TextFont> font = load_font_file(m->path);
    if (!font)
        return nullptr;
    // The font bears the name asked for, even when the mapping found belongs to another name.
    font->name = std::string(name);
    graphics::TextFont* added = graphics::add_font(std::move(font));
    added->tf_Accessors = 1;
    // Recorded after success only; a request whose file could not be read tries it again next
    // time.
    t.loaded.push_back({std::string(name), textAttr->ta_YSize, added});
    return added;
}

}  // namespace diskfont
