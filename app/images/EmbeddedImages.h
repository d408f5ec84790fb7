#pragma once
// The pictures compiled into the program. Every picture lives in one table of compressed
// pixel arrays; a registry serves them by name, decompressing each one at its first request
// and keeping it for the rest of the run.
//
// Compressed pixel form: a 4-byte big-endian count of the uncompressed bytes, then a zlib
// stream of the raw pixel rows, top row first. Depth 32: one little-endian 0xAARRGGBB word per
// pixel. Depth 8: one colour-table index per pixel, rows padded to a multiple of 4 bytes.
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <map>

// One record of the picture table. The table ends with a record whose data is null.
struct EmbeddedImage {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;              // 32, or 8 with a colour table
    const unsigned char* data;        // compressed pixels, length header included
    std::uint32_t compressedLength;   // bytes at data
    std::uint32_t numColors;          // colour-table entries (0 for depth 32)
    const std::uint32_t* colorTable;  // depth 8 only
    std::int32_t alpha;               // the picture has an alpha channel
    const char* name;                 // UTF-8, e.g. "swipe-finger.png"
};

// The program's own table, generated at build time.
extern const EmbeddedImage EmbeddedImageTable[];

// Largest side a record may claim; anything larger is treated as a damaged record.
inline constexpr std::uint32_t kEmbeddedImageMaxSide = 4096;

// Turns one record into an image. A record whose sizes, depth, colour table, length header or
// stream do not agree gives a null image (and a warning line); nothing is read past the data.
QImage decodeEmbeddedImage(const EmbeddedImage& record);

// Looks a name up in a table (exact, case-sensitive); a null image when it is absent or damaged.
QImage findEmbeddedImage(const EmbeddedImage* table, const QString& name);
// The same in the program's own table.
QImage findEmbeddedImage(const QString& name);

// Serves the pictures of one table by name and keeps every picture it has decoded.
class EmbeddedImageFactory {
public:
    explicit EmbeddedImageFactory(const EmbeddedImage* table = EmbeddedImageTable);

    // The picture of that name, decoded at the first request; null when there is none.
    // The pointer stays valid as long as the factory.
    const QImage* data(const QString& name);

    // How many pictures have been decoded so far (each at most once).
    int decodedCount() const { return decoded_; }

private:
    const EmbeddedImage* table_;
    std::map<QString, QImage> store_;  // node-based: pointers to pictures stay valid
    int decoded_ = 0;
};

// The registry of the running program: created once by initEmbeddedImages (a second call does
// nothing), deleted by cleanupEmbeddedImages. Both run on their own around main; tests may
// call them again.
void initEmbeddedImages();
void cleanupEmbeddedImages();
// The registered factory, or null before registration and after clean-up.
EmbeddedImageFactory* embeddedImageFactory();

// The picture of that name from the registry, or an empty pixmap and the debug line
// "pixmap not found: <name>". Needs the GUI application (pixmaps do).
QPixmap loadPixmap(const QString& name);
