#pragma once
// First page of the setup wizard: a welcome text; the user may always go on.
#include <QWidget>

class QLabel;
class QShowEvent;
class QVBoxLayout;

class IntroductionPage : public QWidget {
    Q_OBJECT
public:
    explicit IntroductionPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~IntroductionPage() override = default;

    QLabel* IntroTextLabel = nullptr;

signals:
    void pageCompleted(bool complete);

public slots:
    virtual void init();

protected:
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* IntroductionPageLayout = nullptr;

protected slots:
    virtual void languageChange();
};
