#include "SMCBridge/Driver/SysfsFanCalibrationDevice.h"

#include <cerrno>
#include <charconv>

namespace tavrix {

namespace {

std::string pwmFile(int pwm, const char* suffix = "") { return "pwm" + std::to_string(pwm) + suffix; }

} // namespace

SysfsFanCalibrationDevice::SysfsFanCalibrationDevice(std::shared_ptr<SysfsFileAccess> files)
    : m_files(std::move(files))
{ }

std::vector<int> SysfsFanCalibrationDevice::controllableFans()
{
    std::vector<int> pwms;
    for (int pwm = 1; pwm <= highestPwm; ++pwm) {
        if (m_files->exists(pwmFile(pwm)) && m_files->exists(pwmFile(pwm, "_enable")))
            pwms.push_back(pwm);
    }
    return pwms;
}

Result<int, SysfsFileError> SysfsFanCalibrationDevice::readNumber(const std::string& path)
{
    auto text = m_files->readFile(path);
    if (!text)
        return text.error();
    const auto& s = *text;
    const auto begin = s.find_first_not_of(" \t");
    const auto end = s.find_last_not_of(" \t\n");
    int value = 0;
    if (begin == std::string::npos || end == std::string::npos)
        return SysfsFileError{EINVAL};
    const auto [next, error] = std::from_chars(s.data() + begin, s.data() + end + 1, value);
    if (error != std::errc() || next != s.data() + end + 1)
        return SysfsFileError{EINVAL};
    return value;
}

Result<int, SysfsFileError> SysfsFanCalibrationDevice::readEnable(int pwm)
{
    return readNumber(pwmFile(pwm, "_enable"));
}

Result<void, SysfsFileError> SysfsFanCalibrationDevice::writeEnable(int pwm, int value)
{
    return m_files->writeFile(pwmFile(pwm, "_enable"), std::to_string(value));
}

Result<int, SysfsFileError> SysfsFanCalibrationDevice::readDuty(int pwm) { return readNumber(pwmFile(pwm)); }

Result<void, SysfsFileError> SysfsFanCalibrationDevice::writeDuty(int pwm, int duty)
{
    return m_files->writeFile(pwmFile(pwm), std::to_string(duty));
}

Result<int, SysfsFileError> SysfsFanCalibrationDevice::readRPM(int pwm)
{
    const auto path = "fan" + std::to_string(pwm) + "_input";
    if (!m_files->exists(path))
        return 0;
    return readNumber(path);
}

} // namespace tavrix
