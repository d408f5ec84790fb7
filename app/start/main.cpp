// The program's entry: the translations, one instance at a time, the font, then the road the
// attached drive calls for. Every window is a modal dialog running its own event loop.
#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/ApplicationSettings.h"
#include "app/QtSingleApplication.h"
#include "app/start/Roads.h"
#include "app/ThreadHandOff.h"
#include "app/forms/FormStyle.h"

int main(int argc, char** argv) {
    QtSingleApplication app(QString::fromLatin1(settings::ApplicationId), argc, argv, true);

    // Before the guard: a start that cannot take it says why in the user's language. Qt's
    // own texts (the print dialog, the text fields' menu) first: the translator installed
    // last is asked first, so the program's own texts are its own translation's.
    QTranslator toolkitTranslator;
    loadToolkitTranslation(toolkitTranslator, QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                           QLocale::system().name());
    QCoreApplication::installTranslator(&toolkitTranslator);
    QTranslator translator;
    loadTranslation(translator,
                    QCoreApplication::applicationDirPath() + QString::fromLatin1(settings::TranslationFolder),
                    QLocale::system().name());
    QCoreApplication::installTranslator(&translator);

    if (app.findRunningInstance()) return 0;  // silently: the other one is in charge
    app.createListener(true);
    installHandOffTracking();

    installFontSubstitutes();
    QApplication::setFont(QFont(QString::fromLatin1(settings::ApplicationFontFamily), settings::ApplicationFontPoints));

    runApplicationRoads();
    return 0;
}
