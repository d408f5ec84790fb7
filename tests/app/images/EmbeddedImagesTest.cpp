// The picture collection: every name the forms ask for, the registry's caching, and damaged
// records refused without reading past their data.
#include "app/images/EmbeddedImages.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace {

// One row per picture: its name, its size, whether it loads as Format_Indexed8, and whether it has
// an alpha channel.
struct Expected {
    const char* name;
    int width;
    int height;
    bool indexed;
    bool alpha;
};

// The pictures the forms and the swipe views load, with the sizes their layouts rely on.
const Expected kPictures[] = {
    {"badge-current.png", 12, 12, false, true},   {"badge-done.png", 12, 12, false, true},
    {"badge-undone.png", 12, 12, false, true},    {"finger-active-reg.png", 12, 12, false, true},
    {"finger-active.png", 12, 12, false, true},   {"finger-default.png", 12, 12, false, true},
    {"finger-reg.png", 12, 12, false, true},      {"hand-left.png", 155, 147, false, false},
    {"hand-right.png", 155, 147, false, false},   {"vordalogo-small.png", 80, 40, false, true},
    {"swipe-failed.png", 70, 70, false, false},   {"swipe-finger.png", 70, 221, false, true},
    {"swipe-sensor.png", 70, 70, false, false},   {"swipe-succeed.png", 70, 70, false, false},
    {"user-admin.png", 16, 16, false, true},      {"user-readonly.png", 16, 16, false, true},
    {"user-readwrite.png", 16, 16, false, true},  {"bkgnd-metal.jpg", 500, 650, true, false},
    {"users.png", 34, 34, false, true},           {"advanced.png", 34, 34, false, true},
};

// Collects debug and warning lines while alive.
class MessageCapture {
public:
    // The lines live in static storage because a Qt message handler is a plain function pointer
    // and cannot capture. The previous handler is saved so the destructor can put it back. Copying
    // is disabled, since a copy would restore that handler a second time.
    MessageCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    static QStringList& lines() {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler previous_;
};

// Counts the distinct pixel values in the image; three or more rules out a blank or two-tone
// decode.
int distinctColours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

TEST(EmbeddedImages, EveryPictureTheFormsUseLoadsWithItsSizeAndKind) {
    int entries = 0;
    // The table ends at the first record whose data is null. Counting up to that record checks
    // that the table and kPictures list the same number of pictures.
    for (const EmbeddedImage* r = EmbeddedImageTable; r->data != nullptr; ++r) ++entries;
    EXPECT_EQ(entries, int(std::size(kPictures)));

    for (const Expected& e : kPictures) {
        SCOPED_TRACE(e.name);
        const QImage image = findEmbeddedImage(QString::fromUtf8(e.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(e.width, e.height));
        // Only bkgnd-metal.jpg loads indexed, with a full table of 256 colours.
        EXPECT_EQ(image.format() == QImage::Format_Indexed8, e.indexed);
        EXPECT_EQ(image.hasAlphaChannel(), e.alpha);
        EXPECT_GE(distinctColours(image), 3) << "a picture should show something";
        if (e.indexed) {
            EXPECT_EQ(image.colorCount(), 256);
        }

        const QPixmap pixmap = loadPixmap(QString::fromUtf8(e.name));
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(e.width, e.height));
    }
}

TEST(EmbeddedImages, MissingNamesGiveAnEmptyPixmapAndOneDebugLine) {
    // Lookup is exact: a change of case, a missing extension, an empty name or a trailing space
    // all miss. Each miss yields exactly one "pixmap not found" line.
    for (const char* name : {"nothing.png", "Swipe-Finger.png", "swipe-finger", "", "bkgnd-metal.jpg "}) {
        SCOPED_TRACE(name);
        MessageCapture capture;
        const QPixmap pixmap = loadPixmap(QString::fromUtf8(name));
        EXPECT_TRUE(pixmap.isNull());
        EXPECT_EQ(MessageCapture::lines(), QStringList{"pixmap not found: " + QString::fromUtf8(name)});
    }
}

TEST(EmbeddedImages, EachPictureIsDecodedOnceAndRegistrationIsIdempotent) {
    // After cleanup no factory is registered, and loadPixmap finds nothing.
    cleanupEmbeddedImages();
    EXPECT_EQ(embeddedImageFactory(), nullptr);
    {
        MessageCapture capture;
        EXPECT_TRUE(loadPixmap("swipe-sensor.png").isNull());  // nothing registered
    }
    initEmbeddedImages();
    EmbeddedImageFactory* factory = embeddedImageFactory();
    ASSERT_NE(factory, nullptr);
    // A second registration keeps the first factory rather than replacing it.
    initEmbeddedImages();
    EXPECT_EQ(embeddedImageFactory(), factory);

    // data() hands out the cached image. The same pointer comes back after two loadPixmap calls,
    // and decodedCount stays 1, so each name is decoded only once. An empty name returns null
    // without adding a decode.
    const QImage* first = factory->data("swipe-sensor.png");
    ASSERT_NE(first, nullptr);
    const QPixmap a = loadPixmap("swipe-sensor.png");
    const QPixmap b = loadPixmap("swipe-sensor.png");
    EXPECT_EQ(factory->data("swipe-sensor.png"), first);
    EXPECT_EQ(factory->decodedCount(), 1);
    EXPECT_EQ(a.toImage(), b.toImage());
    EXPECT_EQ(factory->data(QString()), nullptr);
    EXPECT_EQ(factory->decodedCount(), 1);
}

// Records built from a small picture of our own, then damaged one way at a time.
struct Damage {
    const char* what;
    void (*apply)(EmbeddedImage&, std::vector<unsigned char>&);
};

// A colour table of four opaque greys, running from black to white.
const std::uint32_t kGrey[4] = {0xff000000u, 0xff555555u, 0xffaaaaaau, 0xffffffffu};

// qCompress output starts with a 4-byte big-endian uncompressed length, followed by the zlib
// stream. Several damages below overwrite that header.
std::vector<unsigned char> packed(const QByteArray& raw) {
    const QByteArray z = qCompress(raw);
    return {z.begin(), z.end()};
}

TEST(EmbeddedImages, DamagedRecordsAreRefusedWithoutACrash) {
    // A sound 6 x 3 depth-8 picture (rows padded to 8 bytes) as the starting point.
    QByteArray raw(8 * 3, '\0');
    for (int i = 0; i < raw.size(); ++i) raw[i] = char(i % 4);
    const std::vector<unsigned char> good = packed(raw);

    // "index past the colour table" leaves only 3 colours while the pixels use index 3. Depth 32
    // would need 6 × 3 × 4 bytes, far more than the 24 stored. A compressed length of 3 is shorter
    // than the 4-byte length header.
    const Damage damages[] = {
        {"length header larger than the picture",
         [](EmbeddedImage&, std::vector<unsigned char>& d) { qToBigEndian<quint32>(0x7fffffffu, d.data()); }},
        {"length header smaller than the picture",
         [](EmbeddedImage&, std::vector<unsigned char>& d) { qToBigEndian<quint32>(8u, d.data()); }},
        {"compressed length cut short",
         [](EmbeddedImage& r, std::vector<unsigned char>&) { r.compressedLength = 9; }},
        {"compressed length below the header", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.compressedLength = 3; }},
        {"stream garbled",
         [](EmbeddedImage&, std::vector<unsigned char>& d) {
             // Starting at byte 6 skips the 4-byte length and the 2-byte zlib header, so the
             // damage falls inside the compressed data itself.
             for (size_t i = 6; i < d.size(); ++i) d[i] = static_cast<unsigned char>(d[i] ^ 0x5a);
         }},
        {"zero width", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.width = 0; }},
        {"huge height", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.height = 0x10000000u; }},
        {"unknown depth", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.depth = 16; }},
        {"no colour table", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.colorTable = nullptr; }},
        {"too many colours", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.numColors = 300; }},
        {"index past the colour table", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.numColors = 3; }},
        {"depth 32 over depth-8 pixels", [](EmbeddedImage& r, std::vector<unsigned char>&) { r.depth = 32; }},
    };

    {
        // Fields in order: width, height, depth, data, compressed length, colour count, colour
        // table, a field set to 0 here, and name.
        EmbeddedImage sound{6, 3, 8, good.data(), std::uint32_t(good.size()), 4, kGrey, 0, "sound"};
        const QImage image = decodeEmbeddedImage(sound);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(1, 0), kGrey[1]);
        // Pixel (5, 2) is byte 2 × 8 + 5 = 21; since 21 % 4 = 1, it shows kGrey[1]. The row
        // padding is why row 2 starts at byte 16.
        EXPECT_EQ(image.pixel(5, 2), kGrey[(16 + 5) % 4]);
    }
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<unsigned char> data = good;
        EmbeddedImage record{6, 3, 8, nullptr, std::uint32_t(good.size()), 4, kGrey, 0, "damaged.png"};
        damage.apply(record, data);
        // Hand the decoder an exact-size heap copy so the sanitizers see any read past the end.
        std::vector<unsigned char> exact(data.begin(), data.begin() + std::min<size_t>(data.size(), record.compressedLength));
        record.data = exact.data();
        MessageCapture capture;
        EXPECT_TRUE(decodeEmbeddedImage(record).isNull());

        // The all-zero record with null data ends the table, as every table lookup expects.
        const EmbeddedImage table[] = {record, {0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr}};
        EXPECT_TRUE(findEmbeddedImage(table, "damaged.png").isNull());
        EmbeddedImageFactory factory(table);
        EXPECT_EQ(factory.data("damaged.png"), nullptr);
        // A refused record does not count as decoded.
        EXPECT_EQ(factory.decodedCount(), 0);
    }
}

TEST(EmbeddedImages, LookupStopsAtTheFirstRecordWithoutData) {
    // 2 × 2 pixels at 4 bytes each gives 16 bytes, all 0x7f.
    const QByteArray raw(4 * 2 * 2, '\x7f');
    const std::vector<unsigned char> data = packed(raw);
    // The middle record has no data and so ends the table; the third record can never be reached.
    const EmbeddedImage table[] = {
        {2, 2, 32, data.data(), std::uint32_t(data.size()), 0, nullptr, 1, "first.png"},
        {0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr},
        {2, 2, 32, data.data(), std::uint32_t(data.size()), 0, nullptr, 1, "behind-the-end.png"},
    };
    const QImage first = findEmbeddedImage(table, "first.png");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixel(0, 0), 0x7f7f7f7fu);  // little-endian 0xAARRGGBB, alpha kept
    EXPECT_TRUE(findEmbeddedImage(table, "behind-the-end.png").isNull());
}

}  // namespace
