// `Tavrix --headless --history-csv FILE` as a process.
#include "Tavrix/Core/HistoryCSV.h"
#include "Tavrix/Core/HistoryFile.h"
#include "Tavrix/Core/HistoryStore.h"

#include "Support/TemporaryDirectory.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tavrix;
using tavrix::testing::TemporaryDirectory;

namespace {

struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Finished runApplication(const TemporaryDirectory& home, const QStringList& arguments)
{
    QProcessEnvironment environment;
    const QString folder = QString::fromStdString(home.path().string());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QLatin1String(name), qEnvironmentVariable(name));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TAVRIX_APPLICATION), arguments);
    Finished run;
    if (!process.waitForFinished(30'000)) {
        process.kill();
        (void)process.waitForFinished(5'000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

TEST(HistoryCommandLine, WritesTheStoredMinutesAsCSVAndExits)
{
    TemporaryDirectory home;
    HistoryTexts texts;
    HistoryFile file(home.path() / "state" / "tavrix");
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()
        / 60'000 * 60'000;
    for (int i = 3; i > 0; --i) {
        history::Minute minute;
        minute.wallMilliseconds = now - i * 60'000;
        minute.samples = 30;
        minute.fanCount = 1;
        minute.profile = ThermalProfile::lapCool;
        minute.values[0] = {40, 41.5f, 43};
        minute.reasonText = texts.intern("App rule: \"Make\", build");
        ASSERT_TRUE(file.append(minute, texts));
    }

    const std::string out = (home.path() / "history.csv").string();
    const Finished run = runApplication(
        home, {QStringLiteral("--headless"), QStringLiteral("--history-csv"), QString::fromStdString(out)});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    std::ifstream in(out, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string csv = read.str();
    HistoryStore store;
    (void)HistoryFile(home.path() / "state" / "tavrix").load(store, std::chrono::system_clock::now());
    EXPECT_EQ(csv, HistoryCSV::minutes(store.minutes(), store.texts(), INT64_MIN, INT64_MAX));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    EXPECT_NE(
        csv.find(",lapCool,\"App rule: \"\"Make\"\", build\",false,false,30,,40.00,41.50,43.00,"), std::string::npos)
        << csv;

    // Standard output, and an empty history: the header alone.
    TemporaryDirectory empty;
    const Finished toStdout = runApplication(empty, {QStringLiteral("--history-csv"), QStringLiteral("-")});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err.constData();
    EXPECT_TRUE(toStdout.out.startsWith("time,preset,reason,")) << toStdout.out.constData();
    EXPECT_EQ(toStdout.out.count('\n'), 1);

    const Finished missing = runApplication(empty, {QStringLiteral("--headless"), QStringLiteral("--history-csv")});
    EXPECT_EQ(missing.exitCode, 2);
}

} // namespace
