#include "Tavrix/Updates/VersionComparator.h"

#include <gtest/gtest.h>

using tavrix::VersionComparator;

TEST(VersionComparator, ParsesPiecesByTheirLeadingDigits)
{
    const struct {
        QString text;
        QList<qint64> pieces;
    } cases[] = {
        {QStringLiteral(" 1.0.3 "), {1, 0, 3}},
        {QStringLiteral("\t2.5\n"), {2, 5}},
        {QString(), {}},
        {QStringLiteral("..."), {}},
        {QStringLiteral("1..2"), {1, 2}},
        {QStringLiteral("1.2.1-beta"), {1, 2, 1}},
        {QStringLiteral("v1.4"), {0, 4}},
        {QStringLiteral("1.99999999999999999999"), {1, 0}},
        {QStringLiteral("9223372036854775807.1"), {9223372036854775807LL, 1}},
        {QString::fromUtf8("1.\u0663\u0664"), {1, 0}}, // Arabic-Indic digits
        {QString::fromUtf8("1.2\u0663"), {1, 0}},      // mixed run: unreadable
        {QString::fromUtf8("1.2\U0001D7D9"), {1, 0}},  // mathematical digit, outside the BMP
        {QString::fromUtf8("1.2\U0001D7D9.3"), {1, 0, 3}},
        {QStringLiteral("3.x7"), {3, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionComparator::parse(c.text), c.pieces) << c.text.toStdString();
}

TEST(VersionComparator, ComparesPiecewiseWithMissingPiecesAsZero)
{
    const struct {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"2", "1.9.9", true},
        {"1.2.1-beta", "1.2.0", true},
        {"a1.5", "1.0", false},
        {"", "", false},
        {"1.0.1", "1.0.1", false},
        {"1.0.0.1", "1.0", true},
        {"0.9", "", true},
        {"0.0", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionComparator::isNewer(QString::fromUtf8(c.candidate), QString::fromUtf8(c.current)), c.newer)
            << c.candidate << " vs " << c.current;
    }
}
