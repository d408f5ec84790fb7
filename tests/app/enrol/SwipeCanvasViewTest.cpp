// The swipe view's four states and the finger's stroke, stepped by hand: the tests call the
// scene's advance and the timers' timeout directly, so nothing waits for real time.
#include "app/forms/VELTSwipeCanvasView.h"

#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QPainter>
#include <QTimer>

#include "app/images/EmbeddedImages.h"

namespace {

// The expected appearance of one state: the background image, whether the finger sprite is
// visible, and whether the stepping timer runs.
struct Look {
    const char* background;
    bool fingerShown;
    bool stepping;
};

// Finds the view's timer by its object name, so the view must name its timers "advanceTimer" and
// "restartTimer"; a missing one is reported but the test goes on.
QTimer* timer(VELTSwipeCanvasView& view, const char* name) {
    auto* t = view.findChild<QTimer*>(name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// The background is compared as decoded images, not as pixmaps. The timer's interval is checked
// only while it runs, because a stopped timer's interval is not part of any look.
void expectLook(VELTSwipeCanvasView& view, const Look& look) {
    const QImage shown = view.scene()->backgroundBrush().texture().toImage();
    EXPECT_EQ(shown, loadPixmap(look.background).toImage()) << "background " << look.background;
    EXPECT_EQ(view.sprite()->isVisible(), look.fingerShown);
    QTimer* stepper = timer(view, "advanceTimer");
    EXPECT_EQ(stepper->isActive(), look.stepping);
    if (look.stepping) {
        EXPECT_EQ(stepper->interval(), VELTSwipeCanvasView::kAnimatePeriodMs);
    }
}

void fire(QTimer* t) {
    // The timeout as the event loop would deliver it, without waiting for it.
    t->stop();
    // A direct connection runs the connected slots before this call returns; if the signal cannot
    // be invoked, this asserts.
    ASSERT_TRUE(QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection));
}

// Draws the scene's 70 by 70 area at one pixel per pixel onto black, so two renders compare
// exactly.
QImage render(QGraphicsScene* scene) {
    QImage out(70, 70, QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    scene->render(&p, QRectF(0, 0, 70, 70), QRectF(0, 0, 70, 70));
    return out;
}

// Only the animate look shows the finger and steps it; failed and succeed differ from default only
// in their background.
const Look kDefault{"swipe-sensor.png", false, false};
const Look kAnimate{"swipe-sensor.png", true, true};
const Look kFailed{"swipe-failed.png", false, false};
const Look kSucceed{"swipe-succeed.png", false, false};

TEST(SwipeCanvasView, StartsAsTheBareSensorAtItsFixedSize) {
    QWidget parent;
    VELTSwipeCanvasView view(&parent);
    expectLook(view, kDefault);
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 70, 70));
    EXPECT_EQ(view.size(), view.sizeHint());
    EXPECT_EQ(view.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(view.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The sprite is 221 pixels tall, more than the 70-pixel scene, and sits 5 pixels in from the
    // left.
    EXPECT_EQ(view.sprite()->rect(), QRectF(0, 0, 70, 221));
    EXPECT_EQ(view.sprite()->x(), 5.0);
    EXPECT_FALSE(timer(view, "restartTimer")->isActive());
}

TEST(SwipeCanvasView, EachSlotSetsItsLookFromAnyState) {
    using Slot = void (*)(VELTSwipeCanvasView&);
    struct Step {
        const char* name;
        Slot call;
        Look look;
    };
    // Every ordered pair of these four slots is tried, 16 in all, including a slot called twice.
    const Step steps[] = {
        {"default", [](VELTSwipeCanvasView& v) { v.setStepDefault(); }, kDefault},
        {"animate", [](VELTSwipeCanvasView& v) { v.setStepAnimate(); }, kAnimate},
        {"failed", [](VELTSwipeCanvasView& v) { v.setStepFailed(false); }, kFailed},
        {"succeed", [](VELTSwipeCanvasView& v) { v.setStepSucceed(); }, kSucceed},
    };
    QWidget parent;
    for (const Step& from : steps) {
        for (const Step& to : steps) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
            // Each pair gets a new view, so no pair depends on another. All views share one
            // parent, which outlives them.
            VELTSwipeCanvasView view(&parent);
            from.call(view);
            to.call(view);
            expectLook(view, to.look);
            // A failure without restart never arms the restart timer, whatever came before it.
            EXPECT_FALSE(timer(view, "restartTimer")->isActive());
        }
    }
}

TEST(SwipeCanvasView, AFailureWithRestartAnimatesAgainWhateverCameBetween) {
    using Slot = void (*)(VELTSwipeCanvasView&);
    // The no-op entry checks the plain case, with no slot called between the failure and the
    // restart.
    const Slot between[] = {
        [](VELTSwipeCanvasView&) {},
        [](VELTSwipeCanvasView& v) { v.setStepDefault(); },
        [](VELTSwipeCanvasView& v) { v.setStepSucceed(); },
        [](VELTSwipeCanvasView& v) { v.setStepFailed(false); },
    };
    QWidget parent;
    for (Slot call : between) {
        VELTSwipeCanvasView view(&parent);
        view.setStepAnimate();
        view.setStepFailed(true);
        expectLook(view, kFailed);
        QTimer* restart = timer(view, "restartTimer");
        EXPECT_TRUE(restart->isActive());
        EXPECT_TRUE(restart->isSingleShot());
        EXPECT_EQ(restart->interval(), VELTSwipeCanvasView::kRestartDelayMs);
        call(view);
        EXPECT_TRUE(restart->isActive()) << "no slot stops a pending restart";
        fire(restart);
        expectLook(view, kAnimate);
        // The restart puts the finger back at its start height, -40, the same place the animate
        // slot starts it.
        EXPECT_EQ(view.sprite()->y(), FingerSprite::kStartHeight);
    }
}

TEST(SwipeCanvasView, TheFingerSlidesDownAndStartsOverPastTheBottom) {
    QWidget parent;
    VELTSwipeCanvasView view(&parent);
    view.setStepAnimate();
    FingerSprite* finger = view.sprite();
    ASSERT_EQ(finger->y(), -40.0);

    // 2.5 pixels per step down to 77.5 (47 steps); the 48th step wraps and moves on at once.
    for (int step = 1; step <= 47; ++step) {
        view.scene()->advance();
        ASSERT_DOUBLE_EQ(finger->y(), -40.0 + 2.5 * step) << "step " << step;
    }
    // The 48th step returns the finger to -40 and moves it 2.5 in the same step, to -37.5.
    view.scene()->advance();
    EXPECT_DOUBLE_EQ(finger->y(), -37.5);
    EXPECT_EQ(finger->x(), 5.0);

    // Showing the finger again restarts the stroke even while it moves.
    view.scene()->advance();
    view.setStepAnimate();
    EXPECT_EQ(finger->y(), -40.0);
}

TEST(SwipeCanvasView, TheFingerIsNeverDrawnAboveTwentyPixelsOverTheSensor) {
    QWidget parent;
    VELTSwipeCanvasView view(&parent);
    view.setStepAnimate();
    const QImage atStart = render(view.scene());
    // Eight steps take the finger from -40 to -20, and every render in that range matches the
    // first one.
    for (int step = 1; step <= 8; ++step) {  // -37.5 ... -20: the picture stays put
        view.scene()->advance();
        EXPECT_EQ(render(view.scene()), atStart) << "step " << step;
    }
    view.scene()->advance();  // -17.5: it moves
    EXPECT_NE(render(view.scene()), atStart);

    view.setStepDefault();  // hidden: the bare sensor
    const QImage bare = render(view.scene());
    EXPECT_NE(bare, atStart);
    // The loaded image is converted to ARGB32 because QImage equality also compares the format.
    EXPECT_EQ(bare, loadPixmap("swipe-sensor.png").toImage().convertToFormat(QImage::Format_ARGB32));
}

}  // namespace
