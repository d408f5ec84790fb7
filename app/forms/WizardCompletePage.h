#pragma once
// Last page of the setup wizard: congratulates the user and names the new volume.
#include <QWidget>

class QLabel;
class QShowEvent;
class QVBoxLayout;

class WizardCompletePage : public QWidget {
    Q_OBJECT
public:
    explicit WizardCompletePage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~WizardCompletePage() override = default;

    QLabel* CongratsTextLabel = nullptr;

signals:
    void pageCompleted(bool complete);

public slots:
    virtual void init();

protected:
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* WizardCompletePageLayout = nullptr;

protected slots:
    virtual void languageChange();
};
