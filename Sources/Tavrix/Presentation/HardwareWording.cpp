#include "Tavrix/Presentation/HardwareWording.h"

#include <atomic>
#include <iterator>

namespace tavrix {

namespace {

// Longer phrases first, so that "your Mac’s" is replaced before "your Mac".
constexpr HardwareWording::Phrase phrases[] = {
    {u"Fanless Mac detected", u"Fanless computer detected"},
    {u"this Mac", u"this computer"},
    {u"your Mac\u2019s", u"your computer\u2019s"},
    {u"Your Mac\u2019s", u"Your computer\u2019s"},
    {u"your Mac", u"your computer"},
    {u"Apple\u2019s thermal system", u"the firmware"},
    {u"No valid Apple Silicon thermal sensors", u"No valid CPU temperature sensors"},
    {u"macOS firmware rejected Ftst diagnostic unlock.", u"The firmware rejected the fan unlock."},
    {u"Waiting for macOS thermal daemon", u"Waiting for the firmware"},
    {u"macOS Safety Override", u"Firmware Safety Override"},
    {u"macOS Override", u"Firmware Override"},
    {u"macOS automatic", u"Firmware automatic"},
    {u"(macOS default)", u"(firmware default)"},
    {u"macOS control", u"the firmware\u2019s control"},
    {u"from macOS", u"from the firmware"},
    {u"macOS is still holding", u"The firmware is still holding"},
    {u"macOS temporarily", u"The firmware temporarily"},
    {u"macOS briefly", u"The firmware briefly"},
    {u". macOS can", u". The firmware can"},
    {u"macOS can", u"the firmware can"},
};

std::atomic<bool> processDrivesMac{true};

} // namespace

QString HardwareWording::text(const QString& text, bool macHardware)
{
    if (macHardware)
        return text;
    QString result = text;
    for (const Phrase& phrase : phrases)
        result.replace(QString::fromUtf16(phrase.mac), QString::fromUtf16(phrase.other));
    return result;
}

bool HardwareWording::macHardware() { return processDrivesMac.load(std::memory_order_relaxed); }

void HardwareWording::setMacHardware(bool macHardware)
{
    processDrivesMac.store(macHardware, std::memory_order_relaxed);
}

} // namespace tavrix
