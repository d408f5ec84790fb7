#pragma once
// Printing in tests: the print dialog answered as a user would, and a page that keeps what
// the painter hands it as texts instead of pixels.
#include <QDialog>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QPrintDialog>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <QTextItem>

#include <vector>

namespace testsupport {

// Accepts the print dialog as a user would who prints to a PDF file at `output`.
inline void acceptPrintDialog(QPrintDialog* dialog, const QString& output) {
    dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog->printer()->setOutputFileName(output);
    dialog->done(QDialog::Accepted);
}

// A page of the given size in pixels, at 96 dots an inch, that records each text drawn on it
// with where its baseline starts and in which font.
class RecordingPage final : public QPaintDevice {
public:
    struct Item {
        QString text;
        QPointF baseline;
        QFont font;
    };

    RecordingPage(int width, int height) : width_(width), height_(height) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<Item>& items() const { return engine_.items; }
    QStringList texts() const {
        QStringList texts;
        for (const Item& item : engine_.items) texts << item.text;
        return texts;
    }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmWidthMM: return width_ * 254 / 960;
        case PdmHeightMM: return height_ * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            items.push_back({item.text(), p, item.font()});
        }
        Type type() const override { return QPaintEngine::User; }
        std::vector<Item> items;
    };

    int width_;
    int height_;
    mutable Engine engine_;
};

}  // namespace testsupport
