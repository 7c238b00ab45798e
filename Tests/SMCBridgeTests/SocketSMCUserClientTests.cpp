#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Driver/SocketSMCUserClient.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// A listening socket whose peer takes requests and answers as told.
class FakeService {
public:
    FakeService()
    {
        char pattern[] = "/tmp/tavrix-sock-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        path = m_dir + "/smc.sock";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
    }
    ~FakeService()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
        std::filesystem::remove_all(m_dir);
    }

    // Accepts one connection, reads one request and hands it to `answer`.
    template <class F>
    void serveOnce(F answer)
    {
        m_thread = std::thread([this, answer] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            SMCWireFormat::Request request{};
            std::size_t got = 0;
            while (got < request.size()) {
                const ssize_t n = ::recv(fd, request.data() + got, request.size() - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            answer(fd, request);
            ::close(fd);
        });
    }

    std::string path;

private:
    std::string m_dir;
    int m_listener = -1;
    std::thread m_thread;
};

std::array<std::uint8_t, 80> zeroRecord() { return SMCKeyData_t{}.bytes(); }

TEST(SocketSMCUserClientTest, NoSocketMeansNoService)
{
    SocketSMCUserClient client("/nonexistent/tavrix/smc.sock");
    EXPECT_EQ(client.openService("AppleSMC").error(), SMCIOReturn::notFound);
    SocketSMCUserClient tooLong(std::string(200, 'x'));
    EXPECT_EQ(tooLong.openService("AppleSMC").error(), SMCIOReturn::notFound);

    FakeService service;
    SocketSMCUserClient present(service.path);
    EXPECT_EQ(present.openService("IOPMrootDomain").error(), SMCIOReturn::notFound) << "only the SMC is served";
}

TEST(SocketSMCUserClientTest, ExchangesOneFrameEachWay)
{
    FakeService service;
    service.serveOnce([](int fd, const SMCWireFormat::Request& request) {
        SMCKeyData_t reply = SMCKeyData_t::fromBytes(SMCWireFormat::requestRecord(request));
        reply.result = 132;
        const auto frame = SMCWireFormat::encodeReply(SMCIOReturn::success, reply.bytes());
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    });
    SocketSMCUserClient client(service.path);
    auto handle = client.openService("AppleSMC");
    ASSERT_TRUE(handle);
    SMCKeyData_t request;
    request.key = 0x46304163;
    request.command = 5;
    std::array<std::uint8_t, 80> out{};
    EXPECT_EQ(client.callStructMethod(*handle, 2, request.bytes(), out), SMCIOReturn::success);
    const SMCKeyData_t reply = SMCKeyData_t::fromBytes(out);
    EXPECT_EQ(reply.key, 0x46304163u);
    EXPECT_EQ(reply.result, 132);
}

TEST(SocketSMCUserClientTest, ASilentServiceTimesOutAndTheHandleIsDeadAfterwards)
{
    FakeService service;
    service.serveOnce([](int, const SMCWireFormat::Request&) { std::this_thread::sleep_for(500ms); });
    SocketSMCUserClient client(service.path, 100ms);
    auto handle = client.openService("AppleSMC");
    ASSERT_TRUE(handle);
    std::array<std::uint8_t, 80> out{};
    EXPECT_EQ(client.callStructMethod(*handle, 2, zeroRecord(), out), SMCIOReturn::timeout);
    EXPECT_EQ(client.callStructMethod(*handle, 2, zeroRecord(), out), SMCIOReturn::notOpen);
}

TEST(SocketSMCUserClientTest, AServiceThatHangsUpMidReplyIsGoneAndLeavesANotOpenHandle)
{
    FakeService service;
    service.serveOnce([](int fd, const SMCWireFormat::Request&) {
        const std::uint8_t half[10] = {};
        (void)::send(fd, half, sizeof half, MSG_NOSIGNAL);
    });
    SocketSMCUserClient client(service.path);
    auto handle = client.openService("AppleSMC");
    ASSERT_TRUE(handle);
    std::array<std::uint8_t, 80> out{};
    EXPECT_EQ(client.callStructMethod(*handle, 2, zeroRecord(), out), SMCIOReturn::noDevice);
    EXPECT_EQ(client.callStructMethod(*handle, 2, zeroRecord(), out), SMCIOReturn::notOpen) << "dropped handle";
    client.closeService(*handle);
    EXPECT_EQ(client.callStructMethod(*handle, 2, zeroRecord(), out), SMCIOReturn::notOpen) << "closed handle";
    std::array<std::uint8_t, 40> small{};
    EXPECT_EQ(client.callStructMethod(*handle, 2, small, out), SMCIOReturn::badArgument);
}

} // namespace
} // namespace tavrix
