#pragma once
// Why a folder of this user's cannot be used (platform/remote/UserFolders.h), said in the
// user's language: the sentence is translated (context "QObject"); the path, and the words
// the system gives for a call that failed, stand as they come.
#include <QString>

#include "platform/remote/UserFolders.h"

QString folderProblemText(const platform::remote::FolderProblem& problem);
