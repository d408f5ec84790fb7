// The fingers page against a configured emulated drive: its instruction texts by mode,
// fingerprint count and sensor fill, the rule that a release counts only after a press,
// the picture each finger shows on the rendered hands, and the page's completion after
// enrolments that end in different ways.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/FingerPrintRegistration.h"
#include "app/forms/UserFingersPage.h"
#include "app/images/EmbeddedImages.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/support/TextFit.h"

namespace {

using configtest::ConfiguredDriveTest;

class FingersPageTest : public ConfiguredDriveTest {
protected:
    // `own` records of user 1 (fingers 0, 1, ...) and `others` records of other users.
    VELTcryptDevice* putRecords(int own, int others) {
        unsigned slot = 0;
        for (int i = 0; i < own; ++i, ++slot)
            sensor().setSlot(slot, 10 + slot, configtest::recordBytes(1, i, 1, QStringLiteral("Hana")));
        for (int i = 0; i < others; ++i, ++slot)
            sensor().setSlot(slot, 10 + slot,
                             configtest::recordBytes(2 + static_cast<std::uint32_t>(i), 9, 1, QStringLiteral("U%1").arg(i)));
        return openDevice();
    }
    static void press(QWidget* w) { QTest::mousePress(w, Qt::LeftButton, {}, QPoint(1, 1)); }
    static void release(QWidget* w) { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(1, 1)); }
};

TEST_F(FingersPageTest, InstructionTextTable) {
    const QString clickFirst = "Click on a finger to register your fingerprint.";
    const QString clickAnother = "Click on another finger to register your fingerprint.";
    const QString finishOrAnother = "Click \"Finish\" to register this user on the VELT, or select another finger.";
    const QString finishOnly = "Click \"Finish\" to register this user on the VELT.</b>";
    const QString enrollMore = "Click on an unregistered finger to enroll a new fingerprint.";
    const QString removeOnly = "<p>To remove an existing fingerprint, click on the corresponding finger.</p>";
    struct Row {
        const char* name;
        bool edit;
        int own;
        int others;
        QString expectContains;
        bool expectCompleted;
    };
    const Row rows[] = {
        {"new, none", false, 0, 0, clickFirst, false},
        {"new, one", false, 1, 3, clickAnother, false},
        {"new, two", false, 2, 0, finishOrAnother, true},
        {"new, two, sensor full", false, 2, 8, finishOnly, true},
        // One fingerprint and no room for a second: Finish is off until the sensor has
        // refused another finger, so the page asks for one.
        {"new, one, sensor full", false, 1, 9, clickAnother, false},
        {"edit, room left", true, 1, 8, enrollMore, false},
        {"edit, sensor full", true, 3, 7, removeOnly, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned s = 0; s < 10; ++s) sensor().clearSlot(s);
        VELTcryptDevice* device = putRecords(row.own, row.others);
        ASSERT_NE(device, nullptr);
        VELTcryptUser user = row.own > 0 ? VELTcryptUser(*device->users().value(1)) : VELTcryptUser(device);
        UserFingersPage page;
        bool completed = !row.expectCompleted;
        QObject::connect(&page, &UserFingersPage::pageCompleted, [&](bool done) { completed = done; });
        page.setVELTUser(&user, row.edit);
        page.show();
        EXPECT_TRUE(textfit::allTextsFit(&page));
        EXPECT_EQ(completed, row.expectCompleted);
        ASSERT_NE(page.fingersTextLabel, nullptr);
        EXPECT_TRUE(page.fingersTextLabel->text().contains(row.expectContains))
            << page.fingersTextLabel->text().toStdString();
        // The page never asks for a click on a Finish that is off.
        if (page.fingersTextLabel->text().contains("Click \"Finish\"")) {
            EXPECT_TRUE(completed);
        }
        if (row.edit) {
            EXPECT_EQ(row.expectContains == removeOnly, page.fingersTextLabel->text() == removeOnly);
            // In edit mode the text sits below the Remove button, outside the hands frame.
            EXPECT_EQ(page.fingersTextLabel->parentWidget(), &page);
            EXPECT_EQ(page.handsFrame->findChild<QLabel*>("fingersTextLabel"), nullptr);
        }
        cleanDeviceList();
    }
}

// Releases count only once a press was seen on a finger or a hand (the release of the
// click that opened the page does nothing); a cancelled registration leaves the finger
// selected without a fingerprint.
TEST_F(FingersPageTest, ReleaseCountsOnlyAfterAPress) {
    VELTcryptDevice* device = putRecords(2, 0);
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(*device->users().value(1));
    UserFingersPage page;
    int cancelsDisallowed = 0;
    QObject::connect(&page, &UserFingersPage::disallowCancel, [&] { ++cancelsDisallowed; });
    page.setVELTUser(&user, true);
    page.show();

    release(page.fingerLabel(1));
    EXPECT_EQ(page.activeFinger(), -1);
    press(page.lhandframe);  // a press anywhere on the hands arms every later release
    release(page.fingerLabel(1));
    EXPECT_EQ(page.activeFinger(), 1);
    EXPECT_TRUE(page.RemoveFingerPushButton->isEnabled());

    // An unregistered finger opens the registration dialog; cancel it at once.
    bool dialogSeen = false;
    configtest::whenModal<FingerPrintRegistration>([&](FingerPrintRegistration* dialog) {
        dialogSeen = true;
        dialog->CancelPushButton->click();
    });
    release(page.fingerLabel(8));
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(page.activeFinger(), 8);
    EXPECT_FALSE(page.RemoveFingerPushButton->isEnabled());
    EXPECT_EQ(user.fingers().size(), 2);
    EXPECT_EQ(cancelsDisallowed, 0);

    // Removal answered No keeps the fingerprint but drops the selection.
    release(page.fingerLabel(0));
    ASSERT_TRUE(page.RemoveFingerPushButton->isEnabled());
    configtest::answerBox("No");
    page.RemoveFingerPushButton->click();
    EXPECT_EQ(page.activeFinger(), -1);
    EXPECT_EQ(user.fingers().size(), 2);
    EXPECT_EQ(configtest::usedSlots(sensor()), 2);
    EXPECT_EQ(cancelsDisallowed, 0);
}

// The four finger pictures, by what a finger shows.
enum class Marker { Default, Registered, Active, ActiveRegistered };
const char* markerPicture(Marker m) {
    switch (m) {
    case Marker::Default: return "finger-default.png";
    case Marker::Registered: return "finger-reg.png";
    case Marker::Active: return "finger-active.png";
    case Marker::ActiveRegistered: return "finger-active-reg.png";
    }
    return "";
}
const char* markerName(Marker m) {
    switch (m) {
    case Marker::Default: return "default";
    case Marker::Registered: return "registered";
    case Marker::Active: return "active";
    case Marker::ActiveRegistered: return "active-registered";
    }
    return "";
}

bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2)
                return false;
        }
    return true;
}

// Which of the embedded finger pictures the rendered page shows over each finger's label:
// each picture is laid over the hand as it looks without the markers, at every place the
// label could draw it, and compared with what the page really rendered there.
std::vector<std::vector<Marker>> markersShown(UserFingersPage& page) {
    const QImage shown = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<QLabel*> labels;
    for (int f = 0; f < 10; ++f) labels.push_back(page.fingerLabel(f));
    for (QLabel* label : labels) label->setVisible(false);
    const QImage bare = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QLabel* label : labels) label->setVisible(true);

    std::vector<std::vector<Marker>> out(10);
    for (int f = 0; f < 10; ++f) {
        const QRect area(labels[static_cast<std::size_t>(f)]->mapTo(&page, QPoint(0, 0)),
                         labels[static_cast<std::size_t>(f)]->size());
        const QImage real = shown.copy(area);
        const QImage under = bare.copy(area);
        for (Marker m : {Marker::Default, Marker::Registered, Marker::Active, Marker::ActiveRegistered}) {
            const QImage picture = loadPixmap(QString::fromLatin1(markerPicture(m))).toImage();
            bool found = false;
            for (int y = 0; y + picture.height() <= area.height() && !found; ++y)
                for (int x = 0; x + picture.width() <= area.width() && !found; ++x) {
                    QImage candidate = under;
                    {
                        QPainter painter(&candidate);
                        painter.drawImage(x, y, picture);
                    }
                    found = samePixels(candidate, real);
                }
            if (found) out[static_cast<std::size_t>(f)].push_back(m);
        }
    }
    return out;
}

// Every finger shows the picture of its state on the rendered hands: registered fingers,
// the selected registered finger, the selected finger without a fingerprint, and all
// others; the selection moves from one picture to the other.
TEST_F(FingersPageTest, EachFingerShowsThePictureOfItsState) {
    // Fingerprints on the left ring finger and the right middle finger.
    sensor().setSlot(0, 10, configtest::recordBytes(1, 1, 1, QStringLiteral("Hana")));
    sensor().setSlot(1, 11, configtest::recordBytes(1, 7, 1, QStringLiteral("Hana")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(*device->users().value(1));
    UserFingersPage page;
    page.setVELTUser(&user, true);
    page.show();

    using M = Marker;
    const auto expectMarkers = [&](const char* when, std::vector<M> expected) {
        SCOPED_TRACE(when);
        const auto seen = markersShown(page);
        for (int f = 0; f < 10; ++f) {
            std::string names;
            for (M m : seen[static_cast<std::size_t>(f)]) names += (names.empty() ? "" : " or ") + std::string(markerName(m));
            EXPECT_EQ(names, markerName(expected[static_cast<std::size_t>(f)])) << "finger " << f;
        }
    };
    const M D = M::Default, R = M::Registered;
    expectMarkers("nothing selected", {D, R, D, D, D, D, D, R, D, D});

    press(page.lhandframe);
    release(page.fingerLabel(7));
    ASSERT_EQ(page.activeFinger(), 7);
    expectMarkers("a registered finger selected", {D, R, D, D, D, D, D, M::ActiveRegistered, D, D});

    // A finger without a fingerprint opens the registration, cancelled here: it stays
    // selected without a fingerprint.
    configtest::whenModal<FingerPrintRegistration>(
        [](FingerPrintRegistration* dialog) { dialog->CancelPushButton->click(); });
    release(page.fingerLabel(4));
    ASSERT_EQ(page.activeFinger(), 4);
    expectMarkers("an unregistered finger selected", {D, R, D, D, M::Active, D, D, R, D, D});

    // A click on the hand drops the selection.
    release(page.rhandframe);
    ASSERT_EQ(page.activeFinger(), -1);
    expectMarkers("selection dropped", {D, R, D, D, D, D, D, R, D, D});
}

// A new user whose second enrolment ends on a full sensor memory (the store step fails):
// after Cancel the single fingerprint completes the page, and nothing forbids cancelling.
TEST_F(FingersPageTest, FullMemoryDuringEnrolmentCompletesWithOneFingerprint) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(device);
    user.setName("Ivo");
    UserFingersPage page;
    bool completed = false;
    int cancelsDisallowed = 0;
    QObject::connect(&page, &UserFingersPage::pageCompleted, [&](bool done) { completed = done; });
    QObject::connect(&page, &UserFingersPage::disallowCancel, [&] { ++cancelsDisallowed; });
    page.setVELTUser(&user, false);
    page.show();

    for (int i = 0; i < 3; ++i) sensor().addSwipe(emu::Swipe{300, 77, 0});
    press(page.handsFrame);  // a press outside the filtered widgets arms nothing
    release(page.fingerLabel(2));
    EXPECT_EQ(page.activeFinger(), -1);
    press(page.fingerLabel(2));
    release(page.fingerLabel(2));
    EXPECT_EQ(user.fingers().size(), 1);
    EXPECT_FALSE(completed);
    EXPECT_EQ(cancelsDisallowed, 1);
    EXPECT_TRUE(page.fingersTextLabel->text().contains("Click on another finger"));

    for (int i = 0; i < 3; ++i) sensor().addSwipe(emu::Swipe{300, 78, 0});
    sensor().injectStatus(emu::EmulatedSensor::kCmdStore, emu::EmulatedSensor::kRawMemoryFull);
    configtest::whenModal<FingerPrintRegistration>([&](FingerPrintRegistration* dialog) {
        ASSERT_TRUE(configtest::pumpUntil([&] { return dialog->swipeTextLabel->text().contains("memory is full"); }));
        EXPECT_TRUE(dialog->RetryPushButton->isHidden());
        dialog->CancelPushButton->click();
    });
    release(page.fingerLabel(3));
    EXPECT_EQ(user.fingers().size(), 1);
    EXPECT_TRUE(completed);
    EXPECT_EQ(cancelsDisallowed, 1);
    EXPECT_EQ(configtest::usedSlots(sensor()), 1);
}

// A new user's first fingerprint takes the sensor's last free slot. Finish stays off, so
// the page does not ask for it: it asks for another finger; the sensor's refusal of that
// one turns Finish on, and then the page says to click it.
TEST_F(FingersPageTest, FirstFingerprintOnTheLastFreeSlotLetsTheUserFinish) {
    VELTcryptDevice* device = putRecords(0, 9);
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(device);
    user.setName("Ivo");
    UserFingersPage page;
    bool completed = true;
    QObject::connect(&page, &UserFingersPage::pageCompleted, [&](bool done) { completed = done; });
    page.setVELTUser(&user, false);
    page.show();
    EXPECT_FALSE(completed);

    for (int i = 0; i < 3; ++i) sensor().addSwipe(emu::Swipe{300, 77, 0});
    press(page.fingerLabel(2));
    release(page.fingerLabel(2));
    ASSERT_EQ(user.fingers().size(), 1);
    EXPECT_EQ(configtest::usedSlots(sensor()), 10);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(page.fingersTextLabel->text().contains("Finish")) << page.fingersTextLabel->text().toStdString();
    EXPECT_TRUE(page.fingersTextLabel->text().contains("Click on another finger"));

    configtest::BoxSeen full;
    configtest::answerBox("Cancel", &full);
    release(page.fingerLabel(3));
    EXPECT_TRUE(full.text.contains("The VELT sensor memory is full."));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(page.fingersTextLabel->text().contains("Click \"Finish\" to register this user on the VELT.</b>"))
        << page.fingersTextLabel->text().toStdString();

    // Shown again, the page asks for two fingerprints once more: Finish is off, and the
    // text does not ask for it.
    page.hide();
    page.show();
    EXPECT_FALSE(completed);
    EXPECT_FALSE(page.fingersTextLabel->text().contains("Finish"));
}

}  // namespace
