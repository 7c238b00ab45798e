// The System tab's tables: helper status texts, colours and buttons, the
// hardware check's verdicts and captions, the update status views.
#include "Tavrix/Presentation/SystemTabPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using State = HelperRegistrationState;
using UpdateView = SystemTabPresenter::UpdateView;
using Verdict = SystemTabPresenter::Verdict;

TEST(SystemTabPresenter, HelperStatusTableAndButtons)
{
    struct Case {
        State state;
        const char* text;
        bool green;
        bool enableButton;
    };
    for (const Case c :
        {Case{State::enabled, "Active", true, false}, Case{State::notRegistered, "Not Enabled", false, true},
            Case{State::requiresApproval, "Needs Approval", false, true},
            Case{State::notFound, "Unavailable", false, true}, Case{State::unknown, "Unknown", false, true}}) {
        EXPECT_EQ(SystemTabPresenter::helperStatusText(c.state), QString::fromUtf8(c.text));
        EXPECT_EQ(SystemTabPresenter::helperStatusIsGreen(c.state), c.green) << c.text;
        EXPECT_EQ(SystemTabPresenter::showsEnableHelper(c.state), c.enableButton) << c.text;
    }
}

TEST(SystemTabPresenter, HardwareCheckShowsTheVerdictAndTheResultsMessageOnceThereIsOne)
{
    ReadinessCheckResult passed;
    passed.passed = true;
    passed.message = "Fan control verified on 2 fans.";
    ReadinessCheckResult failed;
    failed.message = "Helper unreachable: timed out";
    struct Case {
        std::optional<ReadinessCheckResult> readiness;
        Verdict verdict;
        const char* text;
        bool shown;
        bool green;
        const char* caption;
    };
    for (const Case& c : {
             Case{std::nullopt, Verdict::none, "", false, false,
                 "Briefly verifies fan control works on this Mac, then immediately returns fans to automatic."},
             Case{passed, Verdict::passed, "Passed", true, true, "Fan control verified on 2 fans."},
             Case{failed, Verdict::actionNeeded, "Action Needed", true, false, "Helper unreachable: timed out"},
         }) {
        const Verdict verdict = SystemTabPresenter::verdict(c.readiness);
        EXPECT_EQ(verdict, c.verdict) << c.caption;
        EXPECT_EQ(SystemTabPresenter::verdictText(verdict), QString::fromUtf8(c.text));
        EXPECT_EQ(SystemTabPresenter::showsVerdict(verdict), c.shown) << c.caption;
        EXPECT_EQ(SystemTabPresenter::verdictIsGreen(verdict), c.green) << c.caption;
        EXPECT_EQ(SystemTabPresenter::hardwareCaption(c.readiness), QString::fromUtf8(c.caption));
    }
}

TEST(SystemTabPresenter, UpdateStatusViews)
{
    struct Case {
        UpdateCheckStatus status;
        UpdateView view;
        const char* text;
        bool canCheck;
    };
    const Case cases[] = {
        {UpdateCheckStatus::idle(), UpdateView::nothing, "", true},
        {UpdateCheckStatus::checking(), UpdateView::progress, "", false},
        {UpdateCheckStatus::upToDate(QStringLiteral("1.4.2")), UpdateView::upToDate, "Up to date", true},
        {UpdateCheckStatus::updateAvailable(
             QStringLiteral("2.0"), QUrl(QStringLiteral("https://tavrix.app/download")), std::nullopt),
            UpdateView::downloadButton, "Download 2.0", true},
        {UpdateCheckStatus::failed(QStringLiteral("Could not reach tavrix.app.")), UpdateView::failure,
            "Could not reach tavrix.app.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemTabPresenter::updateView(c.status), c.view) << c.text;
        EXPECT_EQ(SystemTabPresenter::updateText(c.status), QString::fromUtf8(c.text));
        EXPECT_EQ(SystemTabPresenter::canCheckForUpdates(c.status), c.canCheck) << c.text;
    }
    EXPECT_EQ(SystemTabPresenter::versionText(QStringLiteral("1.4.2")), "Version 1.4.2");
}

TEST(SystemTabPresenter, SupportPageIsOnTheServiceHostOrAbsent)
{
    EXPECT_EQ(SystemTabPresenter::supportURL(QStringLiteral("tavrix.app")),
        QUrl(QStringLiteral("https://tavrix.app/support")));
    EXPECT_EQ(SystemTabPresenter::supportURL(QString()), std::nullopt);
    EXPECT_EQ(SystemTabPresenter::supportURL(QStringLiteral("bad host/")), std::nullopt);
}

} // namespace
} // namespace tavrix
