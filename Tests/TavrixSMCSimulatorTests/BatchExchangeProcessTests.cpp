// Batches over the real service's socket: the same answers as records sent
// alone, sleep, old single-record clients beside batches, malformed batches,
// and a service older than batches.

#include "SimulatorProcess.h"

#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Driver/SocketSMCUserClient.h"
#include "SMCBridge/Keys/SMCKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrix {
namespace {

using namespace tavrix::testing;

SMCKeyData_t record(const char* key, SMCCommand command, std::uint32_t size = 0, std::uint8_t firstByte = 0)
{
    SMCKeyData_t r;
    r.key = SMCKey(key).rawValue();
    r.dataSize = size;
    r.command = static_cast<std::uint8_t>(command);
    r.payload[0] = firstByte;
    return r;
}

SMCKeyData_t indexRecord(std::uint32_t index)
{
    SMCKeyData_t r;
    r.index = index;
    r.command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
    return r;
}

std::vector<SMCKeyData_t> mixedRecords()
{
    return {record("F0Ac", SMCCommand::readValue, 4), record("F0Ac", SMCCommand::keyInformation),
        record("ZZZZ", SMCCommand::readValue, 4), indexRecord(5), indexRecord(9999),
        record("Ftst", SMCCommand::writeValue, 1, 1), record("F0Md", SMCCommand::writeValue, 1, 1),
        record("F0Md", SMCCommand::readValue, 1), record("F1Md", SMCCommand::writeValue, 1, 1),
        record("F1Md", SMCCommand::readValue, 1), record("#KEY", SMCCommand::readValue, 2)};
}

bool receiveAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

TEST(BatchExchangeProcessTest, ABatchAnswersAsTheSameRecordsSentAlone)
{
    // Two services of the same machine and the same fault: one gets the
    // records one by one, the other in one batch.
    Simulator alone;
    Simulator batched;
    for (Simulator* simulator : {&alone, &batched})
        simulator->ctl("fault fail F0Md 134 write");

    SocketSMCUserClient aloneClient(alone.socket);
    SocketSMCUserClient batchClient(batched.socket);
    auto aloneHandle = aloneClient.openService("AppleSMC");
    auto batchHandle = batchClient.openService("AppleSMC");
    ASSERT_TRUE(aloneHandle && batchHandle);
    EXPECT_EQ(batchClient.maxBatchRecords(*batchHandle), SMCWireFormat::maxBatchRecords);

    const std::vector<SMCKeyData_t> records = mixedRecords();
    const std::vector<SMCRecordReply> replies = batchClient.callStructMethodBatch(*batchHandle, 2, records);
    ASSERT_EQ(replies.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SMCKeyData_t::Bytes out{};
        const SMCIOReturn status = aloneClient.callStructMethod(*aloneHandle, 2, records[i].bytes(), out);
        EXPECT_EQ(replies[i].status, status) << "record " << i;
        EXPECT_EQ(replies[i].reply, SMCKeyData_t::fromBytes(out)) << "record " << i;
    }
    EXPECT_EQ(replies[6].reply.result, 134) << "the failing write";
    EXPECT_EQ(replies[9].reply.payload[0], 1) << "the write after it took place";
    EXPECT_EQ(batched.ctl("status").out, alone.ctl("status").out);
}

TEST(BatchExchangeProcessTest, AfterSleepAWholeBatchIsNotOpenUntilReopened)
{
    Simulator simulator;
    SocketSMCUserClient client(simulator.socket);
    auto handle = client.openService("AppleSMC");
    ASSERT_TRUE(handle);
    const std::vector<SMCKeyData_t> records = mixedRecords();
    ASSERT_EQ(client.callStructMethodBatch(*handle, 2, records)[0].status, SMCIOReturn::success);

    simulator.ctl("sleep");
    for (const SMCRecordReply& reply : client.callStructMethodBatch(*handle, 2, records)) {
        EXPECT_EQ(reply.status, SMCIOReturn::notOpen);
        EXPECT_EQ(reply.reply, SMCKeyData_t{});
    }
    client.closeService(*handle);
    auto reopened = client.openService("AppleSMC");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(client.callStructMethodBatch(*reopened, 2, records)[0].status, SMCIOReturn::success);
}

TEST(BatchExchangeProcessTest, SingleRecordsAndBatchesShareAConnectionAndBadBatchesCloseOnlyTheirs)
{
    Simulator simulator;
    const int fd = rawConnect(simulator.socket);
    const SMCKeyData_t keyCount = record("#KEY", SMCCommand::readValue, 4);
    const SMCWireFormat::Request single = SMCWireFormat::encodeRequest(2, keyCount.bytes());
    const std::vector<SMCKeyData_t> two = {keyCount, record("ZZZZ", SMCCommand::readValue, 4)};
    std::vector<std::uint8_t> stream(single.begin(), single.end());
    const std::vector<std::uint8_t> batch = SMCWireFormat::encodeBatchRequest(two);
    stream.insert(stream.end(), batch.begin(), batch.end());
    stream.insert(stream.end(), single.begin(), single.end());
    ASSERT_EQ(::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));

    SMCWireFormat::Reply first{};
    ASSERT_TRUE(receiveAll(fd, first.data(), first.size()));
    std::vector<std::uint8_t> batchReply(SMCWireFormat::batchReplyHeaderSize + 2 * SMCWireFormat::replySize);
    ASSERT_TRUE(receiveAll(fd, batchReply.data(), batchReply.size()));
    SMCWireFormat::Reply last{};
    ASSERT_TRUE(receiveAll(fd, last.data(), last.size()));
    ::close(fd);

    EXPECT_EQ(SMCKeyData_t::fromBytes(SMCWireFormat::replyRecord(first)).payload[3], 370 & 0xFF);
    EXPECT_EQ(first, last);
    auto replies =
        SMCWireFormat::decodeBatchReplies(std::span(batchReply).subspan(SMCWireFormat::batchReplyHeaderSize));
    ASSERT_TRUE(replies);
    EXPECT_EQ((*replies)[0].reply, SMCKeyData_t::fromBytes(SMCWireFormat::replyRecord(first)));
    EXPECT_EQ((*replies)[1].reply.result, SMCResultCode::keyNotFound);

    // Batches of no records or of more than the limit are not this protocol.
    auto app = simulator.driver(false);
    ASSERT_TRUE(app->readFans());
    for (std::uint32_t count : {0u, SMCWireFormat::maxBatchRecords + 1}) {
        const int bad = rawConnect(simulator.socket);
        std::vector<std::uint8_t> header = {SMCWireFormat::batchSelector, 0, 0, 0,
            static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8), 0, 0};
        ASSERT_EQ(::send(bad, header.data(), header.size(), MSG_NOSIGNAL), 8);
        EXPECT_TRUE(readsToEnd(bad)) << count;
        ::close(bad);
    }
    EXPECT_TRUE(app->readFans()) << "the driver's connection lives on";
}

// A service that knows only single records: anything else closes the
// connection unanswered. Serves each connection on a thread of its own.
class SingleRecordService {
public:
    SingleRecordService()
    {
        path = (m_dir.path / "old.sock").string();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                ++connections;
                m_servers.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~SingleRecordService()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        for (std::thread& server : m_servers)
            server.join();
        ::close(m_listener);
    }

    std::string path;
    std::atomic<int> connections{0};
    std::atomic<int> records{0};

private:
    void serve(int fd)
    {
        for (;;) {
            SMCWireFormat::Request request{};
            if (!receiveAll(fd, request.data(), request.size()) || SMCWireFormat::requestSelector(request) != 2)
                break;
            ++records;
            SMCKeyData_t reply = SMCKeyData_t::fromBytes(SMCWireFormat::requestRecord(request));
            reply.payload[0] = static_cast<std::uint8_t>(reply.key & 0xFF);
            const SMCWireFormat::Reply frame = SMCWireFormat::encodeReply(SMCIOReturn::success, reply.bytes());
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
                break;
        }
        ::close(fd);
    }

    TempDir m_dir;
    int m_listener = -1;
    std::thread m_acceptor;
    std::vector<std::thread> m_servers;
};

TEST(BatchExchangeProcessTest, AServiceWithoutBatchesGetsTheRecordsOneByOne)
{
    SingleRecordService service;
    {
        SocketSMCUserClient client(service.path);
        auto handle = client.openService("AppleSMC");
        ASSERT_TRUE(handle);
        const std::vector<SMCKeyData_t> records = {record("F0Ac", SMCCommand::readValue, 4),
            record("F1Ac", SMCCommand::readValue, 4), record("#KEY", SMCCommand::keyInformation)};
        const std::vector<SMCRecordReply> replies = client.callStructMethodBatch(*handle, 2, records);
        ASSERT_EQ(replies.size(), 3u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(replies[i].status, SMCIOReturn::success);
            EXPECT_EQ(replies[i].reply.key, records[i].key);
            EXPECT_EQ(replies[i].reply.payload[0], records[i].key & 0xFF);
        }
        EXPECT_EQ(client.maxBatchRecords(*handle), 1u);
        EXPECT_EQ(service.records.load(), 3);
        EXPECT_EQ(service.connections.load(), 2) << "the version was asked on a connection of its own";
        SMCKeyData_t::Bytes out{};
        EXPECT_EQ(client.callStructMethod(*handle, 2, records[0].bytes(), out), SMCIOReturn::success)
            << "the handle lives on";
        client.closeService(*handle);
    }
}

TEST(BatchExchangeProcessTest, ALiveDriverOverTheSocketReadsAsBefore)
{
    Simulator simulator;
    auto batchedDriver = simulator.driver(true);
    auto capability = batchedDriver->hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->fanCount, 2);
    ASSERT_TRUE(batchedDriver->setFanTargetRPM(0, 3000));
    auto fans = batchedDriver->readFans();
    ASSERT_TRUE(fans);
    EXPECT_TRUE((*fans)[0].isManualMode);
    EXPECT_DOUBLE_EQ((*fans)[0].targetRPM.value_or(0), 3000);
    simulator.ctl("sleep");
    EXPECT_EQ(batchedDriver->readThermalReading().error(), SMCError::staleConnection());
    ASSERT_TRUE(batchedDriver->rebindConnection());
    EXPECT_TRUE(batchedDriver->readThermalReading());
}

} // namespace
} // namespace tavrix
