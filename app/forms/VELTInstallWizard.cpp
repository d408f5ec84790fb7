/*
 * Runs the setup wizard and the new-user assistant as one dialog: pages given to addPage() go into
 * a WizardWidgetStack and, in setup mode, a list of steps at the left shows a badge and a caption
 * for each distinct page caption. Pages and dialog are joined by signals and slots matched by
 * name, so a page takes part only in what it declares. exec() hands the drive and a new
 * VELTcryptUser to the pages, shows the first page and runs the dialog. Next and Previous move
 * through the stack, and the stack's aboutToShow signal drives pageChanged(), which updates the
 * step list and the button texts. Pages must be added before exec(), since the drive and user are
 * sent only once there.
 */
#include "app/forms/VELTInstallWizard.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

// Out-of-range ids are ignored.
void WizardWidgetStack::raiseWidget(int id) {
    if (id < 0 || id >= count()) return;
    // Emitted before the switch, so a listener still finds the page being left as currentWidget();
    // pageChanged() relies on this to mark that page done. Nothing is emitted while hidden, which
    // is why exec() calls pageChanged() itself.
    if (id != currentIndex() && isVisible()) emit aboutToShow(id);
    setCurrentIndex(id);
}

namespace {
// Connects sender's signal to receiver's slot when both have them; a page declares only the
// part of the protocol it uses.
void connectIfPresent(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    // The signatures passed in are already in normalized form (no spaces), which these lookups
    // need to find them.
    if (sender->metaObject()->indexOfSignal(signal) < 0) return;
    if (receiver->metaObject()->indexOfSlot(slot) < 0) return;
    // The "2" and "1" prefixes are the codes the SIGNAL() and SLOT() macros put before a
    // signature, making this the string-based connect.
    QObject::connect(sender, QByteArray("2").append(signal).constData(), receiver,
                     QByteArray("1").append(slot).constData());
}

// Built once and shared by every caller.
const QFont& verdana8() {
    static const QFont font(QStringLiteral("Verdana"), 8);
    return font;
}
// The narrowest width at which a word-wrapped label shows its text in this font, breaking
// only between words: its longest word, and the label's margins. Counted as the label counts
// its own minimum, from the font's metrics, so that the label is measured in a font it does
// not have without being given it.
int wrappedLabelWidth(const QLabel* label, const QFont& font) {
    const QFontMetrics metrics(font);
    const int flags = Qt::AlignLeft | Qt::TextExpandTabs | Qt::TextWordWrap;
    // With a zero width and word wrap every word goes on its own line, so the width of the box is
    // that of the longest word.
    const int words = metrics.boundingRect(0, 0, 0, QWIDGETSIZE_MAX, flags, label->text()).width();
    const QMargins margins = label->contentsMargins();
    // A label's margin lies on both sides, hence twice; its contents margins are added as well.
    return words + 2 * label->margin() + margins.left() + margins.right();
}
}  // namespace

VELTInstallWizard::VELTInstallWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("VELTInstallWizard"));
    setModal(modal);
    setSizeGripEnabled(false);
    QPalette pal = palette();
    // The metal picture is the window's brush, tiled under every child that does not paint its own
    // background.
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    setPalette(pal);
    setAutoFillBackground(true);

    VELTInstallWizardLayout = new QGridLayout(this);
    VELTInstallWizardLayout->setObjectName(QStringLiteral("VELTInstallWizardLayout"));
    VELTInstallWizardLayout->setContentsMargins(11, 11, 11, 11);
    VELTInstallWizardLayout->setSpacing(15);
    // The dialog always takes the size its contents ask for; the user cannot resize it.
    VELTInstallWizardLayout->setSizeConstraint(QLayout::SetFixedSize);

    logoLayout = new QHBoxLayout();
    logoLayout->setObjectName(QStringLiteral("logoLayout"));
    logoLayout->setSpacing(6);
    logoLayout->addItem(new QSpacerItem(33, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    logoPixmapLabel = new QLabel(this);
    logoPixmapLabel->setObjectName(QStringLiteral("logoPixmapLabel"));
    logoPixmapLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logoPixmapLabel->setPixmap(loadPixmap(QStringLiteral("vordalogo-small.png")));
    logoLayout->addWidget(logoPixmapLabel);
    logoLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The logo row spans both columns above the step list and the pages.
    VELTInstallWizardLayout->addLayout(logoLayout, 0, 0, 1, 2);

    listLayout = new QVBoxLayout();
    listLayout->setObjectName(QStringLiteral("listLayout"));
    listLayout->setSpacing(6);
    WizardPageList = new QFrame(this);
    WizardPageList->setObjectName(QStringLiteral("WizardPageList"));
    WizardPageList->setFrameShape(QFrame::NoFrame);
    WizardPageList->setMinimumWidth(155);
    // The step list stays 155 pixels wide unless addPage() widens it for a long caption word.
    WizardPageList->setMaximumWidth(155);
    WizardPageList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    listLayout->addWidget(WizardPageList);
    listLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    VELTInstallWizardLayout->addLayout(listLayout, 1, 0);

    WizardPageStack = new WizardWidgetStack(this);
    WizardPageStack->setObjectName(QStringLiteral("WizardPageStack"));
    WizardPageStack->setFrameShape(QFrame::NoFrame);
    WizardPageStack->setLineWidth(0);
    WizardPageStack->setContentsMargins(0, 0, 0, 0);
    WizardPageStack->setMinimumSize(400, 0);
    // A page held only until init() removes it, so the stack starts empty and only pages given to
    // addPage() are counted.
    placeholder = new QWidget(WizardPageStack);
    placeholder->setObjectName(QStringLiteral("qt_dead_widget_AutoLockPage"));
    WizardPageStack->addWidget(placeholder);
    VELTInstallWizardLayout->addWidget(WizardPageStack, 1, 1);

    line9 = new QFrame(this);
    line9->setObjectName(QStringLiteral("line9"));
    line9->setFrameShape(QFrame::HLine);
    line9->setFrameShadow(QFrame::Sunken);
    VELTInstallWizardLayout->addWidget(line9, 2, 0, 1, 2);

    layout86 = new QHBoxLayout();
    layout86->setObjectName(QStringLiteral("layout86"));
    layout86->setSpacing(6);
    layout86->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    prevPushButton = new QPushButton(this);
    prevPushButton->setObjectName(QStringLiteral("prevPushButton"));
    prevPushButton->setFocusPolicy(Qt::NoFocus);
    prevPushButton->setAutoDefault(false);
    layout86->addWidget(prevPushButton);
    nextPushButton = new QPushButton(this);
    nextPushButton->setObjectName(QStringLiteral("nextPushButton"));
    nextPushButton->setFocusPolicy(Qt::NoFocus);
    // Enter presses Next.
    nextPushButton->setAutoDefault(true);
    nextPushButton->setDefault(true);
    layout86->addWidget(nextPushButton);
    VELTInstallWizardLayout->addLayout(layout86, 3, 0, 1, 2);

    languageChange();
    setMinimumHeight(360);
    resize(QSize(594, 360).expandedTo(minimumSizeHint()));

    // Each page switch by raiseWidget() while the dialog is shown goes through pageChanged().
    connect(WizardPageStack, &WizardWidgetStack::aboutToShow, this, &VELTInstallWizard::pageChanged);
    connect(nextPushButton, &QPushButton::clicked, this, &VELTInstallWizard::pageFwd);
    connect(prevPushButton, &QPushButton::clicked, this, &VELTInstallWizard::pageRwd);
    init();
}

void VELTInstallWizard::init() {
    prevPushButton->setFont(verdana8());
    nextPushButton->setFont(verdana8());
    WizardPageStack->removeWidget(placeholder);
    // Removed from the stack before it is deleted, so the stack keeps no entry for it.
    delete placeholder;
    placeholder = nullptr;

    // Column 0 holds the badges at their own width; column 1, with the stretch, holds the
    // captions.
    stepRows = new QGridLayout(WizardPageList);
    stepRows->setContentsMargins(0, 0, 0, 0);
    stepRows->setSpacing(6);
    stepRows->setColumnStretch(0, 0);
    stepRows->setColumnStretch(1, 1);
    // -1 means no page yet: hasPage() is then false for every index and exec() shows no page.
    firstPage = -1;
}

void VELTInstallWizard::languageChange() {
    setWindowTitle(tr("Vorda VELT drive"));
    prevPushButton->setText(tr("Previous"));
    nextPushButton->setText(tr("Next"));
    // logoPixmapLabel is null once exec() has run in new-user mode.
    if (logoPixmapLabel) logoPixmapLabel->setText(QString());
}

void VELTInstallWizard::addPage(QWidget* page) {
    if (!page) return;
    // The returned stack index is the page's number for hasPage(), raiseWidget() and
    // pageChanged().
    const int number = WizardPageStack->addWidget(page);
    if (firstPage == -1) firstPage = number;

    // Each link is made only when both ends declare it; the names must match the page's signatures
    // exactly.
    connectIfPresent(this, "setPagesVELTUser(VELTcryptUser*,bool)", page, "setVELTUser(VELTcryptUser*,bool)");
    connectIfPresent(this, "setPagesVELTDevice(VELTcryptDevice*)", page, "setVELTDevice(VELTcryptDevice*)");
    connectIfPresent(page, "pageCompleted(bool)", this, "pageCompleted(bool)");
    connectIfPresent(page, "nextPage()", this, "pageFwd()");
    connectIfPresent(page, "disallowCancel()", this, "disallowCancel()");

    // Pages with the same caption share one row of the list of steps.
    if (!WizardPageList) return;
    const QString caption = page->windowTitle();
    // A second page with a caption already listed adds no row and leaves the width as it is.
    if (WizardPageList->findChild<QLabel*>(QStringLiteral("WIZARDBADGE") + caption)) return;

    auto* badge = new QLabel(WizardPageList);
    // setRowState() finds the badge and the caption by these object names, built from the caption.
    badge->setObjectName(QStringLiteral("WIZARDBADGE") + caption);
    badge->setPixmap(loadPixmap(QString::fromLatin1(BadgeUndone)));
    badge->setPalette(palette());

    auto* label = new QLabel(WizardPageList);
    label->setObjectName(QStringLiteral("WIZARDLABEL") + caption);
    label->setText(caption);
    label->setFont(verdana8());
    label->setWordWrap(true);
    label->setMinimumHeight(25);
    QPalette grey = palette();
    grey.setColor(QPalette::WindowText, QColor(100, 100, 100));
    // The grey is the one setRowState() uses for steps not reached yet.
    label->setPalette(grey);

    stepRows->addWidget(badge, stepRowCount, 0);
    stepRows->addWidget(label, stepRowCount, 1);
    // stepRowCount is the next free row of the list.
    ++stepRowCount;

    // The caption wraps between its words, but a word longer than its column would be cut.
    // The column gives room for the caption's longest word in bold, the weight of the current
    // step; a language with longer words widens the list past its usual width.
    QFont bold = label->font();
    bold.setWeight(QFont::Bold);
    // For example a badge 16 wide, spacing 6 and a longest bold word 140 wide need 162 pixels,
    // more than 155, so the list is fixed at 162.
    const int need = badge->sizeHint().width() + stepRows->horizontalSpacing() + wrappedLabelWidth(label, bold);
    // The list only ever widens, so a later page with shorter words never shrinks it.
    if (need > WizardPageList->minimumWidth()) WizardPageList->setFixedWidth(need);
}

// A caption with no row does nothing. Current shows bold black, Done normal black and Undone
// normal grey, each with its own badge picture.
void VELTInstallWizard::setRowState(const QString& caption, RowState state) {
    if (!WizardPageList) return;
    auto* badge = WizardPageList->findChild<QLabel*>(QStringLiteral("WIZARDBADGE") + caption);
    auto* label = WizardPageList->findChild<QLabel*>(QStringLiteral("WIZARDLABEL") + caption);
    if (badge)
        badge->setPixmap(loadPixmap(QString::fromLatin1(state == RowState::Current ? BadgeCurrent
                                                        : state == RowState::Done  ? BadgeDone
                                                                                   : BadgeUndone)));
    if (label) {
        QFont font = label->font();
        font.setWeight(state == RowState::Current ? QFont::Bold : QFont::Normal);
        label->setFont(font);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, state == RowState::Undone ? QColor(100, 100, 100) : QColor(0, 0, 0));
        label->setPalette(pal);
    }
}

int VELTInstallWizard::exec(VELTcryptDevice* d, bool install) {
    device = d;
    // The wizard keeps this user; wizardUser() hands it out, and only a confirmed cancel deletes
    // it.
    user = new VELTcryptUser(device);
    if (install) {
        setWindowTitle(tr("Vorda VELT drive - Initialization assistant"));
    } else {
        delete logoPixmapLabel;
        logoPixmapLabel = nullptr;
        delete logoLayout;
        logoLayout = nullptr;
        delete WizardPageList;
        WizardPageList = nullptr;
        // The grid layout belonged to the deleted step list and went with it, so its pointer is
        // only cleared. With the list gone, addPage(), setRowState() and disallowCancel() change
        // no step rows or buttons.
        stepRows = nullptr;
        delete listLayout;
        listLayout = nullptr;
        setWindowTitle(tr("Vorda VELT drive - New user creation"));
        // Lets the stack take its own size again without the step list beside it.
        WizardPageStack->adjustSize();
    }
    // One size for every page: the largest page's, from the start.
    keepRoomForLargestPage(WizardPageStack);
    adjustSize();

    // Reaches only the pages that declared setVELTDevice; the drive goes out before the user.
    emit setPagesVELTDevice(device);
    emit setPagesVELTUser(user, false);

    // The stack says nothing while the dialog is hidden, so the first page is set up here.
    if (firstPage >= 0) {
        WizardPageStack->raiseWidget(firstPage);
        // The stack is already on the first page, so pageChanged() marks its row Done and then
        // Current, and it ends Current.
        pageChanged(firstPage);
    }
    // Runs the dialog; pageFwd() ends it with accept() and a confirmed cancel in reject() with
    // QDialog::reject().
    return QDialog::exec();
}

VELTcryptUser* VELTInstallWizard::wizardUser() { return user; }

// For example with the first page at 0 and three pages, hasPage(-1) and hasPage(3) are false, so
// the first page offers Cancel and the last offers Finish.
bool VELTInstallWizard::hasPage(int n) const { return firstPage >= 0 && n >= firstPage && n < WizardPageStack->count(); }

void VELTInstallWizard::pageChanged(int n) {
    if (WizardPageList) {
        // The page being left is still current here, since aboutToShow comes before the switch.
        if (QWidget* shown = WizardPageStack->currentWidget()) setRowState(shown->windowTitle(), RowState::Done);
        if (QWidget* next = WizardPageStack->widget(n)) setRowState(next->windowTitle(), RowState::Current);
    }
    // A page that has come to ask for more room since (a longer text) gets it, for every page.
    keepRoomForLargestPage(WizardPageStack);
    prevPushButton->setText(hasPage(n - 1) ? tr("Previous") : tr("Cancel"));
    nextPushButton->setText(hasPage(n + 1) ? tr("Next") : tr("Finish"));
    // The new page enables Next from its show event when it is complete.
    nextPushButton->setEnabled(false);
}

void VELTInstallWizard::pageCompleted(bool complete) { nextPushButton->setEnabled(complete); }

void VELTInstallWizard::disallowCancel() {
    // Only in setup mode; with Previous off, going back and cancelling are both blocked, since
    // reject() checks this button.
    if (WizardPageList) prevPushButton->setEnabled(false);
}

void VELTInstallWizard::pageFwd() {
    const int shown = WizardPageStack->currentIndex();
    if (hasPage(shown + 1)) {
        WizardPageStack->raiseWidget(shown + 1);
        // Keyboard focus goes to the dialog, off the widgets of the page just left.
        setFocus(Qt::OtherFocusReason);
        return;
    }
    // On the last page Next becomes Finish: the user's records are saved before the dialog is
    // accepted; user is null here only after a confirmed cancel.
    if (user) user->saveRecords(-1);
    accept();
}

void VELTInstallWizard::pageRwd() {
    const int shown = WizardPageStack->currentIndex();
    if (hasPage(shown - 1)) {
        WizardPageStack->raiseWidget(shown - 1);
        setFocus(Qt::OtherFocusReason);
        return;
    }
    reject();
}

// Also reached by Escape and by closing the window, so every way out passes the same check and
// question.
void VELTInstallWizard::reject() {
    if (!prevPushButton->isEnabled()) return;
    // No is the escape button; neither button is the default one.
    const int answer = showMessage(tr("Vorda VELT drive"), tr("Are you sure you want to cancel ?"), QString(),
                                   MessageIconWarning, MessageYes, MessageNo | MessageEscape);
    // Any answer but Yes keeps the dialog and its user as they are.
    if (answer != MessageYes) return;
    if (user) {
        // Templates already taken for the user are removed before it is deleted; wizardUser()
        // returns null afterwards.
        user->removeAllFingerTemplates();
        delete user;
        user = nullptr;
    }
    QDialog::reject();
}
