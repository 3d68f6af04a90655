/*
 * Picks a legible background for a chosen list entry: WCAG 2 contrast is computed from linearised
 * sRGB luminance, LegibleSelectionColour walks the highlight's HSL lightness until that contrast
 * is reached, and PaintChosenEntryBackground applies the result per palette group and clears the
 * selected state.
 */
#include "app/ListColours.h"

#include <QPainter>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>

namespace {

double Channel(int value)
{
    const double c = value / 255.0;
    // Linearises one sRGB channel: 0 gives 0 and 255 gives 1.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour)
{
    return 0.2126 * Channel(colour.red()) + 0.7152 * Channel(colour.green()) + 0.0722 * Channel(colour.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The 0.05 offsets bound the ratio: white against black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor LegibleSelectionColour(const QColor& selection, const QColor& text)
{
    if (ContrastRatio(selection, text) >= kMinimumSelectionContrast)
        return selection;
    // Away from the text's lightness, one step at a time.
    const bool darken = Luminance(text) > 0.18;
    const QColor hsl = selection.toHsl();
    // The walk stops at lightness 0 or 255; if no step reaches the ratio, plain black or white is
    // returned.
    for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255; lightness += darken ? -1 : 1) {
        const QColor candidate = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness).toRgb();
        if (ContrastRatio(candidate, text) >= kMinimumSelectionContrast)
            return candidate;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

void PaintChosenEntryBackground(QPainter* painter, QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_Selected))
        return;
    // A disabled entry takes the Disabled colours even while its window is active.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const QColor text = option.palette.color(group, QPalette::Text);
    painter->fillRect(option.rect, LegibleSelectionColour(option.palette.color(group, QPalette::Highlight), text));
    option.state &= ~QStyle::State_Selected;
}
