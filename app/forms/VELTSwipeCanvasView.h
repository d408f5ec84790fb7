#pragma once
// A small picture of the fingerprint sensor showing one swipe of an enrolment: waiting (the bare
// sensor), swiping (a finger sliding down over the sensor, over and over), failed and
// succeeded. The enrolment dialog shows three side by side and drives them through the four
// slots.
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QPixmap>
#include <QTimer>

class QGraphicsScene;

// The finger that slides down over the sensor: a rectangle item of the view's 70 x 70 scene.
// It moves by its velocity at every second advance phase, jumps back to the top once it has
// passed the bottom, and is never drawn higher than 20 pixels above the scene.
class FingerSprite : public QGraphicsRectItem {
public:
    static constexpr double kStartHeight = -40.0;  // y where every stroke begins
    static constexpr double kWrapLimit = 75.0;     // y past which the next step starts over
    static constexpr int kColumn = 5;              // x of the finger
    static constexpr int kHighestDrawn = -20;      // the finger's top is never drawn above this

    FingerSprite(QPixmap pixmap, QGraphicsScene* scene);
    ~FingerSprite() override;
    FingerSprite(const FingerSprite&) = delete;
    FingerSprite& operator=(const FingerSprite&) = delete;

    // Showing the finger always starts a new stroke at the top.
    void setVisible(bool visible);

    void setVelocity(double vx, double vy);

    void advance(int phase) override;
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QPixmap pixmap_;
    int startHeight_ = int(kStartHeight);
    int wrapLimit_ = int(kWrapLimit);
    int column_ = kColumn;
    double vx_ = 0.0;
    double vy_ = 0.0;
};

class VELTSwipeCanvasView : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr int kCanvasSide = 70;
    static constexpr int kAnimatePeriodMs = 50;   // one stroke step
    static constexpr int kRestartDelayMs = 1000;  // failed, then swiping again
    static constexpr double kFingerSpeed = 2.5;   // pixels down per step

    explicit VELTSwipeCanvasView(QWidget* parent);
    ~VELTSwipeCanvasView() override;
    VELTSwipeCanvasView(const VELTSwipeCanvasView&) = delete;
    VELTSwipeCanvasView& operator=(const VELTSwipeCanvasView&) = delete;

    FingerSprite* sprite() const { return sprite_; }

public slots:
    void setStepDefault();
    void setStepAnimate();
    void setStepFailed(bool restart);
    void setStepSucceed();

private:
    void setBackground(const char* name);
    // A period of 0 stops the stepping: the finger is hidden then, and showing it again always
    // starts the stroke over, so a stepping hidden finger would only burn time.
    void setAdvancePeriod(int ms);

    QTimer restartTimer_;
    QTimer advanceTimer_;
    QGraphicsScene* canvas_;
    FingerSprite* sprite_;
};
