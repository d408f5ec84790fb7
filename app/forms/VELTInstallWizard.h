#pragma once
// The frame of every step-by-step dialog: one page at a time out of a stack, Previous and
// Next under it. In install mode (the setup of a drive in factory state) a logo stands above
// and a column on the left lists the steps with a badge each; in user mode (creation of one
// new user) there is neither. The wizard knows nothing of what its pages do: it hands them
// the drive object and its new user, lets the user go on only while the shown page says it
// is complete, asks before it is cancelled, and on Finish writes its user's records.
//
// The page protocol: a page is a widget whose window title is its caption (the key of its
// row in the list of steps). It may have the signals pageCompleted(bool), nextPage() and
// disallowCancel(), and the slots setVELTDevice(VELTcryptDevice*) and
// setVELTUser(VELTcryptUser*,bool); the wizard connects whichever of them the page has.
#include <QDialog>
#include <QPointer>
#include <QStackedWidget>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class VELTcryptDevice;
class VELTcryptUser;

// A page stack that announces the page it is about to raise while the page being left is
// still the shown one. It says nothing while it is hidden.
class WizardWidgetStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit WizardWidgetStack(QWidget* parent = nullptr) : QStackedWidget(parent) {}
    void raiseWidget(int id);

signals:
    void aboutToShow(int id);
};

class VELTInstallWizard : public QDialog {
    Q_OBJECT
public:
    explicit VELTInstallWizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                               Qt::WindowFlags fl = {});
    ~VELTInstallWizard() override = default;

    // Adds one page at the end; the stack adopts it and deletes it with the wizard.
    virtual void addPage(QWidget* page);
    // Runs the wizard on a drive object: 1 when it was finished, 0 when it was cancelled.
    virtual int exec(VELTcryptDevice* device, bool install);
    using QDialog::exec;
    // The user created by exec; after a finished run it belongs to the caller.
    virtual VELTcryptUser* wizardUser();

    QLabel* logoPixmapLabel = nullptr;
    QFrame* WizardPageList = nullptr;
    WizardWidgetStack* WizardPageStack = nullptr;
    QFrame* line9 = nullptr;
    QPushButton* prevPushButton = nullptr;
    QPushButton* nextPushButton = nullptr;

    // Badge pictures of a step row.
    static constexpr const char* BadgeUndone = "badge-undone.png";
    static constexpr const char* BadgeCurrent = "badge-current.png";
    static constexpr const char* BadgeDone = "badge-done.png";

signals:
    void setPagesVELTUser(VELTcryptUser* user, bool editing);
    void setPagesVELTDevice(VELTcryptDevice* device);

public slots:
    virtual void pageFwd();
    virtual void pageRwd();
    void reject() override;
    virtual void pageChanged(int n);
    virtual void pageCompleted(bool complete);
    virtual void disallowCancel();

protected:
    QGridLayout* VELTInstallWizardLayout = nullptr;
    QHBoxLayout* logoLayout = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QHBoxLayout* layout86 = nullptr;

protected slots:
    virtual void languageChange();

private:
    enum class RowState { Undone, Current, Done };
    void init();
    bool hasPage(int n) const;
    void setRowState(const QString& caption, RowState state);

    QWidget* placeholder = nullptr;
    QGridLayout* stepRows = nullptr;
    int stepRowCount = 0;
    VELTcryptUser* user = nullptr;
    VELTcryptDevice* device = nullptr;
    int firstPage = -1;
};
