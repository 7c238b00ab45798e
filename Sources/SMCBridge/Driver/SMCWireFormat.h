#pragma once

/// @file
/// Framing of SMC exchanges over a stream socket (docs/SMC_WIRE_FORMAT.md).

#include "SMCBridge/Driver/SMCIOReturn.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrix::SMCWireFormat {

/// A request: the selector (32-bit, little-endian), then the 80-byte record.
inline constexpr std::size_t requestSize = 4 + SMCKeyData_t::byteSize;
/// A reply: the status (32-bit signed, little-endian), then the 80-byte record.
inline constexpr std::size_t replySize = 4 + SMCKeyData_t::byteSize;

using Request = std::array<std::uint8_t, requestSize>;
using Reply = std::array<std::uint8_t, replySize>;

Request encodeRequest(std::uint32_t selector, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept;
Reply encodeReply(SMCIOReturn status, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept;

/// Asks which version of the protocol the service speaks: a request frame
/// whose record is ignored. A service older than batches closes the
/// connection without a reply, as for every selector it does not know.
inline constexpr std::uint32_t versionSelector = 16;
/// Many records in one exchange (see `encodeBatchRequest`).
inline constexpr std::uint32_t batchSelector = 17;
/// The version that added the version exchange and batches.
inline constexpr std::uint32_t batchProtocolVersion = 2;
/// The most records a batch may carry.
inline constexpr std::uint32_t maxBatchRecords = 256;

/// A batch request: the selector 17, the record count, both 32-bit
/// little-endian, then that many 80-byte records of the exchange selector.
inline constexpr std::size_t batchRequestHeaderSize = 8;
/// A batch reply: the record count (32-bit little-endian), then one
/// ordinary reply frame (status and record) per request record, in order.
inline constexpr std::size_t batchReplyHeaderSize = 4;

/// What the service says about itself in its version reply.
struct ServiceVersion {
    std::uint32_t version = 0;
    std::uint32_t maxBatchRecords = 0;

    friend bool operator==(const ServiceVersion&, const ServiceVersion&) = default;
};

std::uint32_t requestSelector(std::span<const std::uint8_t, requestSize> request) noexcept;
std::span<const std::uint8_t, SMCKeyData_t::byteSize> requestRecord(
    std::span<const std::uint8_t, requestSize> request) noexcept;
SMCIOReturn replyStatus(std::span<const std::uint8_t, replySize> reply) noexcept;
std::span<const std::uint8_t, SMCKeyData_t::byteSize> replyRecord(
    std::span<const std::uint8_t, replySize> reply) noexcept;

/// The version reply: status success, then in the record's place the
/// version and the batch limit (32-bit little-endian each), the rest zero.
Reply encodeVersionReply(ServiceVersion version) noexcept;
/// Nothing unless the reply is a successful version reply of a service
/// that speaks batches (version 2 or later, a limit of at least one).
std::optional<ServiceVersion> decodeVersionReply(std::span<const std::uint8_t, replySize> reply) noexcept;

/// The whole batch request frame; `records` must hold 1 to
/// `maxBatchRecords` records.
std::vector<std::uint8_t> encodeBatchRequest(std::span<const SMCKeyData_t> records);
/// The record count of a batch request header; nothing when the header is
/// not a batch's or the count is 0 or above `maxBatchRecords`.
std::optional<std::uint32_t> batchRequestCount(std::span<const std::uint8_t, batchRequestHeaderSize> header) noexcept;
/// Record `index` of a complete batch request frame.
SMCKeyData_t batchRequestRecord(std::span<const std::uint8_t> frame, std::size_t index) noexcept;

std::vector<std::uint8_t> encodeBatchReply(std::span<const SMCRecordReply> replies);
/// The count of a batch reply header.
std::uint32_t batchReplyCount(std::span<const std::uint8_t, batchReplyHeaderSize> header) noexcept;
/// The replies of the records that follow a batch reply header (a whole
/// number of reply frames); nothing when the size is not one.
std::optional<std::vector<SMCRecordReply>> decodeBatchReplies(std::span<const std::uint8_t> frames);

} // namespace tavrix::SMCWireFormat
