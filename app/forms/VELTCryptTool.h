#pragma once
// The main dialog on a configured drive: the users page and the drive reset page, with
// "Unlock drive" (result 1), "Quit" (result 0) and, after a completed reset, result -2.
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class UsersList;
class VELTcryptDevice;

class VELTCryptTool : public QDialog {
    Q_OBJECT

public:
    // Result of exec() after the drive was reset to its factory settings.
    static constexpr int ResultReset = -2;

    explicit VELTCryptTool(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                           Qt::WindowFlags fl = {});
    ~VELTCryptTool() override;

    QGroupBox* ToolBarButtonGroup;
    QButtonGroup* ToolBarButtons;  // the exclusive group of the two tool buttons (ids 0 and 1)
    QToolButton* UsersToolButton;
    QToolButton* AdvancedToolButton;
    QStackedWidget* MainWidgetStack;
    QWidget* qt_dead_widget_UsersPage;
    QWidget* AdvancedPage;
    QFrame* frame14;
    QLabel* ResetVELTTextLabel;
    QCheckBox* AlsoRemoveFPCheckBox;
    QPushButton* ResetTheVELTPushButton;
    QLabel* ResetVELTTextLabel_2;
    QFrame* line6;
    QPushButton* QuitPushButton;
    QPushButton* UnlockPushButton;

    using QDialog::exec;
    // Runs the dialog for this drive: 1 "Unlock drive", 0 "Quit", -2 after a reset.
    virtual int exec(VELTcryptDevice* device);

    UsersList* usersList() const { return usersList_; }

protected slots:
    virtual void languageChange();

private slots:
    virtual void resetTheVELT();

private:
    void init();

    VELTcryptDevice* device_ = nullptr;
    UsersList* usersList_ = nullptr;

    QVBoxLayout* VELTCryptToolLayout;
    QGridLayout* ToolBarButtonGroupLayout;
    QVBoxLayout* AdvancedPageLayout;
    QVBoxLayout* frame14Layout;
    QHBoxLayout* layout18;
    QHBoxLayout* layout30;
};
