#pragma once

#include "Tavrix/Core/PresetListModel.h"
#include "Tavrix/Core/RowListModel.h"
#include "Tavrix/Presentation/HardwareWording.h"
#include "Tavrix/Presentation/PopoverPresenter.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

class Theme;
class TavrixViewModel;

/// The fans row: one column per fan with its label, speed and alignment.
/// One column of the fans row.
struct FanColumn {
    QString label;
    QString speed;
    Qt::Alignment alignment;
    friend bool operator==(const FanColumn&, const FanColumn&) = default;
};

class FanColumnModel : public RowListModel<FanColumn> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the popover model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        labelRole = Qt::UserRole + 1,
        speedRole,
        alignmentRole
    };

    using RowListModel::RowListModel;

    void setColumns(std::vector<FanColumn> columns);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
};

/// What the popover binds to: every text, visibility and colour it shows,
/// worked out by `PopoverPresenter` from the view model's state, and the
/// actions its controls take, as requests the shell answers. It also keeps
/// the popover's own state: whether the override bubble is open.
class PopoverModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the popover's model")
    Q_PROPERTY(bool isUsingMockDriver READ isUsingMockDriver NOTIFY changed)
    Q_PROPERTY(bool showsFanlessBanner READ showsFanlessBanner NOTIFY changed)
    Q_PROPERTY(bool showsNormalBlock READ showsNormalBlock NOTIFY changed)
    Q_PROPERTY(bool needsHelperSetup READ needsHelperSetup NOTIFY changed)
    Q_PROPERTY(bool showsHelperBanner READ showsHelperBanner NOTIFY changed)
    Q_PROPERTY(QString helperBannerText READ helperBannerText NOTIFY changed)
    Q_PROPERTY(QString helperBannerButton READ helperBannerButton NOTIFY changed)
    Q_PROPERTY(tavrix::PresetListModel* presets READ presets CONSTANT)
    Q_PROPERTY(QString highlightedPreset READ highlightedPreset NOTIFY changed)
    Q_PROPERTY(QString modeSubtitle READ modeSubtitle NOTIFY changed)
    Q_PROPERTY(bool showsTemperatureRow READ showsTemperatureRow NOTIFY changed)
    Q_PROPERTY(QString socAverageText READ socAverageText NOTIFY changed)
    Q_PROPERTY(QString socMaxText READ socMaxText NOTIFY changed)
    Q_PROPERTY(tavrix::FanColumnModel* fanColumns READ fanColumns CONSTANT)
    Q_PROPERTY(bool showsSurfaceBlock READ showsSurfaceBlock NOTIFY changed)
    Q_PROPERTY(QString surfaceLabel READ surfaceLabel NOTIFY changed)
    Q_PROPERTY(QString surfaceText READ surfaceText NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor NOTIFY changed)
    Q_PROPERTY(bool showsOverrideBadge READ showsOverrideBadge NOTIFY changed)
    Q_PROPERTY(QString overrideBadge READ overrideBadge NOTIFY changed)
    Q_PROPERTY(QString overrideTitle READ overrideTitle NOTIFY changed)
    Q_PROPERTY(QString overrideExplanation READ overrideExplanation NOTIFY changed)
    Q_PROPERTY(bool showOverrideInfo READ showOverrideInfo WRITE setShowOverrideInfo NOTIFY showOverrideInfoChanged)
    Q_PROPERTY(bool showsRuntimeError READ showsRuntimeError NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(bool showsRebindButton READ showsRebindButton NOTIFY changed)

public:
    explicit PopoverModel(Theme* theme, QObject* parent = nullptr);

    /// The view model's state as the popover reads it.
    static PopoverInputs inputsFrom(const TavrixViewModel& viewModel);
    /// Follows `viewModel` from now on: every change of what it shows,
    /// while the popover is shown (see `setShown`).
    void observe(TavrixViewModel& viewModel);
    /// Whether the popover is on screen. A hidden popover's model takes
    /// no updates; shown again, it reads the current state first.
    void setShown(bool shown);

    void setInputs(PopoverInputs inputs);
    const PopoverInputs& inputs() const { return m_inputs; }

    bool isUsingMockDriver() const { return m_inputs.isUsingMockDriver; }
    bool showsFanlessBanner() const { return PopoverPresenter::showsFanlessBanner(m_inputs); }
    bool showsNormalBlock() const { return PopoverPresenter::showsNormalBlock(m_inputs); }
    bool needsHelperSetup() const { return PopoverPresenter::needsHelperSetup(m_inputs); }
    bool showsHelperBanner() const { return PopoverPresenter::showsHelperBanner(m_inputs); }
    QString helperBannerText() const { return PopoverPresenter::helperBannerText(m_inputs); }
    QString helperBannerButton() const { return PopoverPresenter::helperBannerButton(m_inputs); }
    PresetListModel* presets() { return &m_presets; }
    QString highlightedPreset() const;
    QString modeSubtitle() const { return PopoverPresenter::modeSubtitle(m_inputs); }
    bool showsTemperatureRow() const { return PopoverPresenter::showsTemperatureRow(m_inputs); }
    QString socAverageText() const;
    QString socMaxText() const;
    FanColumnModel* fanColumns() { return &m_fanColumns; }
    bool showsSurfaceBlock() const { return PopoverPresenter::showsSurfaceBlock(m_inputs); }
    QString surfaceLabel() const;
    QString surfaceText() const;
    QColor surfaceColor() const;
    bool showsOverrideBadge() const { return PopoverPresenter::overrideInfo(m_inputs).has_value(); }
    QString overrideBadge() const;
    QString overrideTitle() const;
    QString overrideExplanation() const;
    bool showOverrideInfo() const { return m_showOverrideInfo; }
    void setShowOverrideInfo(bool shown);
    bool showsRuntimeError() const { return PopoverPresenter::showsRuntimeError(m_inputs); }
    QString statusMessage() const
    {
        return HardwareWording::text(m_inputs.statusMessage.value_or(QString()), m_inputs.macHardware);
    }
    bool showsRebindButton() const { return PopoverPresenter::showsRebindButton(m_inputs); }

    // The controls' actions.
    Q_INVOKABLE void choosePreset(const QString& profile);
    Q_INVOKABLE void toggleOverrideInfo() { setShowOverrideInfo(!m_showOverrideInfo); }
    Q_INVOKABLE void pressHelperButton();
    Q_INVOKABLE void rebind() { Q_EMIT rebindRequested(); }
    Q_INVOKABLE void openSettings() { Q_EMIT openSettingsRequested(); }
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }
    /// Escape, or a click elsewhere.
    Q_INVOKABLE void dismiss() { Q_EMIT dismissRequested(); }

Q_SIGNALS:
    void changed();
    void showOverrideInfoChanged();
    void presetChosen(tavrix::ThermalProfile profile);
    void enableHelperRequested();
    void approveHelperRequested();
    void rebindRequested();
    void openSettingsRequested();
    void quitRequested();
    void dismissRequested();

private:
    void updateFanColumns();

    QPointer<Theme> m_theme;
    TavrixViewModel* m_observed = nullptr;
    bool m_isShown = true;
    bool m_isStale = false;
    PopoverInputs m_inputs;
    bool m_showOverrideInfo = false;
    PresetListModel m_presets;
    FanColumnModel m_fanColumns;
};

} // namespace tavrix
