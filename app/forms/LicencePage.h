#pragma once
// Second page of the setup wizard: the licence and warranty text; the wizard goes on only
// while "I agree" is chosen.
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QRadioButton;
class QShowEvent;
class QTextBrowser;

class LicencePage : public QWidget {
    Q_OBJECT
public:
    explicit LicencePage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~LicencePage() override = default;

    QTextBrowser* LicenceTextBrowser = nullptr;
    QGroupBox* buttonGroup2 = nullptr;
    QRadioButton* IDisagreeRadioButton = nullptr;
    QRadioButton* IAgreeRadioButton = nullptr;

signals:
    void pageCompleted(bool complete);

public slots:
    virtual void init();
    virtual void iagreeToggled();

protected:
    void showEvent(QShowEvent* event) override;
    QGridLayout* LicencePageLayout = nullptr;
    QButtonGroup* licenceChoice = nullptr;

protected slots:
    virtual void languageChange();
};
