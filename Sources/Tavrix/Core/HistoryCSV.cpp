#include "Tavrix/Core/HistoryCSV.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavrix {

namespace {

constexpr std::string_view lineEnd = "\r\n";

const char* const temperatureNames[history::temperatureSeriesCount] = {
    "socAverageCelsius", "socMaxCelsius", "surfaceCelsius"};

std::string seriesName(std::size_t series)
{
    if (series < history::temperatureSeriesCount)
        return temperatureNames[series];
    const std::size_t fan = (series - history::temperatureSeriesCount) / 2;
    const bool target = (series - history::temperatureSeriesCount) % 2 == 1;
    return "fan" + std::to_string(fan + 1) + (target ? "TargetRPM" : "ActualRPM");
}

std::size_t seriesShown(std::uint8_t fanCount)
{
    return history::temperatureSeriesCount + 2 * std::min<std::size_t>(fanCount, history::maxFans);
}

void number(std::string& out, float value)
{
    if (!std::isfinite(value))
        return;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    out += buffer;
}

template <class Row>
std::uint8_t widestFanCount(const HistoryRing<Row>& ring, std::int64_t from, std::int64_t to)
{
    std::uint8_t fans = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring[i].wallMilliseconds >= from && ring[i].wallMilliseconds <= to)
            fans = std::max(fans, ring[i].fanCount);
    }
    return fans;
}

template <class Row>
void leadingFields(std::string& out, const Row& row, const HistoryTexts& texts)
{
    out += HistoryCSV::isoTime(row.wallMilliseconds);
    out += ',';
    out += rawValue(row.profile);
    out += ',';
    out += HistoryCSV::field(texts.text(row.reasonText));
    out += (row.flags & history::helperHeldFans) ? ",true" : ",false";
    out += (row.flags & history::fanStalled) ? ",true" : ",false";
}

} // namespace

std::string HistoryCSV::field(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string HistoryCSV::isoTime(std::int64_t wallMilliseconds)
{
    std::int64_t seconds = wallMilliseconds / 1000;
    std::int64_t milliseconds = wallMilliseconds % 1000;
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    (void)::gmtime_r(&time, &parts);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(milliseconds));
    return buffer;
}

std::string HistoryCSV::samples(const HistoryRing<history::Sample>& ring, const HistoryTexts& texts,
    std::int64_t fromMilliseconds, std::int64_t toMilliseconds)
{
    const std::size_t shown = seriesShown(widestFanCount(ring, fromMilliseconds, toMilliseconds));
    std::string out = "time,preset,reason,helperHeldFans,fanStalled,status";
    for (std::size_t s = 0; s < shown; ++s)
        out += "," + seriesName(s);
    out += lineEnd;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const history::Sample& row = ring[i];
        if (row.wallMilliseconds < fromMilliseconds || row.wallMilliseconds > toMilliseconds)
            continue;
        leadingFields(out, row, texts);
        out += ',';
        out += field(texts.text(row.statusText));
        for (std::size_t s = 0; s < shown; ++s) {
            out += ',';
            number(out, row.values[s]);
        }
        out += lineEnd;
    }
    return out;
}

std::string HistoryCSV::minutes(const HistoryRing<history::Minute>& ring, const HistoryTexts& texts,
    std::int64_t fromMilliseconds, std::int64_t toMilliseconds)
{
    const std::size_t shown = seriesShown(widestFanCount(ring, fromMilliseconds, toMilliseconds));
    std::string out = "time,preset,reason,helperHeldFans,fanStalled,samples,status";
    for (std::size_t s = 0; s < shown; ++s) {
        const std::string name = seriesName(s);
        out += "," + name + "Min," + name + "Mean," + name + "Max";
    }
    out += lineEnd;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const history::Minute& row = ring[i];
        if (row.wallMilliseconds < fromMilliseconds || row.wallMilliseconds > toMilliseconds)
            continue;
        leadingFields(out, row, texts);
        out += ',' + std::to_string(row.samples) + ',';
        out += field(texts.text(row.statusText));
        for (std::size_t s = 0; s < shown; ++s) {
            for (float value : {row.values[s].minimum, row.values[s].mean, row.values[s].maximum}) {
                out += ',';
                number(out, value);
            }
        }
        out += lineEnd;
    }
    return out;
}

} // namespace tavrix
