// The applesmc backend over the fixture trees of Tests/Fixtures/AppleSMC/:
// the live driver's operations on a copy of each, as an unprivileged
// process (files only) and as root (with the kernel's key_at_index cursor
// modelled), and the faults real hardware shows.
#include "AppleSMCFixture.h"

#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Keys/SMCCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace tavrix {
namespace {

using testing::AppleSMCFixture;
using testing::FaultInjectingFiles;
using testing::KernelCursorModel;
using testing::loadKeyTable;

std::vector<std::string> keyTexts(const std::vector<SMCKey>& keys)
{
    std::vector<std::string> texts;
    for (const SMCKey& key : keys)
        texts.emplace_back(key.description());
    return texts;
}

// A driver on a fixture copy; as root the cursor answers from the fixture's
// key table.
struct Rig {
    explicit Rig(const char* fixture, bool root = false, bool writes = false)
        : tree(fixture)
    {
        std::shared_ptr<SysfsFileAccess> inner;
        if (root)
            inner = std::make_shared<KernelCursorModel>(tree.device(), loadKeyTable(tree.keyTablePath()), true);
        else
            inner = std::make_shared<DirectorySysfsFileAccess>(tree.device());
        files = std::make_shared<FaultInjectingFiles>(inner);
        client = std::make_shared<AppleSMCSysfsUserClient>(files);
        driver = std::make_unique<LiveSMCDriver>(SMCUserClientSettings::userClient(client), writes);
    }

    AppleSMCFixture tree;
    std::shared_ptr<FaultInjectingFiles> files;
    std::shared_ptr<AppleSMCSysfsUserClient> client;
    std::unique_ptr<LiveSMCDriver> driver;
};

// One exchange straight through the user client.
SMCKeyData_t exchange(SMCUserClient& client, SMCConnectionHandle handle, SMCCommand command, const char* key,
    std::uint32_t dataSize = 0, SMCIOReturn* status = nullptr)
{
    SMCKeyData_t request;
    request.key = SMCKey(key).rawValue();
    request.command = static_cast<std::uint8_t>(command);
    request.dataSize = dataSize;
    const SMCKeyData_t::Bytes input = request.bytes();
    SMCKeyData_t::Bytes output{};
    const SMCIOReturn result = client.callStructMethod(handle, SMCUserClient::smcStructSelector, input, output);
    if (status)
        *status = result;
    return SMCKeyData_t::fromBytes(output);
}

// --- the fixtures, as the application and as the helper see them ---------

struct MachineCase {
    const char* fixture;
    int fanCount;
    std::vector<std::string> userKeys; ///< without the cursor: the fallback keys the files answer
    std::vector<std::string> rootKeys; ///< with the cursor: every thermal key of the SMC's table
    double socMax;
    double socAverage;
    double surface;
    double rootSocAverage;
};

class AppleSMCMachineTest : public ::testing::TestWithParam<std::tuple<MachineCase, bool>> { };

TEST_P(AppleSMCMachineTest, TelemetryIsExactlyWhatTheFilesSay)
{
    const auto& [c, root] = GetParam();
    Rig rig(c.fixture, root);
    ASSERT_TRUE(rig.tree.isValid());

    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description();
    EXPECT_EQ(capability->fanCount, c.fanCount);
    EXPECT_EQ(keyTexts(capability->availableSensorKeys), root ? c.rootKeys : c.userKeys);

    auto fans = rig.driver->readFans();
    ASSERT_TRUE(fans) << fans.error().description();
    ASSERT_EQ(fans->size(), static_cast<std::size_t>(c.fanCount));
    for (const FanInfo& fan : *fans) {
        const std::string n = "fan" + std::to_string(fan.index + 1);
        EXPECT_EQ(fan.currentRPM, rig.tree.number(n + "_input"));
        EXPECT_EQ(fan.minRPM, rig.tree.number(n + "_min"));
        EXPECT_EQ(fan.maxRPM, rig.tree.number(n + "_max"));
        EXPECT_EQ(fan.targetRPM, rig.tree.number(n + "_output"));
        EXPECT_FALSE(fan.isManualMode);
    }

    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading) << reading.error().description();
    EXPECT_DOUBLE_EQ(reading->socMaxCelsius, c.socMax);
    EXPECT_DOUBLE_EQ(reading->socAverageCelsius, root ? c.rootSocAverage : c.socAverage);
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, c.surface);
    EXPECT_EQ(reading->overrideState, SMCOverrideState::none());

    // Enumeration needs the cursor, which only root may move.
    EXPECT_EQ(rig.files->writes().empty(), !root);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AppleSMCMachineTest,
    ::testing::Combine(
        ::testing::Values(MachineCase{"macbookpro-two-fan", 2, {"TB0T", "TC0P", "TG0P", "Ts0P", "Ts0S"},
                              {"TB0T", "TC0P", "TG0P", "Ts0P", "Ts0S"}, 56.0, 53.875, 31.5, 53.875},
            MachineCase{"macbookair-one-fan", 1, {"TB0T", "TC0P", "Ts0P"}, {"TB0T", "TC0P", "Ts0P"}, 44.75, 44.75,
                29.75, 44.75},
            // The iMac's table holds a "flt " sensor the kernel made no file for
            // (TsAP, read through the cursor) and one of a type nobody decodes
            // (TpXX, skipped when read).
            MachineCase{"imac-three-fan", 3, {"TC0P", "TG0P", "Ts0S"}, {"TC0P", "TG0P", "Tp0C", "TpXX", "Ts0S", "TsAP"},
                45.25, 42.75, 34.0, 42.0},
            MachineCase{"fanless", 0, {"TB0T", "TC0P", "Ts0P"}, {"TB0T", "TC0P", "Ts0P"}, 38.25, 38.25, 28.75, 38.25}),
        ::testing::Bool()),
    [](const auto& test) {
        std::string name = std::get<0>(test.param).fixture;
        std::replace(name.begin(), name.end(), '-', '_');
        return name + (std::get<1>(test.param) ? "_root" : "_user");
    });

TEST(AppleSMCSysfsUserClientTest, KeysAnswerWithTheTypesTheirValuesNeed)
{
    Rig rig("imac-three-fan", /*root=*/true);
    auto handle = rig.client->openService(SMCUserClient::smcServiceClass);
    ASSERT_TRUE(handle);

    struct Expect {
        const char* key;
        const char* type;
        std::uint32_t size;
        std::uint8_t result;
        double value; ///< decoded with the type
    };
    const Expect cases[] = {
        {"#KEY", "ui32", 4, 0, 41},
        {"FNum", "ui8 ", 1, 0, 3},
        {"FS! ", "ui16", 2, 0, 0},
        {"F2Ac", "flt ", 4, 0, 1199},
        {"F1Mx", "flt ", 4, 0, 5200},
        {"F0Sf", "flt ", 4, 0, 1100},
        {"F0Md", "ui8 ", 1, 0, 0},
        {"TG0D", "flt ", 4, 0, 48.5},
        {"TsAP", "flt ", 4, 0, 33.5},                   // through the cursor
        {"Ftst", "", 0, SMCResultCode::keyNotFound, 0}, // in the table, but never offered
        {"F3Ac", "", 0, SMCResultCode::keyNotFound, 0}, // a fourth fan
        {"Zzzz", "", 0, SMCResultCode::keyNotFound, 0},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.key);
        const SMCKeyData_t info = exchange(*rig.client, *handle, SMCCommand::keyInformation, c.key);
        ASSERT_EQ(info.result, c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(info.dataType, SMCKey(c.type).rawValue());
        EXPECT_EQ(info.dataSize, c.size);
        const SMCKeyData_t read = exchange(*rig.client, *handle, SMCCommand::readValue, c.key, c.size);
        ASSERT_EQ(read.result, 0);
        std::vector<std::uint8_t> bytes(read.payload.begin(), read.payload.begin() + c.size);
        auto value = SMCCodec::decodeFloat(bytes, smcDataTypeFromRawFourCC(c.type));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, static_cast<float>(c.value));
    }
    // A read-only key refuses writes, a wrong size is the SMC's size error.
    SMCKeyData_t write;
    write.key = SMCKey("F0Ac").rawValue();
    write.command = static_cast<std::uint8_t>(SMCCommand::writeValue);
    write.dataSize = 4;
    SMCKeyData_t::Bytes output{};
    ASSERT_EQ(rig.client->callStructMethod(*handle, 2, write.bytes(), output), SMCIOReturn::success);
    EXPECT_EQ(SMCKeyData_t::fromBytes(output).result, SMCResultCode::keyNotWritable);
    EXPECT_EQ(exchange(*rig.client, *handle, SMCCommand::readValue, "F0Ac", 2).result, SMCResultCode::keySizeMismatch);
    rig.client->closeService(*handle);
}

TEST(AppleSMCSysfsUserClientTest, TheCursorIsReadAgainWhenAnotherProcessMovedIt)
{
    AppleSMCFixture tree("macbookpro-two-fan");
    auto cursor = std::make_shared<KernelCursorModel>(tree.device(), loadKeyTable(tree.keyTablePath()), true);
    AppleSMCSysfsUserClient client(cursor);
    auto handle = client.openService(SMCUserClient::smcServiceClass);
    ASSERT_TRUE(handle);

    SMCKeyData_t request;
    request.command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
    request.index = 1;
    SMCKeyData_t::Bytes output{};
    cursor->moveCursorBehindOurBack(1);
    ASSERT_EQ(client.callStructMethod(*handle, 2, request.bytes(), output), SMCIOReturn::success);
    EXPECT_EQ(SMCKey::fromRawValue(SMCKeyData_t::fromBytes(output).key).description(), "F0Ac");
    EXPECT_EQ(cursor->cursorWrites(), 2);

    // Past the last key: the SMC's index error, as the kernel refuses it.
    request.index = 1000;
    ASSERT_EQ(client.callStructMethod(*handle, 2, request.bytes(), output), SMCIOReturn::success);
    EXPECT_EQ(SMCKeyData_t::fromBytes(output).result, SMCResultCode::keyIndexOutOfRange);
}

TEST(AppleSMCSysfsUserClientTest, NoDeviceIsNoService)
{
    AppleSMCFixture tree("fanless");
    std::filesystem::remove_all(tree.device());
    AppleSMCSysfsUserClient client(tree.sysfsRoot());
    EXPECT_FALSE(client.openService(SMCUserClient::smcServiceClass));
    EXPECT_FALSE(AppleSMCSysfsUserClient::deviceExists(tree.sysfsRoot()));

    LiveSMCDriver driver(SMCUserClientSettings::appleSMC(tree.sysfsRoot()), false);
    auto fans = driver.readFans();
    ASSERT_FALSE(fans);
    EXPECT_EQ(fans.error(), SMCError::serviceUnavailable());
}

// --- the driver's operations leave the files as the kernel would ----------

TEST(AppleSMCDriverTest, TargetManualFlagAndRestore)
{
    Rig rig("macbookpro-two-fan", /*root=*/true, /*writes=*/true);

    auto written = rig.driver->setFanTargetRPM(1, 3000.4, std::nullopt);
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_DOUBLE_EQ(*written, 3000.4);
    EXPECT_EQ(rig.tree.read("fan2_output"), "3000");
    EXPECT_EQ(rig.tree.read("fan2_manual"), "1");
    EXPECT_EQ(rig.tree.read("fan1_manual"), "0");
    EXPECT_EQ(rig.tree.read("fan1_output"), "2000");

    // Beyond the fan's maximum is cut to it.
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 90000, std::nullopt));
    EXPECT_EQ(rig.tree.read("fan1_output"), "6200");

    auto fans = rig.driver->readFans();
    ASSERT_TRUE(fans);
    EXPECT_TRUE((*fans)[0].isManualMode);
    EXPECT_TRUE((*fans)[1].isManualMode);
    EXPECT_EQ((*fans)[1].targetRPM, 3000);

    // A manual fan far above its target is the firmware's override.
    rig.tree.write("fan2_input", "3400");
    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->overrideState, SMCOverrideState::macOSSafetyOverride(1, 3400, 3000));

    ASSERT_TRUE(rig.driver->restoreAutomaticControl());
    EXPECT_EQ(rig.tree.read("fan1_manual"), "0");
    EXPECT_EQ(rig.tree.read("fan2_manual"), "0");
    EXPECT_EQ(rig.tree.read("fan2_output"), "3000"); // the firmware's to change now
}

TEST(AppleSMCDriverTest, SelfTestPassesAndLeavesEveryFanAutomatic)
{
    for (const char* fixture : {"macbookpro-two-fan", "macbookair-one-fan", "imac-three-fan"}) {
        SCOPED_TRACE(fixture);
        Rig rig(fixture, /*root=*/false, /*writes=*/true);
        const std::string current = rig.tree.read("fan1_input");
        const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
        EXPECT_TRUE(result.passed) << result.message;
        EXPECT_EQ(result.message, "Hardware ready \u2014 silent write and automatic failsafe restore verified.");
        EXPECT_EQ(rig.tree.read("fan1_output"), current); // the silent target: the speed it runs at
        for (int n = 1; std::filesystem::exists(rig.tree.device() + "/fan" + std::to_string(n) + "_manual"); ++n)
            EXPECT_EQ(rig.tree.read("fan" + std::to_string(n) + "_manual"), "0") << n;
    }
    Rig fanless("fanless", false, true);
    EXPECT_EQ(
        fanless.driver->runReadinessSelfTest().message, "Fanless Mac detected \u2014 fan control is unsupported.");
}

// --- faults of real hardware ----------------------------------------------

TEST(AppleSMCFaultTest, FailedReadsAreFailedExchangesWithTheirErrno)
{
    struct Case {
        const char* file;
        int code;
        std::string fansError; ///< "" when the fans still read
    };
    const Case cases[] = {
        {"fan1_input", EIO, "Failed to read SMC key 'F0Ac' (code=5)."},
        {"fan2_max", EACCES, "Failed to read SMC key 'F1Mx' (code=13)."},
        // Unreadable targets and modes count as absent and automatic.
        {"fan1_output", EIO, ""},
        {"fan2_manual", EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Rig rig("broken");
        rig.files->failReads(c.file, c.code);
        auto fans = rig.driver->readFans();
        if (!c.fansError.empty()) {
            ASSERT_FALSE(fans);
            EXPECT_EQ(fans.error().description(), c.fansError);
            continue;
        }
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_FALSE((*fans)[0].isManualMode);
        EXPECT_EQ((*fans)[0].targetRPM.has_value(), std::string(c.file) != "fan1_output");
    }
}

TEST(AppleSMCFaultTest, ValuesThatAreNoNumbersAreInvalidReadings)
{
    // The broken machine's CPU proximity sensor reads "garbage": it is passed
    // over, and the palm rest stands for every temperature.
    Rig rig("broken");
    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading) << reading.error().description();
    EXPECT_DOUBLE_EQ(reading->socMaxCelsius, 30.5);
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, 30.5);

    rig.tree.write("fan1_input", "n/a");
    auto fans = rig.driver->readFans();
    ASSERT_FALSE(fans);
    EXPECT_EQ(fans.error().description(), "Invalid arguments: Invalid RPM telemetry read for fan 0.");

    rig.tree.write("temp1_input", "-");
    rig.tree.write("temp3_input", "");
    rig.tree.write("fan1_input", "2010");
    reading = rig.driver->readThermalReading();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error(), SMCError::noValidThermalSensors());
}

TEST(AppleSMCFaultTest, ADeviceThatGoesAwayIsStaleUntilItComesBack)
{
    Rig rig("macbookpro-two-fan");
    ASSERT_TRUE(rig.driver->readFans());

    // The module is being unloaded: ENODEV from an open file.
    rig.files->failReads("fan1_input", ENODEV);
    auto fans = rig.driver->readFans();
    ASSERT_FALSE(fans);
    EXPECT_EQ(fans.error(), SMCError::staleConnection());
    rig.files->clearFaults();
    EXPECT_EQ(rig.driver->readFans().error(), SMCError::staleConnection()); // the handle stays dead
    ASSERT_TRUE(rig.driver->rebindConnection());
    ASSERT_TRUE(rig.driver->readFans());

    // The device's folder gone altogether, then back.
    const std::string moved = rig.tree.device() + ".away";
    std::filesystem::rename(rig.tree.device(), moved);
    EXPECT_EQ(rig.driver->readFans().error(), SMCError::deviceGone());
    EXPECT_EQ(rig.driver->rebindConnection().error(), SMCError::serviceUnavailable());
    std::filesystem::rename(moved, rig.tree.device());
    ASSERT_TRUE(rig.driver->rebindConnection());
    auto back = rig.driver->readFans();
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->size(), 2u);
}

// Label files that fail however often they are asked, as a failing SMC or a
// process out of descriptors makes every `tempN_label` read fail. The reads
// are counted; past a bound far beyond any real scan the model gives up with
// ENOENT, so that a scan that would not end shows as a count, not a hang.
class EveryLabelFails final : public SysfsFileAccess {
public:
    EveryLabelFails(std::string device, int code)
        : m_files(std::move(device))
        , m_code(code)
    { }
    static constexpr int giveUpAfter = 100000;

    int labelReads() const { return m_labelReads; }
    void heal() { m_code = 0; }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        const bool label = path.starts_with("temp") && path.ends_with("_label");
        if (const int code = m_code; label && code != 0) {
            const int reads = ++m_labelReads;
            return SysfsFileError{reads > giveUpAfter ? ENOENT : code};
        }
        return m_files.readFile(path);
    }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        return m_files.writeFile(path, text);
    }
    bool exists(std::string_view path) override { return m_files.exists(path); }
    bool mayWrite(std::string_view path) override { return m_files.mayWrite(path); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        return m_files.listFolder(path);
    }

private:
    DirectorySysfsFileAccess m_files;
    std::atomic<int> m_code;
    std::atomic<int> m_labelReads = 0;
};

TEST(AppleSMCFaultTest, ALabelThatKeepsFailingFailsTheOpenOnceAndTheNextOpenTriesAgain)
{
    for (const int code : {EIO, EACCES, EBUSY, EMFILE}) {
        SCOPED_TRACE(code);
        AppleSMCFixture tree("macbookpro-two-fan"); // eight labelled sensors
        auto files = std::make_shared<EveryLabelFails>(tree.device(), code);
        auto client = std::make_shared<AppleSMCSysfsUserClient>(files);

        auto handle = client->openService(SMCUserClient::smcServiceClass);
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), SMCIOReturn::error);
        EXPECT_EQ(files->labelReads(), 1); // the first failure ends the open

        LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);
        EXPECT_EQ(driver.readFans().error(), SMCError::serviceUnavailable());
        EXPECT_LE(files->labelReads(), 3);

        files->heal();
        auto fans = driver.readFans();
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_EQ(fans->size(), 2u);
    }
}

TEST(AppleSMCFaultTest, TheFilesThatExistAreTheSensorsWhateverTheirNumbers)
{
    // A gap in the numbering hides none of the sensors after it, and names
    // that only look numbered are no sensors.
    Rig rig("macbookpro-two-fan");
    const std::string device = rig.tree.device() + "/";
    std::filesystem::remove(device + "temp2_label");
    std::filesystem::remove(device + "temp2_input");
    std::filesystem::rename(device + "temp3_label", device + "temp300_label");
    std::filesystem::rename(device + "temp3_input", device + "temp300_input");
    rig.tree.write("temp01_label", "TsZ1");
    rig.tree.write("temp_label", "TsZ2");
    rig.tree.write("temp99999999999_label", "TsZ3");
    ASSERT_TRUE(rig.driver->rebindConnection());
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description();
    EXPECT_EQ(
        keyTexts(capability->availableSensorKeys), (std::vector<std::string>{"TB0T", "TC0P", "TG0P", "Ts0P", "Ts0S"}));

    // A folder that cannot be listed is a failed open, never a guess.
    rig.files->failListing(EIO);
    EXPECT_EQ(rig.client->openService(SMCUserClient::smcServiceClass).error(), SMCIOReturn::error);
    rig.files->failListing(ENODEV);
    EXPECT_EQ(rig.client->openService(SMCUserClient::smcServiceClass).error(), SMCIOReturn::notFound);
}

TEST(AppleSMCFaultTest, ARefusedWriteLeavesTheFanAndNamesTheErrno)
{
    struct Case {
        const char* file;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"fan1_output", EACCES, "Failed to write SMC key 'F0Tg' (code=13)."},
        {"fan1_output", EIO, "Failed to write SMC key 'F0Tg' (code=5)."},
        {"fan1_manual", EINVAL, "Failed to write SMC key 'F0Md' (code=22)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.code));
        Rig rig("macbookpro-two-fan", false, true);
        rig.files->failWrites(c.file, c.code);
        auto written = rig.driver->setFanTargetRPM(0, 4000, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().description(), c.message);
        EXPECT_EQ(rig.tree.read("fan1_output"), "2000");
    }
}

TEST(AppleSMCFaultTest, RestoreClearsEveryManualFlagWhateverElseFails)
{
    Rig rig("imac-three-fan", false, true);
    for (int fan = 0; fan < 3; ++fan)
        ASSERT_TRUE(rig.driver->setFanTargetRPM(fan, 2000, std::nullopt));
    rig.files->failWrites("fan1_manual", EIO);
    rig.files->failReads("fan2_input", EIO);
    // The caller learns which writes failed: the fan's mode key, then the mask.
    auto restored = rig.driver->restoreAutomaticControl();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().description(),
        "Not every fan could be handed back to the firmware: Failed to write SMC key 'F0Md' (code=5). Failed to write "
        "SMC key 'FS! ' (code=5).");
    EXPECT_EQ(rig.tree.read("fan1_manual"), "1"); // refused by the kernel
    EXPECT_EQ(rig.tree.read("fan2_manual"), "0");
    EXPECT_EQ(rig.tree.read("fan3_manual"), "0");
    const auto writes = rig.files->writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "fan1_manual=0"), 2); // its mode key, then the mask
}

// --- choosing the backend -------------------------------------------------

TEST(SMCUserClientSettingsTest, TavrixSMCChoosesTheBackend)
{
    using Backend = SMCUserClientSettings::Backend;
    struct Case {
        const char* backend;
        const char* socket;
        bool deviceThere;
        Backend expected;
        std::string address;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, Backend::simulator, "/run/tavrix/smc.sock"},
        {nullptr, nullptr, true, Backend::appleSMC, "/sys"},
        {"auto", "", true, Backend::appleSMC, "/sys"},
        {"auto", "/tmp/t/smc.sock", true, Backend::simulator, "/tmp/t/smc.sock"}, // a named socket wins
        {"", nullptr, false, Backend::simulator, "/run/tavrix/smc.sock"},
        {"simulator", nullptr, true, Backend::simulator, "/run/tavrix/smc.sock"},
        {"simulator", "/tmp/t/smc.sock", true, Backend::simulator, "/tmp/t/smc.sock"},
        {"applesmc", "/tmp/t/smc.sock", false, Backend::appleSMC, "/sys"},
        {"applesmc:/tmp/fixture/sys", nullptr, false, Backend::appleSMC, "/tmp/fixture/sys"},
        {"applesmc:", nullptr, true, Backend::none, ""},
        {"AppleSMC", nullptr, true, Backend::none, ""},
        {"sim", nullptr, true, Backend::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend ? c.backend : "(unset)") + " / " + (c.socket ? c.socket : "(unset)"));
        const auto settings = SMCUserClientSettings::fromEnvironmentValues(c.backend, c.socket, c.deviceThere);
        EXPECT_EQ(settings.backend(), c.expected);
        if (c.expected == Backend::simulator) {
            EXPECT_EQ(settings.socketPath(), c.address);
        }
        if (c.expected == Backend::appleSMC) {
            EXPECT_EQ(settings.sysfsRoot(), c.address);
        }
        if (c.expected == Backend::none) {
            EXPECT_EQ(settings.makeUserClient(), nullptr);
            EXPECT_NE(settings.description().find(
                          "is not simulator, applesmc, applesmc:DIR, hwmon, hwmon:DIR, hwmon:DIR:NAME or auto"),
                std::string::npos);
        }
    }
    EXPECT_EQ(SMCUserClientSettings::appleSMC("/sys").description(), "applesmc (/sys/devices/platform/applesmc.768)");
    EXPECT_EQ(SMCUserClientSettings::unixSocket("/run/x.sock").description(), "simulator (/run/x.sock)");
}

} // namespace
} // namespace tavrix
