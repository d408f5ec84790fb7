#include "app/forms/PassAuthentication.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/forms/FormStyle.h"
#include "app/forms/StorableTextValidator.h"
#include "app/PassPhrase.h"
#include "app/VELTcryptDevice.h"
#include "app/WorkerThreads.h"
#include "app/images/EmbeddedImages.h"

namespace {

constexpr int kFieldLength = 8;
constexpr int kPassPhraseLength = 3 * kFieldLength;

QFont verdana(int points) { return QFont(QStringLiteral("Verdana"), points); }

}  // namespace

PassAuthentication::PassAuthentication(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("PassAuthentication"));
    setModal(modal);
    setBackgroundPicture(this);

    PassAuthenticationLayout = new QVBoxLayout(this);
    PassAuthenticationLayout->setObjectName(QStringLiteral("PassAuthenticationLayout"));
    PassAuthenticationLayout->setContentsMargins(11, 11, 11, 11);
    PassAuthenticationLayout->setSpacing(6);

    // The logo, centred.
    layout5_2 = new QHBoxLayout();
    layout5_2->setObjectName(QStringLiteral("layout5_2"));
    layout5_2->setContentsMargins(0, 0, 0, 0);
    layout5_2->setSpacing(6);
    layout5_2->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pixmapLabel1_2 = new QLabel(this);
    pixmapLabel1_2->setObjectName(QStringLiteral("pixmapLabel1_2"));
    pixmapLabel1_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pixmapLabel1_2->setPixmap(loadPixmap(QStringLiteral("vordalogo-small.png")));
    layout5_2->addWidget(pixmapLabel1_2);
    layout5_2->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    PassAuthenticationLayout->addLayout(layout5_2);

    PassAuthenticationLayout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    welcomeTextLabel = new QLabel(this);
    welcomeTextLabel->setObjectName(QStringLiteral("welcomeTextLabel"));
    welcomeTextLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    welcomeTextLabel->setMinimumHeight(45);
    welcomeTextLabel->setFrameShape(QFrame::NoFrame);
    welcomeTextLabel->setMargin(3);
    welcomeTextLabel->setAlignment(Qt::AlignCenter);
    welcomeTextLabel->setWordWrap(true);
    welcomeTextLabel->setTextFormat(Qt::RichText);
    welcomeTextLabel->setFocusPolicy(Qt::TabFocus);
    PassAuthenticationLayout->addWidget(welcomeTextLabel);

    PassAuthenticationLayout->addItem(new QSpacerItem(20, 34, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The three fields of eight characters, with a dash between two fields.
    PassButtonGroup = new QGroupBox(this);
    PassButtonGroup->setObjectName(QStringLiteral("PassButtonGroup"));
    PassButtonGroup->setFlat(true);
    PassButtonGroup->setStyleSheet(QStringLiteral("QGroupBox#PassButtonGroup { border: none; margin: 0; padding: 0; }"));
    PassButtonGroupLayout = new QHBoxLayout(PassButtonGroup);
    PassButtonGroupLayout->setAlignment(Qt::AlignTop);
    PassButtonGroupLayout->setContentsMargins(0, 0, 0, 0);
    PassButtonGroupLayout->setSpacing(6);
    PassButtonGroupLayout->addItem(new QSpacerItem(56, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    validator_ = new StorableTextValidator(this);
    connect(validator_, &StorableTextValidator::refused, this, &PassAuthentication::characterRefused);
    // The phrase runs on from one field into the next.
    auto makeField = [this](const char* objectName, QLineEdit* before) {
        auto* edit = new QLineEdit(PassButtonGroup);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        edit->setMaxLength(kFieldLength);
        edit->setEchoMode(QLineEdit::Password);
        edit->setFrame(true);
        validator_->attach(edit, before);
        QFont f(QStringLiteral("Monaco CE"));
        f.setPointSize(font().pointSize());
        edit->setFont(f);
        edit->setMaximumWidth(74);
        return edit;
    };
    auto makeDash = [this](const char* objectName) {
        auto* label = new QLabel(PassButtonGroup);
        label->setObjectName(QString::fromLatin1(objectName));
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    PassLineEdit00 = makeField("PassLineEdit00", nullptr);
    textLabel1 = makeDash("textLabel1");
    PassLineEdit01 = makeField("PassLineEdit01", PassLineEdit00);
    textLabel1_2 = makeDash("textLabel1_2");
    PassLineEdit02 = makeField("PassLineEdit02", PassLineEdit01);
    PassButtonGroupLayout->addWidget(PassLineEdit00);
    PassButtonGroupLayout->addWidget(textLabel1);
    PassButtonGroupLayout->addWidget(PassLineEdit01);
    PassButtonGroupLayout->addWidget(textLabel1_2);
    PassButtonGroupLayout->addWidget(PassLineEdit02);
    PassButtonGroupLayout->addItem(new QSpacerItem(56, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    PassAuthenticationLayout->addWidget(PassButtonGroup);

    // The status line.
    authenticationTextLabel = new QLabel(this);
    authenticationTextLabel->setObjectName(QStringLiteral("authenticationTextLabel"));
    authenticationTextLabel->setMinimumSize(382, 47);
    authenticationTextLabel->setAutoFillBackground(true);
    {
        QPalette pal = authenticationTextLabel->palette();
        pal.setColor(QPalette::Window, QColor(255, 255, 255));
        authenticationTextLabel->setPalette(pal);
    }
    authenticationTextLabel->setFrameShape(QFrame::StyledPanel);
    authenticationTextLabel->setFrameShadow(QFrame::Sunken);
    authenticationTextLabel->setLineWidth(1);
    authenticationTextLabel->setMargin(2);
    authenticationTextLabel->setAlignment(Qt::AlignCenter);
    authenticationTextLabel->setWordWrap(true);
    PassAuthenticationLayout->addWidget(authenticationTextLabel);

    line2 = new QFrame(this);
    line2->setObjectName(QStringLiteral("line2"));
    line2->setFrameShape(QFrame::HLine);
    line2->setFrameShadow(QFrame::Sunken);
    PassAuthenticationLayout->addWidget(line2);

    layout9 = new QHBoxLayout();
    layout9->setObjectName(QStringLiteral("layout9"));
    layout9->setContentsMargins(0, 0, 0, 0);
    layout9->setSpacing(6);
    CancelPushButton = new QPushButton(this);
    CancelPushButton->setObjectName(QStringLiteral("CancelPushButton"));
    CancelPushButton->setFocusPolicy(Qt::NoFocus);
    CancelPushButton->setAutoDefault(false);
    layout9->addWidget(CancelPushButton);
    layout9->addItem(new QSpacerItem(120, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ConfigurePushButton = new QPushButton(this);
    ConfigurePushButton->setObjectName(QStringLiteral("ConfigurePushButton"));
    ConfigurePushButton->setFocusPolicy(Qt::NoFocus);
    ConfigurePushButton->setDefault(true);
    layout9->addWidget(ConfigurePushButton);
    PassAuthenticationLayout->addLayout(layout9);

    // The dialog keeps the size of its layout and cannot be resized.
    PassAuthenticationLayout->setSizeConstraint(QLayout::SetFixedSize);

    languageChange();
    resize(QSize(404, 358).expandedTo(minimumSizeHint()));

    connect(CancelPushButton, &QPushButton::clicked, this, &PassAuthentication::reject);
    connect(ConfigurePushButton, &QPushButton::clicked, this, &PassAuthentication::accept);
    connect(PassLineEdit00, &QLineEdit::textChanged, this, &PassAuthentication::passChanged);
    connect(PassLineEdit01, &QLineEdit::textChanged, this, &PassAuthentication::passChanged);
    connect(PassLineEdit02, &QLineEdit::textChanged, this, &PassAuthentication::passChanged);

    setTabOrder(PassLineEdit00, PassLineEdit01);
    setTabOrder(PassLineEdit01, PassLineEdit02);
    setTabOrder(PassLineEdit02, welcomeTextLabel);
    setTabOrder(welcomeTextLabel, CancelPushButton);
    setTabOrder(CancelPushButton, ConfigurePushButton);

    init();
}

PassAuthentication::~PassAuthentication() = default;

void PassAuthentication::init() {
    welcomeTextLabel->setFont(verdana(12));
    authenticationTextLabel->setFont(verdana(8));
    CancelPushButton->setFont(verdana(8));
    ConfigurePushButton->setFont(verdana(8));

    // Each field shows its eight mask characters whole, in the font it really uses.
    for (QLineEdit* field : {PassLineEdit00, PassLineEdit01, PassLineEdit02}) fitPassPhraseField(field, kFieldLength);

    // The check starts by itself on the 24th character; the button is never offered.
    ConfigurePushButton->setEnabled(false);
    ConfigurePushButton->hide();

    PassLineEdit00->setFocus();
}

void PassAuthentication::languageChange() {
    setWindowTitle(tr("Vorda VELT drive"));
    welcomeTextLabel->setText(tr("<b>Welcome</b>"));
    PassButtonGroup->setTitle(QString());
    textLabel1->setText(tr("-"));
    textLabel1_2->setText(tr("-"));
    authenticationTextLabel->setText(tr("Please enter your pass phrase to access the configuration tool."));
    CancelPushButton->setText(tr("Cancel"));
    ConfigurePushButton->setText(tr("Configure the VELT"));
}

int PassAuthentication::exec(VELTcryptDevice* device) {
    device_ = device;
    return QDialog::exec();
}

void PassAuthentication::passChanged() {
    // A full field hands the cursor on if it holds it: an accent typed at the start of the
    // next field goes onto this field's last letter, and the cursor stays where it was typed.
    auto* edit = qobject_cast<QLineEdit*>(sender());
    if (holdsFocus(edit) && edit->text().length() == edit->maxLength() && edit != PassLineEdit02) {
        if (focusNextChild()) {
            if (auto* next = qobject_cast<QLineEdit*>(QApplication::focusWidget())) next->selectAll();
        }
    }

    QString phrase = PassLineEdit00->text() + PassLineEdit01->text() + PassLineEdit02->text();
    const bool storable = IsStorableText(phrase);
    // An accepted change ends the explanation of an earlier refusal.
    if (storable && authenticationTextLabel->text() == refusedText())
        authenticationTextLabel->setText(statusBeforeRefusal_);
    if (phrase.length() != kPassPhraseLength || !storable) {
        // The fields refuse what the drive cannot store as it is typed; text put there by
        // other means starts no check either.
        if (!storable) characterRefused();
        WipePassPhrase(phrase);
        return;
    }

    // One check at a time: the fields stay locked until its result.
    PassButtonGroup->setEnabled(false);
    setFocus();
    if (device_) device_->startAuthentication(this, phrase);  // the job keeps its own copy
    WipePassPhrase(phrase);
}

void PassAuthentication::characterRefused() {
    // Said on the status line under the fields; the refused character itself is not shown.
    const QString refused = refusedText();
    if (authenticationTextLabel->text() != refused) statusBeforeRefusal_ = authenticationTextLabel->text();
    authenticationTextLabel->setText(refused);
}

QString PassAuthentication::refusedText() const {
    return tr("The VELT can only store Western European letters, digits and signs.");
}

bool PassAuthentication::event(QEvent* e) {
    switch (static_cast<int>(e->type())) {
    case ProgressEvent::Type: {
        const int value = static_cast<ProgressEvent*>(e)->value;
        if (value == 0)
            authenticationTextLabel->setText(tr("Connecting to the VELT..."));
        else if (value == 1)
            authenticationTextLabel->setText(tr("Getting user list..."));
        return true;
    }
    case FailedEvent::Type: {
        const int value = static_cast<FailedEvent*>(e)->value;
        if (value == 2) {
            // The drive accepted the phrase but the sensor connection failed. The fatal
            // path closes and deletes every drive object: this dialog keeps none.
            VELTcryptDevice* device = device_;
            device_ = nullptr;
            PassButtonGroup->setEnabled(false);
            if (device) device->reportError(QString(), QString());
            return true;
        }
        authenticationTextLabel->setText(tr("You entered a wrong pass phrase. Please try again."));
        PassLineEdit00->clear();
        PassLineEdit01->clear();
        PassLineEdit02->clear();
        PassButtonGroup->setEnabled(true);
        PassLineEdit00->setFocus();
        return true;
    }
    case DoneEvent::Type:
        // The dialog lives on until the main dialog closes: it keeps no pass phrase.
        PassLineEdit00->setText(QString());
        PassLineEdit01->setText(QString());
        PassLineEdit02->setText(QString());
        accept();
        return true;
    default:
        return QDialog::event(e);
    }
}

void PassAuthentication::reject() {
    // Never close with a check still running: the job is detached and stopped first.
    if (device_) device_->waitWorker();
    QDialog::reject();
}
