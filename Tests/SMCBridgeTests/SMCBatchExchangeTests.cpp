// Batches of SMC records: the frames, the simulated device's batch, and a
// live driver over a batching user client compared with one over a client
// that sends every record alone.

#include "SMCTestMachines.h"

#include "SMCBridge/Driver/SMCWireFormat.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tavrix {
namespace {

using testing::laptopMachine;
using testing::makeDevice;

SMCKeyData_t readOf(const char* key, std::uint32_t size)
{
    SMCKeyData_t r;
    r.key = SMCKey(key).rawValue();
    r.dataSize = size;
    r.command = static_cast<std::uint8_t>(SMCCommand::readValue);
    return r;
}

SMCKeyData_t writeOf(const char* key, std::uint32_t size, std::initializer_list<std::uint8_t> payload)
{
    SMCKeyData_t r = readOf(key, size);
    r.command = static_cast<std::uint8_t>(SMCCommand::writeValue);
    std::copy(payload.begin(), payload.end(), r.payload.begin());
    return r;
}

SMCKeyData_t infoOf(const char* key)
{
    SMCKeyData_t r;
    r.key = SMCKey(key).rawValue();
    r.command = static_cast<std::uint8_t>(SMCCommand::keyInformation);
    return r;
}

SMCKeyData_t atIndex(std::uint32_t index)
{
    SMCKeyData_t r;
    r.index = index;
    r.command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
    return r;
}

// --- frames ---------------------------------------------------------------

TEST(SMCBatchFrameTest, RequestsAndRepliesRoundTripRecordByRecord)
{
    const std::vector<SMCKeyData_t> records = {readOf("F0Ac", 4), writeOf("F0Md", 1, {1}), atIndex(7), infoOf("#KEY")};
    const std::vector<std::uint8_t> request = SMCWireFormat::encodeBatchRequest(records);
    ASSERT_EQ(request.size(), SMCWireFormat::batchRequestHeaderSize + records.size() * SMCKeyData_t::byteSize);
    EXPECT_EQ(SMCWireFormat::batchRequestCount(std::span(request).first<SMCWireFormat::batchRequestHeaderSize>()), 4u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(SMCWireFormat::batchRequestRecord(request, i), records[i]) << i;

    SMCKeyData_t answered = records[0];
    answered.result = 132;
    const std::vector<SMCRecordReply> replies = {{SMCIOReturn::success, answered},
        {SMCIOReturn::notPrivileged, records[1]}, {SMCIOReturn::notOpen, {}}, {SMCIOReturn::success, records[3]}};
    const std::vector<std::uint8_t> reply = SMCWireFormat::encodeBatchReply(replies);
    ASSERT_EQ(reply.size(), SMCWireFormat::batchReplyHeaderSize + replies.size() * SMCWireFormat::replySize);
    EXPECT_EQ(SMCWireFormat::batchReplyCount(std::span(reply).first<SMCWireFormat::batchReplyHeaderSize>()), 4u);
    auto decoded = SMCWireFormat::decodeBatchReplies(std::span(reply).subspan(SMCWireFormat::batchReplyHeaderSize));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 4u);
    EXPECT_EQ((*decoded)[0].reply.result, 132);
    EXPECT_EQ((*decoded)[1].status, SMCIOReturn::notPrivileged);
    EXPECT_EQ((*decoded)[1].reply, SMCKeyData_t{}) << "a failed record carries no reply record";
    EXPECT_EQ((*decoded)[2].status, SMCIOReturn::notOpen);
    EXPECT_EQ((*decoded)[3].reply, records[3]);
    EXPECT_FALSE(SMCWireFormat::decodeBatchReplies(std::span(reply).subspan(5)));
}

TEST(SMCBatchFrameTest, HeadersOutsideTheLimitsAreNotBatches)
{
    struct Case {
        std::uint32_t selector;
        std::uint32_t count;
        bool accepted;
    };
    const Case cases[] = {{SMCWireFormat::batchSelector, 1, true}, {SMCWireFormat::batchSelector, 256, true},
        {SMCWireFormat::batchSelector, 0, false}, {SMCWireFormat::batchSelector, 257, false},
        {SMCUserClient::smcStructSelector, 1, false}, {SMCWireFormat::batchSelector, 0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        std::array<std::uint8_t, SMCWireFormat::batchRequestHeaderSize> header{};
        for (std::size_t i = 0; i < 4; ++i) {
            header[i] = static_cast<std::uint8_t>(c.selector >> (8 * i));
            header[4 + i] = static_cast<std::uint8_t>(c.count >> (8 * i));
        }
        const auto count = SMCWireFormat::batchRequestCount(header);
        EXPECT_EQ(count.has_value(), c.accepted) << c.selector << " " << c.count;
        if (c.accepted) {
            EXPECT_EQ(*count, c.count);
        }
    }
}

TEST(SMCBatchFrameTest, OnlyASuccessfulVersionTwoReplyOffersBatches)
{
    const SMCWireFormat::ServiceVersion current{SMCWireFormat::batchProtocolVersion, 256};
    EXPECT_EQ(SMCWireFormat::decodeVersionReply(SMCWireFormat::encodeVersionReply(current)), current);
    EXPECT_FALSE(SMCWireFormat::decodeVersionReply(SMCWireFormat::encodeVersionReply({1, 256})));
    EXPECT_FALSE(SMCWireFormat::decodeVersionReply(SMCWireFormat::encodeVersionReply({2, 0})));
    // An ordinary reply to a record is not a version reply.
    EXPECT_FALSE(
        SMCWireFormat::decodeVersionReply(SMCWireFormat::encodeReply(SMCIOReturn::success, readOf("F0Ac", 4).bytes())));
    SMCWireFormat::Reply refused = SMCWireFormat::encodeVersionReply(current);
    refused[0] = 0xC1;
    refused[1] = 0x02;
    refused[2] = 0x00;
    refused[3] = 0xE0;
    EXPECT_FALSE(SMCWireFormat::decodeVersionReply(refused));
}

// --- the device's batch -----------------------------------------------------

struct DeviceBatchCase {
    const char* name;
    std::function<void(SimulatedSMCFaults&)> faults;
    std::vector<SMCKeyData_t> records;
    bool mayWrite = true;
    bool sleepFirst = false;
};

std::vector<DeviceBatchCase> deviceBatchCases()
{
    return {
        {"mixed commands, unknown key, wrong size and an unknown command", [](SimulatedSMCFaults&) {},
            {readOf("F0Ac", 4), infoOf("#KEY"), readOf("ZZZZ", 4), atIndex(3), readOf("F0Mx", 2), atIndex(100000),
                [] {
                    SMCKeyData_t r = infoOf("F0Ac");
                    r.command = 99;
                    return r;
                }(),
                readOf("#KEY", 4)}},
        {"a failing record in the middle hides nothing",
            [](SimulatedSMCFaults& f) {
                f.failingKeys["F0Md"] = {134, true, true, true};
            },
            {writeOf("Ftst", 1, {1}), writeOf("F0Md", 1, {1}), readOf("F0Md", 1), writeOf("F1Md", 1, {1}),
                writeOf("F0Tg", 4, {0, 0, 0x3B, 0x45}), readOf("F1Md", 1)}},
        {"the access-denied count runs down inside the batch", [](SimulatedSMCFaults& f) { f.accessDeniedWrites = 2; },
            {writeOf("Ftst", 1, {1}), writeOf("F0Md", 1, {1}), writeOf("F0Md", 1, {1}), writeOf("F0Md", 1, {1}),
                readOf("F0Md", 1)}},
        {"a read-only connection: writes refused one by one, reads answered", [](SimulatedSMCFaults&) {},
            {readOf("F0Ac", 4), writeOf("F0Md", 1, {1}), readOf("F0Md", 1), writeOf("Ftst", 1, {1})}, false},
        {"sleep: every record notOpen", [](SimulatedSMCFaults&) {},
            {readOf("F0Ac", 4), writeOf("F0Md", 1, {1}), atIndex(0)}, true, true},
    };
}

TEST(SimulatedSMCDeviceBatchTest, EveryRecordAnswersAsIfSentAlone)
{
    for (const DeviceBatchCase& c : deviceBatchCases()) {
        SCOPED_TRACE(c.name);
        auto alone = makeDevice(laptopMachine());
        auto batched = makeDevice(laptopMachine());
        for (const auto& device : {alone, batched}) {
            SimulatedSMCFaults faults;
            c.faults(faults);
            device->setFaults(faults);
        }
        const SMCConnectionHandle aloneHandle = alone->openConnection(c.mayWrite);
        const SMCConnectionHandle batchHandle = batched->openConnection(c.mayWrite);
        if (c.sleepFirst) {
            alone->simulateSleep();
            batched->simulateSleep();
        }

        const auto replies = batched->exchangeBatch(batchHandle, c.records);
        ASSERT_EQ(replies.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const auto expected = alone->exchange(aloneHandle, c.records[i]);
            ASSERT_EQ(expected.hasValue(), replies[i].hasValue()) << "record " << i;
            if (expected) {
                EXPECT_EQ(*replies[i], *expected) << "record " << i;
            } else {
                EXPECT_EQ(replies[i].error(), expected.error()) << "record " << i;
            }
        }
        EXPECT_EQ(batched->state(), alone->state());
        if (c.sleepFirst) {
            for (const auto& reply : replies) {
                EXPECT_EQ(reply.error(), SMCIOReturn::notOpen);
            }
        }
    }
}

// --- a batched and an unbatched driver ------------------------------------

struct DriverRig {
    explicit DriverRig(SimulatedMachine machine, bool batches)
        : device(makeDevice(std::move(machine)))
        , client(std::make_shared<InProcessSMCUserClient>(device, true, batches))
        , driver(std::make_unique<LiveSMCDriver>(SMCUserClientSettings::userClient(client), true))
    { }

    // Exchanges since the last call: records alone count one each, a batch one.
    std::size_t takeExchangeCount()
    {
        std::set<std::uint64_t> batches;
        std::size_t count = 0;
        for (const SMCExchangeRecord& exchange : client->exchanges()) {
            if (exchange.batch == 0)
                ++count;
            else
                batches.insert(exchange.batch);
        }
        client->clearExchanges();
        return count + batches.size();
    }

    std::shared_ptr<SimulatedSMCDevice> device;
    std::shared_ptr<InProcessSMCUserClient> client;
    std::unique_ptr<LiveSMCDriver> driver;
};

template <class T>
std::string describe(const SMCResult<T>& result, const std::function<std::string(const T&)>& value)
{
    return result ? value(*result) : "error: " + result.error().description();
}

std::string describeFans(const std::vector<FanInfo>& fans)
{
    std::ostringstream out;
    for (const FanInfo& fan : fans)
        out << fan.index << ':' << fan.currentRPM << '/' << fan.minRPM << '/' << fan.maxRPM << '/'
            << fan.targetRPM.value_or(-1) << '/' << fan.isManualMode << ' ';
    return out.str();
}

// How a script writes a target: alone, followed by a reading of the fans
// once it went through, or with the read-back in the driver's one call.
enum class TargetWrites {
    alone,
    thenReadFans,
    withReadBack
};

std::string writeTarget(LiveSMCDriver& d, int fan, double rpm, TargetWrites how)
{
    const auto rpmText = [](double v) { return std::to_string(v); };
    if (how == TargetWrites::withReadBack) {
        auto written = d.setFanTargetRPMAndReadFans(fan, rpm, std::nullopt);
        if (!written)
            return describe<double>(std::move(written).error(), rpmText);
        return rpmText(written->appliedRPM) + '\n' + describe<std::vector<FanInfo>>(written->fans, describeFans);
    }
    const auto applied = d.setFanTargetRPM(fan, rpm);
    std::string text = describe<double>(applied, rpmText);
    if (applied && how == TargetWrites::thenReadFans)
        text += '\n' + describe<std::vector<FanInfo>>(d.readFans(), describeFans);
    return text;
}

// Every driver operation once or twice, the device stepping between them,
// as a transcript of results.
std::string runScript(DriverRig& rig, bool sleepMidway, TargetWrites targetWrites = TargetWrites::alone)
{
    std::ostringstream out;
    LiveSMCDriver& d = *rig.driver;
    out << describe<HardwareCapability>(d.hardwareCapability(), [](const HardwareCapability& c) {
        return std::to_string(c.fanCount) + " " + std::to_string(c.availableSensorKeys.size());
    }) << '\n';
    for (int round = 0; round < 2; ++round) {
        out << describe<ThermalReading>(d.readThermalReading(), [](const ThermalReading& r) {
            std::ostringstream text;
            text << r.socMaxCelsius << ' ' << r.socAverageCelsius << ' ' << r.surfaceCelsius << ' '
                 << static_cast<int>(r.overrideState.kind());
            return text.str();
        }) << '\n';
        out << describe<std::vector<FanInfo>>(d.readFans(), describeFans) << '\n';
        out << writeTarget(d, 0, 3000 + 100 * round, targetWrites) << '\n';
        out << writeTarget(d, 1, 9000, targetWrites) << '\n';
        rig.device->step(5);
        if (sleepMidway && round == 0)
            rig.device->simulateSleep();
    }
    const SMCResult<void> restored = d.restoreAutomaticControl();
    out << (restored ? "restored" : restored.error().description()) << '\n';
    out << (d.rebindConnection() ? "rebound" : "not rebound") << '\n';
    out << describe<std::vector<FanInfo>>(d.readFans(), describeFans) << '\n';
    return out.str();
}

struct DriverFaultCase {
    const char* name;
    std::function<void(SimulatedSMCDevice&)> prepare;
    bool sleepMidway = false;
};

bool sameRecord(const SMCExchangeRecord& a, const SMCExchangeRecord& b)
{
    return a.selector == b.selector && a.request == b.request && a.status == b.status && a.reply == b.reply;
}

// The faults both drivers are run under.
std::vector<DriverFaultCase> driverFaultCases()
{
    const auto fault = [](std::function<void(SimulatedSMCFaults&)> change) {
        return [change](SimulatedSMCDevice& device) {
            SimulatedSMCFaults faults = device.faults();
            change(faults);
            device.setFaults(faults);
        };
    };
    return {
        {"no fault", [](SimulatedSMCDevice&) {}},
        {"a fan speed unreadable", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["F1Ac"] = {132, true, false, false};
         })},
        {"a fan's key information fails", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["F0Mx"] = {133, false, false, true};
         })},
        {"a SoC sensor fails", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["Tp09"] = {132, true, false, false};
         })},
        {"the first surface sensor out of range",
            fault([](SimulatedSMCFaults& f) { f.pinnedValues["Ts0P"] = 150.0f; })},
        {"the mode unreadable", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["F0Md"] = {132, true, false, false};
         })},
        {"the bitmask write refused", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["FS! "] = {134, false, true, false};
         })},
        {"the target write refused", fault([](SimulatedSMCFaults& f) {
             f.failingKeys["F0Tg"] = {134, false, true, false};
         })},
        {"the thermal daemon holds the fans", fault([](SimulatedSMCFaults& f) { f.accessDeniedWrites = 3; })},
        {"the key count unreadable", fault([](SimulatedSMCFaults& f) { f.keyCountUnreadable = true; })},
        {"a fan with a minimum of 0", fault([](SimulatedSMCFaults& f) { f.pinnedValues["F1Mn"] = 0.0f; })},
        {"no diagnostic lock", [](SimulatedSMCDevice& device) { device.removeKey(SMCKey::fanDiagnosticLock); }},
        {"sleep between two rounds", [](SimulatedSMCDevice&) {}, true},
    };
}

TEST(LiveSMCDriverBatchTest, BatchedAndUnbatchedDriversAgreeUnderFaults)
{
    for (const DriverFaultCase& c : driverFaultCases()) {
        SCOPED_TRACE(c.name);
        DriverRig batched(laptopMachine(), true);
        DriverRig alone(laptopMachine(), false);
        c.prepare(*batched.device);
        c.prepare(*alone.device);
        EXPECT_EQ(runScript(batched, c.sleepMidway), runScript(alone, c.sleepMidway));
        EXPECT_EQ(batched.device->state(), alone.device->state());

        const auto a = batched.client->exchanges();
        const auto b = alone.client->exchanges();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(sameRecord(a[i], b[i]))
                << "exchange " << i << " of key " << SMCKey::fromRawValue(b[i].request.key).description();
        EXPECT_LT(batched.takeExchangeCount(), alone.takeExchangeCount());
    }
}

TEST(LiveSMCDriverBatchTest, AWrittenTargetReadsTheFansBackAsAReadingAfterItWould)
{
    for (const DriverFaultCase& c : driverFaultCases()) {
        SCOPED_TRACE(c.name);
        DriverRig separate(laptopMachine(), true);
        DriverRig combined(laptopMachine(), true);
        DriverRig alone(laptopMachine(), false);
        for (DriverRig* rig : {&separate, &combined, &alone})
            c.prepare(*rig->device);
        const std::string expected = runScript(separate, c.sleepMidway, TargetWrites::thenReadFans);
        EXPECT_EQ(runScript(combined, c.sleepMidway, TargetWrites::withReadBack), expected);
        EXPECT_EQ(runScript(alone, c.sleepMidway, TargetWrites::withReadBack), expected);
        EXPECT_EQ(combined.device->state(), separate.device->state());
        EXPECT_EQ(alone.device->state(), separate.device->state());

        // Batched or not, the same records in the same order.
        const auto a = combined.client->exchanges();
        const auto b = alone.client->exchanges();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(sameRecord(a[i], b[i]))
                << "exchange " << i << " of key " << SMCKey::fromRawValue(b[i].request.key).description();
    }
}

TEST(LiveSMCDriverBatchTest, AWrittenTargetWithItsReadBackTakesTwoExchanges)
{
    DriverRig rig(laptopMachine(), true);
    ASSERT_TRUE(rig.driver->setFanTargetRPMAndReadFans(0, 3000, std::nullopt)); // takes the fan
    rig.takeExchangeCount();

    auto written = rig.driver->setFanTargetRPMAndReadFans(0, 3100, std::nullopt);
    ASSERT_TRUE(written);
    EXPECT_EQ(rig.takeExchangeCount(), 2u) << "the reads, then the writes with the read-back";
    EXPECT_DOUBLE_EQ(written->appliedRPM, 3100);
    ASSERT_TRUE(written->fans);
    ASSERT_EQ(written->fans->size(), 2u);
    EXPECT_DOUBLE_EQ(written->fans->at(0).targetRPM.value_or(0), 3100) << "read after the write";
    EXPECT_TRUE(written->fans->at(0).isManualMode);
    EXPECT_EQ(describeFans(*written->fans), describeFans(rig.driver->readFans().value()));
}

TEST(LiveSMCDriverBatchTest, APollAndAWrittenTargetTakeAtMostThreeExchanges)
{
    DriverRig rig(laptopMachine(), true);
    ASSERT_TRUE(rig.driver->readThermalReading());
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    ASSERT_TRUE(rig.driver->readFans());
    rig.takeExchangeCount();

    ASSERT_TRUE(rig.driver->readThermalReading());
    ASSERT_TRUE(rig.driver->readFans());
    EXPECT_LE(rig.takeExchangeCount(), 3u) << "telemetry poll";

    // The helper's written target: the write, then the read-back of the fans.
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3100));
    ASSERT_TRUE(rig.driver->readFans());
    EXPECT_LE(rig.takeExchangeCount(), 3u) << "written target";

    ASSERT_TRUE(rig.driver->restoreAutomaticControl());
    EXPECT_EQ(rig.takeExchangeCount(), 1u) << "restore";
}

TEST(LiveSMCDriverBatchTest, DiscoveryOf2048KeysGoesInBatches)
{
    SimulatedMachine machine = laptopMachine();
    for (std::uint32_t i = 0; machine.otherKeys.size() < 2100; ++i) {
        const std::uint32_t raw = 0x58000000u | i; // "X…": never a thermal key
        machine.otherKeys.push_back(
            SimulatedKey{SMCKey::fromRawValue(raw), smcTypeCode("ui8 "), 1, {0}, SMCKeyAccess::readOnly()});
    }
    DriverRig rig(std::move(machine), true);
    DriverRig alone(rig.device->machine(), false);
    auto capability = rig.driver->hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->availableSensorKeys, alone.driver->hardwareCapability().value().availableSensorKeys);
    // Key information and values of the two counts, then 2,048 indexes 256 at a time.
    EXPECT_EQ(rig.takeExchangeCount(), 2u + 2048u / SMCWireFormat::maxBatchRecords);
}

} // namespace
} // namespace tavrix
