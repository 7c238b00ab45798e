// `TavrixHelper --calibrate` over a hwmon device folder of real files, with
// the fans' answers modelled in the file access: the tables it stores, and
// every pwmN_enable back at the value it had, however the run ends.
#include "TavrixHelper/HelperMain.h"

#include "SMCBridge/Driver/SysfsFanCalibrationDevice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// The folder's files, and after every write the speeds the fans would
// settle at: `pwmN` counts only while `pwmN_enable` is 1, else the
// firmware's duty does; a fan stops below `stopsBelow`, starts at `startsAt`.
class ModelledFanFiles final : public SysfsFileAccess {
public:
    struct Fan {
        int stopsBelow = 0;
        int startsAt = 0;
        bool running = true;
    };

    ModelledFanFiles(const fs::path& folder, std::map<int, Fan> fans)
        : m_files(folder.string())
        , m_fans(std::move(fans))
    {
        update();
    }

    /// Raises `signal` in this thread at the `count`-th write.
    void raiseAtWrite(int count, int signal)
    {
        m_writes = 0;
        m_raiseAt = count;
        m_signal = signal;
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override { return m_files.readFile(path); }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        auto written = m_files.writeFile(path, text);
        if (++m_writes == m_raiseAt)
            (void)::raise(m_signal); // blocked by the calibration: it waits to be taken
        update();
        return written;
    }
    bool exists(std::string_view path) override { return m_files.exists(path); }
    bool mayWrite(std::string_view path) override { return m_files.mayWrite(path); }

private:
    int number(const std::string& path)
    {
        const auto text = m_files.readFile(path);
        return text ? std::stoi(*text) : -1;
    }
    void update()
    {
        for (auto& [pwm, fan] : m_fans) {
            const auto n = std::to_string(pwm);
            const int duty = number("pwm" + n + "_enable") == 1 ? number("pwm" + n) : 128;
            if (fan.running && duty < fan.stopsBelow)
                fan.running = false;
            else if (!fan.running && duty >= fan.startsAt)
                fan.running = true;
            (void)m_files.writeFile("fan" + n + "_input", std::to_string(fan.running ? 500 + 7 * duty : 0));
        }
    }

    DirectorySysfsFileAccess m_files;
    std::map<int, Fan> m_fans;
    int m_writes = 0;
    int m_raiseAt = -1;
    int m_signal = 0;
};

class HelperCalibrateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a calibration runs as root";
        root = fs::temp_directory_path() / ("tavrix-calibrate-" + std::to_string(::getpid()));
        fs::remove_all(root);
        device = root / "hwmon3";
        fs::create_directories(device);
        // An NCT6798D board: pwm1 in SmartFan IV, pwm2 in Thermal Cruise,
        // pwm3 held manually at 77 with no fan on its header.
        const std::map<std::string, std::string> files{
            {"name", "nct6798"},
            {"pwm1", "90"},
            {"pwm1_enable", "5"},
            {"fan1_input", "0"},
            {"pwm2", "140"},
            {"pwm2_enable", "2"},
            {"fan2_input", "0"},
            {"pwm3", "77"},
            {"pwm3_enable", "1"},
        };
        for (const auto& [name, text] : files)
            std::ofstream(device / name) << text << '\n';
        files_ = std::make_shared<ModelledFanFiles>(
            device, std::map<int, ModelledFanFiles::Fan>{{1, {60, 100}}, {2, {0, 0}}});

        dependencies.out = &out;
        dependencies.err = &err;
        dependencies.calibrationDirectory = (root / "var-lib-tavrix").string();
        dependencies.calibrationSettings = {.spinUpSettle = {}, .stepSettle = {}, .sampleInterval = {}};
        dependencies.makeCalibrationTarget = [this]() -> Result<HelperMain::CalibrationTarget, std::string> {
            return HelperMain::CalibrationTarget{identity, std::make_shared<SysfsFanCalibrationDevice>(files_)};
        };
    }
    void TearDown() override { fs::remove_all(root); }

    std::string file(const char* name)
    {
        std::ifstream in(device / name);
        std::string text;
        std::getline(in, text);
        return text;
    }
    void expectEveryFanAsFound()
    {
        EXPECT_EQ(file("pwm1_enable"), "5");
        EXPECT_EQ(file("pwm2_enable"), "2");
        EXPECT_EQ(file("pwm3_enable"), "1");
        EXPECT_EQ(file("pwm3"), "77") << "a fan found in manual mode keeps its duty";
    }

    fs::path root;
    fs::path device;
    std::shared_ptr<ModelledFanFiles> files_;
    const std::string identity = "nct6798/platform/nct6775.656";
    std::ostringstream out;
    std::ostringstream err;
    HelperMain::Dependencies dependencies;
};

TEST_F(HelperCalibrateTest, StoresTheTablesAndHandsEveryFanBack)
{
    ASSERT_EQ(HelperMain::run({"--calibrate"}, dependencies), 0) << err.str();
    expectEveryFanAsFound();

    const FanCalibrationStore store(dependencies.calibrationDirectory);
    const auto tables = store.load(identity);
    ASSERT_TRUE(tables) << tables.error().message;
    ASSERT_EQ(tables->size(), 2u);
    EXPECT_EQ(tables.value()[0].startDuty, 103);
    EXPECT_EQ(tables.value()[0].maxRPM, 500 + 7 * 255);
    EXPECT_EQ(tables.value()[1].startDuty, 0);

    const auto text = out.str();
    EXPECT_EQ(text.rfind("Calibrating nct6798/platform/nct6775.656:", 0), 0u) << text;
    EXPECT_NE(text.find("pwm1: duty 239: 2173 RPM\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("[100%] pwm1: calibrated: stops at duty 47, starts at 103; 1221–2285 RPM.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("pwm3 stays read-only: it reads 0 RPM at full duty"), std::string::npos) << text;
    EXPECT_NE(text.find("Saved 2 fans' calibration to " + store.pathFor(identity)), std::string::npos) << text;
}

TEST_F(HelperCalibrateTest, ASignalStopsItWithEveryFanHandedBackAndNothingStored)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        files_->raiseAtWrite(12, signal);
        err.str({});
        EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
        EXPECT_EQ(
            err.str(), "Calibration error: The calibration was stopped. Every fan was handed back as it was found.\n");
        expectEveryFanAsFound();
        EXPECT_FALSE(fs::exists(dependencies.calibrationDirectory)) << "nothing stored";
        sigset_t pending;
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, signal)) << "the signal was taken, not left for later";
    }
}

TEST_F(HelperCalibrateTest, RefusesWhileTheDaemonMayHoldTheFansOrWithoutADevice)
{
    dependencies.helperIsRunning = [] { return true; };
    EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
    EXPECT_NE(err.str().find("the helper daemon is running"), std::string::npos) << err.str();

    dependencies.helperIsRunning = nullptr;
    dependencies.makeCalibrationTarget = []() -> Result<HelperMain::CalibrationTarget, std::string> {
        return std::string("No fan controller found: no applesmc device and no hwmon device with a controllable fan.");
    };
    err.str({});
    EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
    EXPECT_EQ(err.str(),
        "Calibration error: No fan controller found: no applesmc device and no hwmon device with a controllable "
        "fan.\n");
    EXPECT_EQ(file("pwm1_enable"), "5") << "nothing was touched";
}

} // namespace
} // namespace tavrix
