#include "app/forms/UsersList.h"

#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

#include "app/forms/FormStyle.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/UserEdition.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/VELTInstallWizard.h"
#include "app/images/EmbeddedImages.h"

namespace {

constexpr int kYes = 3;
constexpr int kNoDefaultEscape = 0x304;
constexpr int kIconWarning = 2;

// Window flags of the nested dialogs: a title bar without system menu or close box;
// the edition dialog is a small tool window.
constexpr Qt::WindowFlags kTopLevelFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
constexpr Qt::WindowFlags kToolFlags = kTopLevelFlags | Qt::Tool;

// Rows sort by user name, compared the way the user's locale orders text.
class UserRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

}  // namespace

UsersList::UsersList(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("UsersList"));
    setBackgroundPicture(this);

    UsersListLayout = new QVBoxLayout(this);
    UsersListLayout->setObjectName(QStringLiteral("UsersListLayout"));
    UsersListLayout->setContentsMargins(0, 0, 0, 0);
    UsersListLayout->setSpacing(6);

    UserListFrame = new QFrame(this);
    UserListFrame->setObjectName(QStringLiteral("UserListFrame"));
    setWhiteBackground(UserListFrame, true);
    UserListFrame->setFrameShape(QFrame::StyledPanel);
    UserListFrame->setFrameShadow(QFrame::Sunken);
    UserListFrameLayout = new QGridLayout(UserListFrame);
    UserListFrameLayout->setObjectName(QStringLiteral("UserListFrameLayout"));
    UserListFrameLayout->setContentsMargins(1, 1, 1, 1);
    UserListFrameLayout->setSpacing(0);

    UsersPageTextLabel = new QLabel(UserListFrame);
    UsersPageTextLabel->setObjectName(QStringLiteral("UsersPageTextLabel"));
    UsersPageTextLabel->setMinimumHeight(50);
    UsersPageTextLabel->setMargin(5);
    UsersPageTextLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    UsersPageTextLabel->setWordWrap(true);
    UsersPageTextLabel->setTextFormat(Qt::RichText);
    UserListFrameLayout->addWidget(UsersPageTextLabel, 0, 0);

    textSpacer_ = new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding);
    UserListFrameLayout->addItem(textSpacer_, 1, 0);

    layout2 = new QGridLayout();
    layout2->setObjectName(QStringLiteral("layout2"));
    layout2->setContentsMargins(10, 10, 10, 10);
    layout2->setSpacing(6);

    VELTUsersListView = new QTreeWidget(UserListFrame);
    VELTUsersListView->setObjectName(QStringLiteral("VELTUsersListView"));
    VELTUsersListView->setColumnCount(3);
    VELTUsersListView->setRootIsDecorated(false);
    VELTUsersListView->setMaximumHeight(130);
    VELTUsersListView->setFocusPolicy(Qt::NoFocus);
    VELTUsersListView->setAllColumnsShowFocus(true);
    VELTUsersListView->setSelectionMode(QAbstractItemView::SingleSelection);
    VELTUsersListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    VELTUsersListView->header()->setSectionsClickable(false);
    VELTUsersListView->header()->setSectionResizeMode(QHeaderView::Stretch);
    VELTUsersListView->header()->setSortIndicatorShown(false);
    VELTUsersListView->setSortingEnabled(true);
    VELTUsersListView->header()->setSortIndicatorShown(false);
    VELTUsersListView->sortByColumn(0, Qt::AscendingOrder);
    layout2->addWidget(VELTUsersListView, 0, 0, 1, 3);

    addUserPushButton = new QPushButton(UserListFrame);
    addUserPushButton->setObjectName(QStringLiteral("addUserPushButton"));
    setWhiteBackground(addUserPushButton, true);
    addUserPushButton->setFocusPolicy(Qt::NoFocus);
    addUserPushButton->setAutoDefault(false);
    addUserPushButton->setDefault(false);
    addUserPushButton->setFlat(false);
    layout2->addWidget(addUserPushButton, 1, 0);

    deleteUserPushButton = new QPushButton(UserListFrame);
    deleteUserPushButton->setObjectName(QStringLiteral("deleteUserPushButton"));
    deleteUserPushButton->setEnabled(false);
    setWhiteBackground(deleteUserPushButton, true);
    deleteUserPushButton->setFocusPolicy(Qt::NoFocus);
    deleteUserPushButton->setAutoDefault(false);
    deleteUserPushButton->setDefault(false);
    layout2->addWidget(deleteUserPushButton, 1, 1);
    layout2->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);

    UserListFrameLayout->addLayout(layout2, 2, 0);
    UsersListLayout->addWidget(UserListFrame);
    UsersListLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    languageChange();
    resize(QSize(384, 276).expandedTo(minimumSizeHint()));

    connect(VELTUsersListView, &QTreeWidget::itemClicked, this, [this] { selectedUserChanged(); });
    connect(VELTUsersListView, &QTreeWidget::itemSelectionChanged, this, &UsersList::selectedUserChanged);
    connect(deleteUserPushButton, &QPushButton::clicked, this, &UsersList::removeUser);
    connect(addUserPushButton, &QPushButton::clicked, this, &UsersList::addNewUser);
    // A double click opens the user; the table takes no keyboard focus, so Return never
    // reaches it.
    connect(VELTUsersListView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { showUserInfo(item); });

    const QFont verdana(QStringLiteral("Verdana"), 8);
    VELTUsersListView->setFont(verdana);
    addUserPushButton->setFont(verdana);
    deleteUserPushButton->setFont(verdana);
    UsersPageTextLabel->setFont(verdana);
    keepRoomForColumnTexts();
}

UsersList::~UsersList() = default;

void UsersList::keepRoomForColumnTexts() {
    // The columns share the table's width equally. Each is given room for the widest
    // text of the program's own that a column shows whole: the header titles, and a permission
    // with its picture as a cell draws it. A language with longer words widens the table; a
    // scroll bar, which a long list brings, takes its width from the columns as well.
    QTreeWidget* view = VELTUsersListView;
    QHeaderView* header = view->header();
    int widest = 0;
    for (int s = 0; s < header->count(); ++s) widest = std::max(widest, header->sectionSizeHint(s));
    QStyleOptionViewItem cell;
    cell.initFrom(view);
    cell.font = view->font();
    cell.fontMetrics = QFontMetrics(cell.font, view);
    cell.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    cell.decorationPosition = QStyleOptionViewItem::Left;
    cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    const QSize iconRoom = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    for (int permission : {0, 1}) {
        cell.text = VELTcryptUser::permissionText(permission);
        cell.icon = QIcon(VELTcryptUser::permissionPixmap(permission));
        cell.decorationSize = cell.icon.actualSize(iconRoom);
        const QSize need = view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view);
        widest = std::max(widest, need.width());
    }
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(header->count() * widest + 2 * view->frameWidth() + scrollBar);
}

void UsersList::languageChange() {
    setWindowTitle(tr("Users registration"));
    VELTUsersListView->setHeaderLabels({tr("User name"), tr("Permissions"), tr("Registration date")});
    addUserPushButton->setText(tr("New user..."));
    addUserPushButton->setShortcut(QKeySequence());
    deleteUserPushButton->setText(tr("Remove user..."));
    deleteUserPushButton->setShortcut(QKeySequence());
    if (UsersPageTextLabel)
        UsersPageTextLabel->setText(
            tr("<p><font size=\"+1\"><b>Click \"new user\" to register the fingerprints of a new user.</b></font></p>\n"
               "<p>You must create at least one user to access the VELT drive.</p>"));
}

void UsersList::hideUsersPageText() {
    if (UsersPageTextLabel) {
        delete UsersPageTextLabel;
        UsersPageTextLabel = nullptr;
    }
    textSpacer_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    UserListFrameLayout->invalidate();
}

void UsersList::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    buildList();
}

void UsersList::setVELTDevice(VELTcryptDevice* device) { device_ = device; }

void UsersList::buildList() {
    VELTUsersListView->clear();
    if (!device_) {
        selectedUserChanged();
        emit pageCompleted(false);
        return;
    }

    const auto& users = device_->users();
    for (auto it = users.begin(); it != users.end(); ++it) {
        const VELTcryptUser* user = it.value();
        if (!user) continue;
        auto* row = new UserRow();
        row->setText(0, user->name());
        row->setText(1, VELTcryptUser::permissionText(user->permission));
        row->setIcon(1, QIcon(VELTcryptUser::permissionPixmap(user->permission)));
        row->setText(2, user->registrationDate.isNull() ? QString()
                                                        : user->registrationDate.toString(QStringLiteral("dd/MM/yyyy")));
        // The id is the only link from a row back to its user; names need not be unique.
        row->setData(0, UserIdRole, user->userId);
        VELTUsersListView->addTopLevelItem(row);
    }
    VELTUsersListView->sortByColumn(0, Qt::AscendingOrder);

    selectedUserChanged();
    addUserPushButton->setEnabled(device_->fingerRecords().size() <= AddButtonRecordLimit);
    emit pageCompleted(!users.isEmpty());
}

void UsersList::selectedUserChanged() {
    deleteUserPushButton->setEnabled(!VELTUsersListView->selectedItems().isEmpty());
}

void UsersList::showUserInfo(QTreeWidgetItem* item) {
    if (!item || !device_) return;
    const int id = item->data(0, UserIdRole).toInt();
    const auto& users = device_->users();
    const auto found = users.find(id);
    if (found == users.end() || !found.value()) {
        buildList();
        return;
    }
    // The dialog edits a copy: every reading of the drive's users replaces the objects
    // of the previous one, and the information page reads them on every key.
    VELTcryptUser copy(*found.value());
    {
        UserEdition dialog(this, nullptr, false, kToolFlags);
        dialog.exec(&copy);
    }
    buildList();
}

void UsersList::addNewUser() {
    if (!device_) return;
    if (device_->fingerRecords().size() >= MaxRecords) return;

    VELTInstallWizard wizard(nullptr, nullptr, false, kTopLevelFlags);
    wizard.addPage(new UserInfoPage());
    wizard.addPage(new UserFingersPage());
    const int result = wizard.exec(device_, false);
    // After Finish the wizard's user is ours; after a confirmed cancel the wizard has
    // deleted it already and holds none.
    delete wizard.wizardUser();
    if (result == 1) buildList();
}

void UsersList::removeUser() {
    if (!device_) return;
    const QList<QTreeWidgetItem*> selected = VELTUsersListView->selectedItems();
    if (selected.isEmpty()) return;
    const int id = selected.first()->data(0, UserIdRole).toInt();
    const auto& users = device_->users();
    const auto found = users.find(id);
    if (found == users.end() || !found.value()) {
        buildList();
        return;
    }
    // The name is the user's own text, shown as it was typed within the box's rich text.
    const QString question =
        tr("Are you sure you want to remove user %1 ?").arg(plainMessageText(found.value()->name()));
    if (showMessage(tr("Vorda VELT drive"), question, QString(), kIconWarning, kYes, kNoDefaultEscape, 0) != kYes)
        return;
    // The question ran an event loop: look the user up again rather than trust a pointer
    // that any reading of the users may have replaced meanwhile.
    auto& current = device_->users();
    const auto again = current.find(id);
    if (again != current.end() && again.value()) again.value()->removeAllFingerTemplates();
    buildList();
}
