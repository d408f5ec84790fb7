// The wizard frame driven through its modal loop against a drive in its factory state:
// moving forward and back, the Next button following the shown page, the list of steps,
// cancelling with its question, the point after which no cancel is possible, and the
// new-user mode.
#include "tests/app/wizard/WizardFixture.h"
#include "tests/app/wizard/FormPixels.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

#include "app/VELTcryptUser.h"
#include "app/forms/EncryptModePage.h"
#include "app/forms/InitializationPage.h"
#include "app/forms/IntroductionPage.h"
#include "app/forms/LicencePage.h"
#include "app/forms/PassPhrasePage.h"
#include "app/forms/PassPrintPage.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTInstallWizard.h"
#include "app/forms/WizardCompletePage.h"
#include "app/images/EmbeddedImages.h"
#include "tests/support/TextFit.h"

// A page of the protocol whose behaviour the test scripts: complete or not on show, may
// forbid cancelling on show, and runs a hook when it gets the wizard's user.
class ProbePage : public QWidget {
    Q_OBJECT
public:
    ProbePage(const QString& caption, bool completeOnShow, bool forbidCancelOnShow)
        : complete(completeOnShow), forbidCancel(forbidCancelOnShow) {
        setWindowTitle(caption);
        setObjectName(caption);
    }
    std::function<void(VELTcryptUser*)> onUser;
    void finish() { emit nextPage(); }
    void announce(bool b) { emit pageCompleted(b); }

signals:
    void pageCompleted(bool complete);
    void disallowCancel();
    void nextPage();

public slots:
    void setVELTUser(VELTcryptUser* user, bool editing) {
        EXPECT_FALSE(editing);
        if (onUser) onUser(user);
    }

protected:
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (forbidCancel) emit disallowCancel();
        emit pageCompleted(complete);
    }

private:
    bool complete;
    bool forbidCancel;
};

namespace {

using wizardtest::BoxSeen;

const Qt::WindowFlags kTopLevel = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

enum class RowState { Undone, Current, Done };

// The state a row of the list of steps shows.
RowState rowState(VELTInstallWizard& wizard, const QString& caption) {
    auto* badge = wizard.findChild<QLabel*>(QStringLiteral("WIZARDBADGE") + caption);
    auto* label = wizard.findChild<QLabel*>(QStringLiteral("WIZARDLABEL") + caption);
    EXPECT_NE(badge, nullptr) << caption.toStdString();
    EXPECT_NE(label, nullptr) << caption.toStdString();
    if (!badge || !label) return RowState::Undone;
    const QImage shown = badge->pixmap().toImage();
    const bool grey = label->palette().color(QPalette::WindowText) == QColor(100, 100, 100);
    const bool bold = label->font().weight() == QFont::Bold;
    if (shown == loadPixmap(QStringLiteral("badge-current.png")).toImage()) {
        EXPECT_TRUE(bold && !grey) << caption.toStdString();
        return RowState::Current;
    }
    if (shown == loadPixmap(QStringLiteral("badge-done.png")).toImage()) {
        EXPECT_TRUE(!bold && !grey) << caption.toStdString();
        return RowState::Done;
    }
    EXPECT_TRUE(!bold && grey) << caption.toStdString();
    return RowState::Undone;
}

void pressEscape(QWidget& widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// Closes a question box should one appear; reports it through the flag.
void refuseAnyBox(bool* appeared) {
    QTimer::singleShot(0, [appeared] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *appeared = true;
            box->reject();
        }
    });
}

// The last step of every script: a wizard the script should have ended but did not fails
// the test instead of hanging it.
// Put at the start of a script, so that it also runs when an assertion leaves the script.
struct CloseWhenDone {
    VELTInstallWizard& wizard;
    ~CloseWhenDone() {
        QTimer::singleShot(0, &wizard, [w = &wizard] {
            if (w->isVisible()) {
                ADD_FAILURE() << "the wizard is still open";
                w->done(-1);
            }
        });
    }
};

class WizardNavigation : public wizardtest::FactoryDriveTest {
protected:
    void addInstallPages(VELTInstallWizard& wizard) {
        wizard.addPage(new IntroductionPage);
        wizard.addPage(new LicencePage);
        wizard.addPage(new PassPhrasePage);
        wizard.addPage(new PassPrintPage);
        wizard.addPage(new EncryptModePage);
        wizard.addPage(new InitializationPage);
        wizard.addPage(new WizardCompletePage);
    }
    int usedSlots() { return wizardtest::usedSensorSlots(emulated->sensor()); }
};

TEST_F(WizardNavigation, InstallRunForwardAndBackToFinish) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    addInstallPages(wizard);
    const QStringList rows = {"Introduction",   "Licence Agreement", "VELT Pass Phrase",
                              "Encryption Mode", "Initialization",    "Configuration Complete"};
    // Seven pages, six rows: the pass phrase and its sheet share one.
    EXPECT_EQ(wizard.findChildren<QLabel*>(QRegularExpression(QStringLiteral("^WIZARDBADGE"))).size(), rows.size());
    EXPECT_EQ(wizard.nextPushButton->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(wizard.prevPushButton->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(wizard.nextPushButton->isDefault());

    QStringList failures;
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        auto shownPage = [&] { return wizard.WizardPageStack->currentWidget(); };
        auto agree = [&] { wizard.findChild<QRadioButton*>(QStringLiteral("IAgreeRadioButton"))->click(); };
        auto typePassPhrase = [&] {
            const char* names[6] = {"PassLineEdit00", "PassLineEdit01", "PassLineEdit02",
                                    "PassLineEdit10", "PassLineEdit11", "PassLineEdit12"};
            const char* parts[3] = {"ABCDEFGH", "ijklmnop", "12345678"};
            for (int i = 0; i < 6; ++i)
                wizard.findChild<QLineEdit*>(QString::fromLatin1(names[i]))->setText(QString::fromLatin1(parts[i % 3]));
        };
        auto next = [&] { wizard.nextPushButton->click(); };
        auto prev = [&] { wizard.prevPushButton->click(); };
        struct Step {
            const char* what;
            std::function<void()> act;
            const char* page;
            const char* prevText;
            const char* nextText;
            bool nextEnabled;
            std::map<QString, RowState> rowStates;
            bool changesPage = true;
        };
        const std::vector<Step> steps = {
            {"start", [] {}, "IntroductionPage", "Cancel", "Next", true,
             {{"Introduction", RowState::Current}, {"Licence Agreement", RowState::Undone}}, false},
            {"to the licence", next, "LicencePage", "Previous", "Next", false,
             {{"Introduction", RowState::Done}, {"Licence Agreement", RowState::Current}}},
            {"agree", agree, "LicencePage", "Previous", "Next", true, {}, false},
            {"to the pass phrase", next, "PassPhrasePage", "Previous", "Next", false,
             {{"Licence Agreement", RowState::Done}, {"VELT Pass Phrase", RowState::Current}}},
            {"type and confirm", typePassPhrase, "PassPhrasePage", "Previous", "Next", true, {}, false},
            {"to the sheet: the shared row stays current", next, "PassPrintPage", "Previous", "Next", true,
             {{"VELT Pass Phrase", RowState::Current}, {"Encryption Mode", RowState::Undone}}},
            {"back to the pass phrase, complete at once", prev, "PassPhrasePage", "Previous", "Next", true,
             {{"VELT Pass Phrase", RowState::Current}}},
            {"back to the licence, still agreed", prev, "LicencePage", "Previous", "Next", true,
             {{"Licence Agreement", RowState::Current}, {"VELT Pass Phrase", RowState::Done}}},
            {"back to the first page", prev, "IntroductionPage", "Cancel", "Next", true,
             {{"Introduction", RowState::Current}, {"Licence Agreement", RowState::Done}}},
            {"forward again", [&] { next(); next(); next(); next(); }, "EncryptModePage", "Previous", "Next", true,
             {{"VELT Pass Phrase", RowState::Done}, {"Encryption Mode", RowState::Current}}},
            {"to the initialisation", next, "InitializationPage", "Previous", "Next", true,
             {{"Encryption Mode", RowState::Done}, {"Initialization", RowState::Current}}},
            {"to the last page", next, "WizardCompletePage", "Previous", "Finish", true,
             {{"Initialization", RowState::Done}, {"Configuration Complete", RowState::Current}}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            ASSERT_NE(shownPage(), nullptr);
            EXPECT_EQ(shownPage()->objectName(), QString::fromLatin1(step.page));
            EXPECT_EQ(wizard.prevPushButton->text(), QString::fromLatin1(step.prevText));
            EXPECT_EQ(wizard.nextPushButton->text(), QString::fromLatin1(step.nextText));
            EXPECT_EQ(wizard.nextPushButton->isEnabled(), step.nextEnabled);
            EXPECT_TRUE(wizard.prevPushButton->isEnabled());
            for (const auto& [caption, state] : step.rowStates) EXPECT_EQ(rowState(wizard, caption), state) << caption.toStdString();
            if (step.changesPage) {
                // After every change of page the dialog itself holds the focus, even when
                // the new page put it into one of its fields.
                EXPECT_EQ(wizard.focusWidget(), &wizard);
            }
        }
        // A pageCompleted from a page that is not shown still sets the button.
        wizard.findChild<LicencePage*>()->findChild<QRadioButton*>(QStringLiteral("IDisagreeRadioButton"))->click();
        EXPECT_FALSE(wizard.nextPushButton->isEnabled());
        wizard.findChild<LicencePage*>()->findChild<QRadioButton*>(QStringLiteral("IAgreeRadioButton"))->click();
        EXPECT_TRUE(wizard.nextPushButton->isEnabled());
        next();  // Finish
    });
    EXPECT_EQ(wizard.exec(device, true), 1);
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Vorda VELT drive - Initialization assistant"));
    EXPECT_EQ(device->newPassPhrase, QStringLiteral("ABCDEFGHijklmnop12345678"));
    EXPECT_EQ(device->tripleDES, 0);
    EXPECT_EQ(usedSlots(), 0);  // the wizard's own user has no fingerprints: nothing written
    VELTcryptUser* user = wizard.wizardUser();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->permission, 1);
    delete user;  // after a finished run the user is the caller's
}

// Every page of the setup leaves the wizard at one size, its buttons where they were, and
// lets the wizard's background run on behind it in one piece, whatever the page shows; every
// text shows whole, the current step's in bold among them.
TEST_F(WizardNavigation, EveryPageKeepsOneSizeOnOneUnbrokenBackground) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    wizard.addPage(new IntroductionPage);
    wizard.addPage(new LicencePage);
    wizard.addPage(new PassPhrasePage);
    wizard.addPage(new PassPrintPage);
    wizard.addPage(new EncryptModePage);
    wizard.addPage(new UsersList);
    wizard.addPage(new InitializationPage);
    wizard.addPage(new WizardCompletePage);
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        struct Look {
            QSize size;
            QRect next;
            QRect previous;
        };
        auto look = [&] {
            return Look{wizard.size(), QRect(wizard.nextPushButton->mapTo(&wizard, QPoint()), wizard.nextPushButton->size()),
                        QRect(wizard.prevPushButton->mapTo(&wizard, QPoint()), wizard.prevPushButton->size())};
        };
        const Look first = look();
        auto same = [&](const char* when) {
            SCOPED_TRACE(when);
            const Look now = look();
            EXPECT_EQ(now.size, first.size);
            EXPECT_EQ(now.next, first.next);
            EXPECT_EQ(now.previous, first.previous);
            // Below each page's panel: the wizard's own picture.
            QWidget* page = wizard.WizardPageStack->currentWidget();
            const QImage drawn = wizard.grab().toImage();
            EXPECT_TRUE(formpixels::windowMetalAt(drawn, page->mapTo(&wizard, QPoint(4, page->height() - 4))));
            EXPECT_TRUE(formpixels::windowMetalAt(drawn, page->mapTo(&wizard, QPoint(page->width() / 2, page->height() - 8))));
            EXPECT_TRUE(textfit::allTextsFit(&wizard));
        };
        for (int i = 0; i < 8; ++i) {
            QWidget* page = wizard.WizardPageStack->currentWidget();
            ASSERT_NE(page, nullptr);
            same(page->objectName().toUtf8().constData());
            if (auto* field = page->findChild<QLineEdit*>(QStringLiteral("PassLineEdit00"))) {
                // Saying why a character was refused takes no more room.
                QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(0x0416)));
                QCoreApplication::sendEvent(field, &key);
                ASSERT_TRUE(page->findChild<QLabel*>(QStringLiteral("RefusedTextLabel"))->isVisible());
                same("pass phrase page explaining a refused character");
            }
            wizard.pageFwd();
        }
    });
    EXPECT_EQ(wizard.exec(device, true), 1);
    delete wizard.wizardUser();
}

// The font changes each object receives.
struct FontChanges : QObject {
    std::map<const QObject*, int> seen;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::FontChange) ++seen[watched];
        return false;
    }
};

// The list of steps gives a caption room for its longest word in bold, the weight of the
// current step, measured with the bold font's metrics: a caption's label is given its font
// once, when it is made, and is never made bold and back for the measure. A word too long
// for the list's usual width widens it to just the bold word's room.
TEST_F(WizardNavigation, StepCaptionsAreMeasuredInBoldWithoutChangingTheirFont) {
    const QString longWord = QStringLiteral("Fingerabdruckregistrierungsvorbereitung");
    FontChanges changes;
    qApp->installEventFilter(&changes);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    addInstallPages(wizard);
    wizard.addPage(new ProbePage(longWord, true, false));
    qApp->removeEventFilter(&changes);

    const QList<QLabel*> labels = wizard.findChildren<QLabel*>(QRegularExpression(QStringLiteral("^WIZARDLABEL")));
    ASSERT_EQ(labels.size(), 7);
    auto* rows = qobject_cast<QGridLayout*>(wizard.WizardPageList->layout());
    ASSERT_NE(rows, nullptr);
    for (QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(changes.seen[label], 1);
        EXPECT_EQ(label->font().weight(), QFont::Normal);
        // The room the caption asks for in bold, as a label of its own in that font asks.
        QFont bold = label->font();
        bold.setWeight(QFont::Bold);
        QLabel boldCaption(label->text());
        boldCaption.setFont(bold);
        boldCaption.setWordWrap(true);
        auto* badge = wizard.findChild<QLabel*>(QStringLiteral("WIZARDBADGE") + label->text());
        ASSERT_NE(badge, nullptr);
        const int need = badge->sizeHint().width() + rows->horizontalSpacing() + boldCaption.minimumSizeHint().width();
        if (label->text() == longWord)
            EXPECT_EQ(wizard.WizardPageList->minimumWidth(), need);
        else
            EXPECT_GE(wizard.WizardPageList->minimumWidth(), need);
    }
}

// The new-user wizard too keeps one size on both of its pages, and shows their texts whole.
TEST_F(WizardNavigation, NewUserPagesKeepOneSize) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    wizard.addPage(new UserInfoPage);
    wizard.addPage(new UserFingersPage);
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        const QSize first = wizard.size();
        const QPoint next = wizard.nextPushButton->mapTo(&wizard, QPoint());
        EXPECT_TRUE(textfit::allTextsFit(&wizard));
        wizard.pageFwd();
        ASSERT_EQ(wizard.WizardPageStack->currentWidget()->objectName(), QStringLiteral("UserFingersPage"));
        EXPECT_TRUE(textfit::allTextsFit(&wizard));
        EXPECT_EQ(wizard.size(), first);
        EXPECT_EQ(wizard.nextPushButton->mapTo(&wizard, QPoint()), next);
        wizard.done(0);
    });
    wizard.exec(device, false);
    delete wizard.wizardUser();
}

TEST_F(WizardNavigation, CancelAsksFirstNoLeavesTheWizardAsItWasYesEndsIt) {
    struct Way {
        const char* what;
        bool escapeKey;  // else Cancel on the first page
    };
    const Way ways[] = {{"Cancel button", false}, {"Escape key", true}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
        addInstallPages(wizard);
        auto cancel = [&] {
            if (way.escapeKey)
                pressEscape(wizard);
            else
                wizard.prevPushButton->click();
        };
        BoxSeen no;
        BoxSeen yes;
        QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
            wizardtest::answerBox(QStringLiteral("No"), &no);
            cancel();
            ASSERT_TRUE(no.shown);
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_EQ(wizard.WizardPageStack->currentWidget()->objectName(), QStringLiteral("IntroductionPage"));
            EXPECT_TRUE(wizard.nextPushButton->isEnabled());
            EXPECT_NE(wizard.wizardUser(), nullptr);
            // Still usable: on to the licence and back.
            wizard.nextPushButton->click();
            EXPECT_EQ(wizard.WizardPageStack->currentWidget()->objectName(), QStringLiteral("LicencePage"));
            wizard.prevPushButton->click();
            wizardtest::answerBox(QStringLiteral("Yes"), &yes);
            cancel();
            EXPECT_TRUE(yes.shown);
        });
        EXPECT_EQ(wizard.exec(device, true), 0);
        EXPECT_TRUE(no.text.contains(QStringLiteral("Are you sure you want to cancel ?")));
        EXPECT_EQ(no.icon, QMessageBox::Warning);
        EXPECT_EQ(no.buttons, (QStringList{"Yes", "No"}));
        EXPECT_EQ(no.escapeButton, QStringLiteral("No"));
        EXPECT_EQ(wizard.wizardUser(), nullptr);  // deleted, with its (no) fingerprints
        cleanDeviceList();
    }
}

TEST_F(WizardNavigation, OnceCancelIsForbiddenNothingCancelsAndTheLastPageOffersFinishAlone) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    wizard.addPage(new IntroductionPage);
    auto* job = new ProbePage(QStringLiteral("Initialization"), false, true);
    wizard.addPage(job);
    wizard.addPage(new WizardCompletePage);
    bool boxAppeared = false;
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        wizard.nextPushButton->click();
        EXPECT_EQ(wizard.WizardPageStack->currentWidget(), job);
        EXPECT_FALSE(wizard.prevPushButton->isEnabled());
        EXPECT_FALSE(wizard.nextPushButton->isEnabled());
        refuseAnyBox(&boxAppeared);
        pressEscape(wizard);
        wizard.prevPushButton->click();
        wizard.reject();
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(wizard.WizardPageStack->currentWidget(), job);
        job->finish();  // the page moves the wizard on by itself
        EXPECT_EQ(wizard.WizardPageStack->currentWidget()->objectName(), QStringLiteral("WizardCompletePage"));
        EXPECT_FALSE(wizard.prevPushButton->isEnabled());
        EXPECT_EQ(wizard.nextPushButton->text(), QStringLiteral("Finish"));
        EXPECT_TRUE(wizard.nextPushButton->isEnabled());
        EXPECT_EQ(wizard.focusWidget(), &wizard);
        pressEscape(wizard);
        EXPECT_TRUE(wizard.isVisible());
        // Next is the default button: Enter finishes the run.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&wizard, &enter);
    });
    EXPECT_EQ(wizard.exec(device, true), 1);
    EXPECT_FALSE(boxAppeared);
    delete wizard.wizardUser();
}

TEST_F(WizardNavigation, NewUserModeHasNoStepsIgnoresDisallowCancelAndCancelDeletesTheFingerprints) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    auto* info = new ProbePage(QStringLiteral("User Information"), true, false);
    auto* fingers = new ProbePage(QStringLiteral("Fingerprints registration"), true, true);
    VELTcryptUser* seenUser = nullptr;
    // The user gains one fingerprint while the run goes on.
    fingers->onUser = [&](VELTcryptUser* user) { seenUser = user; };
    wizard.addPage(info);
    wizard.addPage(fingers);
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        EXPECT_EQ(wizard.findChild<QFrame*>(QStringLiteral("WizardPageList")), nullptr);
        EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("logoPixmapLabel")), nullptr);
        EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Vorda VELT drive - New user creation"));
        EXPECT_EQ(wizard.prevPushButton->text(), QStringLiteral("Cancel"));
        ASSERT_NE(seenUser, nullptr);
        EXPECT_EQ(seenUser, wizard.wizardUser());
        ASSERT_TRUE(emulated->sensor().setSlot(4, 99, {}));
        ASSERT_TRUE(seenUser->addFingerTemplate(3, 4));
        ASSERT_EQ(usedSlots(), 1);

        wizard.nextPushButton->click();
        EXPECT_EQ(wizard.WizardPageStack->currentWidget(), fingers);
        EXPECT_EQ(wizard.nextPushButton->text(), QStringLiteral("Finish"));
        EXPECT_TRUE(wizard.prevPushButton->isEnabled());  // disallowCancel does nothing here
        wizard.prevPushButton->click();
        EXPECT_EQ(wizard.WizardPageStack->currentWidget(), info);
        BoxSeen seen;
        wizardtest::answerBox(QStringLiteral("Yes"), &seen);
        wizard.prevPushButton->click();
        EXPECT_TRUE(seen.shown);
    });
    EXPECT_EQ(wizard.exec(device, false), 0);
    EXPECT_EQ(wizard.wizardUser(), nullptr);
    EXPECT_EQ(usedSlots(), 0);
}

TEST_F(WizardNavigation, SinglePageOffersCancelAndFinishAndFinishWritesTheUsersRecords) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevel);
    auto* only = new ProbePage(QStringLiteral("Fingerprints registration"), true, false);
    VELTcryptUser* seenUser = nullptr;
    only->onUser = [&](VELTcryptUser* user) { seenUser = user; };
    wizard.addPage(only);
    QTimer::singleShot(0, [&] {
        CloseWhenDone closer{wizard};
        EXPECT_EQ(wizard.prevPushButton->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(wizard.nextPushButton->text(), QStringLiteral("Finish"));
        ASSERT_NE(seenUser, nullptr);
        // A fingerprint enrolled during the run; then the user is named, which its record
        // on the sensor does not show yet.
        ASSERT_TRUE(emulated->sensor().setSlot(2, 42, {}));
        ASSERT_TRUE(seenUser->addFingerTemplate(6, 2));
        seenUser->setName(QStringLiteral("Dana"));
        wizard.nextPushButton->click();
    });
    EXPECT_EQ(wizard.exec(device, false), 1);
    ASSERT_TRUE(wizardtest::sensorSlotUsed(emulated->sensor(), 2));
    const std::string record = wizardtest::sensorSlotData(emulated->sensor(), 2);
    ASSERT_EQ(record.size(), 21u);  // 16 + "Dana" + its zero
    EXPECT_EQ(record[1], 6);        // the finger
    EXPECT_EQ(record.substr(16), std::string("Dana", 5));
    delete wizard.wizardUser();
}

}  // namespace

#include "WizardNavigationTest.moc"
