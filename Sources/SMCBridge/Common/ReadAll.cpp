#include "SMCBridge/Common/ReadAll.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <algorithm>
#include <unistd.h>

namespace tavrix {

Result<std::string, int> readAll(int fd, std::size_t limit)
{
    // Grows with what arrives rather than with the limit: most limits are
    // generous guards against files that are not what they claim to be.
    std::string content;
    char buffer[16384];
    while (content.size() < limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
        const ssize_t got = retryOnInterrupt([&] { return ::read(fd, buffer, wanted); });
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace tavrix
