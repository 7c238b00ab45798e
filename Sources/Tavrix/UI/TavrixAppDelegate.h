#pragma once

#include "SMCBridge/Telemetry/SurfaceMetricKind.h"
#include "Tavrix/Core/SettingsTab.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;

namespace tavrix {

class HelperRegistration;
class PopoverModel;
class RulesTabModel;
class SystemTabModel;
class TavrixViewModel;
class Theme;
class UpdateChecker;
struct UpdateAlert;

Q_DECLARE_LOGGING_CATEGORY(lcUI)

/// The tray application's shell: the tray icon whose symbol follows the
/// comfort level, its menu, the popover under it, the settings window, the
/// alerts, and handing the fans back before the process ends.
///
/// Everything here runs on the main thread.
class TavrixAppDelegate : public QObject {
    Q_OBJECT

public:
    struct Services {
        /// Builds the one view model (which starts the control loop).
        std::function<TavrixViewModel&()> makeViewModel;
        UpdateChecker* updateChecker = nullptr;
        /// Approves a helper awaiting approval; may block (polkit).
        std::shared_ptr<HelperRegistration> registration;
        /// What an administrator runs when the approval is refused.
        QString approvalCommand;
        /// The maker's web service, for the support page.
        QString serviceHost;
        /// Light or dark regardless of the desktop, for screenshots.
        std::optional<bool> forceDarkAppearance;
    };

    explicit TavrixAppDelegate(Services services, QObject* parent = nullptr);
    ~TavrixAppDelegate() override;

    /// The launch: the install-location check (false: the application
    /// quits), the view model, the menu, the popover and the tray icon.
    bool applicationDidFinishLaunching();
    /// The quit: nothing reopens any more, and the fans go back to the
    /// firmware before this returns.
    void applicationWillTerminate();
    void applicationDidResignActive();
    void windowWillClose();

    void togglePopover();
    void showPopover();
    void openSettingsWindow(std::optional<SettingsTab> tab = std::nullopt);
    void openSettingsFromMenu() { openSettingsWindow(); }
    /// The History window, made on each open and released once it hides
    /// (a tray application gives the memory of its closed windows back);
    /// it opens again where it was, on the range it showed.
    void openHistoryWindow();
    void checkForUpdatesFromMenu();
    void openSupportWebsite();
    /// After registering, the helper awaits approval: ask for it.
    void approveHelperFromViewModel() { approveHelper(); }

    /// Whether the install-location alert made the user choose to move the
    /// application (it then quits).
    bool shouldTerminateForInstallLocation();

    // Visible for the tests of the running application. The settings and
    // History windows are null while closed: each hidden one is released on
    // the next turn of the event loop.
    QQuickView* popover() const { return m_popover.get(); }
    QQuickView* settingsWindow() const { return m_settingsWindow.get(); }
    RulesTabModel* rulesModel() const { return m_rulesModel; }
    QQuickView* historyWindow() const { return m_historyWindow.get(); }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    bool reopenPopoverAfterSettingsClose() const { return m_reopenPopoverAfterSettingsClose; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupMainMenu();
    void setupPopover(TavrixViewModel& viewModel);
    void setupStatusItem(TavrixViewModel& viewModel);
    void updateStatusIcon(std::optional<ComfortLevel> comfortLevel);
    /// Holds the popover at its content's size (minimum = maximum).
    void fixPopoverSize();
    void placePopover();
    /// Made on the popover's engine, which the three windows share: the QML
    /// types compiled once, one JavaScript heap.
    std::unique_ptr<QQuickView> makeWindow(const QString& title);
    /// Releases `window` after the hide that called this has finished,
    /// unless it is shown again first.
    void releaseWhenHidden(std::unique_ptr<QQuickView>& window);
    /// What outlives a released window: where it was, and the History
    /// window's range.
    void rememberHistoryWindow();
    void rememberSettingsWindow();
    void approveHelper();
    void presentUpdateAlert(const UpdateAlert& alert);
    /// "Add App…": a desktop entry from the application folders.
    void presentAppPicker();

    Services m_services;
    TavrixViewModel* m_viewModel = nullptr;
    Theme* m_theme = nullptr;
    PopoverModel* m_popoverModel = nullptr;
    RulesTabModel* m_rulesModel = nullptr;
    SystemTabModel* m_systemModel = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QMenu m_menu;
    /// Declared before the windows so that it outlives them.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickView> m_popover;
    std::unique_ptr<QQuickView> m_settingsWindow;
    std::unique_ptr<QQuickView> m_historyWindow;
    QRect m_settingsGeometry;
    QRect m_historyGeometry;
    int m_historyRangeIndex = -1;
    /// When the settings window was asked for, until its first frame.
    QElapsedTimer m_settingsRequestedAt;
    bool m_reopenPopoverAfterSettingsClose = false;
    bool m_isTerminating = false;
    bool m_isApproving = false;
    /// The symbol the tray icon shows.
    QString m_statusSymbol;
    /// When the popover last hid because it lost the focus.
    QElapsedTimer m_popoverHiddenByFocusLoss;
    /// When a click asked for the popover, until its first frame.
    QElapsedTimer m_popoverShownAt;
    /// The subscription that keeps the icon on the latest reading.
    QMetaObject::Connection m_readingSubscription;
};

} // namespace tavrix
