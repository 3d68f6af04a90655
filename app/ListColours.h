#pragma once

// The colours of a chosen list entry.  The lists draw white text on their
// panel's lavender; a chosen entry gets the platform's selection colour behind
// that text, drawn by the program itself on every platform, so that the chosen
// entry looks the same on Linux and on Windows (whose themed selection would
// be a pale blue under white text, and near the panel's lavender in a list
// without the focus), and darkened or lightened, keeping its hue, as little as
// makes the text legible (kMinimumSelectionContrast).

#include <QColor>

class QPainter;
class QStyleOptionViewItem;

/// Contrast ratio the text of a chosen entry keeps against its background.
inline constexpr double kMinimumSelectionContrast = 4.5;

/// Contrast ratio of two colours as WCAG 2 defines it (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

/// The colour closest to @p selection in lightness, with its hue and
/// saturation, against which @p text has at least kMinimumSelectionContrast.
QColor LegibleSelectionColour(const QColor& selection, const QColor& text);

/// For a list's entry delegate: paints a chosen entry's background and takes
/// the chosen state out of @p option, so that the style draws the entry's text
/// in the list's text colour over it and no selection of its own.
void PaintChosenEntryBackground(QPainter* painter, QStyleOptionViewItem& option);
