#pragma once

// The tests' signed client (TestClient/TavrixTestClient) in a process of its
// own, talked to a line at a time. For the helper tests, which know where the
// client is (TAVRIX_TEST_CLIENT).

#include "TestProcess.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::testing {

constexpr uid_t nobodyUser = 65534;

/// Starts the client with `extra` arguments as `user` (and the user's
/// group; this process's user when absent), its standard error on its
/// output when `captureStderr`, and expects its "ready".
inline std::unique_ptr<TestProcess> startTestClient(
    std::vector<std::string> extra = {}, std::optional<uid_t> user = nobodyUser, bool captureStderr = false)
{
    TestProcess::Options options;
    options.arguments = {std::filesystem::canonical(TAVRIX_TEST_CLIENT).string()};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.user = user;
    options.group = user;
    options.captureStderr = captureStderr;
    auto client = std::make_unique<TestProcess>(options);
    EXPECT_EQ(client->readLine(), "ready");
    return client;
}

/// Sends the client one command and returns its answer line.
inline std::string ask(TestProcess& client, const std::string& line)
{
    client.writeLine(line);
    return client.readLine(std::chrono::seconds(60)).value_or("<no answer>");
}

} // namespace tavrix::testing
