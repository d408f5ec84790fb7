/*
 * Builds and runs the main dialog for a configured drive: a tool bar of two exclusive toggle
 * buttons above a stack of two pages, the users page holding a UsersList and the advanced page
 * offering a drive reset, over Quit and Unlock drive buttons. The constructor lays out the
 * widgets, sets their texts through languageChange(), wires the buttons and then calls init(),
 * which puts the users list into its page and opens on that page. exec(device) hands the drive to
 * the dialog and to the list before the dialog is shown. Quit rejects, Unlock drive accepts, and a
 * confirmed reset ends the dialog with ResultReset.
 */
#include "app/forms/VELTCryptTool.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/forms/FormStyle.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/UsersList.h"
#include "app/images/EmbeddedImages.h"

namespace {

// Builds a new font on each call; init() gives it to the advanced page's texts and to the bottom
// buttons.
QFont verdana8() { return QFont(QStringLiteral("Verdana"), 8); }

// Message box codes: Yes, and No as the default and escape button.
constexpr int kYes = 3;
constexpr int kNoDefaultEscape = 0x304;
// Passed as the icon argument of showMessage() in resetTheVELT().
constexpr int kIconWarning = 2;

// How long the users button is drawn pressed when the dialog opens.
constexpr int kPressShownMs = 100;

}  // namespace

VELTCryptTool::VELTCryptTool(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
    // With no name given the object name falls back to the class name.
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("VELTCryptTool"));
    setModal(modal);
    // The dialog's picture is set here; the tool buttons below are left unfilled so that it shows
    // through them.
    setBackgroundPicture(this);
    setMouseTracking(true);

    VELTCryptToolLayout = new QVBoxLayout(this);
    VELTCryptToolLayout->setObjectName(QStringLiteral("VELTCryptToolLayout"));
    VELTCryptToolLayout->setContentsMargins(11, 11, 11, 11);
    VELTCryptToolLayout->setSpacing(6);

    // The tool bar: two toggle buttons, one on at a time.
    ToolBarButtonGroup = new QGroupBox(this);
    ToolBarButtonGroup->setObjectName(QStringLiteral("ToolBarButtonGroup"));
    ToolBarButtonGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    ToolBarButtonGroup->setMouseTracking(true);
    ToolBarButtonGroup->setFlat(true);
    // The object name in the selector limits the rule to this box, so its children keep their own
    // look while the box itself draws no frame on the picture.
    ToolBarButtonGroup->setStyleSheet(
        QStringLiteral("QGroupBox#ToolBarButtonGroup { border: none; margin: 0; padding: 0; }"));
    ToolBarButtonGroupLayout = new QGridLayout(ToolBarButtonGroup);
    ToolBarButtonGroupLayout->setAlignment(Qt::AlignTop);
    ToolBarButtonGroupLayout->setContentsMargins(0, 0, 0, 0);
    ToolBarButtonGroupLayout->setSpacing(6);
    ToolBarButtons = new QButtonGroup(this);
    ToolBarButtons->setObjectName(QStringLiteral("ToolBarButtons"));
    // Checking one tool button unchecks the other, so exactly one page's button is on once init()
    // has checked the first.
    ToolBarButtons->setExclusive(true);
    // Makes a checkable tool button at least 64 by 64 with its picture above its text.
    auto makeToolButton = [this](const char* objectName, const char* picture) {
        auto* button = new QToolButton(ToolBarButtonGroup);
        button->setObjectName(QString::fromLatin1(objectName));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        button->setMinimumSize(64, 64);
        // The dialog's own picture shows through: a button filling the picture itself would
        // start it afresh at its own corner, a patch that does not match the metal around it.
        button->setAutoFillBackground(false);
        button->setMouseTracking(true);
        button->setCheckable(true);
        const QPixmap icon = loadPixmap(QString::fromLatin1(picture));
        button->setIcon(QIcon(icon));
        // A picture that fails to load gives a null pixmap; the icon size is then left at the
        // style's default rather than set to an empty size.
        if (!icon.isNull()) button->setIconSize(icon.size());
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        return button;
    };
    UsersToolButton = makeToolButton("UsersToolButton", "users.png");
    AdvancedToolButton = makeToolButton("AdvancedToolButton", "advanced.png");
    // The ids must match the stack indexes of the pages inserted below (0 users, 1 advanced),
    // because idClicked is connected straight to setCurrentIndex.
    ToolBarButtons->addButton(UsersToolButton, 0);
    ToolBarButtons->addButton(AdvancedToolButton, 1);
    ToolBarButtonGroupLayout->addWidget(UsersToolButton, 0, 0);
    ToolBarButtonGroupLayout->addWidget(AdvancedToolButton, 0, 1);
    // The spacer takes the free width, so the two buttons stay at the left.
    ToolBarButtonGroupLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3);
    VELTCryptToolLayout->addWidget(ToolBarButtonGroup);

    // The two pages.
    MainWidgetStack = new QStackedWidget(this);
    MainWidgetStack->setObjectName(QStringLiteral("MainWidgetStack"));
    MainWidgetStack->setMinimumSize(450, 200);

    // Page 0 starts empty; init() gives it its layout and the users list.
    qt_dead_widget_UsersPage = new QWidget(MainWidgetStack);
    qt_dead_widget_UsersPage->setObjectName(QStringLiteral("qt_dead_widget_UsersPage"));
    MainWidgetStack->insertWidget(0, qt_dead_widget_UsersPage);

    AdvancedPage = new QWidget(MainWidgetStack);
    AdvancedPage->setObjectName(QStringLiteral("AdvancedPage"));
    AdvancedPageLayout = new QVBoxLayout(AdvancedPage);
    AdvancedPageLayout->setObjectName(QStringLiteral("AdvancedPageLayout"));
    AdvancedPageLayout->setContentsMargins(2, 2, 2, 2);
    AdvancedPageLayout->setSpacing(6);

    frame14 = new QFrame(AdvancedPage);
    frame14->setObjectName(QStringLiteral("frame14"));
    setWhiteBackground(frame14);
    frame14->setFrameShape(QFrame::StyledPanel);
    frame14->setFrameShadow(QFrame::Sunken);
    frame14Layout = new QVBoxLayout(frame14);
    frame14Layout->setObjectName(QStringLiteral("frame14Layout"));
    frame14Layout->setContentsMargins(1, 1, 1, 1);
    frame14Layout->setSpacing(6);

    ResetVELTTextLabel = new QLabel(frame14);
    ResetVELTTextLabel->setObjectName(QStringLiteral("ResetVELTTextLabel"));
    ResetVELTTextLabel->setMargin(5);
    ResetVELTTextLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ResetVELTTextLabel->setWordWrap(true);
    ResetVELTTextLabel->setTextFormat(Qt::RichText);
    frame14Layout->addWidget(ResetVELTTextLabel);

    layout18 = new QHBoxLayout();
    layout18->setObjectName(QStringLiteral("layout18"));
    layout18->setContentsMargins(0, 0, 0, 0);
    layout18->setSpacing(6);
    layout18->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    AlsoRemoveFPCheckBox = new QCheckBox(frame14);
    AlsoRemoveFPCheckBox->setObjectName(QStringLiteral("AlsoRemoveFPCheckBox"));
    AlsoRemoveFPCheckBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A button paints its background in the button colour: white here too, or a grey box
    // stands behind it on the white panel.
    setWhiteBackground(AlsoRemoveFPCheckBox, true);
    AlsoRemoveFPCheckBox->setFocusPolicy(Qt::NoFocus);
    // Off by default, so a reset keeps the sensor's users unless the box is checked;
    // resetTheVELT() reads it when the reset is confirmed.
    AlsoRemoveFPCheckBox->setChecked(false);
    layout18->addWidget(AlsoRemoveFPCheckBox);
    ResetTheVELTPushButton = new QPushButton(frame14);
    ResetTheVELTPushButton->setObjectName(QStringLiteral("ResetTheVELTPushButton"));
    ResetTheVELTPushButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWhiteBackground(ResetTheVELTPushButton, true);
    ResetTheVELTPushButton->setFocusPolicy(Qt::NoFocus);
    // With autoDefault off this button never becomes the default and does not react to Enter.
    ResetTheVELTPushButton->setAutoDefault(false);
    layout18->addWidget(ResetTheVELTPushButton);
    layout18->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    frame14Layout->addLayout(layout18);

    ResetVELTTextLabel_2 = new QLabel(frame14);
    ResetVELTTextLabel_2->setObjectName(QStringLiteral("ResetVELTTextLabel_2"));
    ResetVELTTextLabel_2->setMargin(5);
    ResetVELTTextLabel_2->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ResetVELTTextLabel_2->setWordWrap(true);
    ResetVELTTextLabel_2->setTextFormat(Qt::RichText);
    frame14Layout->addWidget(ResetVELTTextLabel_2);
    frame14Layout->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));

    AdvancedPageLayout->addWidget(frame14);
    AdvancedPageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));
    MainWidgetStack->insertWidget(1, AdvancedPage);
    VELTCryptToolLayout->addWidget(MainWidgetStack);

    line6 = new QFrame(this);
    line6->setObjectName(QStringLiteral("line6"));
    line6->setFrameShape(QFrame::HLine);
    line6->setFrameShadow(QFrame::Sunken);
    VELTCryptToolLayout->addWidget(line6);

    layout30 = new QHBoxLayout();
    layout30->setObjectName(QStringLiteral("layout30"));
    layout30->setContentsMargins(0, 0, 0, 0);
    layout30->setSpacing(6);
    layout30->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QuitPushButton = new QPushButton(this);
    QuitPushButton->setObjectName(QStringLiteral("QuitPushButton"));
    QuitPushButton->setFocusPolicy(Qt::NoFocus);
    QuitPushButton->setAutoDefault(false);
    layout30->addWidget(QuitPushButton);
    UnlockPushButton = new QPushButton(this);
    UnlockPushButton->setObjectName(QStringLiteral("UnlockPushButton"));
    UnlockPushButton->setFocusPolicy(Qt::NoFocus);
    UnlockPushButton->setAutoDefault(false);
    // Enter presses Unlock drive and accepts the dialog.
    UnlockPushButton->setDefault(true);
    layout30->addWidget(UnlockPushButton);
    VELTCryptToolLayout->addLayout(layout30);

    // The dialog takes the size its layout asks for and cannot be resized by the user.
    VELTCryptToolLayout->setSizeConstraint(QLayout::SetFixedSize);

    // Texts are set before sizing, so the size hint already counts them.
    languageChange();
    // expandedTo keeps the size from going below what the contents need.
    resize(QSize(472, 391).expandedTo(minimumSizeHint()));

    connect(QuitPushButton, &QPushButton::clicked, this, &VELTCryptTool::reject);
    connect(UnlockPushButton, &QPushButton::clicked, this, &VELTCryptTool::accept);
    // A click on a tool button shows the page with the same id.
    connect(ToolBarButtons, &QButtonGroup::idClicked, MainWidgetStack, &QStackedWidget::setCurrentIndex);
    connect(ResetTheVELTPushButton, &QPushButton::clicked, this, &VELTCryptTool::resetTheVELT);

    // Runs after the connections are made.
    init();
}

VELTCryptTool::~VELTCryptTool() = default;

void VELTCryptTool::init() {
    ResetVELTTextLabel->setFont(verdana8());
    AlsoRemoveFPCheckBox->setFont(verdana8());
    ResetTheVELTPushButton->setFont(verdana8());
    QuitPushButton->setFont(verdana8());
    UnlockPushButton->setFont(verdana8());

    // The users page takes the users list in its own layout.
    auto* usersPageLayout = new QVBoxLayout(qt_dead_widget_UsersPage);
    usersPageLayout->setContentsMargins(2, 2, 2, 2);
    usersPageLayout->setSpacing(0);
    // The list is made without a drive; exec() gives it one before the dialog is shown.
    usersList_ = new UsersList(qt_dead_widget_UsersPage);
    usersPageLayout->addWidget(usersList_);

    // The buttons are drawn flat until the mouse is over them or they are on.
    UsersToolButton->setAutoRaise(true);
    AdvancedToolButton->setAutoRaise(true);

    // The dialog opens on the users page with its button on, the button drawn pressed
    // for a moment. The press is only shown: a delayed click would take the user back to
    // the users page if the other page had been chosen meanwhile.
    UsersToolButton->setChecked(true);
    // setChecked does not emit idClicked, so the page is switched here directly.
    MainWidgetStack->setCurrentIndex(0);
    UsersToolButton->setDown(true);
    // The button is the timer's context, so the call is dropped if the button is destroyed within
    // the 100 ms.
    QTimer::singleShot(kPressShownMs, UsersToolButton, [button = UsersToolButton] { button->setDown(false); });
}

// Called from the constructor before sizing; every visible text of the dialog is set here through
// tr().
void VELTCryptTool::languageChange() {
    setWindowTitle(tr("Vorda VELT drive"));
    ToolBarButtonGroup->setTitle(QString());
    UsersToolButton->setText(tr("Users"));
    UsersToolButton->setToolTip(tr("Users"));
    AdvancedToolButton->setText(tr("Advanced"));
    AdvancedToolButton->setToolTip(tr("Advanced"));
    ResetVELTTextLabel->setText(
        tr("<p><b>Click \"Reset the VELT\" to change the pass phrase or the encryption mode.</b></p>"));
    // The line break puts the check box's text on two lines.
    AlsoRemoveFPCheckBox->setText(tr("Also remove all the user profiles\nand fingerprints data"));
    AlsoRemoveFPCheckBox->setToolTip(
        tr("Check this option to clear the fingerprint sensor memory.<br>All the users profiles will be deleted."));
    ResetTheVELTPushButton->setText(tr("Reset the VELT..."));
    ResetTheVELTPushButton->setToolTip(tr("To change the pass phrase or the encryption method, the VELT drive must "
                                          "be reset to its factory settings."));
    ResetVELTTextLabel_2->setText(tr("<p><b>If you reset the drive, all your data will be lost.<br>Be sure to "
                                     "backup any important data before resetting the drive!</b></p>"));
    QuitPushButton->setText(tr("Quit"));
    UnlockPushButton->setText(tr("Unlock drive"));
}

// Must be called instead of the plain exec() to run the dialog with a drive.
int VELTCryptTool::exec(VELTcryptDevice* device) {
    resize(404, 360);
    device_ = device;
    // The list reads the users when it is shown, so it gets the drive first.
    usersList_->setVELTDevice(device);
    // Removing the help text first lets the next line measure the users page without it.
    usersList_->hideUsersPageText();
    // Both pages get the same room, so that the buttons under them stay where they are.
    keepRoomForLargestPage(MainWidgetStack);
    return QDialog::exec();
}

// Any answer other than Yes, including the escape button, returns and leaves the dialog open.
void VELTCryptTool::resetTheVELT() {
    const int answer = showMessage(tr("Vorda VELT drive"), tr("Are you sure you want to reset the VELT?"),
                                   tr("This can not be cancelled."), kIconWarning, kYes, kNoDefaultEscape, 0);
    if (answer != kYes) return;
    // With no drive set the reset call is skipped, but the dialog still ends with ResultReset.
    if (device_) device_->resetDrive(AlsoRemoveFPCheckBox->isChecked());
    // Closes the dialog; exec() returns ResultReset (-2) to its caller.
    done(ResultReset);
}
