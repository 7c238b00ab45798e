#include "Tavrix/Platform/ProcessHardening.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ProcessHardening, CodeLoadingVariablesAreGoneBeforeQtReadsThem)
{
    for (const char* name : tavrix::codeLoadingVariables)
        ASSERT_EQ(::setenv(name, "/home/someone/plugins", 1), 0) << name;
    ASSERT_EQ(::setenv("TAVRIX_UNRELATED", "kept", 1), 0);

    tavrix::removeCodeLoadingVariables();

    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    EXPECT_EQ(qEnvironmentVariable("TAVRIX_UNRELATED"), QStringLiteral("kept"));
    (void)::unsetenv("TAVRIX_UNRELATED");
    // This test process is not set-group-id.
    EXPECT_FALSE(tavrix::isSetGroupIDProcess());
}
