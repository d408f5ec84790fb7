#pragma once
// Setup wizard page that asks the user to press Next to start the initialisation.
#include <QWidget>

class QLabel;
class QShowEvent;
class QVBoxLayout;

class InitializationPage : public QWidget {
    Q_OBJECT
public:
    explicit InitializationPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~InitializationPage() override = default;

    QLabel* InfoTextLabel = nullptr;

signals:
    void pageCompleted(bool complete);

protected:
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* InitializationPageLayout = nullptr;

protected slots:
    virtual void languageChange();

private:
    void init();
};
