#include "Tavrix/Platform/ProcessHardening.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace tavrix {

Result<void, std::string> makeProcessNonDumpable()
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return std::string("Could not make the process non-dumpable: ") + std::strerror(errno);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
        return std::string("Could not make the process non-dumpable: the setting did not take");
    return {};
}

void removeCodeLoadingVariables()
{
    for (const char* name : codeLoadingVariables)
        (void)::unsetenv(name);
}

bool isSetGroupIDProcess() { return ::getegid() != ::getgid(); }

} // namespace tavrix
