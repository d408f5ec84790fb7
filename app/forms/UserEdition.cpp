/*
 * Builds the dialog that edits one user: a metal background, a frame stacking the information page
 * over the fingers page, a separator, then Cancel and OK on the right. exec hands the user to both
 * pages in edit mode and runs the modal loop. The information page's pageCompleted decides whether
 * OK is enabled, and the fingers page's disallowCancel disables Cancel, which reject checks so
 * that Escape and closing the window are refused too. accept asks the user object to save its
 * records before closing.
 */
#include "app/forms/UserEdition.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/VELTcryptUser.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/images/EmbeddedImages.h"

UserEdition::UserEdition(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("UserEdition"));
    setModal(modal);
    {
        QPalette pal = palette();
        // A pixmap brush for the Window role is painted only because setAutoFillBackground is
        // switched on.
        pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
        setPalette(pal);
        setAutoFillBackground(true);
    }

    UserEditionLayout = new QVBoxLayout(this);
    UserEditionLayout->setObjectName(QStringLiteral("UserEditionLayout"));
    UserEditionLayout->setContentsMargins(11, 11, 11, 11);
    UserEditionLayout->setSpacing(6);

    mainUserEditFrame = new QFrame(this);
    mainUserEditFrame->setObjectName(QStringLiteral("mainUserEditFrame"));
    // Expanding vertically, so the two pages take any height the dialog gains.
    mainUserEditFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    mainUserEditFrame->setFrameShape(QFrame::NoFrame);
    mainUserEditFrame->setFrameShadow(QFrame::Plain);
    mainUserEditFrame->setLineWidth(0);
    mainUserEditFrameLayout = new QVBoxLayout(mainUserEditFrame);
    mainUserEditFrameLayout->setContentsMargins(2, 2, 2, 2);
    mainUserEditFrameLayout->setSpacing(0);
    infoPage_ = new UserInfoPage(mainUserEditFrame);
    mainUserEditFrameLayout->addWidget(infoPage_);
    fingersPage_ = new UserFingersPage(mainUserEditFrame);
    mainUserEditFrameLayout->addWidget(fingersPage_);
    UserEditionLayout->addWidget(mainUserEditFrame);

    line7 = new QFrame(this);
    line7->setObjectName(QStringLiteral("line7"));
    line7->setFrameShape(QFrame::HLine);
    line7->setFrameShadow(QFrame::Sunken);
    UserEditionLayout->addWidget(line7);

    layout13 = new QHBoxLayout();
    layout13->setObjectName(QStringLiteral("layout13"));
    layout13->setContentsMargins(0, 0, 0, 0);
    layout13->setSpacing(6);
    layout13->addItem(new QSpacerItem(228, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancelPushButton = new QPushButton(this);
    cancelPushButton->setObjectName(QStringLiteral("cancelPushButton"));
    // Cancel is not an auto-default button, so Enter reaches OK.
    cancelPushButton->setAutoDefault(false);
    layout13->addWidget(cancelPushButton);
    OKPushButton = new QPushButton(this);
    OKPushButton->setObjectName(QStringLiteral("OKPushButton"));
    // TabFocus only: a mouse click does not move the focus onto OK.
    OKPushButton->setFocusPolicy(Qt::TabFocus);
    OKPushButton->setFlat(false);
    OKPushButton->setAutoDefault(true);
    layout13->addWidget(OKPushButton);
    UserEditionLayout->addLayout(layout13);

    // The dialog takes its layout's size and cannot be resized.
    UserEditionLayout->setSizeConstraint(QLayout::SetFixedSize);

    languageChange();
    resize(QSize(403, 325).expandedTo(minimumSizeHint()));

    connect(OKPushButton, &QPushButton::clicked, this, &UserEdition::accept);
    connect(cancelPushButton, &QPushButton::clicked, this, &UserEdition::reject);
    // Both pages feed one slot; pageCompleted tells them apart by sender().
    connect(infoPage_, &UserInfoPage::pageCompleted, this, &UserEdition::pageCompleted);
    connect(fingersPage_, &UserFingersPage::pageCompleted, this, &UserEdition::pageCompleted);
    connect(fingersPage_, &UserFingersPage::disallowCancel, this, &UserEdition::disallowCancel);

    const QFont verdana(QStringLiteral("Verdana"), 8);
    cancelPushButton->setFont(verdana);
    OKPushButton->setFont(verdana);
}

UserEdition::~UserEdition() = default;

void UserEdition::languageChange() {
    setWindowTitle(tr("Vorda VELT drive - User information"));
    cancelPushButton->setText(tr("Cancel"));
    OKPushButton->setText(tr("OK"));
}

int UserEdition::exec(VELTcryptUser* user) {
    // Kept for accept; the dialog only points to the user and never deletes it.
    user_ = user;
    infoPage_->setVELTUser(user, true);
    fingersPage_->setVELTUser(user, true);
    // Called after setVELTUser, which in edit mode moves the fingers page's label below its
    // button, so the dialog takes its new size.
    adjustSize();
    // Returns QDialog::Accepted (1) after accept and Rejected (0) after reject.
    return QDialog::exec();
}

void UserEdition::pageCompleted(bool done) {
    // Only the name decides whether OK is offered; the fingers page keeps at least one
    // fingerprint of an existing user by itself.
    if (sender() == infoPage_) infoCompleted_ = done;
    // A signal from the fingers page only reapplies the flag the information page last set, so it
    // never turns OK on by itself.
    OKPushButton->setEnabled(infoCompleted_);
}

// Nothing in this dialog enables Cancel again once it has been disabled.
void UserEdition::disallowCancel() { cancelPushButton->setEnabled(false); }

void UserEdition::accept() {
    // Without a user there is nothing to save and the dialog simply closes.
    if (user_) user_->saveRecords(-1);
    QDialog::accept();
}

void UserEdition::reject() {
    // A fingerprint change has been written to the sensor: only OK may close now.
    if (!cancelPushButton->isEnabled()) return;
    QDialog::reject();
}
