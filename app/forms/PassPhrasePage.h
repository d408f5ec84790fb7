#pragma once
// Setup wizard page where the administrator chooses the drive's new pass phrase: 24
// characters in three fields of eight, typed twice. Every change is mirrored into the drive
// object; the wizard goes on only while both rows are complete and equal.
#include <QWidget>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QShowEvent;
class StorableTextValidator;
class VELTcryptDevice;

class PassPhrasePage : public QWidget {
    Q_OBJECT
public:
    explicit PassPhrasePage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~PassPhrasePage() override = default;

    QFrame* frame57 = nullptr;
    QLabel* EnterPassTextLabel = nullptr;
    QLineEdit* PassLineEdit00 = nullptr;
    QLabel* textLabel1_3 = nullptr;
    QLineEdit* PassLineEdit01 = nullptr;
    QLabel* textLabel1_2_2 = nullptr;
    QLineEdit* PassLineEdit02 = nullptr;
    QLabel* CharCountTextLabel = nullptr;
    QLabel* ConfirmPassTextLabel = nullptr;
    QLineEdit* PassLineEdit10 = nullptr;
    QLabel* textLabel1 = nullptr;
    QLineEdit* PassLineEdit11 = nullptr;
    QLabel* textLabel1_2 = nullptr;
    QLineEdit* PassLineEdit12 = nullptr;
    QLabel* InfoTextLabel = nullptr;
    // Under the fields: why a character was refused; hidden until one is.
    QLabel* RefusedTextLabel = nullptr;

    // Characters of the pass phrase.
    static constexpr int PassPhraseLength = 24;
    static constexpr int FieldLength = 8;

signals:
    void pageCompleted(bool complete);

public slots:
    virtual void setVELTDevice(VELTcryptDevice* device);

protected:
    void showEvent(QShowEvent* event) override;
    QGridLayout* PassPhrasePageLayout = nullptr;
    QGridLayout* frame57Layout = nullptr;

protected slots:
    virtual void languageChange();

private slots:
    virtual void passChanged();
    void characterRefused();

private:
    void init();
    // A field of eight characters; `before` is the field of its row the phrase runs on from.
    QLineEdit* makeField(const char* name, QLineEdit* before);

    VELTcryptDevice* device = nullptr;
    StorableTextValidator* validator_ = nullptr;
    // A character was refused and the user has not typed anything accepted since.
    bool refusalShown_ = false;
};
