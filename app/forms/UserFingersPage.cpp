/*
 * Shows the two hand pictures with ten finger labels laid over them, each showing whether the user
 * has a fingerprint on that finger and whether it is the selected one. Releasing the mouse on an
 * unregistered finger opens the registration dialog; on a registered one it enables Remove; on a
 * hand's background it clears the selection. Each change goes through displayFingerPixmaps, which
 * repaints every label and picks the instruction text from the user's fingers and the device's
 * record count, and through emitCompleted, which reports whether the page is complete.
 * disallowCancel is emitted each time the sensor has been written. In edit mode, setVELTUser moves
 * the instruction text from above the hands to below the Remove button.
 */
#include "app/forms/UserFingersPage.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/FingerPrintRegistration.h"
#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

namespace {

constexpr int kFingerCount = 10;
constexpr int kMaxRecords = 10;
// Passed to showMessage in removeFinger; the answer is compared with kYes.
constexpr int kYes = 3;
constexpr int kNoDefaultEscape = 0x304;
constexpr int kIconWarning = 2;
// CustomizeWindowHint with only WindowTitleHint gives the registration dialog a title bar without
// system buttons.
constexpr Qt::WindowFlags kToolFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::Tool;

void setWindowBrush(QWidget* w, const QBrush& brush) {
    QPalette pal = w->palette();
    pal.setBrush(QPalette::Window, brush);
    w->setPalette(pal);
    // Without autofill the Window brush set above would not be painted.
    w->setAutoFillBackground(true);
}

void makeWhitePanel(QLabel* label) {
    setWindowBrush(label, QBrush(QColor(255, 255, 255)));
    label->setMargin(5);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
}

// Where each finger's label sits over its hand picture.
struct FingerPlace {
    bool rightHand;
    int x, y, width, height;
    Qt::Alignment horizontal;
};
// Indexed by finger number: 0 to 4 sit on the left hand and 5 to 9 on the right, in coordinates
// relative to the 155 by 147 hand frame.
constexpr FingerPlace kFingerPlaces[kFingerCount] = {
    {false, 10, 53, 20, 40, Qt::AlignLeft},     {false, 33, 21, 20, 50, Qt::AlignLeft},
    {false, 60, 6, 20, 50, Qt::AlignHCenter},   {false, 93, 15, 20, 50, Qt::AlignHCenter},
    {false, 120, 72, 30, 40, Qt::AlignRight},   {true, 5, 72, 30, 40, Qt::AlignLeft},
    {true, 42, 15, 20, 50, Qt::AlignHCenter},   {true, 75, 6, 20, 50, Qt::AlignHCenter},
    {true, 102, 21, 20, 50, Qt::AlignRight},    {true, 125, 53, 20, 40, Qt::AlignRight},
};

}  // namespace

UserFingersPage::UserFingersPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("UserFingersPage"));
    setBackgroundPicture(this);

    UserFingersPageLayout = new QVBoxLayout(this);
    UserFingersPageLayout->setObjectName(QStringLiteral("UserFingersPageLayout"));
    UserFingersPageLayout->setContentsMargins(0, 0, 0, 0);
    UserFingersPageLayout->setSpacing(6);

    handsFrame = new QFrame(this);
    handsFrame->setObjectName(QStringLiteral("handsFrame"));
    setWindowBrush(handsFrame, QBrush(QColor(255, 255, 255)));
    handsFrame->setFrameShape(QFrame::StyledPanel);
    handsFrame->setFrameShadow(QFrame::Sunken);
    handsFrame->setLineWidth(1);
    handsFrame->setContentsMargins(5, 5, 5, 5);
    handsFrameLayout = new QGridLayout(handsFrame);
    handsFrameLayout->setObjectName(QStringLiteral("handsFrameLayout"));
    handsFrameLayout->setContentsMargins(1, 1, 1, 1);
    handsFrameLayout->setSpacing(0);

    fingersTextLabel = new QLabel(handsFrame);
    fingersTextLabel->setObjectName(QStringLiteral("fingersTextLabel"));
    fingersTextLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    fingersTextLabel->setMinimumSize(300, 95);
    makeWhitePanel(fingersTextLabel);
    fingersTextLabel->setFrameShape(QFrame::NoFrame);
    handsFrameLayout->addWidget(fingersTextLabel, 0, 0, 1, 4);

    // The spacers are kept as members so that edit mode can shrink them to nothing.
    leftSpacer_ = new QSpacerItem(16, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    handsFrameLayout->addItem(leftSpacer_, 1, 0);

    auto makeHand = [this](const char* objectName, const char* picture) {
        auto* hand = new QFrame(handsFrame);
        hand->setObjectName(QString::fromLatin1(objectName));
        hand->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        hand->setFixedSize(155, 147);
        setWindowBrush(hand, QBrush(loadPixmap(QString::fromLatin1(picture))));
        hand->setFrameShape(QFrame::NoFrame);
        hand->setFrameShadow(QFrame::Raised);
        return hand;
    };
    lhandframe = makeHand("lhandframe", "hand-left.png");
    rhandframe = makeHand("rhandframe", "hand-right.png");
    handsFrameLayout->addWidget(lhandframe, 1, 1);
    handsFrameLayout->addWidget(rhandframe, 1, 2);

    rightSpacer_ = new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    handsFrameLayout->addItem(rightSpacer_, 1, 3);

    const QPixmap fingerDefault = loadPixmap(QStringLiteral("finger-default.png"));
    for (int finger = 0; finger < kFingerCount; ++finger) {
        const FingerPlace& place = kFingerPlaces[finger];
        // Children of the hand frames and not in any layout: they keep their fixed place over the
        // picture.
        auto* label = new QLabel(place.rightHand ? rhandframe : lhandframe);
        // The digit at the end of this name is the finger number; fingerLabel and eventFilter both
        // rely on it, which works because the numbers 0 to 9 are single digits.
        label->setObjectName(QStringLiteral("finger%1").arg(finger));
        label->setGeometry(place.x, place.y, place.width, place.height);
        label->setAlignment(place.horizontal | Qt::AlignTop);
        label->setScaledContents(false);
        label->setPixmap(fingerDefault);
    }

    UserFingersPageLayout->addWidget(handsFrame);

    layout26 = new QHBoxLayout();
    layout26->setObjectName(QStringLiteral("layout26"));
    layout26->setContentsMargins(0, 0, 0, 0);
    layout26->setSpacing(6);
    RemoveFingerPushButton = new QPushButton(this);
    RemoveFingerPushButton->setObjectName(QStringLiteral("RemoveFingerPushButton"));
    RemoveFingerPushButton->setEnabled(false);
    RemoveFingerPushButton->setFocusPolicy(Qt::NoFocus);
    RemoveFingerPushButton->setAutoDefault(false);
    RemoveFingerPushButton->setDefault(false);
    layout26->addWidget(RemoveFingerPushButton);
    layout26->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    UserFingersPageLayout->addLayout(layout26);

    languageChange();
    resize(QSize(376, 284).expandedTo(minimumSizeHint()));
    connect(RemoveFingerPushButton, &QPushButton::clicked, this, &UserFingersPage::removeFinger);

    const QFont verdana(QStringLiteral("Verdana"), 8);
    fingersTextLabel->setFont(verdana);
    RemoveFingerPushButton->setFont(verdana);
    activeFinger_ = -1;
    pressSeen_ = false;
    // Watched labels turn a release into a finger choice; the hand frames below turn one into
    // clearing the selection.
    for (int finger = 0; finger < kFingerCount; ++finger) {
        if (QLabel* label = fingerLabel(finger))
            label->installEventFilter(this);
        else
            qDebug("finger label not found");
    }
    lhandframe->installEventFilter(this);
    rhandframe->installEventFilter(this);
}

UserFingersPage::~UserFingersPage() = default;

QLabel* UserFingersPage::fingerLabel(int finger) const {
    // findChild searches all descendants, so it reaches labels that are children of the hand
    // frames.
    return handsFrame->findChild<QLabel*>(QStringLiteral("finger%1").arg(finger));
}

void UserFingersPage::languageChange() {
    setWindowTitle(tr("Fingerprints registration"));
    // The label may not exist between its deletion and its replacement in setVELTUser.
    if (fingersTextLabel)
        fingersTextLabel->setText(
            tr("<font size=\"+1\"><b>Select a finger to register your fingerprint.</b></font><br>\n<br>\n"
               "You have to register at least two different fingerprints for each user."));
    RemoveFingerPushButton->setText(tr("Remove this fingerprint..."));
}

void UserFingersPage::setVELTUser(VELTcryptUser* user, bool edit) {
    user_ = user;
    editMode_ = edit;
    // Outside edit mode the instruction stays in the frame above the hands.
    if (!edit) return;
    // In the edition dialog the instruction goes below the Remove button.
    delete fingersTextLabel;
    fingersTextLabel = nullptr;
    leftSpacer_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    rightSpacer_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    handsFrameLayout->invalidate();
    fingersTextLabel = new QLabel(this);
    fingersTextLabel->setObjectName(QStringLiteral("fingersTextLabel"));
    fingersTextLabel->setMinimumSize(300, 79);
    makeWhitePanel(fingersTextLabel);
    fingersTextLabel->setFrameShape(QFrame::StyledPanel);
    fingersTextLabel->setFrameShadow(QFrame::Sunken);
    // Set here because the constructor gave the font only to the label that was deleted.
    fingersTextLabel->setFont(QFont(QStringLiteral("Verdana"), 8));
    UserFingersPageLayout->addWidget(fingersTextLabel);
}

// Without a user the count is 0, so the page is never complete.
int UserFingersPage::fingerCount() const { return user_ ? static_cast<int>(user_->fingers().size()) : 0; }

void UserFingersPage::emitCompleted(int needed) {
    // Stored so that displayFingerPixmaps can decide whether to show the full-sensor text; with
    // needed = 1, a user with one fingerprint is complete.
    completed_ = fingerCount() >= needed;
    emit pageCompleted(completed_);
}

void UserFingersPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Emitted before the text is chosen, so displayFingerPixmaps sees the current completed_.
    emitCompleted(RequiredFingers);
    displayFingerPixmaps();
}

void UserFingersPage::displayFingerPixmaps() {
    const QPixmap defaultPicture = loadPixmap(QStringLiteral("finger-default.png"));
    // Every label is reset first, so a finger that has lost its fingerprint falls back to the
    // default picture.
    for (int finger = 0; finger < kFingerCount; ++finger) {
        if (QLabel* label = fingerLabel(finger))
            label->setPixmap(defaultPicture);
        else
            qDebug("finger label not found");
    }
    // Without a user, only the default pictures are shown and the instruction text is left as it
    // was.
    if (!user_) return;

    const auto fingers = user_->fingers();
    const QPixmap registered = loadPixmap(QStringLiteral("finger-reg.png"));
    for (auto it = fingers.begin(); it != fingers.end(); ++it) {
        if (QLabel* label = fingerLabel(it.key()))
            label->setPixmap(registered);
        else
            qDebug("finger label not found");
    }
    // The selected finger overrides the registered picture, with a variant that shows whether it
    // is registered.
    if (activeFinger_ != -1) {
        if (QLabel* label = fingerLabel(activeFinger_))
            label->setPixmap(loadPixmap(fingers.contains(activeFinger_) ? QStringLiteral("finger-active-reg.png")
                                                                         : QStringLiteral("finger-active.png")));
        else
            qDebug("finger label not found");
    }

    if (!fingersTextLabel) return;
    const int count = static_cast<int>(fingers.size());
    // The device's record count decides whether another fingerprint can go in; without a device it
    // is 0.
    const int records = user_->device ? static_cast<int>(user_->device->fingerRecords().size()) : 0;
    const QString removeHint = tr("<p>To remove an existing fingerprint, click on the corresponding finger.</p>");
    QString text;
    if (editMode_) {
        // In edit mode only the room on the device matters: below kMaxRecords the user may enroll
        // or remove, otherwise only remove.
        if (records < kMaxRecords)
            text = tr("<p><font size=\"+1\"><b>Click on an unregistered finger to enroll a new fingerprint.</b></font></p>\n"
                      "<p>To remove an existing fingerprint, click on the corresponding finger.</p>");
        else
            text = removeHint;
    } else if (count > 0 && records >= kMaxRecords && completed_) {
        // The sensor is full: another finger would be refused, so Finish is what is left.
        // Only said while Finish is on; until then (one fingerprint, the sensor's refusal
        // not yet met) the page still asks for another finger, whose refusal turns it on.
        text = tr("<p><font size=\"+1\"><b>Click \"Finish\" to register this user on the VELT.</b></font></p>") +
               QStringLiteral("\n") + removeHint;
    } else if (count == 0) {
        // Neither count = 0 nor count = 1 depends on the record count, so the branch above is the
        // only one that mentions a full sensor.
        text = tr("<p><font size=\"+1\"><b>Click on a finger to register your fingerprint.</b></font></p>\n"
                  "<p>You have to register at least two different fingerprints for each user.</p>");
    } else if (count == 1) {
        text = tr("<p><font size=\"+1\"><b>Click on another finger to register your fingerprint.</b></font></p>\n"
                  "<p>You have to register at least two different fingerprints for each user.</p>");
    } else {
        text = tr("<p><font size=\"+1\"><b>Click \"Finish\" to register this user on the VELT, or select another "
                  "finger.</b></font></p>");
    }
    fingersTextLabel->setText(text);
}

bool UserFingersPage::eventFilter(QObject* watched, QEvent* e) {
    // A release is acted on only after some press has reached a watched object; pressSeen_ is
    // never reset, so only releases before that first press are passed over.
    if (e->type() == QEvent::MouseButtonRelease && pressSeen_) {
        if (auto* label = qobject_cast<QLabel*>(watched)) {
            const QString name = label->objectName();
            // Reads the finger number from the label's last character; an unnamed label gives -1,
            // which addFinger rejects.
            const int finger = name.isEmpty() ? -1 : name.right(1).toInt();
            activeFinger_ = finger;
            displayFingerPixmaps();
            const bool hasTemplate = user_ && user_->fingers().contains(finger);
            if (!hasTemplate) {
                RemoveFingerPushButton->setEnabled(false);
                // addFinger runs a modal dialog; the second repaint shows the fingerprint it may
                // have added.
                addFinger();
                displayFingerPixmaps();
            } else {
                // The last fingerprint of an existing user stays.
                RemoveFingerPushButton->setEnabled(!(editMode_ && fingerCount() == 1));
            }
            // The release is consumed, so the label does nothing more with it.
            return true;
        }
        // A release on a hand's background clears the selection and is consumed even when nothing
        // was selected.
        if (watched == lhandframe || watched == rhandframe) {
            if (activeFinger_ != -1) {
                activeFinger_ = -1;
                RemoveFingerPushButton->setEnabled(false);
                displayFingerPixmaps();
            }
            return true;
        }
    }
    // The press itself is not consumed; it is only recorded.
    if (e->type() == QEvent::MouseButtonPress) pressSeen_ = true;
    return QWidget::eventFilter(watched, e);
}

void UserFingersPage::addFinger() {
    // Also refuses an active finger set from a label name outside 0 to 9.
    if (!user_ || activeFinger_ < 0 || activeFinger_ >= kFingerCount) return;
    int result;
    {
        // Scoped so that the dialog is destroyed before the page recomputes its state and
        // reactivates its window.
        FingerPrintRegistration dialog(this, nullptr, false, kToolFlags);
        dialog.setFocus();
        result = dialog.exec(user_, activeFinger_);
    }
    // 1 means a fingerprint was registered: completion is rechecked against the required count,
    // and Cancel is blocked because the sensor has changed.
    if (result == 1) {
        emitCompleted(RequiredFingers);
        emit disallowCancel();
    } else if (result == -1) {
        // With the sensor full, one fingerprint completes the page.
        emitCompleted(1);
    }
    // Hands activation back to the page's own window once the tool dialog has closed.
    if (QWidget* w = window()) w->activateWindow();
}

void UserFingersPage::removeFinger() {
    if (user_ && activeFinger_ != -1) {
        const QString headline = tr("Are you sure you want to remove the fingerprint for your %1 from the VELT Device?")
                                     .arg(VELTcryptUser::fingerName(activeFinger_));
        // The fingerprint is removed only on an answer of kYes; any other answer skips straight to
        // clearing the selection.
        if (showMessage(tr("Vorda VELT drive"), headline, tr("This can not be cancelled."), kIconWarning, kYes,
                        kNoDefaultEscape, 0) == kYes) {
            user_->removeFingerTemplate(activeFinger_);
            displayFingerPixmaps();
            emitCompleted(RequiredFingers);
            // The removal has been written to the sensor, so Cancel must not claim to undo it.
            emit disallowCancel();
        }
    }
    // Whether or not a fingerprint was removed, the selection is cleared, Remove is disabled and
    // the active picture is dropped.
    activeFinger_ = -1;
    RemoveFingerPushButton->setEnabled(false);
    displayFingerPixmaps();
}
