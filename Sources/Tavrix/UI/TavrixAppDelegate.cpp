#include "Tavrix/UI/TavrixAppDelegate.h"

#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Helper/HelperRegistration.h"
#include "Tavrix/Platform/DesktopEntry.h"
#include "Tavrix/Platform/DesktopNotifier.h"
#include "Tavrix/Platform/SmallFile.h"
#include "Tavrix/Presentation/HardwareWording.h"
#include "Tavrix/Presentation/InstallLocation.h"
#include "Tavrix/Presentation/StatusIconPresenter.h"
#include "Tavrix/UI/AccessibleApplication.h"
#include "Tavrix/UI/HistoryExporter.h"
#include "Tavrix/UI/PopoverModel.h"
#include "Tavrix/UI/RulesTabModel.h"
#include "Tavrix/UI/SymbolImages.h"
#include "Tavrix/UI/SystemTabModel.h"
#include "Tavrix/UI/Theme.h"
#include "Tavrix/Updates/UpdateCheckStatus.h"
#include "Tavrix/Updates/UpdateChecker.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <xcb/xcb.h>

namespace tavrix {

Q_LOGGING_CATEGORY(lcUI, "app.tavrix.mac.ui")

namespace {

constexpr int popoverWidth = 396;
// The largest size a QWindow takes (what it has before a maximum is set).
constexpr int unboundedWindowSize = (1 << 24) - 1;
constexpr auto reopenDelay = std::chrono::milliseconds(50);

const char* boolText(bool value) { return value ? "true" : "false"; }

std::optional<ComfortLevel> comfortOf(const TavrixViewModel& viewModel)
{
    if (!viewModel.reading())
        return std::nullopt;
    return viewModel.reading()->comfortLevel;
}

// The colour an XEmbed tray asks its icons to be drawn in: the foreground
// of its `_NET_SYSTEM_TRAY_COLORS` (red, green and blue of 16 bits, then
// the error, warning and success colours); absent on Wayland, where no tray
// says, and where the tray does not.
std::optional<StatusIconPresenter::RGB> trayForeground()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr)
        return std::nullopt;
    const auto atom = [connection](const QByteArray& name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection,
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    };
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenNumber = screen ? static_cast<int>(QGuiApplication::screens().indexOf(screen)) : 0;
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    const xcb_atom_t colors = atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(owner);
    if (tray == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::optional<StatusIconPresenter::RGB> foreground;
    if (property && property->format == 32 && xcb_get_property_value_length(property) >= 12 * 4) {
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
        const auto byte = [values](int i) { return (std::min<std::uint32_t>(values[i], 0xffff) >> 8) & 0xffU; };
        foreground = byte(0) << 16 | byte(1) << 8 | byte(2);
    }
    std::free(property);
    return foreground;
}

// A StatusNotifierItem host tells Qt nothing of where its icon is; on X11
// the icon was just clicked, so it is in the top-level window under the
// pointer: the panel. The popover then goes below (or above) the whole
// panel, at the pointer's x, rather than over the panel's edge. Absent
// elsewhere, and when what is under the pointer is no panel (a quarter of
// the screen's height or more).
std::optional<QRect> panelUnderPointer()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const xcb_screen_t* screen = connection ? xcb_setup_roots_iterator(xcb_get_setup(connection)).data : nullptr;
    if (screen == nullptr)
        return std::nullopt;
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    const xcb_window_t under = pointer ? pointer->child : xcb_window_t{XCB_WINDOW_NONE};
    const QPoint at = pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
    std::free(pointer);
    if (under == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, under), nullptr);
    std::optional<QRect> panel;
    if (geometry && geometry->height < screen->height_in_pixels / 4)
        panel = QRect(at.x(), geometry->y, 1, geometry->height); // a child of the root: its own position
    std::free(geometry);
    // In device pixels, as X has it; Qt's positions are in its own.
    if (panel && qGuiApp->devicePixelRatio() > 1) {
        const qreal ratio = qGuiApp->devicePixelRatio();
        panel = QRectF(QPointF(panel->topLeft()) / ratio, QSizeF(panel->size()) / ratio).toRect();
    }
    return panel;
}

} // namespace

TavrixAppDelegate::TavrixAppDelegate(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_theme = new Theme(this);
    if (m_services.forceDarkAppearance)
        m_theme->setAppearance(*m_services.forceDarkAppearance ? Theme::Appearance::dark : Theme::Appearance::light);
    if (m_services.updateChecker)
        connect(m_services.updateChecker, &UpdateChecker::alertRequested, this,
            [this](const UpdateAlert& alert) { presentUpdateAlert(alert); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive)
            applicationDidResignActive();
    });
}

TavrixAppDelegate::~TavrixAppDelegate() = default;

bool TavrixAppDelegate::applicationDidFinishLaunching()
{
    if (shouldTerminateForInstallLocation())
        return false;
    TavrixViewModel& viewModel = m_services.makeViewModel();
    m_viewModel = &viewModel;
    // The texts that name a Mac read "computer" and "the firmware" on other
    // hardware; the simulated driver stands in for a Mac.
    HardwareWording::setMacHardware(
        viewModel.isUsingMockDriver() || SMCUserClientSettings::fromEnvironment().drivesMacHardware());
    setupMainMenu();
    setupPopover(viewModel);
    setupStatusItem(viewModel);
    connect(&viewModel, &TavrixViewModel::fanStalled, this,
        [](const QString& message) { (void)DesktopNotifier().notify(QStringLiteral("Tavrix"), message); });
    return true;
}

void TavrixAppDelegate::openHistoryWindow()
{
    if (!m_historyWindow && m_viewModel) {
        m_historyWindow = makeWindow(QStringLiteral("Tavrix History"));
        m_historyWindow->setMinimumSize(QSize(520, 320));
        auto* exporter = new HistoryExporter(m_historyWindow.get());
        m_historyWindow->setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(m_theme)},
            {QStringLiteral("recorder"), QVariant::fromValue(m_viewModel->historyRecorder())},
            {QStringLiteral("exporter"), QVariant::fromValue(exporter)}});
        m_historyWindow->setResizeMode(QQuickView::SizeRootObjectToView);
        m_historyWindow->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/HistoryWindow.qml")));
        for (const QQmlError& error : m_historyWindow->errors())
            qCWarning(lcUI) << error.toString();
        if (m_historyGeometry.isValid())
            m_historyWindow->setGeometry(m_historyGeometry);
        else
            m_historyWindow->resize(760, 460);
        if (QQuickItem* root = m_historyWindow->rootObject()) {
            if (QObject* rangeBar = root->findChild<QObject*>(QStringLiteral("rangeBar"));
                rangeBar && m_historyRangeIndex >= 0)
                rangeBar->setProperty("currentIndex", m_historyRangeIndex);
        }
        connect(m_historyWindow.get(), &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                return;
            rememberHistoryWindow();
            releaseWhenHidden(m_historyWindow);
        });
    }
    if (m_popover && m_statusItem)
        m_popover->hide();
    if (m_historyWindow) {
        m_historyWindow->show();
        m_historyWindow->raise();
        m_historyWindow->requestActivate();
    }
}

std::unique_ptr<QQuickView> TavrixAppDelegate::makeWindow(const QString& title)
{
    auto window = std::make_unique<QQuickView>(m_engine.get(), nullptr);
    window->setTitle(title);
    return window;
}

void TavrixAppDelegate::releaseWhenHidden(std::unique_ptr<QQuickView>& window)
{
    // Not from inside the hide: the window is still emitting its signals.
    QTimer::singleShot(0, this, [&window, hidden = QPointer<QQuickView>(window.get())] {
        if (!hidden || window.get() != hidden.data() || window->isVisible())
            return;
        const QString title = window->title();
        window.reset();
        // The freed heap goes back to the system rather than waiting for
        // the next window.
        malloc_trim(0);
        qCDebug(lcUI) << "released the window" << title;
    });
}

void TavrixAppDelegate::rememberHistoryWindow()
{
    m_historyGeometry = m_historyWindow->geometry();
    if (QQuickItem* root = m_historyWindow->rootObject()) {
        if (const QObject* rangeBar = root->findChild<QObject*>(QStringLiteral("rangeBar")))
            m_historyRangeIndex = rangeBar->property("currentIndex").toInt();
    }
}

void TavrixAppDelegate::rememberSettingsWindow() { m_settingsGeometry = m_settingsWindow->geometry(); }

bool TavrixAppDelegate::shouldTerminateForInstallLocation()
{
    const QByteArray appImage = qgetenv("APPIMAGE");
    const std::optional<QString> path =
        appImage.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLocal8Bit(appImage));
    const std::string mountInfo = SmallFile::read("/proc/self/mountinfo", 1 << 20).value_or(std::string());
    const auto verdict = InstallLocation::judge(path, QDir::homePath(), mountInfo);
    if (verdict == InstallLocation::Verdict::stay)
        return false;

    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(QStringLiteral("Tavrix"));
    alert.setText(QString::fromUtf8(InstallLocation::alertMessage));
    alert.setInformativeText(QString::fromUtf8(InstallLocation::alertInformativeText));
    QPushButton* open = alert.addButton(QString::fromUtf8(InstallLocation::openButton), QMessageBox::AcceptRole);
    alert.addButton(QString::fromUtf8(InstallLocation::continueButton), QMessageBox::RejectRole);
    alert.setDefaultButton(open);
    alert.exec();
    if (alert.clickedButton() != open)
        return false;

    const QString applications = InstallLocation::userApplicationsFolder(QDir::homePath());
    (void)QDir().mkpath(applications); // the file manager then says what went wrong
    // Reveal the AppImage where the desktop's file manager offers it.
    QDBusMessage reveal = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    reveal.setArguments({QStringList{QUrl::fromLocalFile(*path).toString()}, QString()});
    (void)QDBusConnection::sessionBus().call(reveal, QDBus::Block, 2000); // without one, the folder alone opens
    QDesktopServices::openUrl(QUrl::fromLocalFile(applications));
    return true;
}

void TavrixAppDelegate::setupMainMenu()
{
    // A screen reader finds the menu in the application's tree while it is
    // open, named after the application.
    AccessibleApplication::install();
    m_menu.setWindowTitle(QStringLiteral("Tavrix"));
    // An item chosen by its accessible action closes the menu, as a click does.
    connect(&m_menu, &QMenu::triggered, &m_menu, &QMenu::hide);
    QAction* settings = m_menu.addAction(QStringLiteral("Settings\u2026"), this, [this] { openSettingsFromMenu(); });
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    m_menu.addAction(QStringLiteral("History\u2026"), this, [this] { openHistoryWindow(); });
    m_menu.addAction(QStringLiteral("Check for Updates\u2026"), this, [this] { checkForUpdatesFromMenu(); });
    m_menu.addAction(QStringLiteral("Contact Tavrix Support\u2026"), this, [this] { openSupportWebsite(); });
    m_menu.addSeparator();
    QAction* quit = m_menu.addAction(QStringLiteral("Quit Tavrix"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
}

void TavrixAppDelegate::setupPopover(TavrixViewModel& viewModel)
{
    m_popoverModel = new PopoverModel(m_theme, this);
    m_popoverModel->observe(viewModel);
    m_popoverModel->setShown(false);
    connect(m_popoverModel, &PopoverModel::presetChosen, &viewModel,
        [&viewModel](ThermalProfile profile) { viewModel.selectProfileManually(profile); });
    connect(
        m_popoverModel, &PopoverModel::enableHelperRequested, &viewModel, [&viewModel] { viewModel.installHelper(); });
    connect(m_popoverModel, &PopoverModel::approveHelperRequested, this, [this] { approveHelper(); });
    connect(m_popoverModel, &PopoverModel::rebindRequested, &viewModel, [&viewModel] { viewModel.rebindMockDriver(); });
    connect(m_popoverModel, &PopoverModel::openSettingsRequested, this, [this] { openSettingsWindow(); });
    connect(m_popoverModel, &PopoverModel::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(m_popoverModel, &PopoverModel::dismissRequested, this, [this] {
        if (m_statusItem)
            m_popover->hide();
    });

    m_engine = std::make_unique<QQmlEngine>();
    SymbolImages::install(*m_engine);
    m_popover = makeWindow(QStringLiteral("Tavrix"));
    m_popover->setColor(Qt::transparent);
    m_popover->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_popoverModel)},
        {QStringLiteral("theme"), QVariant::fromValue(m_theme)}});
    m_popover->setResizeMode(QQuickView::SizeViewToRootObject);
    m_popover->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/Popover.qml")));
    for (const QQmlError& error : m_popover->errors())
        qCWarning(lcUI) << error.toString();
    // The popover has the size of its content and no other: tiling
    // compositors (sway, i3) float a window that cannot be resized, at its
    // own size, where they would tile or maximise any other toplevel.
    if (QQuickItem* root = m_popover->rootObject()) {
        connect(root, &QQuickItem::widthChanged, this, [this] { fixPopoverSize(); });
        connect(root, &QQuickItem::heightChanged, this, [this] { fixPopoverSize(); });
        fixPopoverSize();
    }
    // A click elsewhere closes it, as a transient popover does.
    connect(m_popover.get(), &QWindow::activeChanged, this, [this] {
        if (m_statusItem && !m_popover->isActive() && m_popover->isVisible()) {
            m_popover->hide();
            m_popoverHiddenByFocusLoss.start();
        }
    });
    connect(m_popover.get(), &QWindow::visibleChanged, m_popoverModel, &PopoverModel::setShown);
    // The first frame after a click on the icon, for the latency budget.
    connect(m_popover.get(), &QQuickWindow::frameSwapped, this, [this] {
        if (!m_popoverShownAt.isValid())
            return;
        qCDebug(lcUI, "popover first frame %.1f ms after the click",
            static_cast<double>(m_popoverShownAt.nsecsElapsed()) / 1e6);
        m_popoverShownAt.invalidate();
    });
}

void TavrixAppDelegate::setupStatusItem(TavrixViewModel& viewModel)
{
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available) {
        m_statusItem = std::make_unique<QSystemTrayIcon>();
        m_statusItem->setToolTip(QStringLiteral("Tavrix"));
        m_statusItem->setContextMenu(&m_menu);
        connect(
            m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    togglePopover();
            });
        updateStatusIcon(comfortOf(viewModel));
        m_statusItem->show();
        m_readingSubscription = connect(
            &viewModel, &TavrixViewModel::readingChanged, this,
            [this, &viewModel] { updateStatusIcon(comfortOf(viewModel)); }, Qt::QueuedConnection);
    }
    qCInfo(lcUI, "setupStatusItem completed (isVisible=%s, hasButton=%s, hasImage=%s)",
        boolText(m_statusItem && m_statusItem->isVisible()), boolText(available),
        boolText(m_statusItem && !m_statusItem->icon().isNull()));
    if (!available) {
        // Without a tray the popover is a small window of its own, so the
        // application stays usable.
        qCInfo(lcUI, "no system tray: the popover is shown as a window");
        m_popover->setFlags(Qt::Window);
        m_popover->show();
    }
}

void TavrixAppDelegate::updateStatusIcon(std::optional<ComfortLevel> comfortLevel)
{
    if (!m_statusItem)
        return;
    // Every poll brings a new reading; the image changes only with the
    // symbol. A symbol that cannot be drawn leaves the icon without one.
    const QString symbol = StatusIconPresenter::symbolName(comfortLevel);
    if (symbol == m_statusSymbol)
        return;
    m_statusSymbol = symbol;
    m_statusItem->setIcon(SymbolImages::trayIcon(
        symbol, StatusIconPresenter::themeIconName(comfortLevel), StatusIconPresenter::symbolColors(trayForeground())));
}

void TavrixAppDelegate::togglePopover()
{
    if (m_popover && m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    // Pressing the icon takes the focus from an open popover, which hides
    // it just before the click arrives: that click closes it, as on a
    // click while it is shown, instead of opening it again.
    constexpr qint64 sameClickMilliseconds = 300;
    if (m_popoverHiddenByFocusLoss.isValid() && m_popoverHiddenByFocusLoss.elapsed() < sameClickMilliseconds) {
        m_popoverHiddenByFocusLoss.invalidate();
        return;
    }
    m_popoverShownAt.start();
    showPopover();
}

void TavrixAppDelegate::fixPopoverSize()
{
    const QQuickItem* root = m_popover->rootObject();
    const QSize size(static_cast<int>(std::ceil(root->width())), static_cast<int>(std::ceil(root->height())));
    if (size.isEmpty() || (m_popover->minimumSize() == size && m_popover->maximumSize() == size))
        return;
    m_popover->setMinimumSize(QSize(0, 0));
    m_popover->setMaximumSize(QSize(unboundedWindowSize, unboundedWindowSize));
    m_popover->resize(size);
    m_popover->setMinimumSize(size);
    m_popover->setMaximumSize(size);
}

void TavrixAppDelegate::placePopover()
{
    const QSize size(popoverWidth, std::max(1, m_popover->height()));
    QRect anchor = m_statusItem ? m_statusItem->geometry() : QRect();
    if (!anchor.isValid())
        anchor = panelUnderPointer().value_or(QRect(QCursor::pos(), QSize(1, 1)));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    // Below the icon, or above it when the panel sits at the bottom.
    QPoint origin(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
    if (origin.y() + size.height() > area.bottom())
        origin.setY(anchor.top() - size.height() - 4);
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    m_popover->setPosition(origin);
}

void TavrixAppDelegate::showPopover()
{
    if (!m_statusItem || !m_popover)
        return;
    if (!m_popover->isVisible()) {
        m_popover->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        placePopover();
        m_popover->show();
    }
    m_popover->raise();
    m_popover->requestActivate();
    qCInfo(lcUI, "showPopover completed (isShown=%s)", boolText(m_popover->isVisible()));
}

void TavrixAppDelegate::openSettingsWindow(std::optional<SettingsTab> tab)
{
    if (tab && m_viewModel)
        m_viewModel->setSelectedSettingsTab(*tab);
    m_reopenPopoverAfterSettingsClose = true;
    if (m_popover && m_statusItem)
        m_popover->hide();

    if (!m_settingsWindow && m_viewModel) {
        // The tabs' models outlive the window: they are small, and what
        // they hold (the rule being edited, an update check) carries over.
        if (!m_rulesModel) {
            m_rulesModel = new RulesTabModel(*m_viewModel, this);
            connect(
                m_rulesModel, &RulesTabModel::addAppRequested, this, [this] { presentAppPicker(); },
                Qt::QueuedConnection);
        }
        if (!m_services.updateChecker)
            m_services.updateChecker = new UpdateChecker(this);
        if (!m_systemModel) {
            m_systemModel = new SystemTabModel(*m_viewModel, *m_services.updateChecker, m_services.serviceHost, this);
            connect(m_systemModel, &SystemTabModel::approveHelperRequested, this, [this] { approveHelper(); });
            connect(m_systemModel, &SystemTabModel::openURLRequested, this,
                [](const QUrl& address) { QDesktopServices::openUrl(address); });
        }

        m_settingsRequestedAt.start();
        m_settingsWindow = makeWindow(QStringLiteral("Tavrix Settings"));
        m_settingsWindow->setMinimumSize(QSize(540, 440));
        m_settingsWindow->setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(m_theme)},
            {QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)},
            {QStringLiteral("rulesModel"), QVariant::fromValue(m_rulesModel)},
            {QStringLiteral("systemModel"), QVariant::fromValue(m_systemModel)}});
        m_settingsWindow->setResizeMode(QQuickView::SizeRootObjectToView);
        m_settingsWindow->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/SettingsWindow.qml")));
        for (const QQmlError& error : m_settingsWindow->errors())
            qCWarning(lcUI) << error.toString();
        if (m_settingsGeometry.isValid()) {
            m_settingsWindow->setGeometry(m_settingsGeometry);
        } else {
            m_settingsWindow->resize(600, 480);
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                m_settingsWindow->setPosition(area.center() - QPoint(300, 240));
            }
        }
        m_settingsWindow->installEventFilter(this);
        connect(m_settingsWindow.get(), &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                return;
            rememberSettingsWindow();
            releaseWhenHidden(m_settingsWindow);
        });
        // The first frame of a window made anew, for the latency budget.
        connect(m_settingsWindow.get(), &QQuickWindow::frameSwapped, this, [this] {
            if (!m_settingsRequestedAt.isValid())
                return;
            qCDebug(lcUI, "settings window first frame %.1f ms after the request",
                static_cast<double>(m_settingsRequestedAt.nsecsElapsed()) / 1e6);
            m_settingsRequestedAt.invalidate();
        });
    }
    if (m_settingsWindow) {
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->requestActivate();
    }
    qCInfo(lcUI, "openSettingsWindow completed (isVisible=%s)",
        boolText(m_settingsWindow && m_settingsWindow->isVisible()));
}

bool TavrixAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (m_settingsWindow && watched == m_settingsWindow.get() && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void TavrixAppDelegate::windowWillClose()
{
    if (!m_reopenPopoverAfterSettingsClose || m_isTerminating)
        return;
    m_reopenPopoverAfterSettingsClose = false;
    QTimer::singleShot(reopenDelay, this, [this] {
        if (!m_isTerminating)
            showPopover();
    });
}

void TavrixAppDelegate::applicationDidResignActive()
{
    if (m_isTerminating)
        return;
    // Qt says so a moment (100 ms on X11) after the last of its windows
    // lost the focus; a menu opened in that moment is closed again.
    qCInfo(lcUI, "applicationDidResignActive");
    if (QApplication::activeModalWidget())
        return;
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        m_reopenPopoverAfterSettingsClose = false;
        m_settingsWindow->hide();
        qCInfo(lcUI, "applicationDidResignActive hid Settings without reopening popover");
    }
}

void TavrixAppDelegate::checkForUpdatesFromMenu()
{
    if (m_services.updateChecker)
        m_services.updateChecker->checkForUpdates(true);
}

void TavrixAppDelegate::presentUpdateAlert(const UpdateAlert& alert)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Tavrix"));
    box.setText(alert.title);
    box.setInformativeText(alert.message);
    QPushButton* download = nullptr;
    if (alert.downloadURL)
        download = box.addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Ok);
    box.exec();
    if (download && box.clickedButton() == download)
        QDesktopServices::openUrl(*alert.downloadURL);
}

void TavrixAppDelegate::presentAppPicker()
{
    if (!m_rulesModel)
        return;
    const QStringList folders = DesktopEntry::applicationFolders(QDir::homePath());
    QFileDialog picker;
    picker.setWindowTitle(QStringLiteral("Tavrix"));
    // Qt's own dialog, so that the other application folders sit in its
    // sidebar and only desktop entries are offered.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::ExistingFile);
    picker.setNameFilter(QStringLiteral("Applications (*.desktop)"));
    picker.setDirectory(folders.front());
    QList<QUrl> sidebar;
    for (const QString& folder : folders) {
        if (QFileInfo(folder).isDir())
            sidebar.append(QUrl::fromLocalFile(folder));
    }
    picker.setSidebarUrls(sidebar);
    picker.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty())
        return;
    (void)m_rulesModel->addDesktopEntry(picker.selectedFiles().front()); // nothing is said for an unreadable entry
}

void TavrixAppDelegate::openSupportWebsite()
{
    const QUrl address(
        QStringLiteral("https://") + m_services.serviceHost + QStringLiteral("/support"), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return;
    QDesktopServices::openUrl(address);
}

void TavrixAppDelegate::approveHelper()
{
    if (m_isApproving || !m_services.registration)
        return;
    m_isApproving = true;
    // The service manager may wait for the user to authenticate.
    QPointer<TavrixAppDelegate> self(this);
    std::shared_ptr<HelperRegistration> registration = m_services.registration;
    QThreadPool::globalInstance()->start([self, registration] {
        auto approved = registration->approveService();
        QMetaObject::invokeMethod(qApp, [self, approved = std::move(approved)] {
            TavrixAppDelegate* delegate = self.data();
            if (!delegate)
                return;
            delegate->m_isApproving = false;
            if (delegate->m_viewModel)
                delegate->m_viewModel->tick();
            if (approved)
                return;
            QMessageBox box;
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(QStringLiteral("Tavrix"));
            box.setText(QStringLiteral("The helper could not be approved"));
            box.setInformativeText(QStringLiteral("An administrator can allow it with this command:\n\n")
                + delegate->m_services.approvalCommand + QStringLiteral("\n\n") + approved.error().description);
            box.setTextInteractionFlags(Qt::TextSelectableByMouse);
            box.exec();
        });
    });
}

void TavrixAppDelegate::applicationWillTerminate()
{
    if (m_isTerminating)
        return;
    m_isTerminating = true;
    m_reopenPopoverAfterSettingsClose = false;
    disconnect(m_readingSubscription);
    if (m_viewModel)
        m_viewModel->handleApplicationWillTerminate();
}

} // namespace tavrix
