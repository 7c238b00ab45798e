#include "TavrixHelper/CodeSignature.h"

#include "SMCBridge/Common/HexDigit.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <sodium.h>
#include <unistd.h>

namespace tavrix {

namespace {

// libsodium must be initialised once before use; sodium_init() is
// idempotent and thread-safe. It only fails without a random source.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

constexpr std::string_view messageFormat = "tavrix-code-signature-v1\n";

} // namespace

std::string CodeSignature::signaturePath(std::string_view executablePath)
{
    std::string path(executablePath);
    path += ".sig";
    return path;
}

std::optional<CodeSignature::Hash> CodeSignature::hashFile(int fd)
{
    if (!sodiumReady())
        return std::nullopt;
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, hashSize) != 0)
        return std::nullopt;
    std::array<unsigned char, 64 * 1024> buffer{};
    off_t offset = 0;
    for (;;) {
        const ssize_t got = retryOnInterrupt([&] { return pread(fd, buffer.data(), buffer.size(), offset); });
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        (void)crypto_generichash_update(
            &state, buffer.data(), static_cast<unsigned long long>(got)); // cannot fail once initialised
        offset += got;
    }
    Hash hash{};
    if (crypto_generichash_final(&state, hash.data(), hash.size()) != 0)
        return std::nullopt;
    return hash;
}

std::vector<std::uint8_t> CodeSignature::signedMessage(std::string_view requirement, const Hash& fileHash)
{
    std::string text(messageFormat);
    text += requirement;
    text += '\n';
    std::vector<std::uint8_t> message(text.size() + fileHash.size());
    std::copy(text.begin(), text.end(), message.begin());
    std::copy(fileHash.begin(), fileHash.end(), message.begin() + static_cast<std::ptrdiff_t>(text.size()));
    return message;
}

CodeSignature::Signature CodeSignature::sign(const std::vector<std::uint8_t>& message, const SecretKey& secretKey)
{
    Signature signature{};
    if (sodiumReady())
        (void)crypto_sign_detached(
            signature.data(), nullptr, message.data(), message.size(), secretKey.data()); // always 0
    return signature;
}

bool CodeSignature::verify(
    const Signature& signature, const std::vector<std::uint8_t>& message, const PublicKey& publicKey)
{
    if (!sodiumReady())
        return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

std::pair<CodeSignature::PublicKey, CodeSignature::SecretKey> CodeSignature::generateKeyPair()
{
    PublicKey publicKey{};
    SecretKey secretKey{};
    if (sodiumReady())
        (void)crypto_sign_keypair(publicKey.data(), secretKey.data()); // always 0
    return {publicKey, secretKey};
}

std::string CodeSignature::toHex(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> CodeSignature::fromHex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<CodeSignature::PublicKey> CodeSignature::publicKeyFromHex(std::string_view text)
{
    auto bytes = fromHex(text);
    if (!bytes || bytes->size() != publicKeySize)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

} // namespace tavrix
