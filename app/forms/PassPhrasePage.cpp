#include "app/forms/PassPhrasePage.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

#include "app/PassPhrase.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/FormStyle.h"
#include "app/forms/StorableTextValidator.h"
#include "app/images/EmbeddedImages.h"

PassPhrasePage::PassPhrasePage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("PassPhrasePage"));
    setBackgroundPicture(this);

    PassPhrasePageLayout = new QGridLayout(this);
    PassPhrasePageLayout->setObjectName(QStringLiteral("PassPhrasePageLayout"));
    PassPhrasePageLayout->setContentsMargins(0, 0, 0, 0);
    PassPhrasePageLayout->setSpacing(6);

    frame57 = new QFrame(this);
    frame57->setObjectName(QStringLiteral("frame57"));
    QPalette white = frame57->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    frame57->setPalette(white);
    frame57->setAutoFillBackground(true);
    frame57->setFrameShape(QFrame::StyledPanel);
    frame57->setFrameShadow(QFrame::Sunken);
    PassPhrasePageLayout->addWidget(frame57, 0, 0);
    PassPhrasePageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);

    validator_ = new StorableTextValidator(this);
    connect(validator_, &StorableTextValidator::refused, this, &PassPhrasePage::characterRefused);

    frame57Layout = new QGridLayout(frame57);
    frame57Layout->setObjectName(QStringLiteral("frame57Layout"));
    frame57Layout->setContentsMargins(6, 6, 6, 6);  // the frame's margin 5 plus the layout's 1
    frame57Layout->setSpacing(6);

    auto label = [this](const char* objectName) {
        auto* l = new QLabel(frame57);
        l->setObjectName(QString::fromLatin1(objectName));
        return l;
    };
    auto dash = [&](const char* objectName) {
        QLabel* l = label(objectName);
        l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };

    EnterPassTextLabel = label("EnterPassTextLabel");
    EnterPassTextLabel->setMargin(5);
    frame57Layout->addWidget(EnterPassTextLabel, 0, 0, 1, 8);

    frame57Layout->addItem(new QSpacerItem(92, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    PassLineEdit00 = makeField("PassLineEdit00", nullptr);
    frame57Layout->addWidget(PassLineEdit00, 1, 1);
    textLabel1_3 = dash("textLabel1_3");
    frame57Layout->addWidget(textLabel1_3, 1, 2);
    PassLineEdit01 = makeField("PassLineEdit01", PassLineEdit00);
    frame57Layout->addWidget(PassLineEdit01, 1, 3);
    textLabel1_2_2 = dash("textLabel1_2_2");
    frame57Layout->addWidget(textLabel1_2_2, 1, 4);
    PassLineEdit02 = makeField("PassLineEdit02", PassLineEdit01);
    frame57Layout->addWidget(PassLineEdit02, 1, 5);
    CharCountTextLabel = label("CharCountTextLabel");
    frame57Layout->addWidget(CharCountTextLabel, 1, 6);
    frame57Layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 7);

    ConfirmPassTextLabel = label("ConfirmPassTextLabel");
    ConfirmPassTextLabel->setMargin(5);
    frame57Layout->addWidget(ConfirmPassTextLabel, 2, 0, 1, 8);

    frame57Layout->addItem(new QSpacerItem(92, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 0);
    PassLineEdit10 = makeField("PassLineEdit10", nullptr);
    frame57Layout->addWidget(PassLineEdit10, 3, 1);
    textLabel1 = dash("textLabel1");
    frame57Layout->addWidget(textLabel1, 3, 2);
    PassLineEdit11 = makeField("PassLineEdit11", PassLineEdit10);
    frame57Layout->addWidget(PassLineEdit11, 3, 3);
    textLabel1_2 = dash("textLabel1_2");
    frame57Layout->addWidget(textLabel1_2, 3, 4);
    PassLineEdit12 = makeField("PassLineEdit12", PassLineEdit11);
    frame57Layout->addWidget(PassLineEdit12, 3, 5);
    frame57Layout->addItem(new QSpacerItem(91, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 6, 1, 2);

    RefusedTextLabel = makeRefusalNote(frame57);
    RefusedTextLabel->setAlignment(Qt::AlignCenter);
    frame57Layout->addWidget(RefusedTextLabel, 4, 0, 1, 8);

    frame57Layout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 3);

    InfoTextLabel = label("InfoTextLabel");
    InfoTextLabel->setMinimumHeight(50);
    InfoTextLabel->setMargin(5);
    InfoTextLabel->setTextFormat(Qt::RichText);
    InfoTextLabel->setAlignment(Qt::AlignTop);
    InfoTextLabel->setWordWrap(true);
    frame57Layout->addWidget(InfoTextLabel, 6, 0, 1, 8);

    languageChange();
    resize(QSize(489, 305).expandedTo(minimumSizeHint()));

    for (QLineEdit* field : {PassLineEdit00, PassLineEdit01, PassLineEdit02, PassLineEdit10, PassLineEdit11, PassLineEdit12})
        connect(field, &QLineEdit::textChanged, this, &PassPhrasePage::passChanged);
    setTabOrder(PassLineEdit00, PassLineEdit01);
    setTabOrder(PassLineEdit01, PassLineEdit02);
    setTabOrder(PassLineEdit02, PassLineEdit10);
    setTabOrder(PassLineEdit10, PassLineEdit11);
    setTabOrder(PassLineEdit11, PassLineEdit12);
    init();
}

QLineEdit* PassPhrasePage::makeField(const char* name, QLineEdit* before) {
    auto* field = new QLineEdit(frame57);
    field->setObjectName(QString::fromLatin1(name));
    field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    field->setMaximumWidth(74);
    field->setMaxLength(FieldLength);
    field->setEchoMode(QLineEdit::Normal);
    field->setDragEnabled(false);
    field->setAcceptDrops(false);
    field->setFrame(true);
    validator_->attach(field, before);
    return field;
}

void PassPhrasePage::init() {
    const QFont verdana(QStringLiteral("Verdana"), 8);
    for (QLabel* l : {EnterPassTextLabel, ConfirmPassTextLabel, InfoTextLabel, CharCountTextLabel}) l->setFont(verdana);

    // Each field shows its eight characters whole, in the font it really uses.
    const QFont console(QStringLiteral("Lucida Console"), 8);
    for (QLineEdit* field : {PassLineEdit00, PassLineEdit01, PassLineEdit02, PassLineEdit10, PassLineEdit11, PassLineEdit12}) {
        field->setFont(console);
        fitPassPhraseField(field, FieldLength);
    }
}

void PassPhrasePage::setVELTDevice(VELTcryptDevice* d) { device = d; }

void PassPhrasePage::passChanged() {
    // A full field hands the cursor on to the next field of its row, if it holds the cursor:
    // an accent typed at the start of the next field goes onto this field's last letter, and
    // the cursor stays where it was typed.
    auto* field = qobject_cast<QLineEdit*>(sender());
    if (holdsFocus(field)) {
        QLineEdit* next = nullptr;
        if (field == PassLineEdit00) next = PassLineEdit01;
        if (field == PassLineEdit01) next = PassLineEdit02;
        if (field == PassLineEdit10) next = PassLineEdit11;
        if (field == PassLineEdit11) next = PassLineEdit12;
        if (next && field->text().size() == field->maxLength()) {
            next->setFocus(Qt::TabFocusReason);
            next->selectAll();
        }
    }

    const QString passPhrase = PassLineEdit00->text() + PassLineEdit01->text() + PassLineEdit02->text();
    QString confirmation = PassLineEdit10->text() + PassLineEdit11->text() + PassLineEdit12->text();
    if (device) device->newPassPhrase = passPhrase;
    // Only what the drive can store makes a pass phrase; the fields refuse anything else as
    // it is typed, and text put there by other means is held back here.
    const bool storable = IsStorableText(passPhrase) && IsStorableText(confirmation);
    const bool complete = storable && passPhrase.size() == PassPhraseLength && passPhrase == confirmation;
    WipePassPhrase(confirmation);
    // An accepted change ends the explanation of an earlier refusal.
    if (qobject_cast<QLineEdit*>(sender())) refusalShown_ = false;
    RefusedTextLabel->setVisible(!storable || refusalShown_);
    emit pageCompleted(complete);
}

void PassPhrasePage::characterRefused() {
    refusalShown_ = true;
    RefusedTextLabel->show();
}

void PassPhrasePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    passChanged();
    PassLineEdit00->setFocus(Qt::OtherFocusReason);
}

void PassPhrasePage::languageChange() {
    setWindowTitle(tr("VELT Pass Phrase"));
    EnterPassTextLabel->setText(tr("<p><font size=\"+1\"><b>Please enter the Pass Phrase for your VELT drive.</b></font></p>"));
    textLabel1_3->setText(tr("-"));
    textLabel1_2_2->setText(tr("-"));
    textLabel1->setText(tr("-"));
    textLabel1_2->setText(tr("-"));
    CharCountTextLabel->setText(tr("(24 characters)"));
    RefusedTextLabel->setText(tr("The VELT can only store Western European letters, digits and signs."));
    ConfirmPassTextLabel->setText(tr("<p><font size=\"+1\"><b>Please re-enter your Pass Phrase for confirmation</b></font></p>"));
    InfoTextLabel->setText(
        tr("<p><font size=\"+1\"><b>Your Pass Phrase should be highly confidential.</b></font></p>\n"
           "<p>As an administrator, you should be the only person to know the Pass Phrase. It is highly "
           "recommended that you choose a Pass Phrase that you will be able to remember.</p>"));
}
