#pragma once
// Why a folder of this user's cannot be used (platform/UserFolders.h), said in the
// user's language: the sentence is translated (context "QObject"); the path, and the words
// the system gives for a call that failed, stand as they come.
#include <QString>

#include "platform/UserFolders.h"

QString folderProblemText(const platform::FolderProblem& problem);
