#include "Tavrix/Platform/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavrix {

namespace {

int pipeEnds[2] = {-1, -1};
// Set once the event loop has dispatched its first event. Before that the
// pipe would only be read after start-up, however long start-up takes (a
// slow file, a bus that does not answer), so a signal ends the process at
// once: nothing has been sent to the helper yet that the fans depend on.
volatile std::sig_atomic_t eventLoopRunning = 0;

extern "C" void forwardSignal(int signalNumber)
{
    if (eventLoopRunning == 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    (void)!::write(pipeEnds[1], &number, 1); // a full pipe already holds a request
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    QMetaObject::invokeMethod(
        this, [] { eventLoopRunning = 1; }, Qt::QueuedConnection);
}

TerminationSignals::~TerminationSignals()
{
    eventLoopRunning = 0;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void TerminationSignals::readPipe()
{
    unsigned char number = 0;
    while (::read(pipeEnds[0], &number, 1) == 1)
        Q_EMIT terminationRequested(number);
}

} // namespace tavrix
