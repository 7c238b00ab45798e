// The history's tiers in memory, its texts, the recorder's samples and the
// CSV it exports.
#include "Tavrix/Core/HistoryCSV.h"
#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Core/HistoryStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tavrix;
using namespace tavrix::history;

namespace {

// The integer division drops the part of a minute, here 40,000 ms, before multiplying back. The
// roll-up tests need this exact start: 59,999 ms later is still the same minute, 60,000 ms later
// the next.
constexpr std::int64_t minute0 = 1'798'000'000'000 / 60'000 * 60'000; // a minute's start, late 2026

// A sample with one fan and only two known series; the other values, the fan's target among them,
// stay unknown. The boot time counts from minute0, so it is negative for a sample before that.
Sample sampleAt(std::int64_t wallMilliseconds, float soc, float fan0 = 2000, std::uint16_t status = noText)
{
    Sample sample;
    sample.wallMilliseconds = wallMilliseconds;
    sample.bootMilliseconds = wallMilliseconds - minute0;
    // Comes first, since it would overwrite the two known values set below.
    sample.values.fill(none);
    sample.values[0] = soc;
    sample.values[fanActualSeries(0)] = fan0;
    sample.fanCount = 1;
    sample.statusText = status;
    return sample;
}

TEST(HistoryStore, AMinuteRollsUpItsSamplesAndIsCompletedByTheNextMinutesFirst)
{
    HistoryStore store;
    const std::uint16_t stalled = store.texts().intern("Fan stopped responding");
    Sample held = sampleAt(minute0 + 2'000, 40, 1800);
    held.flags = helperHeldFans;
    held.profile = ThermalProfile::lapCool;
    EXPECT_FALSE(store.record(held));
    // Both values are unknown, but the sample still adds its status text and its flag to the
    // minute.
    Sample unknown = sampleAt(minute0 + 4'000, none, none, stalled);
    unknown.flags = readingMissing;
    EXPECT_FALSE(store.record(unknown));
    // The last millisecond that belongs to this minute.
    Sample last = sampleAt(minute0 + 59'999, 50, 2400);
    last.profile = ThermalProfile::buildAI;
    last.reasonText = store.texts().intern("On AC power");
    EXPECT_FALSE(store.record(last));
    // The minute in progress is not listed until it is completed.
    EXPECT_TRUE(store.minutes().empty());

    // This sample belongs to the next minute. Recording it returns the finished one and starts
    // another with itself as the first.
    const auto completed = store.record(sampleAt(minute0 + 60'000, 60));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->wallMilliseconds, minute0);
    // The sample without values is counted here, though it has no part in the means: (40 + 50) / 2
    // = 45 and (1,800 + 2,400) / 2 = 2,100.
    EXPECT_EQ(completed->samples, 3);
    EXPECT_FLOAT_EQ(completed->values[0].minimum, 40);
    EXPECT_FLOAT_EQ(completed->values[0].mean, 45) << "unknown values do not count";
    EXPECT_FLOAT_EQ(completed->values[0].maximum, 50);
    EXPECT_FLOAT_EQ(completed->values[fanActualSeries(0)].mean, 2100);
    EXPECT_TRUE(std::isnan(completed->values[1].mean)) << "a series no sample had stays unknown";
    EXPECT_EQ(completed->profile, ThermalProfile::buildAI) << "the last sample's preset";
    EXPECT_EQ(store.texts().text(completed->reasonText), "On AC power");
    // The last sample had no status, and that does not erase the earlier one. The preset, in
    // contrast, is simply the last sample's.
    EXPECT_EQ(completed->statusText, stalled) << "the last status shown in the minute";
    // Flags add up: one sample that carries a flag is enough to set it for the minute.
    EXPECT_EQ(completed->flags, helperHeldFans | readingMissing);
    ASSERT_EQ(store.minutes().size(), 1u);
    EXPECT_EQ(store.samples().size(), 4u);

    // A wall clock set back completes the minute too.
    EXPECT_TRUE(store.record(sampleAt(minute0 - 3 * 60'000, 30)));
    // What was completed is the minute opened by the sample at 60,000 ms. The earlier time starts
    // its own minute, which finishMinute() then closes.
    EXPECT_EQ(store.minutes().back().wallMilliseconds, minute0 + 60'000);
    EXPECT_TRUE(store.finishMinute());
    EXPECT_FALSE(store.finishMinute()) << "nothing in progress";
}

TEST(HistoryStore, BothTiersWrapAtTheirFixedCapacity)
{
    HistoryStore store;
    // Polls every 2 s: the tick tier holds the newest 2048 (over an hour).
    const std::size_t polls = HistoryStore::tickCapacity + 100;
    // Each sample's value is its own number, so the 100 oldest being dropped shows as 100 in the
    // first one left.
    for (std::size_t i = 0; i < polls; ++i)
        (void)store.record(sampleAt(minute0 + static_cast<std::int64_t>(i) * 2'000, static_cast<float>(i)));
    EXPECT_EQ(store.samples().size(), HistoryStore::tickCapacity);
    EXPECT_FLOAT_EQ(store.samples()[0].values[0], 100.0f);
    EXPECT_FLOAT_EQ(store.samples().back().values[0], static_cast<float>(polls - 1));
    // 2,048 polls of 2,000 ms are 4,096,000 ms, about 68 minutes.
    EXPECT_GE(HistoryStore::tickCapacity * 2'000, 3'600'000u) << "at least the last hour";

    // One minute more than seven days: the oldest goes.
    HistoryStore days;
    const std::size_t minutes = HistoryStore::minuteCapacity + 1;
    // The loop includes its end on purpose: a minute is completed only by the sample after it. So
    // capacity + 2 samples complete capacity + 1 minutes, one too many to keep, and the last
    // sample's minute is still in progress.
    for (std::size_t i = 0; i <= minutes; ++i)
        (void)days.record(sampleAt(minute0 + static_cast<std::int64_t>(i) * 60'000, 1));
    EXPECT_EQ(days.minutes().size(), HistoryStore::minuteCapacity);
    EXPECT_EQ(days.minutes()[0].wallMilliseconds, minute0 + 60'000);
    EXPECT_EQ(days.minutes().back().wallMilliseconds, minute0 + static_cast<std::int64_t>(minutes - 1) * 60'000);
    EXPECT_GE(HistoryStore::minuteCapacity, 24u * 60u) << "at least the last 24 hours";
}

// The ring makes its values as they come: filling, wrapping, cleared and
// filled again, it holds the newest, oldest first, and never a value from
// before a clear.
TEST(HistoryRing, HoldsTheNewestValuesOldestFirstAcrossWrapsAndClears)
{
    struct Case {
        std::vector<int> pushes; // -1: clear
        std::vector<int> held;
    };
    // With three slots, the cases cover an empty ring, one partly and exactly full, and one that
    // wraps. Then come clears before and after a wrap, with fewer or more pushes following than
    // there are slots.
    const Case cases[] = {
        {{}, {}},
        {{1, 2}, {1, 2}},
        {{1, 2, 3}, {1, 2, 3}},
        {{1, 2, 3, 4, 5}, {3, 4, 5}},
        {{1, 2, -1}, {}},
        {{1, 2, -1, 7}, {7}},
        {{1, -1, 7, 8, 9, 10}, {8, 9, 10}},
        {{1, 2, 3, 4, -1, 7, 8}, {7, 8}},
    };
    for (const Case& c : cases) {
        HistoryRing<std::string> ring(3);
        for (const int value : c.pushes) {
            if (value < 0)
                ring.clear();
            else
                ring.push(std::string(40, static_cast<char>('a' + value))); // on the heap: ASan sees a slot misused
        }
        // Index 0 is the oldest value. Only the first letter is read back, which is enough to tell
        // the values apart.
        std::vector<int> held;
        for (std::size_t i = 0; i < ring.size(); ++i)
            held.push_back(ring[i][0] - 'a');
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(ring.empty(), c.held.empty());
        // An empty ring has no last value to ask for.
        if (!c.held.empty()) {
            EXPECT_EQ(ring.back()[0] - 'a', c.held.back());
        }
    }
}

TEST(HistoryStore, TheWholeHistoryStaysUnderTwoMegabytes)
{
    HistoryStore store;
    // The store is still empty, so this checks the bound it reports for itself, not memory
    // measured when full. The limit is 2,097,152 bytes; the figure is printed if it is exceeded.
    EXPECT_LE(store.memoryBound(), 2u * 1024 * 1024) << store.memoryBound();
}

TEST(HistoryTexts, TextsAreKeptOnceCutAtACharacterAndBoundedInNumber)
{
    HistoryTexts texts;
    // An empty text gets the reserved id and is not stored as a text of its own.
    EXPECT_EQ(texts.intern(""), noText);
    const std::uint16_t first = texts.intern("On AC power");
    EXPECT_EQ(texts.intern("On AC power"), first);
    EXPECT_EQ(texts.text(first), "On AC power");
    // An id that was never given out reads as an empty text instead of failing.
    EXPECT_EQ(texts.text(9999), "");

    // 254 ASCII bytes then a 3-byte character: cut before it, not inside.
    const std::string longText = std::string(254, 'a') + "\u2014tail";
    // The dash takes bytes 254 to 256. A cut between them would leave broken UTF-8, so the text
    // ends before the whole character.
    EXPECT_EQ(HistoryTexts::clipped(longText), std::string(254, 'a'));
    EXPECT_EQ(texts.text(texts.intern(longText)), std::string(254, 'a'));

    // Each text is new, so each pass adds one until the table is full. The loop relies on that to
    // end.
    for (int i = 0; texts.size() < HistoryTexts::capacity; ++i)
        (void)texts.intern("text " + std::to_string(i));
    // When full, a new text is replaced by a common one. The caller still gets an id that
    // resolves.
    EXPECT_EQ(texts.text(texts.intern("one too many")), HistoryTexts::overflowText);
    EXPECT_EQ(texts.intern("On AC power"), first) << "known texts still resolve";
}

TEST(HistoryRecorder, AStaleReadingIsRecordedAsMissingAndTextsAreSharedBetweenSamples)
{
    HistoryRecorder recorder;
    ControlLoopState state;
    state.selectedProfile = ThermalProfile::lapCool;
    state.autoSwitchDecision.reason = "Pinned manually";
    // The first three numbers are the SoC maximum, the SoC average and the surface temperature.
    // The maximum comes first here, while in a sample's values the average is at index 0.
    state.reading.emplace(
        70, 60, 35, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime(std::chrono::seconds(5)));
    // Fan 1 turns at 2,100 with a target of 2,200. Fan 2 stands still and has no target, which
    // must be recorded as unknown, not as zero.
    state.fans = {FanInfo{0, 2100, 1200, 5800, 2200.0, true}, FanInfo{1, 0, 1200, 5800, std::nullopt, false}};
    state.statusMessage = QStringLiteral("Fan 2 stopped responding \u2014 the firmware has the fans again.");
    const WallTime wall{std::chrono::milliseconds(minute0)};

    // The last argument says whether the reading is new. The state passed is the same in the next
    // call, so only this flag makes the difference between the two samples.
    const Sample fresh = recorder.sampleOf(state, BootTime(std::chrono::seconds(9)), wall, true);
    EXPECT_EQ(fresh.bootMilliseconds, 9'000);
    EXPECT_EQ(fresh.wallMilliseconds, minute0);
    EXPECT_FLOAT_EQ(fresh.values[static_cast<std::size_t>(Series::socMaxCelsius)], 70);
    EXPECT_FLOAT_EQ(fresh.values[static_cast<std::size_t>(Series::socAverageCelsius)], 60);
    EXPECT_FLOAT_EQ(fresh.values[static_cast<std::size_t>(Series::surfaceCelsius)], 35);
    EXPECT_FLOAT_EQ(fresh.values[fanActualSeries(0)], 2100);
    EXPECT_FLOAT_EQ(fresh.values[fanTargetSeries(0)], 2200);
    EXPECT_TRUE(std::isnan(fresh.values[fanTargetSeries(1)]));
    EXPECT_EQ(fresh.fanCount, 2);
    EXPECT_EQ(fresh.flags, helperHeldFans | fanStalled);
    EXPECT_EQ(recorder.store().texts().text(fresh.statusText),
        "Fan 2 stopped responding \u2014 the firmware has the fans again.");

    // The same reading again: the poll failed.
    const Sample stale = recorder.sampleOf(state, BootTime(std::chrono::seconds(11)), wall, false);
    // The flags are compared as a whole: the fan flags of the fresh sample are gone, although the
    // state still holds the same fans.
    EXPECT_EQ(stale.flags, readingMissing);
    EXPECT_TRUE(std::isnan(stale.values[0]));
    // Equal ids, not just equal texts: the second sample refers to the text already stored.
    EXPECT_EQ(stale.statusText, fresh.statusText);
    EXPECT_EQ(stale.reasonText, fresh.reasonText);
    state.statusMessage.reset();
    EXPECT_EQ(recorder.sampleOf(state, BootTime{}, wall, false).statusText, noText);
}

TEST(HistoryCSV, FieldsAreQuotedAsRFC4180Says)
{
    struct Case {
        std::string_view text;
        std::string_view field;
    };
    // A comma, a quote, a carriage return or a line feed puts the field in quotes, and quotes
    // inside are doubled. Spaces, an empty text and characters beyond ASCII do not.
    for (const Case& c :
        {Case{"On AC power", "On AC power"}, Case{"", ""}, Case{"App rule: Make, build", "\"App rule: Make, build\""},
            Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\r\nlines", "\"two\r\nlines\""},
            Case{"line\nfeed", "\"line\nfeed\""}, Case{"Fan 1 \u2014 ok", "Fan 1 \u2014 ok"}})
        EXPECT_EQ(HistoryCSV::field(c.text), c.field) << c.text;
    EXPECT_EQ(HistoryCSV::isoTime(0), "1970-01-01T00:00:00.000Z");
    // One millisecond before 1970 must round down to the previous second and day; rounding towards
    // zero would give the wrong second.
    EXPECT_EQ(HistoryCSV::isoTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(HistoryCSV, TheExportHoldsTheRangeWithAHeaderRowAndEmptyUnknowns)
{
    HistoryStore store;
    const std::uint16_t reason = store.texts().intern("App rule: Make, build");
    // 40 samples 2 s apart run from 0 to 78 s. The first 30 fill a minute, completed by the one at
    // 60 s; the other ten stay in progress.
    for (int i = 0; i < 40; ++i) {
        Sample sample = sampleAt(minute0 + i * 2'000, static_cast<float>(40 + i));
        sample.reasonText = reason;
        (void)store.record(sample);
    }
    const std::string csv = HistoryCSV::samples(store.samples(), store.texts(), minute0 + 10'000, minute0 + 20'000);
    std::vector<std::string> lines;
    // Only text that ends in a line break counts as a line, so the count below also shows that the
    // last row is terminated. Splitting this simply works because no field here holds a line
    // break.
    for (std::size_t start = 0, end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(csv.substr(start, end - start));
    ASSERT_EQ(lines.size(), 1u + 6u) << csv; // 10 s to 20 s inclusive, every 2 s
    EXPECT_EQ(lines[0],
        "time,preset,reason,helperHeldFans,fanStalled,status,socAverageCelsius,socMaxCelsius,"
        "surfaceCelsius,fan1ActualRPM,fan1TargetRPM");
    // The sample at 10 s is number 5, with a value of 40 + 5 = 45. Unknown values leave empty
    // fields, so the row ends in a comma for the missing fan target. One fan means columns for one
    // fan only.
    EXPECT_EQ(lines[1],
        HistoryCSV::isoTime(minute0 + 10'000) + ",auto,\"App rule: Make, build\",false,false,,45.00,,,2000.00,");

    // The widest possible range, so no minute is left out for its time.
    const std::string minutes = HistoryCSV::minutes(store.minutes(), store.texts(), INT64_MIN, INT64_MAX);
    EXPECT_EQ(minutes.substr(0, minutes.find("\r\n")),
        "time,preset,reason,helperHeldFans,fanStalled,samples,status,socAverageCelsiusMin,socAverageCelsiusMean,"
        "socAverageCelsiusMax,socMaxCelsiusMin,socMaxCelsiusMean,socMaxCelsiusMax,surfaceCelsiusMin,surfaceCelsiusMean,"
        "surfaceCelsiusMax,fan1ActualRPMMin,fan1ActualRPMMean,fan1ActualRPMMax,fan1TargetRPMMin,fan1TargetRPMMean,"
        "fan1TargetRPMMax");
    // The values 40 to 69 of the 30 samples have a mean of (40 + 69) / 2 = 54.5. The minute still
    // in progress is not in the list passed in.
    EXPECT_NE(minutes.find(
                  HistoryCSV::isoTime(minute0) + ",auto,\"App rule: Make, build\",false,false,30,,40.00,54.50,69.00,"),
        std::string::npos)
        << minutes;
}

} // namespace
