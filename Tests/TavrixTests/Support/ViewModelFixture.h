#pragma once

// One view model on fakes of time and of the helper, for the view model's
// tests: the real simulated driver, the real context monitor on fixture
// trees and the real settings store in a temporary folder.
#include "Tavrix/Core/TavrixViewModel.h"

#include "SMCBridge/Common/SMCError.h"

#include "Support/FakeHelperClient.h"
#include "Support/ManualScheduler.h"
#include "Support/SystemFixture.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace tavrix::testing {

inline const QString pendingUnlock = QString::fromStdString(SMCError::thermalControlUnlockPending().description());
inline const QString giveUp = QString::fromUtf8(TavrixViewModel::handOffGiveUpMessage);

inline std::shared_ptr<MockSMCDriver> simulatedMachine(
    MockFaultConfiguration faults = faultConfiguration(MockFaultPreset::normal), double socMax = 64,
    double socAverage = 55, double surface = 34)
{
    return std::make_shared<MockSMCDriver>(faults, socMax, socAverage, surface);
}

inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ViewModelFixture {
    SystemFixture system;
    TemporaryDirectory configFolder;
    std::filesystem::path settingsFolder = configFolder.path() / "tavrix";
    ManualScheduler* scheduler = nullptr;
    FakeHelperClient* helper = nullptr;
    SystemWakeNotifier* wake = nullptr;
    int openedHelperSettings = 0;
    std::unique_ptr<TavrixViewModel> viewModel;

    ViewModelFixture() { system.addPowerSupply("AC", "Mains", "1"); }

    SettingsStorage storage() const { return SettingsStorage(PreferencesStore(settingsFolder)); }

    /// Builds the view model; `prepare` sets the fake helper up before the
    /// constructor talks to it. The first tick's poll is left in flight.
    TavrixViewModel& start(bool mock, std::shared_ptr<MockSMCDriver> mockDriver = {},
        std::shared_ptr<SMCDriverProtocol> liveDriver = {}, const std::function<void(FakeHelperClient&)>& prepare = {})
    {
        TavrixViewModel::Dependencies dependencies;
        dependencies.isUsingMockDriver = mock;
        auto fakeHelper = std::make_unique<FakeHelperClient>();
        helper = fakeHelper.get();
        if (prepare)
            prepare(*helper);
        dependencies.helperClient = std::move(fakeHelper);
        auto manual = std::make_unique<ManualScheduler>();
        scheduler = manual.get();
        dependencies.scheduler = std::move(manual);
        auto notifier = std::make_unique<SystemWakeNotifier>();
        wake = notifier.get();
        dependencies.wakeNotifier = std::move(notifier);
        dependencies.mockDriver = std::move(mockDriver);
        dependencies.liveReadDriver = liveDriver ? std::move(liveDriver) : simulatedMachine();
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
        dependencies.openHelperSettings = [this] {
            ++openedHelperSettings;
            return false;
        };
        viewModel = std::make_unique<TavrixViewModel>(storage(), std::move(dependencies));
        return *viewModel;
    }

    /// Started, with the first poll applied.
    TavrixViewModel& run(bool mock, std::shared_ptr<MockSMCDriver> mockDriver = {},
        std::shared_ptr<SMCDriverProtocol> liveDriver = {}, const std::function<void(FakeHelperClient&)>& prepare = {})
    {
        start(mock, std::move(mockDriver), std::move(liveDriver), prepare);
        scheduler->settle();
        return *viewModel;
    }

    void storeConfig(const AutoSwitchConfig& config) const { ASSERT_TRUE(storage().persistAutoSwitchConfig(config)); }
};

inline AutoSwitchConfig acPowerUses(ThermalProfile profile)
{
    return AutoSwitchConfig(true, ThermalProfile::auto_, profile, ThermalProfile::auto_, true, AppRule::defaultRules());
}

} // namespace tavrix::testing
