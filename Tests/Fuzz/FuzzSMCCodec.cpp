// The codec for every data type. Properties: a decoded finite value encodes
// back to the same value; an encoding has the type's size and decodes to a
// value that encodes to the same bytes (clamping and rounding happen once).
#include "SMCBridge/Keys/SMCCodec.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstring>

using namespace tavrix;

namespace {

constexpr SMCDataType types[] = {
    SMCDataType::flt, SMCDataType::fpe2, SMCDataType::ui8, SMCDataType::ui16, SMCDataType::ui32, SMCDataType::unknown};

std::size_t sizeOf(SMCDataType type)
{
    switch (type) {
    case SMCDataType::flt:
    case SMCDataType::ui32:
        return 4;
    case SMCDataType::fpe2:
    case SMCDataType::ui16:
        return 2;
    case SMCDataType::ui8:
        return 1;
    case SMCDataType::unknown:
        break;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const SMCDataType type = types[data[0] % std::size(types)];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    // Bytes the SMC sent, decoded and encoded back.
    if (auto value = SMCCodec::decodeFloat(bytes, type); value && std::isfinite(*value)) {
        auto encoded = SMCCodec::encodeFloat(*value, type);
        FUZZ_CHECK(encoded);
        FUZZ_CHECK(encoded->size() == sizeOf(type));
        auto decoded = SMCCodec::decodeFloat(*encoded, type);
        FUZZ_CHECK(decoded && *decoded == *value);
    }

    // A value the helper wants written: the same bytes as the input's float.
    if (bytes.size() >= sizeof(float)) {
        float value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        auto encoded = SMCCodec::encodeFloat(value, type);
        if (!std::isfinite(value) || type == SMCDataType::unknown) {
            FUZZ_CHECK(!encoded);
        } else {
            FUZZ_CHECK(encoded && encoded->size() == sizeOf(type));
            auto decoded = SMCCodec::decodeFloat(*encoded, type);
            FUZZ_CHECK(decoded);
            auto again = SMCCodec::encodeFloat(*decoded, type);
            FUZZ_CHECK(again && *again == *encoded);
        }
    }
    return 0;
}
