// Draws the program's pictures and writes them as a C++ table of compressed pixel arrays.
// Runs at build time on the offscreen platform; every picture is drawn here with QPainter from
// shapes (no fonts, no files read), and noise comes from a fixed-seed generator, so the output
// is the same on every build.
//
// Usage: velt_image_generator <output.cpp> [<folder to also save each picture as PNG, for review>]
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Picture {
    const char* name;
    int width;
    int height;
    int depth;  // 32 or 8
    bool alpha;
    std::function<QImage()> draw;
};

// Small deterministic generator for the textures.
class Lcg {
public:
    explicit Lcg(quint32 seed) : state_(seed) {}
    double next() {  // [0, 1)
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_ >> 8) / double(1u << 24);
    }

private:
    quint32 state_;
};

QImage blank(int w, int h, const QColor& fill) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

void smooth(QPainter& p) { p.setRenderHint(QPainter::Antialiasing, true); }

// --- wizard page badges and finger markers (12 x 12) -------------------------------------

QImage badge(const QColor& fill, const QColor& ring, int mark) {
    QImage image = blank(12, 12, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    p.setPen(QPen(ring, 1.2));
    p.setBrush(fill);
    p.drawEllipse(QPointF(6, 6), 4.8, 4.8);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (mark == 1) {  // arrow: the page being shown
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(4.6, 3.6), QPointF(8.6, 6), QPointF(4.6, 8.4)}));
    } else if (mark == 2) {  // tick: a page left behind
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(3.6, 6.2), QPointF(5.4, 8), QPointF(8.6, 4.2)}));
    }
    return image;
}

QImage fingerMarker(const QColor& fill, const QColor& ring, double ringWidth) {
    QImage image = blank(12, 12, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    p.setPen(QPen(ring, ringWidth));
    p.setBrush(fill);
    const double r = 5.5 - ringWidth / 2;
    p.drawEllipse(QPointF(6, 6), r, r);
    return image;
}

// --- hands (155 x 147, no alpha, on the white of the hands frame) --------------------------

QImage leftHand() {
    QImage image = blank(155, 147, Qt::white);
    QPainter p(&image);
    smooth(p);
    const QColor skin(243, 222, 200);
    const QColor outline(170, 128, 96);
    p.setPen(QPen(outline, 1.4));
    p.setBrush(skin);
    // Fingertips sit under the finger markers of the fingers page.
    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    auto finger = [&hand](QPointF tip, QPointF base, double width) {
        QPainterPath line;
        line.moveTo(tip);
        line.lineTo(base);
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        hand.addPath(stroker.createStroke(line));
    };
    finger(QPointF(20, 63), QPointF(36, 104), 15);    // little
    finger(QPointF(43, 30), QPointF(54, 96), 17);     // ring
    finger(QPointF(70, 15), QPointF(73, 94), 18);     // middle
    finger(QPointF(103, 24), QPointF(93, 96), 17);    // index
    finger(QPointF(138, 82), QPointF(108, 118), 18);  // thumb
    hand.addRoundedRect(QRectF(30, 84, 80, 62), 22, 22);
    hand.addRect(QRectF(44, 120, 56, 27));
    p.drawPath(hand.simplified());
    // A few creases so the drawing reads as a hand.
    p.setPen(QPen(outline.lighter(115), 1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(46, 96, 46, 30), 200 * 16, 120 * 16);
    p.drawArc(QRectF(86, 100, 24, 24), 120 * 16, 100 * 16);
    return image;
}

QImage rightHand() { return leftHand().mirrored(true, false); }

// --- logo (80 x 40, alpha) ---------------------------------------------------------------

QImage logo() {
    QImage image = blank(80, 40, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    const QColor ink(28, 62, 112);
    p.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // The four letters of VELT as strokes, 12 wide and 18 high.
    const double top = 6, bottom = 24;
    p.drawPolyline(QPolygonF({QPointF(8, top), QPointF(14, bottom), QPointF(20, top)}));         // V
    p.drawPolyline(QPolygonF({QPointF(35, top), QPointF(25, top), QPointF(25, bottom), QPointF(35, bottom)}));  // E
    p.drawLine(QPointF(25, 15), QPointF(33, 15));
    p.drawPolyline(QPolygonF({QPointF(41, top), QPointF(41, bottom), QPointF(51, bottom)}));     // L
    p.drawLine(QPointF(56, top), QPointF(70, top));                                              // T
    p.drawLine(QPointF(63, top), QPointF(63, bottom));
    // A swoosh under the letters.
    QPainterPath swoosh;
    swoosh.moveTo(6, 33);
    swoosh.cubicTo(26, 26, 52, 38, 74, 29);
    p.setPen(QPen(QColor(232, 128, 24), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(swoosh);
    return image;
}

// --- swipe views (70 x 70, no alpha) and the finger (70 x 221, alpha) ---------------------

QImage sensor() {
    QImage image = blank(70, 70, Qt::white);
    QPainter p(&image);
    smooth(p);
    QLinearGradient body(0, 0, 0, 70);
    body.setColorAt(0, QColor(214, 218, 224));
    body.setColorAt(1, QColor(168, 174, 182));
    p.setPen(QPen(QColor(120, 126, 134), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4.5, 4.5, 61, 61), 9, 9);
    // The swipe strip.
    p.setPen(QPen(QColor(60, 64, 70), 1));
    p.setBrush(QColor(40, 44, 50));
    p.drawRoundedRect(QRectF(12.5, 30.5, 45, 9), 3, 3);
    p.setPen(QPen(QColor(110, 150, 190), 1));
    p.drawLine(QPointF(15, 33), QPointF(55, 33));
    return image;
}

QImage sensorWith(int mark) {
    QImage image = sensor();
    QPainter p(&image);
    smooth(p);
    if (mark == 1) {  // failed: a red cross
        p.setPen(QPen(QColor(200, 30, 30), 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(20, 20), QPointF(50, 50));
        p.drawLine(QPointF(50, 20), QPointF(20, 50));
    } else {  // succeeded: a green tick
        p.setPen(QPen(QColor(30, 150, 40), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(18, 36), QPointF(30, 49), QPointF(53, 20)}));
    }
    return image;
}

QImage swipeFinger() {
    QImage image = blank(70, 221, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    // A finger seen from its print side, tip at the top: the tip slides down over the strip
    // while the rest of the finger trails above the view.
    QPainterPath finger;
    finger.addRoundedRect(QRectF(12, 1, 40, 260), 20, 20);
    p.setPen(QPen(QColor(150, 108, 80, 230), 1.5));
    p.setBrush(QColor(238, 200, 172, 215));
    p.drawPath(finger);
    p.setPen(QPen(QColor(170, 120, 92, 200), 1));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 7; ++i) {  // print ridges around the tip's centre
        const double r = 3 + i * 2.6;
        p.drawEllipse(QPointF(32, 30), r * 0.9, r * 1.2);
    }
    p.setPen(QPen(QColor(160, 112, 86, 190), 1.4));
    for (double joint : {78.0, 84.0, 158.0, 164.0}) p.drawLine(QPointF(17, joint), QPointF(47, joint));
    return image;
}

// --- user and tool icons -------------------------------------------------------------------

void person(QPainter& p, QPointF at, double scale, const QColor& colour) {
    p.setPen(QPen(colour.darker(140), 0.8 * scale));
    p.setBrush(colour);
    p.drawEllipse(at + QPointF(0, -3.2 * scale), 2.6 * scale, 2.6 * scale);
    QPainterPath body;
    body.moveTo(at + QPointF(-4.8 * scale, 5.6 * scale));
    body.cubicTo(at + QPointF(-4.8 * scale, -0.4 * scale), at + QPointF(4.8 * scale, -0.4 * scale),
                 at + QPointF(4.8 * scale, 5.6 * scale));
    body.closeSubpath();
    p.drawPath(body);
}

QImage userIcon(int kind) {
    QImage image = blank(16, 16, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    person(p, QPointF(7, 8), 1.1, QColor(72, 112, 176));
    if (kind == 0) {  // admin: a gold star
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double r = (i % 2) ? 1.6 : 3.6;
            star << QPointF(12 + r * std::cos(a), 11.6 + r * std::sin(a));
        }
        p.setPen(QPen(QColor(150, 110, 0), 0.6));
        p.setBrush(QColor(244, 196, 40));
        p.drawPolygon(star);
    } else if (kind == 1) {  // read only: a padlock
        p.setPen(QPen(QColor(90, 90, 90), 1.1));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(10, 8, 4, 5), 0, 180 * 16);
        p.setPen(QPen(QColor(80, 80, 80), 0.6));
        p.setBrush(QColor(200, 160, 60));
        p.drawRect(QRectF(9.5, 10.5, 5, 4.5));
    } else {  // read and write: a pencil
        p.setPen(QPen(QColor(60, 60, 60), 0.6));
        p.setBrush(QColor(240, 170, 40));
        p.drawPolygon(QPolygonF({QPointF(15, 8), QPointF(16, 9), QPointF(10.5, 14.5), QPointF(9.5, 13.5)}));
        p.setBrush(QColor(60, 60, 60));
        p.drawPolygon(QPolygonF({QPointF(9.5, 13.5), QPointF(10.5, 14.5), QPointF(8.6, 15.4)}));
    }
    return image;
}

QImage usersTool() {
    QImage image = blank(34, 34, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    person(p, QPointF(22, 15), 2.2, QColor(120, 150, 200));
    person(p, QPointF(13, 18), 2.5, QColor(60, 100, 170));
    return image;
}

QImage advancedTool() {
    QImage image = blank(34, 34, Qt::transparent);
    QPainter p(&image);
    smooth(p);
    QPolygonF gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = i * 2 * M_PI / (teeth * 4);
        const double r = (i % 4 < 2) ? 15.0 : 11.5;
        gear << QPointF(17 + r * std::cos(a), 17 + r * std::sin(a));
    }
    QPainterPath path;
    path.addPolygon(gear);
    path.closeSubpath();
    path.addEllipse(QPointF(17, 17), 5, 5);
    path.setFillRule(Qt::OddEvenFill);
    QLinearGradient shade(0, 0, 34, 34);
    shade.setColorAt(0, QColor(170, 176, 186));
    shade.setColorAt(1, QColor(90, 96, 108));
    p.setPen(QPen(QColor(60, 64, 72), 1));
    p.setBrush(shade);
    p.drawPath(path);
    return image;
}

// --- the background (500 x 650, 256 colours) -----------------------------------------------

QImage brushedMetal() {
    const int w = 500, h = 650;
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) {
        // Light grey with a cool tint, dark end at index 0.
        const double t = i / 255.0;
        table << qRgb(int(150 + 95 * t), int(154 + 94 * t), int(162 + 90 * t));
    }
    image.setColorTable(table);
    Lcg rng(0x5e1f00du);
    std::vector<double> rowShade(size_t(h), 0.0);
    for (double& s : rowShade) s = (rng.next() - 0.5) * 18;
    // Forms wider than the picture repeat it side by side: every row ends where it starts, so
    // that no seam shows where the copies meet.
    constexpr int kBlend = 80;
    std::vector<double> streaks(size_t(w), 0.0);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        // Long horizontal streaks: the brightness wanders slowly along the row.
        double streak = (rng.next() - 0.5) * 10;
        double target = streak;
        int left = 0;
        for (int x = 0; x < w; ++x) {
            if (left-- <= 0) {
                target = (rng.next() - 0.5) * 14;
                left = 20 + int(rng.next() * 60);
            }
            streak += (target - streak) * 0.08;
            streaks[size_t(x)] = streak;
        }
        for (int x = w - kBlend; x < w; ++x) {
            const double a = double(x - (w - kBlend) + 1) / kBlend;
            streaks[size_t(x)] = streaks[size_t(x)] * (1 - a) + streaks[0] * a;
        }
        for (int x = 0; x < w; ++x) {
            // A broad sheen across the rows, one wave along the width.
            const double sheen = 16 * std::sin(y * M_PI / 900.0) + 8 * std::sin(2 * M_PI * x / w + y * M_PI / 450.0);
            const double v = 178 + sheen + rowShade[size_t(y)] + streaks[size_t(x)];
            line[x] = uchar(std::clamp(int(std::lround(v)), 0, 255));
        }
    }
    return image;
}

// -------------------------------------------------------------------------------------------

QByteArray rawPixels(const QImage& drawn, int depth, bool alpha) {
    QByteArray raw;
    if (depth == 8) {
        const int stride = (drawn.width() + 3) / 4 * 4;
        raw.fill('\0', qsizetype(stride) * drawn.height());
        for (int y = 0; y < drawn.height(); ++y)
            std::memcpy(raw.data() + qsizetype(y) * stride, drawn.constScanLine(y), size_t(drawn.width()));
        return raw;
    }
    const QImage image = drawn.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    raw.resize(qsizetype(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<uchar*>(raw.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x, out += 4)
            qToLittleEndian<quint32>(alpha ? line[x] : (line[x] | 0xFF000000u), out);
    }
    return raw;
}

void appendBytes(QByteArray& out, const QByteArray& bytes) {
    char buf[8];
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%u,", unsigned(uchar(bytes[i])));
        out += buf;
        if (i % 24 == 23) out += '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output.cpp> [<review folder>]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);

    const std::vector<Picture> pictures = {
        {"badge-current.png", 12, 12, 32, true, [] { return badge(QColor(47, 111, 208), QColor(30, 70, 140), 1); }},
        {"badge-done.png", 12, 12, 32, true, [] { return badge(QColor(58, 154, 58), QColor(34, 100, 34), 2); }},
        {"badge-undone.png", 12, 12, 32, true, [] { return badge(QColor(230, 232, 235), QColor(138, 143, 150), 0); }},
        {"finger-active-reg.png", 12, 12, 32, true, [] { return fingerMarker(QColor(58, 170, 58), QColor(240, 138, 0), 2.2); }},
        {"finger-active.png", 12, 12, 32, true, [] { return fingerMarker(Qt::white, QColor(240, 138, 0), 2.2); }},
        {"finger-default.png", 12, 12, 32, true, [] { return fingerMarker(Qt::white, QColor(130, 130, 130), 1.2); }},
        {"finger-reg.png", 12, 12, 32, true, [] { return fingerMarker(QColor(58, 170, 58), QColor(30, 100, 30), 1.2); }},
        {"hand-left.png", 155, 147, 32, false, leftHand},
        {"hand-right.png", 155, 147, 32, false, rightHand},
        {"vordalogo-small.png", 80, 40, 32, true, logo},
        {"swipe-failed.png", 70, 70, 32, false, [] { return sensorWith(1); }},
        {"swipe-finger.png", 70, 221, 32, true, swipeFinger},
        {"swipe-sensor.png", 70, 70, 32, false, sensor},
        {"swipe-succeed.png", 70, 70, 32, false, [] { return sensorWith(2); }},
        {"user-admin.png", 16, 16, 32, true, [] { return userIcon(0); }},
        {"user-readonly.png", 16, 16, 32, true, [] { return userIcon(1); }},
        {"user-readwrite.png", 16, 16, 32, true, [] { return userIcon(2); }},
        {"bkgnd-metal.jpg", 500, 650, 8, false, brushedMetal},
        {"users.png", 34, 34, 32, true, usersTool},
        {"advanced.png", 34, 34, 32, true, advancedTool},
    };

    QByteArray out;
    out += "// Generated by velt_image_generator from its own drawings. Do not edit.\n";
    out += "#include \"app/images/EmbeddedImages.h\"\n\nnamespace {\n";
    QByteArray table = "}  // namespace\n\nconst EmbeddedImage EmbeddedImageTable[] = {\n";
    int index = 0;
    for (const Picture& pic : pictures) {
        const QImage drawn = pic.draw();
        if (drawn.width() != pic.width || drawn.height() != pic.height ||
            (pic.depth == 8) != (drawn.format() == QImage::Format_Indexed8)) {
            std::fprintf(stderr, "picture %s drawn with the wrong size or depth\n", pic.name);
            return 1;
        }
        if (argc == 3) drawn.save(QString::fromLocal8Bit(argv[2]) + "/" + QString::fromLatin1(pic.name) + ".png", "PNG");
        const QByteArray packed = qCompress(rawPixels(drawn, pic.depth, pic.alpha), 9);
        out += "const unsigned char pixels" + QByteArray::number(index) + "[] = {\n";
        appendBytes(out, packed);
        out += "};\n";
        QByteArray colours = "nullptr";
        int numColors = 0;
        if (pic.depth == 8) {
            colours = "colours" + QByteArray::number(index);
            numColors = int(drawn.colorCount());
            out += "const std::uint32_t " + colours + "[] = {\n";
            for (QRgb c : drawn.colorTable()) out += "0x" + QByteArray::number(c, 16) + "u,";
            out += "\n};\n";
        }
        table += "    {" + QByteArray::number(pic.width) + ", " + QByteArray::number(pic.height) + ", " +
                 QByteArray::number(pic.depth) + ", pixels" + QByteArray::number(index) + ", " +
                 QByteArray::number(packed.size()) + ", " + QByteArray::number(numColors) + ", " + colours +
                 ", " + (pic.alpha ? "1" : "0") + ", \"" + pic.name + "\"},\n";
        ++index;
    }
    table += "    {0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr},\n};\n";
    out += table;

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
