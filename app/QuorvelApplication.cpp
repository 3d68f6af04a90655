#include "app/QuorvelApplication.h"

#include "app/ErrorBox.h"
#include "app/KeyRepeat.h"
#include "app/Picture.h"
#include "app/PlatformOptions.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

QuorvelApplication::QuorvelApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event)
{
    // The last net: every handler of the window already catches its own errors
    // (RunHandler), so only an error raised by Qt itself or by code outside the
    // window could get here.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCaughtError();
    }
    return false;
}

namespace {

QString& ChosenWindowFontFamily()
{
    static QString family = QStringLiteral("Arial");
    return family;
}

/// Whether @p family is one of fontconfig's generic names, which the font
/// database lists as families of their own.
bool IsGenericFamilyName(const QString& family)
{
    static const char* const kGenericNames[] = {"Sans Serif", "Serif", "Monospace"};
    for (const char* name : kGenericNames) {
        if (family == QLatin1String(name))
            return true;
    }
    return false;
}

/// Whether @p font is drawn as a proportional face that its name promises.
bool ShowsAsTheDesktopMeansIt(const QFont& font)
{
    // A generic name stands for whatever face fontconfig picks for it, which is
    // never a face of that name and may be a monospace one: such a desktop font
    // never shows as it is meant.  Deciding that here spares loading the face
    // only to find so (a fontconfig match, before the safety notice).
    const QString asked = font.family();
    if (IsGenericFamilyName(asked) && QFont::substitutes(asked).isEmpty() &&
        QFontDatabase::families().contains(asked))
        return false;
    const QFontInfo drawn(font);
    if (drawn.fixedPitch())
        return false;
    // A name the font database does not list is an alias of the system's font
    // configuration, which any face matching it fulfils.  A listed name stands
    // for a face of its own, also where none is installed behind it (the
    // desktop's "MS Shell Dlg" under wine).
    return !QFontDatabase::families().contains(asked) || drawn.family() == asked ||
        QFont::substitutes(asked).contains(drawn.family());
}

}  // namespace

void PrepareApplicationStart()
{
    // The window is a picture with controls laid on its regions, drawn pixel for
    // pixel: it keeps its 834 x 592 pixel geometry at every screen resolution.
    // Qt's own high-DPI scaling would resample the picture (by a fractional
    // factor, putting controls a pixel off their regions) or double the whole
    // window, so it is switched off.  Fonts are set in pixels and stay at their
    // heights relative to the picture.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    ChoosePlatformOptions();
}

void InitialiseApplication(QApplication& app)
{
    // The application's name is what the desktop shows for it and the caption
    // of its error boxes.  No display name is set: Qt would append it to the
    // window's title.
    app.setApplicationName(QStringLiteral("Quorvel"));
    app.setApplicationVersion(QStringLiteral("1.21"));
    // The menu entry's name, by which a Wayland desktop matches the window to
    // the entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.solvana.quorvel"));
    app.setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon())));

    // Every font of the window is Arial; where it is missing, Liberation Sans,
    // which has Arial's metrics, takes its place.  The copy built into the
    // program is registered only on a system without one of its own: reading
    // it costs start-up time and memory for a font the system already has.
    // The window asks for Liberation Sans by its own name: a request for the
    // missing Arial would first fail and make the font database work out
    // fallback lists (one fontconfig sort for each size and script) before the
    // substitution below is tried.  The substitution stays for whatever else
    // asks for Arial (the message boxes below).
    const QStringList families = QFontDatabase::families();
    if (!families.contains(QStringLiteral("Arial"))) {
        if (!families.contains(QStringLiteral("Liberation Sans")))
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/LiberationSans-Regular.ttf"));
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        ChosenWindowFontFamily() = QStringLiteral("Liberation Sans");
    } else {
        ChosenWindowFontFamily() = QStringLiteral("Arial");
    }

    // The message boxes (the safety notice, the error box) have no font of
    // their own: they take the desktop's, at the desktop's size.  Where that
    // font would not show as the desktop means it, they take the window's Arial
    // at that size instead: where it is a monospace face, as fontconfig's
    // sans-serif is on a system whose only fonts are the Liberation fonts
    // (Liberation Mono); and where the desktop names a face that is not
    // installed, so that the system's font mapper draws another in its place
    // (Windows' message font "MS Shell Dlg", under a wine that does not load
    // its own Tahoma, became a serif face).  The window's controls set their
    // own fonts, so this reaches only the boxes.
    QFont boxFont = QApplication::font();
    if (!ShowsAsTheDesktopMeansIt(boxFont)) {
        boxFont.setFamily(WindowFontFamily());
        QApplication::setFont(boxFont);
    }

    // A list reacts to the release of a key: a held arrow key must reach it as
    // one release, however often the key repeats.
    ReportKeyRepeatsAsPresses();
}

const QString& WindowFontFamily()
{
    return ChosenWindowFontFamily();
}
