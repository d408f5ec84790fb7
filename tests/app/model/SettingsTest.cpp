/*
 * Checks the factory pass phrase constant and that an application object exists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include "app/ApplicationSettings.h"

TEST(ApplicationSettings, FactoryPassPhraseIsTheDrivesDefault) {
    EXPECT_STREQ(settings::FactoryPassPhrase, "KoRun");
    EXPECT_NE(qApp, nullptr);
}
