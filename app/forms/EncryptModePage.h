#pragma once
// Setup wizard page where the administrator chooses how the drive enciphers its data: DES or
// Triple DES. The choice goes into the drive object each time the page is shown and on
// every click; the page never holds the wizard back.
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QShowEvent;
class QVBoxLayout;
class VELTcryptDevice;

class EncryptModePage : public QWidget {
    Q_OBJECT
public:
    explicit EncryptModePage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~EncryptModePage() override = default;

    QGroupBox* buttonGroup3 = nullptr;
    QLabel* InfoTextLabel = nullptr;
    QLabel* EncryptTextLabel = nullptr;
    QRadioButton* DESRadioButton = nullptr;
    QRadioButton* TripleDESRadioButton = nullptr;
    QLabel* InfoTextLabel_2 = nullptr;

signals:
    void pageCompleted(bool complete);

public slots:
    virtual void setVELTDevice(VELTcryptDevice* device);
    virtual void encryptModeToggled();

protected:
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* EncryptModePageLayout = nullptr;
    QGridLayout* buttonGroup3Layout = nullptr;
    QButtonGroup* modeChoice = nullptr;

protected slots:
    virtual void languageChange();

private:
    void init();

    VELTcryptDevice* device = nullptr;
};
