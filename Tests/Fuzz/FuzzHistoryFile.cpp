// The history file after a crash, a full disk or damage: a file of whole
// records the input chooses, then one change to it — a byte changed
// anywhere, the file cut at any length, or zeros appended. Properties, from
// where the change fell rather than from how the reader works: a change in
// the last record, a cut inside it and zeros after the end within one
// record are a torn tail that keeps every record before; a change before
// the last record sets the file aside, however near the end; a cut at a
// record's end is a clean file; every record kept reads back as written.
// (Texts and values are the input's, so they may hold the bytes of a whole
// record inside a record; such a file says nothing about where its records
// are, and is passed over.)
#include "Tavrix/Core/HistoryFile.h"

#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace tavrix;
using Ending = HistoryFile::Ending;

namespace {

history::Minute minuteFrom(FuzzedDataProvider& input, HistoryTexts& texts)
{
    history::Minute minute;
    minute.wallMilliseconds = input.ConsumeIntegral<std::int64_t>();
    minute.samples = input.ConsumeIntegral<std::uint16_t>();
    minute.fanCount = input.ConsumeIntegralInRange<std::uint8_t>(0, history::maxFans);
    minute.flags = input.ConsumeIntegral<std::uint8_t>();
    minute.profile = allThermalProfiles[input.ConsumeIntegralInRange<std::size_t>(0, allThermalProfiles.size() - 1)];
    for (history::Range& range : minute.values)
        range = {input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>(),
            input.ConsumeFloatingPoint<float>()};
    minute.reasonText = texts.intern(input.ConsumeRandomLengthString(HistoryTexts::maximumBytes));
    minute.statusText = texts.intern(input.ConsumeRandomLengthString(HistoryTexts::maximumBytes));
    return minute;
}

// A whole record by its framing alone: a length within the maximum, and
// the zlib CRC-32 of length and payload after them.
bool recordAt(std::string_view bytes, std::size_t at)
{
    if (bytes.size() < at + 8)
        return false;
    std::uint32_t payload = 0;
    std::memcpy(&payload, bytes.data() + at, 4);
    const std::size_t size = 8 + std::size_t{payload};
    if (size > HistoryFile::maximumRecordBytes || bytes.size() < at + size)
        return false;
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + at + size - 4, 4);
    return stored == ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size - 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int kind = input.ConsumeIntegralInRange<int>(0, 3);
    const std::size_t where = input.ConsumeIntegral<std::size_t>();
    const auto change = static_cast<char>(input.ConsumeIntegralInRange<int>(1, 255));
    const int count = input.ConsumeIntegralInRange<int>(1, 8);

    HistoryTexts texts;
    std::vector<history::Minute> minutes;
    std::string bytes = HistoryFile::header();
    std::vector<std::size_t> ends; // of each record
    for (int i = 0; i < count; ++i) {
        minutes.push_back(minuteFrom(input, texts));
        HistoryFile::encode(minutes.back(), texts, bytes);
        ends.push_back(bytes.size());
    }
    const std::size_t lastStart = ends.size() > 1 ? ends[ends.size() - 2] : HistoryFile::headerBytes;
    for (std::size_t at = HistoryFile::headerBytes, next = 0; at < bytes.size(); ++at) {
        if (next < ends.size() && at == (next == 0 ? HistoryFile::headerBytes : ends[next - 1])) {
            ++next;
            continue;
        }
        if (recordAt(bytes, at))
            return 0;
    }
    // Records wholly before `offset`.
    const auto recordsBefore = [&](std::size_t offset) {
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= offset)
            ++whole;
        return whole;
    };

    Ending expected = Ending::clean;
    std::size_t kept = minutes.size();
    if (kind == 1) { // one byte changed
        const std::size_t at = where % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ change);
        if (at < HistoryFile::headerBytes) {
            expected = Ending::foreign;
            kept = 0;
        } else if (at >= lastStart) {
            expected = Ending::tornTail;
            kept = minutes.size() - 1;
        } else {
            expected = Ending::corrupt;
            kept = 0;
        }
    } else if (kind == 2) { // cut
        const std::size_t length = where % (bytes.size() + 1);
        kept = recordsBefore(length);
        const bool atBoundary =
            length == 0 || length == HistoryFile::headerBytes || (kept > 0 && ends[kept - 1] == length);
        expected = atBoundary ? Ending::clean : Ending::tornTail;
        bytes.resize(length);
    } else if (kind == 3) { // zeros after the end
        const std::size_t zeros = 1 + where % 2048;
        bytes.append(zeros, '\0');
        expected = zeros <= HistoryFile::maximumRecordBytes ? Ending::tornTail : Ending::corrupt;
    }

    HistoryTexts read;
    const HistoryFile::Decoded decoded = HistoryFile::decode(bytes, read);
    FUZZ_CHECK(decoded.ending == expected);
    if (decoded.ending == Ending::tornTail || decoded.ending == Ending::clean) {
        FUZZ_CHECK(decoded.minutes.size() == kept);
        for (std::size_t i = 0; i < decoded.minutes.size(); ++i) {
            FUZZ_CHECK(decoded.minutes[i].wallMilliseconds == minutes[i].wallMilliseconds);
            FUZZ_CHECK(decoded.minutes[i].samples == minutes[i].samples);
            FUZZ_CHECK(read.text(decoded.minutes[i].statusText) == texts.text(minutes[i].statusText));
        }
        FUZZ_CHECK(decoded.goodBytes == (kept == 0 ? HistoryFile::headerBytes : ends[kept - 1])
            || (decoded.goodBytes == 0 && bytes.size() < HistoryFile::headerBytes));
    }
    return 0;
}
