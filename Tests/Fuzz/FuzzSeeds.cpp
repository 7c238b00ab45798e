// Writes the fuzz targets' seed corpora from the project's own fixtures: a
// live driver's session with the shipped two-fan laptop (its request frames),
// the factory settings in their stored forms, codec values of every type,
// helper command sequences and update manifests.
//
//   TavrixFuzzSeeds CORPUS_DIR
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"

#include "FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string bytesOf(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: TavrixFuzzSeeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path corpus = argv[1];

    // A writing driver's session: discovery, reads, a write, a restore.
    auto device = fuzz::freshDevice();
    auto client = std::make_shared<InProcessSMCUserClient>(device, true);
    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);
    (void)driver.hardwareCapability();
    (void)driver.readFans();
    (void)driver.readThermalReading();
    (void)driver.setFanTargetRPM(0, 3000);
    (void)driver.restoreAutomaticControl();
    std::string session(1, '\1'); // may write
    std::string reads(1, '\0');
    std::size_t count = 0;
    // The session as it went over the wire: single records and batches.
    const std::vector<SMCExchangeRecord> exchanges = client->exchanges();
    for (const SMCExchangeRecord& exchange : exchanges) {
        const auto frame = SMCWireFormat::encodeRequest(exchange.selector, exchange.request.bytes());
        if (++count % 40 == 0) // short slices keep the inputs small
            reads += bytesOf(frame.data(), frame.size());
    }
    for (std::size_t i = 0; i < exchanges.size();) {
        const SMCExchangeRecord& exchange = exchanges[i];
        const auto frame = SMCWireFormat::encodeRequest(exchange.selector, exchange.request.bytes());
        if (exchange.batch == 0) {
            session += bytesOf(frame.data(), frame.size());
            ++i;
            continue;
        }
        std::vector<SMCKeyData_t> batch;
        for (; i < exchanges.size() && exchanges[i].batch == exchange.batch; ++i)
            batch.push_back(exchanges[i].request);
        const std::vector<std::uint8_t> batchFrame = SMCWireFormat::encodeBatchRequest(batch);
        session += bytesOf(batchFrame.data(), batchFrame.size());
    }
    write(corpus / "FuzzSMCWireRequests", "driver-session", session);
    write(corpus / "FuzzSMCWireRequests", "read-only-slice", reads);

    // The reply target: a request, a fan, then patches (none, and a few).
    const double rpm = 3000;
    std::string truthful = bytesOf(&rpm, sizeof rpm) + std::string(1, '\1');
    write(corpus / "FuzzSMCWireReplies", "no-patches", truthful);
    write(corpus / "FuzzSMCWireReplies", "patched-fan-maximum", truthful + std::string("\x05\x03\x30\x02\x7f\xff", 6));
    write(
        corpus / "FuzzSMCWireReplies", "patched-status", truthful + std::string("\x02\x00\x00\x04\xcd\x02\x00\xe0", 8));

    // Codec: each type with a typical value, as the SMC sends it.
    const std::pair<const char*, std::string> values[] = {
        {"flt-3000", std::string("\0", 1) + std::string("\x00\x80\x3b\x45", 4)},
        {"fpe2-2400", std::string("\x01", 1) + std::string("\x25\x80", 2)},
        {"ui8-2", std::string("\x02\x02", 2)},
        {"ui16-1200", std::string("\x03\x04\xb0", 3)},
        {"ui32-370", std::string("\x04\x00\x00\x01\x72", 5)},
        {"unknown", std::string("\x05\x01\x02\x03\x04", 5)},
    };
    for (const auto& [name, bytes] : values)
        write(corpus / "FuzzSMCCodec", name, bytes);

    // Settings: the factory curves and configuration as stored.
    FanCurveTable table;
    for (ThermalProfile profile : allThermalProfiles)
        table.emplace(profile, FanCurveProfile::defaultPreset(profile));
    write(corpus / "FuzzThermalPolicyJSON", "factory-curves", serializeJSON(encodeJSON(table).value()).value());
    write(corpus / "FuzzThermalPolicyJSON", "default-config",
        serializeJSON(encodeJSON(AutoSwitchConfig::applicationDefault()).value()).value());
    write(corpus / "FuzzThermalPolicyJSON", "custom-curve",
        serializeJSON(encodeJSON(FanCurveProfile::defaultPreset(ThermalProfile::custom)).value()).value());

    // Helper commands: apply, apply within the deadband, apply above the
    // maximum, silence past the watchdog, restore.
    write(corpus / "FuzzHelperCommands", "apply-deadband-restore",
        std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\x03\x01\x00\x00\x00\x04\xff\x3f\x01", 20));
    write(corpus / "FuzzHelperCommands", "watchdog", std::string("\x00\x01\x01\x01\x04\x04\x30\x75\x03", 9));

    write(corpus / "FuzzVersionManifest", "current",
        R"({"ok":true,"version":"1.0.1","downloadUrl":"https://tavrix.app/download","notes":"Fixes."})");
    write(corpus / "FuzzVersionManifest", "newer", R"({"ok":true,"version":"1.2.0"})");
    write(corpus / "FuzzVersionManifest", "hostile-url",
        R"({"ok":true,"version":"9.9","downloadUrl":"file:///etc/passwd"})");
    return 0;
}
