// The driver's side of the wire: a live driver in front of the truthful
// simulated device of the shipped two-fan laptop, with the device's replies
// patched on their way back. Invented replies would stop the driver at key
// discovery (hundreds of exchanges come before the first fan read), so the
// input is a list of patches, each aimed at the replies for one key the
// driver reads (or at one exchange by its number): an offset in the reply
// frame and the bytes to put there. The client carries batches or not, as
// the input says, and may answer a batch with fewer replies than records.
//
// Properties: nothing the SMC answers crashes or hangs the driver, nor makes
// it ask for more records than discovery and the fans that have keys take;
// every fan it reports has a sane index; an accepted target lies within the range
// of the fan as the driver read it (when every patch is tied to a key, so
// that repeated reads agree), and, without patches, equals what the device
// holds afterwards.
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"

#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace tavrix;

namespace {

struct Patch {
    bool byExchange = false;
    std::uint32_t key = 0;      ///< the request's key, when tied to a key
    std::uint32_t exchange = 0; ///< the exchange's number otherwise
    std::size_t offset = 0;     ///< into the 84-byte reply frame (status first)
    std::vector<std::uint8_t> bytes;
};

// The keys the driver reads on its way to the fans and sensors.
std::vector<std::uint32_t> interestingKeys()
{
    std::vector<std::uint32_t> keys;
    for (const char* text : {"#KEY", "FNum", "F0Mn", "F0Mx", "F0Ac", "F0Tg", "F0Md", "F1Mn", "F1Mx", "F1Ac", "F1Tg",
             "F1Md", "FS! ", "Ftst"})
        keys.push_back(SMCKey(text).rawValue());
    for (const SimulatedSensor& sensor : fuzz::twoFanLaptop().sensors)
        keys.push_back(sensor.key.rawValue());
    return keys;
}

class PatchingUserClient final : public SMCUserClient {
public:
    PatchingUserClient(
        std::shared_ptr<SimulatedSMCDevice> device, std::vector<Patch> patches, bool batches, std::size_t shortBy)
        : m_inner(std::move(device), false, batches)
        , m_patches(std::move(patches))
        , m_shortBy(shortBy)
    { }

    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
    {
        return m_inner.openService(serviceClass);
    }

    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override
    {
        ++m_records;
        const SMCIOReturn status = m_inner.callStructMethod(connection, selector, input, output);
        if (output.size() != SMCKeyData_t::byteSize || input.size() != SMCKeyData_t::byteSize)
            return status;
        const std::uint32_t key = SMCKeyData_t::fromBytes(
            std::span<const std::uint8_t, SMCKeyData_t::byteSize>(input.data(), SMCKeyData_t::byteSize))
                                      .key;
        return patch(key, status, output);
    }

    std::vector<SMCRecordReply> callStructMethodBatch(
        SMCConnectionHandle connection, std::uint32_t selector, std::span<const SMCKeyData_t> requests) override
    {
        m_records += requests.size();
        std::vector<SMCRecordReply> replies = m_inner.callStructMethodBatch(connection, selector, requests);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            SMCKeyData_t::Bytes bytes = replies[i].reply.bytes();
            replies[i].status = patch(requests[i].key, replies[i].status, bytes);
            replies[i].reply = SMCKeyData_t::fromBytes(bytes);
        }
        replies.resize(replies.size() - std::min(m_shortBy, replies.size()));
        return replies;
    }

    std::size_t maxBatchRecords(SMCConnectionHandle connection) const override
    {
        return m_inner.maxBatchRecords(connection);
    }

    void closeService(SMCConnectionHandle connection) override { m_inner.closeService(connection); }

    /// Records asked for so far, alone or in batches.
    std::size_t records() const { return m_records; }

private:
    SMCIOReturn patch(std::uint32_t key, SMCIOReturn status, std::span<std::uint8_t> output)
    {
        const std::uint32_t number = m_exchanges++;
        SMCWireFormat::Reply frame = SMCWireFormat::encodeReply(
            status, std::span<const std::uint8_t, SMCKeyData_t::byteSize>(output.data(), SMCKeyData_t::byteSize));
        bool patched = false;
        for (const Patch& patch : m_patches) {
            if (patch.byExchange ? patch.exchange != number : patch.key != key)
                continue;
            for (std::size_t i = 0; i < patch.bytes.size() && patch.offset + i < frame.size(); ++i)
                frame[patch.offset + i] = patch.bytes[i];
            patched = true;
        }
        if (!patched)
            return status;
        const auto record = SMCWireFormat::replyRecord(frame);
        std::memcpy(output.data(), record.data(), record.size());
        return SMCWireFormat::replyStatus(frame);
    }

    InProcessSMCUserClient m_inner;
    const std::vector<Patch> m_patches;
    const std::size_t m_shortBy;
    std::uint32_t m_exchanges = 0;
    std::size_t m_records = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::uint32_t> keys = interestingKeys();
    FuzzedDataProvider input(data, size);
    const double requestedRPM = input.ConsumeFloatingPointInRange<double>(0, 10000);
    const int fanIndex = input.ConsumeIntegralInRange<int>(-1, 3);
    const bool batches = input.ConsumeBool();
    // Mostly complete batch replies; now and then one that lost records.
    const std::size_t shortBy =
        input.ConsumeIntegralInRange<int>(0, 15) == 0 ? input.ConsumeIntegralInRange<std::size_t>(1, 3) : 0;
    std::vector<Patch> patches;
    bool keyedOnly = true;
    while (input.remaining_bytes() > 0 && patches.size() < 16) {
        Patch patch;
        patch.byExchange = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        if (patch.byExchange)
            patch.exchange = input.ConsumeIntegralInRange<std::uint32_t>(0, 1500);
        else
            patch.key = keys[input.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
        patch.offset = input.ConsumeIntegralInRange<std::size_t>(0, SMCWireFormat::replySize - 1);
        patch.bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 8));
        keyedOnly = keyedOnly && !patch.byExchange;
        patches.push_back(std::move(patch));
    }
    const bool truthful = patches.empty() && shortBy == 0;

    auto device = fuzz::freshDevice();
    auto client = std::make_shared<PatchingUserClient>(device, std::move(patches), batches, shortBy);
    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);

    (void)driver.hardwareCapability();
    (void)driver.readThermalReading();
    const auto fans = driver.readFans();
    if (fans) {
        for (const FanInfo& fan : *fans)
            FUZZ_CHECK(fan.index >= 0 && fan.index < SMCKey::maximumFanCount);
    }
    const auto applied = driver.setFanTargetRPM(fanIndex, requestedRPM);
    if (applied) {
        FUZZ_CHECK(std::isfinite(*applied));
        if (fans && keyedOnly) {
            for (const FanInfo& fan : *fans) {
                if (fan.index == fanIndex && fan.minRPM <= fan.maxRPM)
                    FUZZ_CHECK(*applied >= fan.minRPM && *applied <= fan.maxRPM);
            }
        }
        if (truthful)
            FUZZ_CHECK(std::abs(device->state().fans.at(static_cast<std::size_t>(fanIndex)).targetRPM - *applied) < 1);
    }
    (void)driver.restoreAutomaticControl();
    (void)driver.rebindConnection();
    (void)driver.readFans();
    // Two discoveries of at most 2048 keys each, and for every operation at
    // most ten fans' keys with the sensors and control keys: a few thousand
    // records, never the millions a fan count without a bound asks for.
    FUZZ_CHECK(client->records() <= 2 * 2048 + 3000);
    return 0;
}
