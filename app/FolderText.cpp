/*
 * Turns a folder problem into one sentence in the user's language: the fault picks the message,
 * and the path, the system's words, the owner's user id or the folder's mode are filled in as that
 * message needs them.
 */
#include "app/FolderText.h"

#include <QCoreApplication>
#include <QFile>

using platform::FolderFault;
using platform::FolderRule;

// The path is decoded as a file name and the system's text as local 8-bit text, so both appear as
// the system gave them.
QString folderProblemText(const platform::FolderProblem& problem) {
    const QString path = QFile::decodeName(problem.path.c_str());
    const QString system = QString::fromLocal8Bit(problem.system.c_str());
    switch (problem.fault) {
    // No fault gives a null string, not a sentence.
    case FolderFault::None:
        return QString();
    case FolderFault::NoPath:
        return QCoreApplication::translate("QObject", "No folder is given.");
    case FolderFault::NotAbsolute:
        return QCoreApplication::translate("QObject", "The session's runtime folder (XDG_RUNTIME_DIR) %1 is not an "
                                                      "absolute path.")
            .arg(path);
    case FolderFault::SessionFolder:
        return QCoreApplication::translate("QObject",
                                           "The session's runtime folder (XDG_RUNTIME_DIR) %1 cannot be used (%2).")
            .arg(path, system);
    case FolderFault::CannotCreate:
        return QCoreApplication::translate("QObject", "%1 cannot be created (%2).").arg(path, system);
    case FolderFault::Missing:
        return QCoreApplication::translate("QObject", "%1 does not exist.").arg(path);
    case FolderFault::LinkOrFile:
        return QCoreApplication::translate("QObject", "%1 is not a folder but a link or a file.").arg(path);
    case FolderFault::CannotOpen:
        return QCoreApplication::translate("QObject", "%1 cannot be opened (%2).").arg(path, system);
    case FolderFault::CannotExamine:
        return QCoreApplication::translate("QObject", "%1 cannot be examined (%2).").arg(path, system);
    case FolderFault::NotAFolder:
        return QCoreApplication::translate("QObject", "%1 is not a folder.").arg(path);
    case FolderFault::DotPart:
        return QCoreApplication::translate("QObject", "%1 has a . or .. part; a plain path is needed.").arg(path);
    case FolderFault::OtherOwner:
        return QCoreApplication::translate("QObject", "%1 belongs to another user (user id %2).")
            .arg(path, QString::number(problem.owner));
    case FolderFault::OpenToOthers: {
        // Only the permission and special bits are kept, as four zero-padded octal digits: mode
        // 040755 shows as 0755.
        const QString mode = QStringLiteral("%1").arg(problem.mode & 07777u, 4, 8, QLatin1Char('0'));
        // The Private rule asks for exactly 0700; under any other rule the message says only that
        // group and others may not write.
        if (problem.rule == FolderRule::Private)
            return QCoreApplication::translate("QObject", "%1 is open to other users (mode %2; 0700 is needed).")
                .arg(path, mode);
        return QCoreApplication::translate("QObject", "%1 is open to other users (mode %2; neither group nor others "
                                                      "may write into it).")
            .arg(path, mode);
    }
    }
    // Reached only for a fault value outside the cases above, which also gets a null string.
    return QString();
}
