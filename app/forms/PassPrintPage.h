#pragma once
// Setup wizard page after the pass phrase entry: urges the user to keep a copy of the pass
// phrase and prints one on request. Printing is optional; the page is complete whenever it
// is shown.
#include <QWidget>

class QFrame;
class QGridLayout;
class QLabel;
class QPrinter;
class QPushButton;
class QShowEvent;
class QVBoxLayout;
class VELTcryptDevice;

class PassPrintPage : public QWidget {
    Q_OBJECT
public:
    explicit PassPrintPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~PassPrintPage() override = default;

    QFrame* frame53 = nullptr;
    QLabel* PassPrintTextLabel = nullptr;
    QPushButton* printPushButton = nullptr;
    QLabel* InfoTextLabel = nullptr;

    // Draws the sheet of the drive object's new pass phrase on a printer that is ready (the
    // print dialog has been answered). False when no painter can be opened on it.
    bool printSheet(QPrinter& printer);

signals:
    void pageCompleted(bool complete);

public slots:
    void showEvent(QShowEvent* event) override;
    virtual void setVELTDevice(VELTcryptDevice* device);
    virtual void printPassPhrase();

protected:
    QVBoxLayout* PassPrintPageLayout = nullptr;
    QGridLayout* frame53Layout = nullptr;

protected slots:
    virtual void languageChange();

private:
    void init();

    VELTcryptDevice* device = nullptr;
};
