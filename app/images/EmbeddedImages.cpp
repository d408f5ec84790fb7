/*
 * Decodes the compiled-in picture table and serves it through a process-wide factory. A lookup
 * walks the table to its null-data record and checks the matching record's sizes, depth, colour
 * table and length header before any decompression. It then inflates the data with qUncompress,
 * checks the size and turns the pixel rows into a QImage. The factory keeps each decoded picture
 * in a map by name, and loadPixmap wraps it as a pixmap. A static object creates the factory
 * before main and deletes it at exit.
 */
#include "app/images/EmbeddedImages.h"

#include <QByteArray>
#include <QDebug>
#include <QtEndian>

#include <cstring>

namespace {

bool recordIsSound(const EmbeddedImage& r, qsizetype* expected) {
    if (r.data == nullptr || r.width == 0 || r.height == 0 || r.width > kEmbeddedImageMaxSide ||
        r.height > kEmbeddedImageMaxSide)
        return false;
    qsizetype count = 0;
    if (r.depth == 32) {
        // For example, 12 x 12 at depth 32 needs 576 bytes.
        count = qsizetype(r.width) * r.height * 4;
    } else if (r.depth == 8) {
        if (r.colorTable == nullptr || r.numColors == 0 || r.numColors > 256) return false;
        // Rows are padded to four bytes: 70 wide gives a stride of 72, while 500 wide stays 500,
        // so 500 x 650 needs 325000 bytes.
        count = qsizetype((r.width + 3) / 4 * 4) * r.height;
    } else {
        return false;
    }
    // The length header must be there and announce exactly the pixels the record describes, so
    // a damaged header cannot make the decompressor allocate or read beyond the picture.
    if (r.compressedLength < 4 + 2) return false;
    // The header is the same big-endian size prefix that qUncompress reads.
    if (qFromBigEndian<quint32>(r.data) != quint64(count)) return false;
    *expected = count;
    return true;
}

QImage pixelsToImage(const EmbeddedImage& r, const QByteArray& raw) {
    const int w = int(r.width);
    const int h = int(r.height);
    const auto* src = reinterpret_cast<const uchar*>(raw.constData());
    if (r.depth == 32) {
        QImage image(w, h, r.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) return {};
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < w; ++x, src += 4) {
                const quint32 px = qFromLittleEndian<quint32>(src);
                // Format_RGB32 expects the top byte to be 0xFF, so records without alpha get it
                // forced.
                line[x] = r.alpha ? px : (px | 0xFF000000u);
            }
        }
        return image;
    }
    const int stride = (w + 3) / 4 * 4;
    QImage image(w, h, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    QList<QRgb> colours(qsizetype(r.numColors));
    for (quint32 i = 0; i < r.numColors; ++i) colours[i] = r.colorTable[i];
    image.setColorTable(colours);
    for (int y = 0; y < h; ++y) {
        // raw holds exactly stride x h bytes, as the caller checked, so every row read stays
        // inside it.
        const uchar* row = src + qsizetype(y) * stride;
        for (int x = 0; x < w; ++x) {
            if (row[x] >= r.numColors) return {};  // an index past the table
        }
        std::memcpy(image.scanLine(y), row, size_t(w));
    }
    return image;
}

void warnDamaged(const EmbeddedImage& r) {
    qWarning().noquote() << "embedded image damaged:" << QString::fromUtf8(r.name ? r.name : "");
}

// Constant-initialized to null, so it is already null when the registration's constructor runs.
EmbeddedImageFactory* theFactory = nullptr;

// Registers the collection before main runs and removes it at exit.
struct EmbeddedImagesRegistration {
    EmbeddedImagesRegistration() { initEmbeddedImages(); }
    ~EmbeddedImagesRegistration() { cleanupEmbeddedImages(); }
    EmbeddedImagesRegistration(const EmbeddedImagesRegistration&) = delete;
    EmbeddedImagesRegistration& operator=(const EmbeddedImagesRegistration&) = delete;
};
// Its constructor runs during dynamic initialization before main, and its destructor at exit after
// main returns.
const EmbeddedImagesRegistration registration;

}  // namespace

QImage decodeEmbeddedImage(const EmbeddedImage& record) {
    qsizetype expected = 0;
    if (!recordIsSound(record, &expected)) {
        warnDamaged(record);
        return {};
    }
    const QByteArray raw = qUncompress(record.data, qsizetype(record.compressedLength));
    // qUncompress gives an empty array on a broken stream; that case, and any size other than the
    // header's count, ends here.
    if (raw.size() != expected) {
        warnDamaged(record);
        return {};
    }
    QImage image = pixelsToImage(record, raw);
    if (image.isNull()) warnDamaged(record);
    return image;
}

QImage findEmbeddedImage(const EmbeddedImage* table, const QString& name) {
    if (table == nullptr) return {};
    // Stops at the first record with null data. With duplicate names the first one wins, and
    // records without a name are skipped.
    for (const EmbeddedImage* r = table; r->data != nullptr; ++r) {
        if (r->name != nullptr && QString::fromUtf8(r->name) == name) return decodeEmbeddedImage(*r);
    }
    return {};
}

QImage findEmbeddedImage(const QString& name) { return findEmbeddedImage(EmbeddedImageTable, name); }

EmbeddedImageFactory::EmbeddedImageFactory(const EmbeddedImage* table) : table_(table) {}

const QImage* EmbeddedImageFactory::data(const QString& name) {
    if (name.isNull()) return nullptr;
    auto it = store_.find(name);
    if (it != store_.end()) return &it->second;
    QImage image = findEmbeddedImage(table_, name);
    // Failures are not stored, so a missing or damaged name is searched for, and warned about,
    // again on each request.
    if (image.isNull()) return nullptr;
    ++decoded_;
    // The find above has ruled the name out, so emplace always inserts, and the map node keeps the
    // returned pointer valid.
    return &store_.emplace(name, std::move(image)).first->second;
}

void initEmbeddedImages() {
    // A second call keeps the existing factory and its decoded pictures.
    if (theFactory == nullptr) theFactory = new EmbeddedImageFactory();
}

void cleanupEmbeddedImages() {
    delete theFactory;
    theFactory = nullptr;
}

EmbeddedImageFactory* embeddedImageFactory() { return theFactory; }

QPixmap loadPixmap(const QString& name) {
    const QImage* image = theFactory != nullptr ? theFactory->data(name) : nullptr;
    if (image == nullptr) {
        qDebug().noquote() << "pixmap not found: " + name;
        return QPixmap();
    }
    // Converts anew on every call; only the QImage is cached.
    return QPixmap::fromImage(*image);
}
