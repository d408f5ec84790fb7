/*
 * Plays one swipe of an enrolment on a fixed 70 x 70 scene. Each of the four step slots sets the
 * scene's background picture, shows or hides the one finger item, and starts or stops the timer
 * that calls the scene's advance. While the finger is shown, every tick moves it 2.5 pixels down,
 * and once it is past the bottom it goes back to its start. A failed step may arm a one-shot timer
 * that returns to swiping after a second.
 */
#include "app/forms/VELTSwipeCanvasView.h"

#include <QGraphicsScene>
#include <QPainter>

#include "app/images/EmbeddedImages.h"

FingerSprite::FingerSprite(QPixmap pixmap, QGraphicsScene* scene) : pixmap_(std::move(pixmap)) {
    setRect(0, 0, pixmap_.width(), pixmap_.height());
    setPen(Qt::NoPen);
    setX(column_);
    // The scene adopts the item, which is why the view deletes the scene and never the finger.
    if (scene != nullptr) scene->addItem(this);
}

FingerSprite::~FingerSprite() = default;

void FingerSprite::setVisible(bool visible) {
    // Reset before showing, so each stroke starts at -40. This hides rather than overrides the
    // base setVisible, so the reset happens only for calls made through a FingerSprite pointer, as
    // the view's are.
    if (visible) setY(startHeight_);
    QGraphicsRectItem::setVisible(visible);
}

void FingerSprite::setVelocity(double vx, double vy) {
    vx_ = vx;
    vy_ = vy;
}

// The scene calls phase 0 and then phase 1 on each tick; the wrap test runs in both, the move only
// in phase 1. At 2.5 a step from -40, y first passes 75 at 77.5 after 47 steps, and the next tick
// puts it back, so a stroke lasts 47 ticks, 2.35 s at 50 ms.
void FingerSprite::advance(int phase) {
    if (y() > wrapLimit_) setY(startHeight_);
    if (phase == 1 && (vx_ != 0.0 || vy_ != 0.0)) moveBy(vx_, vy_);
}

// With the 70 x 221 finger this is a 72 x 243 rectangle starting at (-1, -1).
QRectF FingerSprite::boundingRect() const {
    // The picture is drawn at whole pixels and never above kHighestDrawn, so it may sit up to
    // one pixel left of or above the item's position and up to 20 pixels below it.
    return QRectF(-1, -1, pixmap_.width() + 2, pixmap_.height() + 2 - startHeight_ + kHighestDrawn);
}

void FingerSprite::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // Where the finger's top goes, in scene pixels; the painter works in item coordinates.
    const int drawX = int(x());
    // For y from -40 to -22.5, the first eight steps, the finger is drawn at -20, so it seems to
    // wait before it slides.
    const int drawY = y() < double(kHighestDrawn) ? kHighestDrawn : int(y());
    painter->drawPixmap(QPointF(drawX - x(), drawY - y()), pixmap_);
}

VELTSwipeCanvasView::VELTSwipeCanvasView(QWidget* parent)
    : QGraphicsView(parent), restartTimer_(this), advanceTimer_(this), canvas_(nullptr), sprite_(nullptr) {
    restartTimer_.setObjectName("restartTimer");
    restartTimer_.setSingleShot(true);
    advanceTimer_.setObjectName("advanceTimer");

    canvas_ = new QGraphicsScene(0, 0, kCanvasSide, kCanvasSide, this);
    canvas_->setItemIndexMethod(QGraphicsScene::NoIndex);  // the only item moves all the time
    setScene(canvas_);
    setSceneRect(0, 0, kCanvasSide, kCanvasSide);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    sprite_ = new FingerSprite(loadPixmap("swipe-finger.png"), canvas_);
    sprite_->setVelocity(0, kFingerSpeed);

    // Each tick of the advance timer runs both advance phases on every item of the scene.
    connect(&advanceTimer_, &QTimer::timeout, canvas_, &QGraphicsScene::advance);
    connect(&restartTimer_, &QTimer::timeout, this, &VELTSwipeCanvasView::setStepAnimate);
    // Starts in the waiting state: bare sensor, finger hidden, no ticking.
    setStepDefault();
    resize(sizeHint());
}

VELTSwipeCanvasView::~VELTSwipeCanvasView() {
    advanceTimer_.stop();
    restartTimer_.stop();
    // Detached first so the view keeps no pointer to the scene deleted next.
    setScene(nullptr);
    delete canvas_;  // and the finger with it
}

void VELTSwipeCanvasView::setBackground(const char* name) {
    canvas_->setBackgroundBrush(QBrush(loadPixmap(QString::fromLatin1(name))));
}

void VELTSwipeCanvasView::setAdvancePeriod(int ms) {
    // QTimer::start also restarts a running timer, so setting the same period again resets its
    // phase.
    if (ms > 0)
        advanceTimer_.start(ms);
    else
        advanceTimer_.stop();
}

void VELTSwipeCanvasView::setStepDefault() {
    setBackground("swipe-sensor.png");
    sprite_->setVisible(false);
    setAdvancePeriod(0);
}

void VELTSwipeCanvasView::setStepAnimate() {
    setBackground("swipe-sensor.png");
    sprite_->setVisible(true);
    setAdvancePeriod(kAnimatePeriodMs);
}

void VELTSwipeCanvasView::setStepFailed(bool restart) {
    setBackground("swipe-failed.png");
    sprite_->setVisible(false);
    setAdvancePeriod(0);
    // After 1000 ms the single-shot timer calls setStepAnimate, which shows the finger again from
    // the top.
    if (restart) restartTimer_.start(kRestartDelayMs);
}

void VELTSwipeCanvasView::setStepSucceed() {
    setBackground("swipe-succeed.png");
    sprite_->setVisible(false);
    setAdvancePeriod(0);
}
