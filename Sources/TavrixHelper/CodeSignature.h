#pragma once

// Detached Ed25519 signatures of executables, by the signing team's key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// What a signature of an executable says: "this file meets this code-signing
/// requirement" (the application's identifier and the signing team). It is
/// an Ed25519 signature (libsodium) over a short text naming the format, the
/// requirement, and the BLAKE2b-512 hash of the file, and it lives next to
/// the file as `<file>.sig` (64 raw bytes). A signature made for another
/// identifier or team, or for other bytes, does not verify.
class CodeSignature {
public:
    static constexpr std::size_t publicKeySize = 32;
    static constexpr std::size_t secretKeySize = 64;
    static constexpr std::size_t signatureSize = 64;
    static constexpr std::size_t hashSize = 64;

    using PublicKey = std::array<std::uint8_t, publicKeySize>;
    using SecretKey = std::array<std::uint8_t, secretKeySize>;
    using Signature = std::array<std::uint8_t, signatureSize>;
    using Hash = std::array<std::uint8_t, hashSize>;

    /// Where the signature of `executablePath` is kept.
    static std::string signaturePath(std::string_view executablePath);

    /// The hash of everything readable from `fd`, from its start; absent when
    /// reading fails.
    static std::optional<Hash> hashFile(int fd);

    /// The signed text for a requirement and a file hash.
    static std::vector<std::uint8_t> signedMessage(std::string_view requirement, const Hash& fileHash);

    static Signature sign(const std::vector<std::uint8_t>& message, const SecretKey& secretKey);
    static bool verify(
        const Signature& signature, const std::vector<std::uint8_t>& message, const PublicKey& publicKey);

    /// A fresh key pair from the system's random source.
    static std::pair<PublicKey, SecretKey> generateKeyPair();

    /// Lower-case hexadecimal, and back (either case; exact length only).
    static std::string toHex(const std::uint8_t* bytes, std::size_t size);
    template <std::size_t N>
    static std::string toHex(const std::array<std::uint8_t, N>& bytes)
    {
        return toHex(bytes.data(), N);
    }
    static std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);
    static std::optional<PublicKey> publicKeyFromHex(std::string_view text);
};

} // namespace tavrix
