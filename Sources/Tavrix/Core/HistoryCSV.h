#pragma once

#include "Tavrix/Core/HistoryRecord.h"
#include "Tavrix/Core/HistoryRing.h"
#include "Tavrix/Core/HistoryTexts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

/// The history as CSV (RFC 4180: comma-separated, CRLF line ends, fields
/// with a comma, a double quote, CR or LF in double quotes with inner
/// quotes doubled), a header row first. Times are UTC in ISO 8601.
///
/// Polls: time, preset, reason, helperHeldFans, fanStalled, status, then one
/// column per series (socAverageCelsius, socMaxCelsius, surfaceCelsius,
/// fanN actualRPM, fanN targetRPM for each fan the rows have). Minutes: the
/// same, with samples after fanStalled and three columns per series
/// (…Min, …Mean, …Max). An unknown value is an empty field.
class HistoryCSV {
public:
    /// Rows of the time span [fromMilliseconds, toMilliseconds] (wall clock).
    static std::string samples(const HistoryRing<history::Sample>& ring, const HistoryTexts& texts,
        std::int64_t fromMilliseconds, std::int64_t toMilliseconds);
    static std::string minutes(const HistoryRing<history::Minute>& ring, const HistoryTexts& texts,
        std::int64_t fromMilliseconds, std::int64_t toMilliseconds);

    /// One field as RFC 4180 writes it.
    static std::string field(std::string_view text);
    /// "2026-12-31T13:50:00.000Z".
    static std::string isoTime(std::int64_t wallMilliseconds);
};

} // namespace tavrix
