#include "Tavrix/Platform/HelperConnectionBroker.h"
#include "Tavrix/Platform/ProcessHardening.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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

TEST(HelperConnectionBroker, TheSystemBusAddressGivesTheSocketItNames)
{
    using tavrix::HelperConnectionBroker;
    using tavrix::UnixSocketAddress;
    struct Case {
        const char* address;
        std::optional<UnixSocketAddress> socket;
    };
    const Case cases[] = {
        {"unix:path=/run/dbus/system_bus_socket", UnixSocketAddress{"/run/dbus/system_bus_socket", false}},
        {"unix:path=/tmp/a%20b%2cc,guid=0123", UnixSocketAddress{"/tmp/a b,c", false}},
        {"unix:guid=0123,abstract=/tmp/dbus-x", UnixSocketAddress{"/tmp/dbus-x", true}},
        {";unix:path=/first;unix:path=/second", UnixSocketAddress{"/first", false}},
        // Nothing a client can connect to, or not a socket at all.
        {"", std::nullopt},
        {"unix:path=", std::nullopt},
        {"unix:path=/a,abstract=b", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"unix:path=/bad%2", std::nullopt},
        {"unix:path=/bad%zz", std::nullopt},
        {"unixexec:path=/bin/sh", std::nullopt},
        {"tcp:host=localhost,port=1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelperConnectionBroker::unixSocketAddress(c.address), c.socket) << c.address;
}

TEST(HelperConnectionBroker, ANormalProcessHasNoBrokerAndConnectsItself)
{
    ASSERT_TRUE(tavrix::HelperConnectionBroker::startIfSetGroupID("unix:path=/nowhere"));
    EXPECT_EQ(tavrix::HelperConnectionBroker::brokerProcess(), 0);
    EXPECT_FALSE(tavrix::HelperConnectionBroker::servedAddress());
    EXPECT_FALSE(tavrix::HelperConnectionBroker::connectedSocketFor("unix:path=/nowhere"));
}
