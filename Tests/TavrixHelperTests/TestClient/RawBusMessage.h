#pragma once

// The bus protocol by hand, for test programs that use a connection no bus
// library would let them keep: a method call without a body, and reading
// the type of the next whole message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace tavrix::testing {

inline void pad(std::string& buffer, std::size_t alignment)
{
    while (buffer.size() % alignment != 0)
        buffer.push_back('\0');
}

inline void appendUint32(std::string& buffer, std::uint32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4); // little-endian, as the message header says
    buffer.append(bytes, 4);
}

// One header field holding a string or an object path.
inline void appendField(std::string& fields, std::uint8_t code, char signature, const std::string& value)
{
    pad(fields, 8);
    fields.push_back(static_cast<char>(code));
    fields.push_back('\1');
    fields.push_back(signature);
    fields.push_back('\0');
    appendUint32(fields, static_cast<std::uint32_t>(value.size()));
    fields += value;
    fields.push_back('\0');
}

inline std::string methodCall(std::uint32_t serial, const std::string& destination, const std::string& path,
    const std::string& interface, const std::string& member)
{
    std::string fields;
    appendField(fields, 1, 'o', path);
    appendField(fields, 2, 's', interface);
    appendField(fields, 3, 's', member);
    appendField(fields, 6, 's', destination);
    std::string message = "l";
    message.push_back('\1'); // method call
    message.push_back('\0');
    message.push_back('\1');  // protocol version
    appendUint32(message, 0); // no body
    appendUint32(message, serial);
    appendUint32(message, static_cast<std::uint32_t>(fields.size()));
    message += fields;
    pad(message, 8);
    return message;
}

inline bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The type of the next whole message (2 reply, 3 error, 4 signal, …), or 0.
inline int readMessageType(int fd, std::string& buffer)
{
    for (;;) {
        if (buffer.size() >= 16) {
            std::uint32_t bodyLength = 0;
            std::uint32_t fieldsLength = 0;
            std::memcpy(&bodyLength, buffer.data() + 4, 4);
            std::memcpy(&fieldsLength, buffer.data() + 12, 4);
            std::size_t headerEnd = 16 + fieldsLength;
            headerEnd += (8 - headerEnd % 8) % 8;
            const std::size_t total = headerEnd + bodyLength;
            if (buffer.size() >= total) {
                const int type = static_cast<std::uint8_t>(buffer[1]);
                buffer.erase(0, total);
                return type;
            }
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace tavrix::testing
