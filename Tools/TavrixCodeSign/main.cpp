// Signs executables for the helper's peer check, and makes the team's keys.
//
//   TavrixCodeSign keygen <public-key-file> <secret-key-file>
//   TavrixCodeSign sign <secret-key-file> <team-id> <executable>
//   TavrixCodeSign verify <public-key-file> <team-id> <executable>
//
// Keys are hexadecimal text files; the secret key file is created readable
// by its owner only. A signature goes to <executable>.sig.
#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/TavrixConstants.h"
#include "TavrixHelper/CodeSignature.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tavrix::CodeSignature;

int fail(const std::string& message)
{
    std::cerr << "TavrixCodeSign: " << message << '\n';
    return 1;
}

// Writes through a fresh file of its own next to `path` (created owner-only,
// then given `mode` less the umask) and renames it into place: whatever
// already lies there, a file someone else can read or a link elsewhere,
// never receives the content.
bool writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const mode_t mask = umask(0);
    umask(mask);
    const bool written = fchmod(fd, mode & ~mask) == 0
        && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    const int failure = written ? errno : error;
    unlink(temporary.c_str());
    errno = failure;
    return false;
}

// The bytes of the first word of a key file.
std::optional<std::vector<std::uint8_t>> readHexFile(const std::string& path)
{
    // A key file holds one line of hex digits; one far longer is none.
    constexpr std::size_t maxKeyFileBytes = 64 * 1024;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto content = tavrix::readAll(fd, maxKeyFileBytes + 1);
    close(fd);
    if (!content || content->size() > maxKeyFileBytes)
        return std::nullopt;
    std::istringstream words(*content);
    std::string text;
    if (!(words >> text))
        return std::nullopt;
    return CodeSignature::fromHex(text);
}

std::optional<CodeSignature::Hash> hashOf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto hash = CodeSignature::hashFile(fd);
    close(fd);
    return hash;
}

int keygen(const std::string& publicPath, const std::string& secretPath)
{
    const auto [publicKey, secretKey] = CodeSignature::generateKeyPair();
    if (!writeFile(secretPath, CodeSignature::toHex(secretKey) + "\n", 0600))
        return fail("cannot write " + secretPath + ": " + std::strerror(errno));
    if (!writeFile(publicPath, CodeSignature::toHex(publicKey) + "\n", 0644))
        return fail("cannot write " + publicPath + ": " + std::strerror(errno));
    return 0;
}

int sign(const std::string& secretPath, const std::string& team, const std::string& executable)
{
    const auto requirement = tavrix::TavrixConstants::clientCodeSigningRequirement(team);
    if (!requirement)
        return fail("the team identifier must not be empty");
    const auto secret = readHexFile(secretPath);
    if (!secret || secret->size() != CodeSignature::secretKeySize)
        return fail("no secret key in " + secretPath);
    const auto hash = hashOf(executable);
    if (!hash)
        return fail("cannot read " + executable + ": " + std::strerror(errno));
    CodeSignature::SecretKey key{};
    std::copy(secret->begin(), secret->end(), key.begin());
    const auto signature = CodeSignature::sign(CodeSignature::signedMessage(*requirement, *hash), key);
    const std::string path = CodeSignature::signaturePath(executable);
    if (!writeFile(path, std::string(signature.begin(), signature.end()), 0644))
        return fail("cannot write " + path + ": " + std::strerror(errno));
    return 0;
}

int verify(const std::string& publicPath, const std::string& team, const std::string& executable)
{
    const auto requirement = tavrix::TavrixConstants::clientCodeSigningRequirement(team);
    const auto publicBytes = readHexFile(publicPath);
    if (!requirement || !publicBytes || publicBytes->size() != CodeSignature::publicKeySize)
        return fail("no public key in " + publicPath);
    // One byte more than a signature, to tell a longer file.
    std::string signatureText;
    if (const int fd = open(CodeSignature::signaturePath(executable).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        signatureText = tavrix::readAll(fd, CodeSignature::signatureSize + 1).valueOr(std::string());
        close(fd);
    }
    const auto hash = hashOf(executable);
    if (signatureText.size() != CodeSignature::signatureSize || !hash)
        return fail("no signature for " + executable);
    CodeSignature::Signature signature{};
    std::copy(signatureText.begin(), signatureText.end(), signature.begin());
    CodeSignature::PublicKey key{};
    std::copy(publicBytes->begin(), publicBytes->end(), key.begin());
    if (!CodeSignature::verify(signature, CodeSignature::signedMessage(*requirement, *hash), key))
        return fail("the signature of " + executable + " does not verify");
    return 0;
}

using Arguments = std::span<const std::string>;

// Each verb: its name, how many arguments it takes, what it does, and its
// line of the usage.
struct Verb {
    std::string_view name;
    std::size_t arguments;
    int (*run)(Arguments);
    std::string_view synopsis;
};

constexpr Verb verbs[] = {
    {"keygen", 2, [](Arguments a) { return keygen(a[0], a[1]); }, "keygen <public-key-file> <secret-key-file>"},
    {"sign", 3, [](Arguments a) { return sign(a[0], a[1], a[2]); }, "sign <secret-key-file> <team-id> <executable>"},
    {"verify", 3, [](Arguments a) { return verify(a[0], a[1], a[2]); },
        "verify <public-key-file> <team-id> <executable>"},
};

std::string usageText()
{
    std::string text;
    for (const Verb& verb : verbs)
        text +=
            (text.empty() ? "usage: TavrixCodeSign " : "       TavrixCodeSign ") + std::string(verb.synopsis) + "\n";
    return text;
}

int usage()
{
    std::cerr << usageText();
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty())
        return usage();
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::cout << usageText();
        return 0;
    }
    const Arguments rest = Arguments(arguments).subspan(1);
    for (const Verb& verb : verbs)
        if (verb.name == arguments[0] && verb.arguments == rest.size())
            return verb.run(rest);
    return usage();
}
