#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

/// The interface's styles, colours and metrics in one place, following the
/// desktop's light or dark palette: text styles (headline, subheadline,
/// caption, caption2, title3), the named colours and the translucent fills
/// the views draw with.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides its theme")
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(QColor raisedBackground READ raisedBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBorder READ controlBorder NOTIFY changed)
    Q_PROPERTY(QFont headline READ headline NOTIFY changed)
    Q_PROPERTY(QFont subheadline READ subheadline NOTIFY changed)
    Q_PROPERTY(QFont caption READ caption NOTIFY changed)
    Q_PROPERTY(QFont caption2 READ caption2 NOTIFY changed)
    Q_PROPERTY(QFont title3 READ title3 NOTIFY changed)

public:
    enum class Appearance {
        followDesktop,
        light,
        dark
    };

    explicit Theme(QObject* parent = nullptr);

    /// Light or dark regardless of the desktop (screenshots, tests).
    void setAppearance(Appearance appearance);
    /// Reads the palette again (the desktop switched between light and dark).
    void setDesktopPalette(const QPalette& palette);

    /// Whether a palette is a dark one: its window is darker than its text.
    static bool isDarkPalette(const QPalette& palette);

    bool isDark() const { return m_isDark; }
    QColor background() const;
    QColor primary() const;
    QColor secondary() const;
    QColor accent() const;
    QColor orange() const;
    QColor green() const;
    QColor red() const;
    QColor divider() const;
    /// What floats above the popover (the override bubble).
    QColor raisedBackground() const;
    /// Push buttons' face and outline, so that they follow the appearance
    /// rather than the desktop's palette.
    QColor controlBackground() const;
    QColor controlBorder() const;
    QFont headline() const { return font(14, QFont::DemiBold); }
    QFont subheadline() const { return font(12, QFont::Normal); }
    QFont caption() const { return font(11, QFont::Normal); }
    QFont caption2() const { return font(10, QFont::Normal); }
    QFont title3() const { return font(18, QFont::Normal); }

    /// `color` with its alpha scaled to `opacity` (0–1), as the views'
    /// translucent fills use it.
    Q_INVOKABLE QColor withOpacity(const QColor& color, double opacity) const;
    /// `base` at a weight, for text of one style in another weight.
    Q_INVOKABLE QFont weighted(const QFont& base, int weight) const;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFont font(int pixelSize, QFont::Weight weight) const;
    void update();

    Appearance m_appearance = Appearance::followDesktop;
    QPalette m_desktopPalette;
    bool m_isDark = false;
};

} // namespace tavrix
