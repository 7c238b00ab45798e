/*
 * Runs the SMC driver against a simulated Mac and checks both what it returns and the exact
 * requests it sends. Typically a test builds a rig of driver, recording client and simulated
 * device, disturbs the machine through faults or replaced keys, calls the driver, then looks at
 * the recorded exchanges or the device's state. The driver remembers key information and its
 * discovery result until rebindConnection, so tests that depend on a fresh lookup rebind first,
 * and they clear the record when only later requests should count. Faults stay in force until a
 * later setFaults changes them. Error texts are compared word for word, so rewording a message in
 * the driver breaks tests here.
 */
#include "SMCTestMachines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavrix {
namespace {

using testing::keyTexts;
using testing::LiveRig;
using testing::machineWithSensors;

const std::string stale = "SMC connection handle is stale after sleep and must be reopened.";
const std::string unavailable = "AppleSMC service unavailable.";
const std::string pending = "Waiting for macOS thermal daemon to hand off fan control.";
const std::string restricted = "SMC write operations are restricted to TavrixHelper.";

// The value is cut or padded with zeros to the stated size, so the stored bytes and the size the
// key reports agree: {0} with size 4 becomes four zero bytes. Access defaults to read and write;
// sensors and counts pass readOnly.
SimulatedKey keyOf(const char* text, const char* type, std::uint32_t size, std::vector<std::uint8_t> value,
    SMCKeyAccess access = SMCKeyAccess::readWrite())
{
    value.resize(size, 0);
    return SimulatedKey{SMCKey(text), smcTypeCode(type), size, std::move(value), access};
}

// Encodes with the driver's own codec, so a value stored in the simulated machine has the byte
// order the driver decodes for type flt. The result is unwrapped without a check, which relies on
// that encoding succeeding.
std::vector<std::uint8_t> littleFloat(float value)
{
    auto bytes = SMCCodec::encodeFloat(value, SMCDataType::flt);
    return bytes.value();
}

// --- connection and key I/O -----------------------------------------------

TEST(LiveSMCDriverIOTest, KeyInformationIsAskedOnceUntilRebind)
{
    LiveRig rig;
    ASSERT_TRUE(rig.driver->readFans());
    ASSERT_TRUE(rig.driver->readFans());
    // Two polls need two value reads but a single lookup of size and type, which halves the
    // traffic for a key that is polled over and over.
    EXPECT_EQ(rig.requests(SMCCommand::keyInformation, "F0Ac").size(), 1u);
    EXPECT_EQ(rig.requests(SMCCommand::readValue, "F0Ac").size(), 2u);

    // Rebinding drops the remembered key information, hence the second lookup below. The open
    // count of 2 is the connection used so far plus the one made by the rebind.
    ASSERT_TRUE(rig.driver->rebindConnection());
    ASSERT_TRUE(rig.driver->readFans());
    EXPECT_EQ(rig.requests(SMCCommand::keyInformation, "F0Ac").size(), 2u);
    EXPECT_EQ(rig.client->openCount(), 2);
}

TEST(LiveSMCDriverIOTest, RawReadsAreCutTo32BytesAndCarryTheKeySize)
{
    // A 40-byte palm-rest key: the read asks for 40, 32 come back, and the
    // float in the first four is still the value.
    LiveRig rig(machineWithSensors({"Tp09"}));
    std::vector<std::uint8_t> value = littleFloat(33.5f);
    // The filler is deliberately not zero: if the decoder took in anything beyond the first four
    // bytes, the result would no longer be 33.5.
    value.resize(40, 0xAB);
    rig.device->setKey(keyOf("Ts0P", "flt ", 40, value, SMCKeyAccess::readOnly()));

    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading) << reading.error().description();
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, 33.5);
    auto reads = rig.requests(SMCCommand::readValue, "Ts0P");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].dataSize, 40u);

    // A 2-byte key gives 2 bytes: too few for a float.
    rig.device->setKey(keyOf("FNum", "flt ", 2, {0, 0}, SMCKeyAccess::readOnly()));
    // The thermal reading above has already looked up FNum with its old size of 4. Without the
    // rebind the new size of 2 would not be noticed.
    ASSERT_TRUE(rig.driver->rebindConnection());
    EXPECT_EQ(rig.driver->readFans().error().description(), "Invalid SMC payload size (expected 4 bytes, got 2).");
}

TEST(LiveSMCDriverIOTest, WritesCarryTheCachedSizeNotTheEncodedOne)
{
    // The mode key reports 4 bytes of type ui8: the encoding gives 1 byte,
    // the request must still say 4 (the device refuses any other size).
    LiveRig rig;
    // The key is replaced before the driver's first operation, so the very first lookup already
    // reports 4 bytes and no rebind is needed.
    rig.device->setKey(keyOf("F0Md", "ui8 ", 4, {0}));
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    auto writes = rig.requests(SMCCommand::writeValue, "F0Md");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].dataSize, 4u);
    // The one encoded byte sits at the front of the payload, and 1 means manual. Reading the fans
    // back confirms that the device accepted the 4-byte write.
    EXPECT_EQ(writes[0].payload[0], 1);
    EXPECT_TRUE(rig.driver->readFans().value()[0].isManualMode);
}

TEST(LiveSMCDriverIOTest, RequestsAreBuiltFromZeroWithOnlyTheirFields)
{
    LiveRig rig;
    ASSERT_TRUE(rig.driver->readFans());
    for (const SMCExchangeRecord& exchange : rig.client->exchanges()) {
        const SMCKeyData_t::Bytes bytes = exchange.request.bytes();
        // The range covers bytes 4 to 27, as the end is exclusive. They must be zero in each
        // request, which would fail if a request were built on top of an earlier reply.
        EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.begin() + 28, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(exchange.request.dataType, 0u);
        EXPECT_EQ(exchange.request.result, 0);
        EXPECT_EQ(exchange.selector, SMCUserClient::smcStructSelector);
        // A lookup asks for the size, so it cannot carry one yet; value reads and writes carry the
        // size that the lookup returned.
        if (exchange.request.command == static_cast<std::uint8_t>(SMCCommand::keyInformation)) {
            EXPECT_EQ(exchange.request.dataSize, 0u);
        }
        // The index field has a meaning only when keys are enumerated. Elsewhere a leftover index
        // would show up here.
        if (exchange.request.command != static_cast<std::uint8_t>(SMCCommand::keyAtIndex)) {
            EXPECT_EQ(exchange.request.index, 0u);
        }
    }
}

TEST(LiveSMCDriverIOTest, ResultCodesBecomeReadAndWriteFailures)
{
    LiveRig rig;
    // The four values are the result code, then whether reads, writes and key information requests
    // fail. Here {132, true, false, false} lets the lookup of F0Ac succeed and refuses its value
    // with code 132.
    rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["F0Ac"] = {132, true, false, false}; });
    EXPECT_EQ(rig.driver->readFans().error().description(), "Failed to read SMC key 'F0Ac' (code=132).");

    rig.setFaults([](SimulatedSMCFaults& f) {
        // The read fault set above would otherwise still be in force. Clearing it leaves the
        // refused write of F0Tg as the one thing that can go wrong.
        f.failingKeys.clear();
        f.failingKeys["F0Tg"] = {134, false, true, false};
    });
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error(), SMCError::writeFailed("F0Tg", 134));
}

TEST(LiveSMCDriverIOTest, PlatformStatusesBecomeTheCode)
{
    // A connection that may only read: the user client answers writes with
    // the platform's not-privileged status, which becomes the code.
    auto device = testing::makeDevice(testing::laptopMachine());
    // A user client without the rig's recording, needed because its connection must be opened
    // without write permission. It hands requests straight to the shared device and passes a
    // failed exchange on as a platform status, which is a different path from a result code inside
    // a reply.
    struct ReadOnlyClient final : SMCUserClient {
        explicit ReadOnlyClient(std::shared_ptr<SimulatedSMCDevice> d)
            : device(std::move(d))
        { }
        Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view) override
        {
            // The service name is ignored, and false asks the device for a connection that may not
            // write.
            return device->openConnection(false);
        }
        SMCIOReturn callStructMethod(SMCConnectionHandle c, std::uint32_t, std::span<const std::uint8_t> in,
            std::span<std::uint8_t> out) override
        {
            // The caller must supply at least 80 bytes, the size of the request structure, since
            // taking the first 80 of a shorter span is undefined. The output span must likewise
            // have room for the whole reply.
            auto reply = device->exchange(c, SMCKeyData_t::fromBytes(in.first<80>()));
            if (!reply)
                return reply.error();
            // Kept in a local so that begin and end below belong to the same object.
            auto bytes = reply->bytes();
            std::copy(bytes.begin(), bytes.end(), out.begin());
            return SMCIOReturn::success;
        }
        void closeService(SMCConnectionHandle c) override { device->closeConnection(c); }
        std::shared_ptr<SimulatedSMCDevice> device;
    };
    // The second argument lets the driver itself write. The refusal therefore comes from the
    // connection and not from the driver's own restriction, which has another error text.
    LiveSMCDriver driver(SMCUserClientSettings::userClient(std::make_shared<ReadOnlyClient>(device)), true);
    EXPECT_TRUE(driver.readFans());
    auto unlock = driver.unlockManualControl();
    ASSERT_FALSE(unlock);
    EXPECT_EQ(unlock.error(), SMCError::writeFailed("Ftst", SMCIOReturn::notPrivileged.value));
    // The status is 0xE00002C1 and is printed as a signed 32-bit number: 0xE00002C1 minus 2^32 is
    // -536870207.
    EXPECT_EQ(unlock.error().description(), "Failed to write SMC key 'Ftst' (code=-536870207).");
}

TEST(LiveSMCDriverIOTest, StaleAfterSleepUntilRebind)
{
    LiveRig rig;
    ASSERT_TRUE(rig.driver->readFans());
    // From here on the open handle is refused. The driver does not reopen it by itself; each
    // operation reports the stale handle until the owner calls rebindConnection.
    rig.device->simulateSleep();
    EXPECT_EQ(rig.driver->readFans().error().description(), stale);
    EXPECT_EQ(rig.driver->readThermalReading().error().description(), stale);
    // Writes are stale too; the restore sends its writes all the same and
    // says that they went nowhere.
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 2000).error().description(), stale);
    EXPECT_EQ(rig.driver->restoreAutomaticControl().error().description(), stale);

    ASSERT_TRUE(rig.driver->rebindConnection());
    EXPECT_TRUE(rig.driver->readFans());
    EXPECT_TRUE(rig.driver->setFanTargetRPM(0, 2000));
}

TEST(LiveSMCDriverIOTest, WithoutServiceConstructionWorksAndOperationsSayUnavailable)
{
    // With a null device there is no service to open. The constructor cannot report that, so the
    // error appears at each operation that needs a connection, and the self-test puts it into its
    // message instead of returning an error.
    auto client = std::make_shared<InProcessSMCUserClient>(nullptr, true);
    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);
    EXPECT_EQ(driver.hardwareCapability().error().description(), unavailable);
    EXPECT_EQ(driver.readFans().error().description(), unavailable);
    EXPECT_EQ(driver.setFanTargetRPM(0, 2000).error().description(), unavailable);
    EXPECT_EQ(driver.rebindConnection().error().description(), unavailable);
    // No connection: restore opens nothing and does nothing.
    EXPECT_TRUE(driver.restoreAutomaticControl());
    EXPECT_TRUE(client->exchanges().empty());
    const ReadinessCheckResult result = driver.runReadinessSelfTest();
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.message, "Readiness check failed: AppleSMC service unavailable.");
}

TEST(LiveSMCDriverIOTest, AFailedFirstOpenIsRetriedByTheNextOperation)
{
    // Settings pointing at a socket nobody serves yet.
    LiveSMCDriver driver(SMCUserClientSettings::unixSocket("/nonexistent/tavrix-test/smc.sock"), false);
    EXPECT_EQ(driver.readFans().error().description(), unavailable);
    EXPECT_EQ(driver.readFans().error().description(), unavailable);
}

TEST(SMCUserClientSettingsTest, SocketPathComesFromTheEnvironmentValue)
{
    // An unset variable and one set to nothing are treated alike and give the default path. Any
    // other value is used as it stands, without checking that the socket exists.
    EXPECT_EQ(SMCUserClientSettings::fromEnvironmentValue(nullptr).socketPath(), "/run/tavrix/smc.sock");
    EXPECT_EQ(SMCUserClientSettings::fromEnvironmentValue("").socketPath(), "/run/tavrix/smc.sock");
    EXPECT_EQ(SMCUserClientSettings::fromEnvironmentValue("/tmp/t/smc.sock").socketPath(), "/tmp/t/smc.sock");
}

// --- discovery ------------------------------------------------------------

TEST(LiveSMCDriverDiscoveryTest, EnumeratesAndKeepsOnlyThermalKeysOnce)
{
    LiveRig rig(machineWithSensors({"Ts0P", "Tp01", "TB0T", "TC0P", "TG0P", "TW0P", "TB1T"}));
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->fanCount, 2);
    EXPECT_EQ(capability->surfaceMetricKind, SurfaceMetricKind::palmRest);
    // TW0P and TB1T exist on the machine but are dropped, although both start with T. The result
    // is in byte order, where capitals come before small letters, so TC0P stands before Tp01.
    EXPECT_EQ(
        keyTexts(capability->availableSensorKeys), (std::vector<std::string>{"TB0T", "TC0P", "TG0P", "Tp01", "Ts0P"}));
    const std::size_t enumerated = rig.requests(SMCCommand::keyAtIndex).size();
    // One index request for each key on the machine. The same count after the second call proves
    // that nothing was enumerated again.
    EXPECT_EQ(enumerated, rig.device->state().keyCount);

    ASSERT_TRUE(rig.driver->hardwareCapability());
    EXPECT_EQ(rig.requests(SMCCommand::keyAtIndex).size(), enumerated) << "the capability is cached";
}

TEST(LiveSMCDriverDiscoveryTest, EnumerationStopsAt2048Keys)
{
    SimulatedMachine machine = machineWithSensors({"Tp01", "Ts0P"});
    // 2100 keys that sort before every temperature key push "Ts0P" and
    // "Tp01" beyond index 2047.
    for (int i = 0; i < 2100; ++i) {
        // Four characters and the terminating zero. The loop runs from A000 to A833, as 2099 is
        // 0x833, so no key repeats.
        char text[5];
        std::snprintf(text, sizeof text, "A%03X", i);
        machine.otherKeys.push_back(SimulatedKey{SMCKey(text), smcTypeCode("ui8 "), 1, {0}, SMCKeyAccess::readOnly()});
    }
    LiveRig rig(std::move(machine));
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(rig.requests(SMCCommand::keyAtIndex).size(), 2048u);
    // Discovery still succeeds with an empty sensor list, because the fan keys are asked for by
    // name and do not depend on the enumeration. The lack of sensors becomes an error only when a
    // reading is taken.
    EXPECT_TRUE(capability->availableSensorKeys.empty());
    EXPECT_EQ(rig.driver->readThermalReading().error().description(),
        "No valid Apple Silicon thermal sensors could be read.");
}

TEST(LiveSMCDriverDiscoveryTest, AFanCountPastTheFansWithKeysIsRefusedAfterAFewExchanges)
{
    // "FNum" as a ui32 can say anything; the two-fan machine has keys for
    // fans 0 and 1 only.
    struct Case {
        std::uint32_t count;
        std::string error;
    };
    // 10 is the highest count accepted, so the driver goes on and fails at fan 2, the first
    // without keys; 11 is the first refused. 327680 is 0x50000, whose low 16 bits are zero: a
    // count narrowed to 16 bits before the check would pass as a fanless machine.
    const Case cases[] = {
        {10, "Failed to read SMC key 'F2Ac' (code=132)."}, // a count that is believed
        {11, "Invalid arguments: Invalid fan count read: 11 (at most 10 fans are supported)."},
        {100, "Invalid arguments: Invalid fan count read: 100 (at most 10 fans are supported)."},
        {327680, "Invalid arguments: Invalid fan count read: 327680 (at most 10 fans are supported)."},
        // Read through a float, as every value is.
        {0xFFFFFFFF, "Invalid arguments: Invalid fan count read: 4294967296 (at most 10 fans are supported)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        LiveRig rig;
        // An integer key holds its highest byte first, so a count of 100 is stored as 0, 0, 0,
        // 100.
        rig.device->setKey(keyOf("FNum", "ui32", 4,
            {static_cast<std::uint8_t>(c.count >> 24), static_cast<std::uint8_t>(c.count >> 16),
                static_cast<std::uint8_t>(c.count >> 8), static_cast<std::uint8_t>(c.count)},
            SMCKeyAccess::readOnly()));
        // The rebind makes the driver discover the machine afresh, and clearing the record
        // afterwards keeps the bound on exchanges below to the two polls alone.
        ASSERT_TRUE(rig.driver->rebindConnection());
        rig.client->clearExchanges();
        auto fans = rig.driver->readFans();
        ASSERT_FALSE(fans);
        ASSERT_EQ(fans.error().description(), c.error);
        EXPECT_EQ(rig.driver->readThermalReading().error().description(), c.error);
        // The work of two polls: discovery and at most ten fans' keys.
        EXPECT_LE(rig.client->exchanges().size(), 200u);

        // A restore without a capability hands back every fan that has
        // keys, whether it believes the count (10) or refuses it: it asks
        // for each one's mode key (the machine answers for two).
        ASSERT_TRUE(rig.driver->rebindConnection());
        rig.client->clearExchanges();
        ASSERT_TRUE(rig.driver->restoreAutomaticControl());
        std::vector<std::string> modeKeys;
        // Picks out the lookups of mode keys. The fan number is a single digit in a four-character
        // key, which fits the limit of ten fans, 0 to 9.
        for (const std::string& key : rig.requestedKeys(SMCCommand::keyInformation))
            if (key.size() == 4 && key[0] == 'F' && key.ends_with("Md"))
                modeKeys.push_back(key);
        EXPECT_EQ(modeKeys,
            (std::vector<std::string>{"F0Md", "F1Md", "F2Md", "F3Md", "F4Md", "F5Md", "F6Md", "F7Md", "F8Md", "F9Md"}));
        // A fan whose lookup failed gets no write and causes no error. The bitmask and the unlock
        // are cleared once, after the last fan.
        EXPECT_EQ(
            rig.requestedKeys(SMCCommand::writeValue), (std::vector<std::string>{"F0Md", "F1Md", "FS! ", "Ftst"}));
    }
}

TEST(LiveSMCDriverDiscoveryTest, UnreadableKeyCountFallsBackToTheSevenKeys)
{
    // Present: Ts0P, TB0T, Tp09, Tp0T, TG0P and Tp01 (not a fallback key);
    // TG0P's key information fails.
    LiveRig rig(machineWithSensors({"Ts0P", "TB0T", "Tp09", "Tp0T", "TG0P", "Tp01"}));
    rig.setFaults([](SimulatedSMCFaults& f) {
        // With the count unreadable there is nothing to enumerate, so the driver asks for a fixed
        // list of names and keeps those whose key information can be read.
        f.keyCountUnreadable = true;
        f.failingKeys["TG0P"] = {132, false, false, true};
    });
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description();
    // Ts0S and TC0P are not on the machine, and TG0P drops out with its failed lookup, which
    // leaves four of the seven. The keys were asked for in the order shown below but come out
    // sorted.
    EXPECT_EQ(keyTexts(capability->availableSensorKeys), (std::vector<std::string>{"TB0T", "Tp09", "Tp0T", "Ts0P"}));
    EXPECT_TRUE(rig.requests(SMCCommand::keyAtIndex).empty());
    EXPECT_EQ(rig.requestedKeys(SMCCommand::keyInformation),
        (std::vector<std::string>{"FNum", "#KEY", "Ts0P", "Ts0S", "TB0T", "Tp09", "Tp0T", "TC0P", "TG0P"}));
}

TEST(LiveSMCDriverDiscoveryTest, AZeroKeyCountAlsoFallsBack)
{
    LiveRig rig(machineWithSensors({"Ts0S", "Tp01"}));
    // The count can be read here but says zero, which is treated like a failure. That Tp01 is
    // missing from the result shows the fixed list was used, since an enumeration would have found
    // it.
    rig.setFaults([](SimulatedSMCFaults& f) { f.pinnedValues["#KEY"] = 0; });
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(keyTexts(capability->availableSensorKeys), (std::vector<std::string>{"Ts0S"}));
}

TEST(LiveSMCDriverDiscoveryTest, SurfaceAndSocKeysForTheEightKeyMachine)
{
    LiveRig rig(machineWithSensors({"Ts0P", "Ts1S", "Ts0S", "TsA0", "Tp01", "Tp09", "TC0P", "TB0T"}));
    // Every surface value out of its window, so all surface keys are read, in order.
    rig.setFaults([](SimulatedSMCFaults& f) {
        for (const char* key : {"Ts0P", "Ts1S", "Ts0S", "TsA0", "TB0T"})
            f.pinnedValues[key] = 120.0f;
    });
    // Discovery runs first and its requests are cleared, so that the order checked below is that
    // of the reading alone.
    ASSERT_TRUE(rig.driver->hardwareCapability());
    rig.client->clearExchanges();
    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading);

    std::vector<std::string> sensorReads;
    for (const std::string& key : rig.requestedKeys(SMCCommand::readValue))
        if (key[0] == 'T')
            sensorReads.push_back(key);
    // The SoC keys come first in sorted order, then the surface keys by preference: Ts0P, Ts0S,
    // TB0T and after them the others found, Ts1S and TsA0. Adding a key to the driver's
    // preferences changes this list.
    EXPECT_EQ(sensorReads, (std::vector<std::string>{"TC0P", "Tp01", "Tp09", "Ts0P", "Ts0S", "TB0T", "Ts1S", "TsA0"}));
    EXPECT_EQ(reading->surfaceMetricKind, SurfaceMetricKind::palmRest);
}

TEST(LiveSMCDriverDiscoveryTest, AtMostFourExtraSurfaceAndSixteenSocKeys)
{
    std::vector<std::string> names = {"Ts0P"};
    // Six extra surface keys, Ts1S to Ts6S, and twenty SoC keys, Tp00 to Tp19, are both more than
    // the driver reads in one poll.
    for (char c : std::string("123456"))
        names.push_back(std::string("Ts") + c + "S");
    for (int i = 0; i < 20; ++i) {
        char text[5];
        std::snprintf(text, sizeof text, "Tp%02d", i);
        names.push_back(text);
    }
    SimulatedMachine machine = testing::laptopMachine();
    machine.sensors.clear();
    // The second letter decides the placement: a small s is a surface sensor, and the Tp keys go
    // to the SoC.
    for (const std::string& name : names)
        machine.sensors.push_back(
            {SMCKey(name), name[1] == 's' ? SimulatedSensorPlacement::surface : SimulatedSensorPlacement::soc, 0});
    LiveRig rig(std::move(machine));
    rig.setFaults([&](SimulatedSMCFaults& f) {
        // 200 degrees is outside the surface window, so no surface key ends the search early and
        // the limit on their number shows.
        for (const std::string& name : names)
            if (name[1] == 's')
                f.pinnedValues[name] = 200.0f;
    });
    ASSERT_TRUE(rig.driver->hardwareCapability());
    rig.client->clearExchanges();
    ASSERT_TRUE(rig.driver->readThermalReading());
    std::vector<std::string> sensorReads;
    for (const std::string& key : rig.requestedKeys(SMCCommand::readValue))
        if (key[0] == 'T')
            sensorReads.push_back(key);
    // Sixteen SoC keys, Tp00 to Tp15, and five surface keys: Ts0P plus four of the six extras. The
    // limits keep a poll short on machines with many sensors.
    ASSERT_EQ(sensorReads.size(), 16u + 5u);
    EXPECT_EQ(sensorReads[15], "Tp15");
    EXPECT_EQ(std::vector<std::string>(sensorReads.begin() + 16, sensorReads.end()),
        (std::vector<std::string>{"Ts0P", "Ts1S", "Ts2S", "Ts3S", "Ts4S"}));
}

// --- readings -------------------------------------------------------------

struct SensorCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between cases.
    const char* name;
    // The values the sensors report, by key. The four sensors of the test's machine are set in
    // each case, so no result depends on the simulation's own temperatures.
    std::vector<std::pair<const char*, float>> pins;
    bool succeeds;
    // Compared only when the reading succeeds; a failing case just fills them with zeros.
    double socMax, socAverage, surface;
};

class LiveSMCDriverSensorWindowTest : public ::testing::TestWithParam<SensorCase> { };

TEST_P(LiveSMCDriverSensorWindowTest, OnlyValuesInsideTheirWindowsCount)
{
    const SensorCase& c = GetParam();
    LiveRig rig(machineWithSensors({"Ts0P", "Tp01", "Tp05", "Tp09"}));
    rig.setFaults([&](SimulatedSMCFaults& f) {
        for (const auto& [key, value] : c.pins)
            f.pinnedValues[key] = value;
    });
    auto reading = rig.driver->readThermalReading();
    ASSERT_EQ(static_cast<bool>(reading), c.succeeds);
    if (!c.succeeds) {
        EXPECT_EQ(reading.error(), SMCError::noValidThermalSensors());
        return;
    }
    EXPECT_DOUBLE_EQ(reading->socMaxCelsius, c.socMax);
    EXPECT_DOUBLE_EQ(reading->socAverageCelsius, c.socAverage);
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, c.surface);
    EXPECT_EQ(reading->surfaceMetricKind, SurfaceMetricKind::palmRest);
}

// Any comparison with NaN is false, so it is dropped only by a test that asks whether a value is
// inside the window. A check written as "below or above the limits" would let it through.
const float nan = std::nanf("");

// In the first case 4 is dropped, leaving a maximum of 65 and an average of (55 + 65) / 2 = 60. In
// the second the surface of 120 is replaced by the average (50 + 60 + 70) / 3 = 60. In the third
// no SoC value counts, so the surface's 30 stands in for maximum and average. The limits
// themselves are outside: 5 is refused for either kind of sensor and 110 for the surface.
INSTANTIATE_TEST_SUITE_P(Cases, LiveSMCDriverSensorWindowTest,
    ::testing::Values(
        SensorCase{"SocBelowFiveIgnored", {{"Tp01", 4}, {"Tp05", 55}, {"Tp09", 65}, {"Ts0P", 30}}, true, 65, 60, 30},
        SensorCase{"HotPalmRestFallsBackToSocAverage", {{"Tp01", 50}, {"Tp05", 60}, {"Tp09", 70}, {"Ts0P", 120}}, true,
            70, 60, 60},
        SensorCase{"NoSocUsesTheSurface", {{"Tp01", 130}, {"Tp05", 5}, {"Tp09", nan}, {"Ts0P", 30}}, true, 30, 30, 30},
        SensorCase{"SurfaceWindowIsOpen", {{"Tp01", 40}, {"Tp05", 40}, {"Tp09", 40}, {"Ts0P", 110}}, true, 40, 40, 40},
        SensorCase{"NothingValid", {{"Tp01", 200}, {"Tp05", -1}, {"Tp09", nan}, {"Ts0P", 5}}, false, 0, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LiveSMCDriverReadingTest, FailingSensorsAreSkippedButStaleEndsTheReading)
{
    LiveRig rig(machineWithSensors({"Ts0P", "Tp01", "Tp05"}));
    rig.setFaults([](SimulatedSMCFaults& f) {
        // The key was found at discovery but its value cannot be read. The reading goes on with
        // the sensors that are left, so the maximum is Tp05's 61.
        f.failingKeys["Tp01"] = {133, true, false, false};
        f.pinnedValues["Tp05"] = 61;
        f.pinnedValues["Ts0P"] = 31;
    });
    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->socMaxCelsius, 61);
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, 31);
}

TEST(LiveSMCDriverReadingTest, UnreadableTargetAndModeAreTolerated)
{
    LiveRig rig;
    rig.setFaults([](SimulatedSMCFaults& f) {
        // Only reads of the two keys fail, so the driver can still set fan 1 to manual below. That
        // gives the later expectations their point, as the fan really is manual by then.
        f.failingKeys["F1Tg"] = {132, true, false, false};
        f.failingKeys["F1Md"] = {132, true, false, false};
    });
    ASSERT_TRUE(rig.driver->setFanTargetRPM(1, 2500));
    auto fans = rig.driver->readFans();
    ASSERT_TRUE(fans);
    ASSERT_EQ(fans->size(), 2u);
    EXPECT_EQ((*fans)[0].targetRPM.has_value(), true);
    EXPECT_FALSE((*fans)[1].targetRPM.has_value());
    // A mode that cannot be read counts as automatic, although the fan was just set to manual.
    // Callers cannot tell the two apart from this flag, while a missing target is visible as an
    // empty value.
    EXPECT_FALSE((*fans)[1].isManualMode);
}

struct OverrideCase {
    const char* name;
    // Whether fan 0 is left under manual control; its target is 3000 in either case.
    bool manual;
    // The speed the fan reports, whatever was asked of it.
    float actual;
    bool overridden;
};

class LiveSMCDriverOverrideTest : public ::testing::TestWithParam<OverrideCase> { };

TEST_P(LiveSMCDriverOverrideTest, AManualFanMoreThan150AboveItsTargetIsOverridden)
{
    const OverrideCase& c = GetParam();
    LiveRig rig;
    // Manual control is taken through the driver, as in real use. The automatic case then gives it
    // back, so both cases have gone through the same discovery and unlock.
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    if (!c.manual) {
        ASSERT_TRUE(rig.driver->restoreAutomaticControl());
    }
    // Written again because the restore may have changed the target. With 3000 stored in each
    // case, the mode and the reported speed are what decides.
    rig.device->setKey(keyOf("F0Tg", "flt ", 4, littleFloat(3000)));
    rig.setFaults([&](SimulatedSMCFaults& f) { f.pinnedValues["F0Ac"] = c.actual; });
    auto reading = rig.driver->readThermalReading();
    ASSERT_TRUE(reading);
    // An excess of 200 counts and one of exactly 150 does not. The automatic fan runs 2500 above
    // the stored target without being an override, since the firmware is free to choose its speed.
    const SMCOverrideState expected = c.overridden
        ? SMCOverrideState::macOSSafetyOverride(0, static_cast<double>(c.actual), 3000)
        : SMCOverrideState::none();
    EXPECT_EQ(reading->overrideState, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveSMCDriverOverrideTest,
    ::testing::Values(OverrideCase{"ManualAt3200", true, 3200, true}, OverrideCase{"ManualAt3150", true, 3150, false},
        OverrideCase{"AutomaticFarAbove", false, 5500, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LiveSMCDriverReadingTest, FanWithMinimumZeroIsRefusedForReadingAndWriting)
{
    LiveRig rig;
    // Without a usable minimum there is no range to limit a target to. The write is refused before
    // anything is sent, so not even the unlock is left behind.
    rig.setFaults([](SimulatedSMCFaults& f) { f.pinnedValues["F0Mn"] = 0; });
    EXPECT_EQ(rig.driver->readFans().error().description(), "Invalid arguments: Invalid RPM telemetry read for fan 0.");
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error().description(),
        "Invalid arguments: Hardware RPM bounds invalid for fan 0.");
    EXPECT_TRUE(rig.requests(SMCCommand::writeValue).empty());
}

// --- control --------------------------------------------------------------

TEST(LiveSMCDriverControlTest, SetFanTargetUnlocksSetsModeBitAndTarget)
{
    LiveRig rig;
    // The third argument is the acoustic ceiling. The 7000 asked for is cut to 4000, and the value
    // returned is the one sent to the fan, not the one requested.
    auto target = rig.driver->setFanTargetRPM(1, 7000, 4000.0);
    ASSERT_TRUE(target);
    EXPECT_DOUBLE_EQ(*target, 4000);
    EXPECT_EQ(rig.requestedKeys(SMCCommand::writeValue), (std::vector<std::string>{"Ftst", "F1Md", "FS! ", "F1Tg"}));
    const SimulatedSMCState state = rig.device->state();
    EXPECT_TRUE(state.diagnosticUnlock);
    // Bit 1 stands for fan 1, so the mask is 1 << 1 = 2.
    EXPECT_EQ(state.forcedModeBitmask, 2u);
    EXPECT_TRUE(state.fans[1].isManual);
    EXPECT_DOUBLE_EQ(state.fans[1].targetRPM, 4000);

    // Already unlocked and manual: only the bitmask and the target.
    rig.client->clearExchanges();
    // 100 is raised to the fan's minimum of 1200. The unlock and the mode are skipped because they
    // are in force already, but the bitmask is sent each time.
    EXPECT_DOUBLE_EQ(rig.driver->setFanTargetRPM(1, 100).value(), 1200);
    EXPECT_EQ(rig.requestedKeys(SMCCommand::writeValue), (std::vector<std::string>{"FS! ", "F1Tg"}));
}

TEST(LiveSMCDriverControlTest, ForcedModeBitmaskIsOredIntoWhatIsThere)
{
    struct Case {
        std::vector<std::uint8_t> stored;
        bool readable;
        int fan;
        std::uint8_t written;
    };
    // The mask is stored high byte first. A stored 1 with fan 1 gives 1 | 2 = 3, and an unreadable
    // mask counts as 0, which gives 2. The result is held to one byte: 0x0100 | 1 = 257 is written
    // as 0xFF. Fan 9 shares the highest bit, so 0x40 | 0x80 = 0xC0.
    for (const Case& c : {Case{{0, 1}, true, 1, 3}, Case{{0, 1}, false, 1, 2}, Case{{0x01, 0x00}, true, 0, 0xFF},
             Case{{0, 0x40}, true, 9, 0xC0}}) {
        // Ten fans, so that index 9 passes the driver's check of the fan number.
        LiveRig rig(testing::laptopMachine(10));
        rig.device->setKey(keyOf("FS! ", "ui16", 2, c.stored));
        if (!c.readable)
            rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["FS! "] = {132, true, false, false}; });
        ASSERT_TRUE(rig.driver->setFanTargetRPM(c.fan, 3000));
        auto writes = rig.requests(SMCCommand::writeValue, "FS! ");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].payload[0], 0) << "high byte";
        EXPECT_EQ(writes[0].payload[1], c.written) << "fan " << c.fan;
    }
}

TEST(LiveSMCDriverControlTest, AFailedBitmaskWriteIsIgnored)
{
    LiveRig rig;
    rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["FS! "] = {134, false, true, false}; });
    // The bitmask is an aid and not a condition: the mode and the target are enough for the call
    // to succeed and return the speed.
    EXPECT_DOUBLE_EQ(rig.driver->setFanTargetRPM(0, 2500).value(), 2500);
}

TEST(LiveSMCDriverControlTest, AccessDeniedMeansTheThermalDaemonStillHoldsTheFans)
{
    LiveRig rig;
    // A counter that goes down with each refused mode write. Every call below tries once and uses
    // up one refusal, so the third gets through; setFanTargetRPM itself neither waits nor repeats.
    rig.setFaults([](SimulatedSMCFaults& f) { f.accessDeniedWrites = 2; });
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error().description(), pending); // the mode write
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error().description(), pending);
    EXPECT_DOUBLE_EQ(rig.driver->setFanTargetRPM(0, 3000).value(), 3000);

    // After a restore the daemon holds them again; a refused target write
    // (the mode is already manual) maps the same way.
    ASSERT_TRUE(rig.driver->restoreAutomaticControl());
    rig.setFaults([](SimulatedSMCFaults& f) { f.accessDeniedWrites = 0; });
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    // Code 130 on a fan's target is reported as pending, which tells the caller to try again
    // later. The same code on the unlock key stays a plain write failure.
    rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["F0Tg"] = {130, false, true, false}; });
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error(), SMCError::thermalControlUnlockPending());
}

TEST(LiveSMCDriverControlTest, OtherModeWriteFailuresAreReportedAsTheyAre)
{
    LiveRig rig;
    // Code 131 is not the refusal that means pending, so it keeps its key and code. Reporting it
    // as pending would make callers repeat a write that has failed for another reason.
    rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["F0Md"] = {131, false, true, false}; });
    auto result = rig.driver->setFanTargetRPM(0, 3000);
    EXPECT_EQ(result.error(), SMCError::writeFailed("F0Md", 131));
    EXPECT_TRUE(rig.requests(SMCCommand::writeValue, "F0Tg").empty()) << "a failed mode write stops the operation";
}

TEST(LiveSMCDriverControlTest, DiagnosticUnlockTriesThreeTimesFiftyMillisecondsApart)
{
    LiveRig rig;
    rig.setFaults([](SimulatedSMCFaults& f) { f.diagnosticUnlockRefused = true; });
    const auto start = std::chrono::steady_clock::now();
    auto unlock = rig.driver->unlockManualControl();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(unlock.error(), SMCError::writeFailed("Ftst", 130));
    EXPECT_EQ(rig.requests(SMCCommand::writeValue, "Ftst").size(), 3u);
    // Three attempts have two pauses between them, 2 x 50 ms = 100 ms. Only the lower bound is
    // checked, so a slow test machine cannot break the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));

    // In force already: nothing is written.
    rig.setFaults([](SimulatedSMCFaults& f) { f.diagnosticUnlockRefused = false; });
    // Succeeds and leaves the unlock in force. The next call reads that state and has nothing to
    // write.
    ASSERT_TRUE(rig.driver->unlockManualControl());
    rig.client->clearExchanges();
    ASSERT_TRUE(rig.driver->unlockManualControl());
    EXPECT_TRUE(rig.requests(SMCCommand::writeValue).empty());
}

TEST(LiveSMCDriverControlTest, ArgumentsAndFanIndexAreCheckedFirst)
{
    LiveRig rig;
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, -1).error().description(),
        "Invalid arguments: Target RPM must be finite and non-negative.");
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, std::nan("")).error().description(),
        "Invalid arguments: Target RPM must be finite and non-negative.");
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 2000, -5.0).error().description(),
        "Invalid arguments: Acoustic ceiling must be finite and non-negative.");
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 2000, INFINITY).error().description(),
        "Invalid arguments: Acoustic ceiling must be finite and non-negative.");
    // Two fans have the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(rig.driver->setFanTargetRPM(2, 2000).error(), SMCError::invalidFanIndex(2));
    EXPECT_EQ(rig.driver->setFanTargetRPM(-1, 2000).error(), SMCError::invalidFanIndex(-1));
    // None of the refused calls may have sent even the unlock, or bad arguments would leave the
    // machine open for manual control.
    EXPECT_TRUE(rig.requests(SMCCommand::writeValue).empty());

    LiveRig fanless(testing::laptopMachine(0));
    EXPECT_EQ(fanless.driver->setFanTargetRPM(0, 2000).error(), SMCError::fanlessHardwareUnsupported());
    EXPECT_EQ(fanless.driver->unlockManualControl().error(), SMCError::fanlessHardwareUnsupported());
    // For reading, a machine without fans is a normal case with an empty list; only control
    // reports it as unsupported.
    EXPECT_TRUE(fanless.driver->readFans().value().empty());
}

TEST(LiveSMCDriverControlTest, RestoreClearsModesThenBitmaskThenUnlock)
{
    LiveRig rig;
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    ASSERT_TRUE(rig.driver->setFanTargetRPM(1, 3000));
    rig.client->clearExchanges();
    ASSERT_TRUE(rig.driver->restoreAutomaticControl());
    // The writes undo what setFanTargetRPM did, with the unlock it takes first given up last.
    EXPECT_EQ(rig.requestedKeys(SMCCommand::writeValue), (std::vector<std::string>{"F0Md", "F1Md", "FS! ", "Ftst"}));
    const SimulatedSMCState state = rig.device->state();
    EXPECT_FALSE(state.fans[0].isManual);
    EXPECT_FALSE(state.fans[1].isManual);
    EXPECT_FALSE(state.diagnosticUnlock);
    EXPECT_EQ(state.forcedModeBitmask, 0u);
}

TEST(LiveSMCDriverControlTest, RestoreWithoutCapabilityAndUnreadableFanCountWritesTwoFans)
{
    LiveRig rig(testing::laptopMachine(3));
    rig.setFaults([](SimulatedSMCFaults& f) {
        // The three flags make the value, the write and the lookup of FNum all fail, so the driver
        // has no count at all.
        f.failingKeys["FNum"] = {132, true, true, true};
        f.failingKeys["F0Md"] = {134, false, true, false}; // and one failure that must not stop the rest
    });
    // The failed write is named; the ones after it were sent all the same.
    auto restored = rig.driver->restoreAutomaticControl();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().description(),
        "Not every fan could be handed back to the firmware: Failed to write SMC key 'F0Md' (code=134).");
    // Without a count two fans are assumed, so the third fan of this machine gets no write. This
    // differs from a count that is read but too high, where all ten possible fans are asked for.
    EXPECT_EQ(rig.requestedKeys(SMCCommand::writeValue), (std::vector<std::string>{"F0Md", "F1Md", "FS! ", "Ftst"}));
}

TEST(LiveSMCDriverControlTest, ReadOnlyInstanceRefusesWritesAndItsSelfTestTouchesNothing)
{
    // The second argument builds the driver without permission to write. The refusal comes before
    // any connection work, which the empty record of exchanges below confirms.
    LiveRig rig(testing::laptopMachine(), false);
    EXPECT_EQ(rig.driver->unlockManualControl().error().description(), restricted);
    EXPECT_EQ(rig.driver->setFanTargetRPM(0, 3000).error().description(), restricted);
    EXPECT_EQ(rig.driver->restoreAutomaticControl().error().description(), restricted);
    const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
    // The fields left out keep their defaults, so the comparison also proves that nothing was
    // marked as passed or verified.
    EXPECT_EQ(result, (ReadinessCheckResult{.message = "Live readiness self-test must run through TavrixHelper."}));
    EXPECT_TRUE(rig.client->exchanges().empty());
    // Reading works.
    EXPECT_TRUE(rig.driver->readThermalReading());
}

// --- readiness self-test --------------------------------------------------

TEST(LiveSMCDriverSelfTest, PassesAndLeavesTheFansAutomaticAtTheirSpeed)
{
    LiveRig rig;
    const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
    EXPECT_EQ(result,
        (ReadinessCheckResult{.passed = true,
            .fanCount = 2,
            .diagnosticUnlockVerified = true,
            .autoRestoreVerified = true,
            .message = "Hardware ready \u2014 silent write and automatic failsafe restore verified."}));
    // The silent target was the speed fan 0 already had.
    auto targetWrites = rig.requests(SMCCommand::writeValue, "F0Tg");
    // Exactly one target is written, and it equals the speed the fan is already running at, so the
    // test can be run without being heard. The restores afterwards write modes but no target.
    ASSERT_EQ(targetWrites.size(), 1u);
    EXPECT_EQ(SMCCodec::decodeFloat(std::span(targetWrites[0].payload).first(4), SMCDataType::flt).value(), 1500.0f);
    const SimulatedSMCState state = rig.device->state();
    EXPECT_FALSE(state.fans[0].isManual);
    EXPECT_FALSE(state.diagnosticUnlock);
    EXPECT_EQ(state.forcedModeBitmask, 0u);
}

TEST(LiveSMCDriverSelfTest, WaitsForTheThermalDaemon)
{
    LiveRig rig;
    // Unlike a single setFanTargetRPM, the self-test repeats a write that is pending. Two refusals
    // mean two waits, which together must last at least half a second.
    rig.setFaults([](SimulatedSMCFaults& f) { f.accessDeniedWrites = 2; });
    const auto start = std::chrono::steady_clock::now();
    const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The parameter is the number of mode writes that are refused before one is let through.
class LiveSMCDriverSelfTestAttempts : public ::testing::TestWithParam<int> { };

TEST_P(LiveSMCDriverSelfTestAttempts, GivesUpAfterTheFortiethPendingWrite)
{
    // Each attempt's mode write is refused once; 39 refusals leave the
    // fortieth attempt to succeed, 40 use them all up.
    const int refusals = GetParam();
    LiveRig rig;
    rig.setFaults([&](SimulatedSMCFaults& f) { f.accessDeniedWrites = refusals; });
    const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
    if (refusals < 40) {
        EXPECT_TRUE(result.passed) << result.message;
    } else {
        EXPECT_EQ(result,
            (ReadinessCheckResult{
                .message = "Readiness check failed: Waiting for macOS thermal daemon to hand off fan control."}));
        EXPECT_FALSE(rig.device->state().diagnosticUnlock) << "the failure restores automatic control";
    }
    // 40 attempts, then the restores: two after a pass, one after the failure.
    EXPECT_EQ(rig.requests(SMCCommand::writeValue, "F0Md").size(), refusals < 40 ? 42u : 41u);
}

// The two values on either side of the limit: the last number of refusals that still passes and
// the first that does not.
INSTANTIATE_TEST_SUITE_P(Refusals, LiveSMCDriverSelfTestAttempts, ::testing::Values(39, 40));

TEST(LiveSMCDriverSelfTest, FailuresAndOutcomes)
{
    {
        LiveRig rig;
        // Here the unlock itself is refused. The driver's error text follows the fixed prefix in
        // the message, and the other fields stay at their defaults.
        rig.setFaults([](SimulatedSMCFaults& f) { f.diagnosticUnlockRefused = true; });
        const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
        EXPECT_EQ(result,
            (ReadinessCheckResult{.message = "Readiness check failed: Failed to write SMC key 'Ftst' (code=130)."}));
    }
    {
        LiveRig rig(testing::laptopMachine(0));
        const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
        // passed stays false although nothing went wrong, so callers have to look at isFanless to
        // tell this from a failure. The restore counts as verified because there is no fan to hand
        // back.
        EXPECT_EQ(result,
            (ReadinessCheckResult{.isFanless = true,
                .autoRestoreVerified = true,
                .message = "Fanless Mac detected \u2014 fan control is unsupported."}));
    }
    {
        // The firmware keeps fan 0 manual: the restore cannot be verified.
        LiveRig rig;
        rig.setFaults([](SimulatedSMCFaults& f) { f.failingKeys["F0Md"] = {134, false, true, false}; });
        // Fan 0 is manual from the start, so the driver needs no mode write and the failing key
        // does not stop the speed test. The restore then cannot clear the mode, and
        // autoRestoreVerified keeps its default of false while the unlock counts as verified.
        rig.device->setKey(keyOf("F0Md", "ui8 ", 1, {1}));
        const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
        EXPECT_EQ(result,
            (ReadinessCheckResult{.fanCount = 2,
                .diagnosticUnlockVerified = true,
                .message = "Readiness check detected firmware override or incomplete restore."}));
    }
    {
        LiveRig rig;
        rig.setFaults([](SimulatedSMCFaults& f) { f.pinnedValues["F0Mn"] = 0; });
        const ReadinessCheckResult result = rig.driver->runReadinessSelfTest();
        EXPECT_EQ(result.message, "Readiness check failed: Invalid arguments: Invalid RPM telemetry read for fan 0.");
        // Whichever step fails, the self-test must not end with the unlock still in force.
        EXPECT_FALSE(rig.device->state().diagnosticUnlock);
    }
}

} // namespace
} // namespace tavrix
