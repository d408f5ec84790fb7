// A stand-in for the user inside the real program, for tests that run velt-config as a
// process on the offscreen platform, where nobody can see a window or press a key. Qt loads
// it by its key from QT_QPA_GENERIC_PLUGINS (found through QT_PLUGIN_PATH) while the
// application object is made, so the program itself carries nothing for it.
//
// It reads every message box out on standard error as one line
//     stand-in: box "<caption>" icon <n>: <text as the box shows it>
// and answers it with the box's default button (else its escape button); every other window
// it names in a line
//     stand-in: window <class> "<title>"
// and into the first dialog of them it types VELT_STAND_IN_TYPES (Latin-1), one key at a
// time, wherever the keyboard focus goes, as a user does.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "stand-in: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QString shownText(const QMessageBox* box) {
    QTextDocument document;
    document.setHtml(box->text());
    return document.toPlainText().replace(QChar(0x00a0), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void answer(QMessageBox* box) {
    QAbstractButton* button = box->defaultButton();
    if (button == nullptr) button = box->escapeButton();
    if (button != nullptr)
        button->click();
    else
        box->reject();
}

void typeInto(QWidget* window, const QString& text) {
    for (const QChar c : text) {
        // The form may hand the focus on after a key; each key goes where the focus is now.
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr || target->window() != window) target = window->focusWidget();
        if (target == nullptr) target = window;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

class StandInUser : public QObject {
public:
    StandInUser() {
        if (const char* text = std::getenv("VELT_STAND_IN_TYPES")) toType_ = QString::fromLatin1(text);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow()) return false;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            say(QStringLiteral("box \"%1\" icon %2: %3").arg(box->windowTitle()).arg(int(box->icon())).arg(shownText(box)));
            // Once the box's own loop runs, as a user's click would come.
            QTimer::singleShot(0, box, [box] { answer(box); });
            return false;
        }
        say(QStringLiteral("window %1 \"%2\"")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle()));
        if (!toType_.isEmpty() && qobject_cast<QDialog*>(widget) != nullptr) {
            const QString text = toType_;
            toType_.clear();
            QTimer::singleShot(0, widget, [widget, text] { typeInto(widget, text); });
        }
        return false;
    }

private:
    QString toType_;
};

}  // namespace

class StandInUserPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "StandInUser.json")

public:
    QObject* create(const QString& key, const QString&) override {
        if (key != QLatin1String("velt-stand-in-user") || QCoreApplication::instance() == nullptr) return nullptr;
        // Qt keeps what this returns and deletes it with the application: it has no parent.
        auto* user = new StandInUser();
        QCoreApplication::instance()->installEventFilter(user);
        return user;
    }
};

#include "StandInUser.moc"
