/*
 * Builds and runs a form for one user's name and permission, and edits the VELTcryptUser given to
 * setVELTUser directly. The constructor lays out a grid inside a white group box and attaches a
 * validator that reports refused keystrokes. It also wires the name field to nameChanged and the
 * radio buttons to permissionsChanged. Each name change checks that the text is non-empty,
 * storable by FingerRecord::storedName and not already used by another of the device's users, then
 * emits pageCompleted; a duplicate instead arms a single-shot timer whose timeout shows a warning.
 * setVELTUser has to run first: while no user is set, both slots leave everything untouched.
 */
#include "app/forms/UserInfoPage.h"

#include <algorithm>

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/FingerRecord.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/FormStyle.h"
#include "app/forms/StorableTextValidator.h"
#include "app/images/EmbeddedImages.h"

namespace {

// Sets the palette's window brush and turns on auto-fill; without auto-fill a child widget does
// not paint its window brush at all.
void setWindowBrush(QWidget* w, const QBrush& brush) {
    QPalette pal = w->palette();
    pal.setBrush(QPalette::Window, brush);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Icon and button arguments that sameNameSinceDelay passes to showMessage.
constexpr int kIconCritical = 3;
constexpr int kOkDefaultEscape = 0x301;

// The name field's own palette: black on white, the metal picture behind the frame.
QPalette namePalette() {
    QPalette pal;
    const QBrush white(QColor(255, 255, 255));
    const QBrush black(QColor(0, 0, 0));
    QBrush window(QColor(255, 255, 255));
    window.setTexture(loadPixmap(QStringLiteral("bkgnd-metal.jpg")));
    // Every role gets the same colour in all three groups. The two gray disabled text colours are
    // set after the loop so the black set here does not override them.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setBrush(group, QPalette::WindowText, black);
        pal.setBrush(group, QPalette::Text, black);
        pal.setBrush(group, QPalette::ButtonText, black);
        pal.setBrush(group, QPalette::Shadow, black);
        pal.setBrush(group, QPalette::HighlightedText, black);
        pal.setBrush(group, QPalette::Base, white);
        pal.setBrush(group, QPalette::Light, white);
        pal.setBrush(group, QPalette::Midlight, white);
        pal.setBrush(group, QPalette::BrightText, white);
        pal.setBrush(group, QPalette::Window, window);
        pal.setBrush(group, QPalette::Button, window);
        pal.setColor(group, QPalette::Dark, QColor(127, 127, 127));
        pal.setColor(group, QPalette::Mid, QColor(170, 170, 170));
        pal.setColor(group, QPalette::Highlight, QColor(181, 213, 255));
        pal.setColor(group, QPalette::Link, QColor(0, 0, 255));
        pal.setColor(group, QPalette::LinkVisited, QColor(255, 0, 255));
    }
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    return pal;
}

}  // namespace

UserInfoPage::UserInfoPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("UserInfoPage"));
    setBackgroundPicture(this);

    UserInfoPageLayout = new QVBoxLayout(this);
    UserInfoPageLayout->setObjectName(QStringLiteral("UserInfoPageLayout"));
    UserInfoPageLayout->setContentsMargins(0, 0, 0, 0);
    UserInfoPageLayout->setSpacing(6);

    permissionsButtonGroup = new QGroupBox(this);
    permissionsButtonGroup->setObjectName(QStringLiteral("permissionsButtonGroup"));
    permissionsButtonGroup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setWindowBrush(permissionsButtonGroup, QBrush(QColor(255, 255, 255)));
    // A white panel: the style sheet that draws its sunken edge also paints it, since a
    // widget under a style sheet takes no background from its palette.
    permissionsButtonGroup->setStyleSheet(QStringLiteral(
        "QGroupBox#permissionsButtonGroup { border: 1px inset gray; margin: 0; padding: 5px; background-color: white; }"));
    permissionsButtonGroupLayout = new QVBoxLayout(permissionsButtonGroup);
    permissionsButtonGroupLayout->setContentsMargins(1, 1, 1, 1);
    permissionsButtonGroupLayout->setSpacing(6);
    // A grid nested in the group's layout. Top alignment keeps its rows packed at the top, while
    // the spacer in row 6 takes up any extra height.
    groupGrid = new QGridLayout();
    groupGrid->setAlignment(Qt::AlignTop);
    groupGrid->setSpacing(6);
    permissionsButtonGroupLayout->addLayout(groupGrid);

    userInfoTextLabel = new QLabel(permissionsButtonGroup);
    userInfoTextLabel->setObjectName(QStringLiteral("userInfoTextLabel"));
    setWindowBrush(userInfoTextLabel, QBrush(QColor(255, 255, 255)));
    userInfoTextLabel->setFrameShape(QFrame::NoFrame);
    userInfoTextLabel->setMargin(5);
    userInfoTextLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    userInfoTextLabel->setWordWrap(true);
    userInfoTextLabel->setTextFormat(Qt::RichText);
    // Row 0 spans all six grid columns. Column 0 is an indent spacer, 1 holds the labels, 2 the
    // radio buttons and name field, 3 the permission pictures, 4 their texts and 5 an expanding
    // spacer.
    groupGrid->addWidget(userInfoTextLabel, 0, 0, 1, 6);

    groupGrid->addItem(new QSpacerItem(20, 7, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 4);

    userNameTextLabel = new QLabel(permissionsButtonGroup);
    userNameTextLabel->setObjectName(QStringLiteral("userNameTextLabel"));
    userNameTextLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    groupGrid->addWidget(userNameTextLabel, 2, 1);

    nameLineEdit = new QLineEdit(permissionsButtonGroup);
    nameLineEdit->setObjectName(QStringLiteral("nameLineEdit"));
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHorizontalStretch(1);
        nameLineEdit->setSizePolicy(policy);
    }
    nameLineEdit->setFocusPolicy(Qt::StrongFocus);
    nameLineEdit->setFrame(true);
    // The cap on a typed name; setVELTUser may raise it for an existing name that is longer.
    nameLineEdit->setMaxLength(MaxNameLength);
    nameLineEdit->setPalette(namePalette());
    // The validator is parented to the page. Its refused signal goes to characterRefused, which
    // shows the refusal note.
    validator_ = new StorableTextValidator(this);
    validator_->attach(nameLineEdit);
    connect(validator_, &StorableTextValidator::refused, this, &UserInfoPage::characterRefused);
    groupGrid->addWidget(nameLineEdit, 2, 2, 1, 3);

    groupGrid->addItem(new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 0);

    permissionsTextLabel = new QLabel(permissionsButtonGroup);
    permissionsTextLabel->setObjectName(QStringLiteral("permissionsTextLabel"));
    permissionsTextLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    groupGrid->addWidget(permissionsTextLabel, 3, 1);

    permissionButtons = new QButtonGroup(this);
    permissionButtons->setObjectName(QStringLiteral("permissionButtons"));
    permissionButtons->setExclusive(true);

    RWradioButton = new QRadioButton(permissionsButtonGroup);
    RWradioButton->setObjectName(QStringLiteral("RWradioButton"));
    RWradioButton->setChecked(true);
    setWindowBrush(RWradioButton, QBrush(QColor(255, 255, 255)));
    RWradioButton->setFocusPolicy(Qt::NoFocus);
    // permissionsChanged reads id 0 as permission 1 and id 1 as permission 0. Read-write starts
    // checked for a new user.
    permissionButtons->addButton(RWradioButton, 0);
    groupGrid->addWidget(RWradioButton, 3, 2);

    pixmapLabel2 = new QLabel(permissionsButtonGroup);
    pixmapLabel2->setObjectName(QStringLiteral("pixmapLabel2"));
    pixmapLabel2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pixmapLabel2->setPixmap(loadPixmap(QStringLiteral("user-readwrite.png")));
    groupGrid->addWidget(pixmapLabel2, 3, 3);

    rwTextLabel = new QLabel(permissionsButtonGroup);
    rwTextLabel->setObjectName(QStringLiteral("rwTextLabel"));
    rwTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    groupGrid->addWidget(rwTextLabel, 3, 4);

    groupGrid->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 5);

    ROradioButton = new QRadioButton(permissionsButtonGroup);
    ROradioButton->setObjectName(QStringLiteral("ROradioButton"));
    ROradioButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowBrush(ROradioButton, QBrush(QColor(255, 255, 255)));
    ROradioButton->setFocusPolicy(Qt::NoFocus);
    permissionButtons->addButton(ROradioButton, 1);
    groupGrid->addWidget(ROradioButton, 4, 2);

    pixmapLabel3 = new QLabel(permissionsButtonGroup);
    pixmapLabel3->setObjectName(QStringLiteral("pixmapLabel3"));
    pixmapLabel3->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pixmapLabel3->setPixmap(loadPixmap(QStringLiteral("user-readonly.png")));
    groupGrid->addWidget(pixmapLabel3, 4, 3);

    roTextLabel = new QLabel(permissionsButtonGroup);
    roTextLabel->setObjectName(QStringLiteral("roTextLabel"));
    roTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    groupGrid->addWidget(roTextLabel, 4, 4);

    RefusedTextLabel = makeRefusalNote(permissionsButtonGroup);
    groupGrid->addWidget(RefusedTextLabel, 5, 1, 1, 5);

    groupGrid->addItem(new QSpacerItem(20, 2, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding), 6, 4);

    UserInfoPageLayout->addWidget(permissionsButtonGroup);
    bottomSpacer_ = new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed);
    UserInfoPageLayout->addItem(bottomSpacer_);

    // languageChange fills every label, so it runs after all widgets exist. Resizing afterwards
    // lets minimumSizeHint account for those texts.
    languageChange();
    resize(QSize(369, 198).expandedTo(minimumSizeHint()));

    // Every text change, whether typed or set by setVELTUser, runs nameChanged.
    connect(nameLineEdit, &QLineEdit::textChanged, this, &UserInfoPage::nameChanged);
    connect(permissionButtons, &QButtonGroup::idClicked, this, &UserInfoPage::permissionsChanged);

    const QFont verdana(QStringLiteral("Verdana"), 8);
    userInfoTextLabel->setFont(verdana);
    userNameTextLabel->setFont(verdana);
    permissionsTextLabel->setFont(verdana);
    rwTextLabel->setFont(verdana);
    roTextLabel->setFont(verdana);
    nameLineEdit->setFont(verdana);

    sameNameTimer_.setObjectName(QStringLiteral("sameNameTimer"));
    // nameChanged stops the timer and restarts it on each change. So the warning fires 1000 ms
    // after the last change that left a duplicate, and not at all if a later change clears the
    // duplicate.
    sameNameTimer_.setSingleShot(true);
    sameNameTimer_.setInterval(DuplicateWarningDelayMs);
    connect(&sameNameTimer_, &QTimer::timeout, this, &UserInfoPage::sameNameSinceDelay);
}

// The child widgets and the validator are deleted through Qt's parent ownership; the timer is a
// member.
UserInfoPage::~UserInfoPage() = default;

void UserInfoPage::languageChange() {
    setWindowTitle(tr("User Information"));
    permissionsButtonGroup->setTitle(QString());
    userNameTextLabel->setText(tr("User name:"));
    permissionsTextLabel->setText(tr("Permissions:"));
    RWradioButton->setText(QString());
    ROradioButton->setText(QString());
    rwTextLabel->setText(tr("Read and write"));
    roTextLabel->setText(tr("Read only"));
    RefusedTextLabel->setText(tr("The VELT can only store Western European letters, digits and signs."));
    // The label is null once setVELTUser in edit mode has deleted it.
    if (userInfoTextLabel)
        userInfoTextLabel->setText(
            tr("<p><font size=\"+1\"><b>Please enter a name for the new user and set his permissions.</b></font></p>\n"
               "<p>For more informations about permissions and VELT administration, please refer to the manual.</p>"));
}

void UserInfoPage::setVELTUser(VELTcryptUser* user, bool edit) {
    user_ = user;
    if (edit) {
        // In the edition dialog the group blends into the dialog's background.
        if (userInfoTextLabel) {
            // Deleted rather than hidden, and the pointer is set to null, which languageChange
            // checks for.
            delete userInfoTextLabel;
            userInfoTextLabel = nullptr;
        }
        // Shrinks the bottom gap from 29 to 10 px. invalidate makes the layout recompute with the
        // new size.
        bottomSpacer_->changeSize(0, 10, QSizePolicy::Minimum, QSizePolicy::Minimum);
        UserInfoPageLayout->invalidate();
        // Nothing inside the group paints a background of its own: the dialog's picture runs
        // on behind all of it, one piece.
        permissionsButtonGroup->setStyleSheet(QStringLiteral(
            "QGroupBox#permissionsButtonGroup { border: none; margin: 0; padding: 0; background: transparent; }"));
        permissionsButtonGroup->setAutoFillBackground(false);
        // The constructor set the labels and radio buttons to auto-fill white. Clearing auto-fill
        // on every child lets the dialog's background show through.
        for (QWidget* child : permissionsButtonGroup->findChildren<QWidget*>()) child->setAutoFillBackground(false);
        // The name field keeps a white window and base, so its text area stays white over the
        // dialog's picture.
        QPalette pal = nameLineEdit->palette();
        pal.setColor(QPalette::Window, QColor(255, 255, 255));
        pal.setColor(QPalette::Base, QColor(255, 255, 255));
        nameLineEdit->setPalette(pal);
    }
    if (!user_) return;
    // A name written by other means may be longer than this program allows; it is shown
    // whole, as the records hold it, and may be shortened but not lengthened.
    nameLineEdit->setMaxLength(std::max<int>(MaxNameLength, static_cast<int>(user_->name().size())));
    // The maximum length is set first because setText truncates to it. For example, a 40-character
    // stored name raises the cap to 40, while a 20-character one leaves it at 32. setText emits
    // textChanged when the text differs, which runs nameChanged and reports completion.
    nameLineEdit->setText(user_->name());
    // Checking a button from code does not count as a click: the user is not changed.
    if (user_->permission == 0)
        ROradioButton->setChecked(true);
    else if (user_->permission == 1)
        RWradioButton->setChecked(true);
}

void UserInfoPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // This check only tests that the field is non-empty; the storability and duplicate tests run
    // in nameChanged.
    emit pageCompleted(!nameLineEdit->text().isEmpty());
    nameLineEdit->setFocus();
}

void UserInfoPage::nameChanged(const QString& text) {
    // Cancels any duplicate warning still pending from an earlier change.
    sameNameTimer_.stop();
    // The field refuses what the drive cannot store as it is typed; a name put there by
    // other means that the records cannot hold is held back here. A name read from the
    // sensor is always one they hold.
    const QString stored = FingerRecord::storedName(text);
    // Only a change sent by the field clears the refusal flag. A direct call has no such sender
    // and keeps the note as it was.
    if (sender() == nameLineEdit) refusalShown_ = false;
    RefusedTextLabel->setVisible(stored.isNull() || refusalShown_);
    // An empty or unstorable name, or a missing user, ends here as incomplete and leaves the
    // user's name unchanged.
    if (text.isEmpty() || stored.isNull() || !user_) {
        emit pageCompleted(false);
        return;
    }
    if (VELTcryptDevice* device = user_->device) {
        // Names are compared as the records store them.
        const int ownId = user_->userId;
        const auto& users = device->users();
        for (auto it = users.begin(); it != users.end(); ++it) {
            const VELTcryptUser* other = it.value();
            if (other && FingerRecord::storedName(other->name()) == stored && other->userId != ownId) {
                sameNameTimer_.start(DuplicateWarningDelayMs);
                emit pageCompleted(false);
                return;
            }
        }
    }
    // Completion follows setName's own result, so a name that setName rejects keeps the page
    // incomplete.
    emit pageCompleted(user_->setName(text));
}

void UserInfoPage::characterRefused() {
    // The flag keeps the note shown until nameChanged sees a change sent by the name field.
    refusalShown_ = true;
    RefusedTextLabel->show();
}

void UserInfoPage::sameNameSinceDelay() {
    // Runs when the timer fires. It only warns, because nameChanged has already reported the page
    // incomplete.
    showMessage(tr("Vorda VELT drive"), tr("Another user already uses this name."), tr("Please choose another name."),
                kIconCritical, kOkDefaultEscape, 0, 0);
}

void UserInfoPage::permissionsChanged(int id) {
    // Without a user, a click changes nothing.
    if (!user_) return;
    int permission;
    // Id 0 (read-write button) maps to permission 1 and id 1 (read-only button) to permission 0,
    // the same mapping setVELTUser uses. Any other id is ignored.
    if (id == 0)
        permission = 1;
    else if (id == 1)
        permission = 0;
    else
        return;
    // Only a real change clears stored, so clicking the button that is already checked leaves the
    // flag alone.
    if (user_->permission != permission) {
        user_->permission = permission;
        user_->stored = false;
    }
}
