// The start where no window can be opened: Qt's failure to reach a screen
// becomes a German message and the exit status of the manual page.

#include "app/ScreenCheck.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

/// A message of Qt's held back during the start, with copies of what its
/// context points to.
struct HeldMessage
{
    QtMsgType type;
    // A null file, function or category pointer becomes a null array, which PassOn turns back into
    // a null pointer.
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// The state that the constructor, CheckHandler and Passed share; active makes Passed restore the
// handler only once.
struct CheckState
{
    bool active = false;
    // The handler in place before CheckHandler; null means Qt's default, and PassOn then formats
    // the message and prints it to stderr itself.
    QtMessageHandler previous = nullptr;
    QString requestedPlatform;
    // Held messages in the order they arrived, released by Passed or by a fatal message.
    std::vector<HeldMessage> held;
};

CheckState& State()
{
    static CheckState state;
    return state;
}

void PassOn(const HeldMessage& message)
{
    const QMessageLogContext context(message.file.isNull() ? nullptr : message.file.constData(), message.line,
                                     message.function.isNull() ? nullptr : message.function.constData(),
                                     message.category.isNull() ? nullptr : message.category.constData());
    if (State().previous)
        State().previous(message.type, context, message.text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(message.type, context, message.text)));
}

/// What Qt itself said about the failed start, line by line: its warnings, and
/// from the final message only the list of the platforms it has (the rest of
/// it advises reinstalling, which never helps here).
QStringList QtWords(const std::vector<HeldMessage>& held, const QString& fatal)
{
    QStringList words;
    for (const HeldMessage& message : held) {
        // Example: category "qt.qpa.xcb" with text "could not connect" gives "qt.qpa.xcb: could
        // not connect"; an empty or "default" category adds no prefix.
        const QString prefix = message.category.isEmpty() || message.category == "default"
                                   ? QString()
                                   : QString::fromUtf8(message.category) + QStringLiteral(": ");
        for (const QString& line : message.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            words << prefix + line;
    }
    // Static, so the pattern is compiled once; captured(0) keeps the leading "Available platform
    // plugins are: " and stops at the end of its line.
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\\n]*)"));
    const QRegularExpressionMatch match = available.match(fatal);
    if (match.hasMatch())
        words << match.captured(0);
    return words;
}

void CheckHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    CheckState& state = State();
    // A fatal message naming the platform plugin ends the program with the German explanation,
    // built from the requested platform, both display variables and the held messages.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const QString message =
            NoScreenMessage(state.requestedPlatform, qEnvironmentVariable("DISPLAY"),
                            qEnvironmentVariable("WAYLAND_DISPLAY"), QtWords(state.held, text));
        // Flushed by hand, since _Exit runs no exit handlers and need not flush streams.
        std::fputs(message.toUtf8().constData(), stderr);
        std::fflush(stderr);
        // Nothing of the half-built application may run its clean-up now.
        std::_Exit(kExitStatusNoScreen);
    }
    // Any other fatal message goes out after everything held, so the earlier messages precede it.
    if (type == QtFatalMsg) {
        for (const HeldMessage& message : state.held)
            PassOn(message);
        state.held.clear();
        PassOn({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // Every non-fatal message, debug ones too, waits here; none is shown before Passed or a fatal
    // message.
    state.held.push_back({type, context.file, context.line, context.function, context.category, text});
}

/// The platform asked for: Qt takes -platform (or --platform) before
/// QT_QPA_PLATFORM.
QString RequestedPlatform(int argc, char** argv)
{
    // Starts after the program name and needs a value after the option, so a trailing -platform is
    // ignored; the first match wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

}  // namespace

StartScreenCheck::StartScreenCheck(int argc, char** argv)
{
    CheckState& state = State();
    state.requestedPlatform = RequestedPlatform(argc, argv);
    state.held.clear();
    // From here every message Qt logs goes to CheckHandler; the previous handler is kept for
    // PassOn and for Passed to restore.
    state.previous = qInstallMessageHandler(CheckHandler);
    state.active = true;
}

StartScreenCheck::~StartScreenCheck()
{
    // The check also passes on destruction, so the handler is restored even if Passed was never
    // called.
    Passed();
}

void StartScreenCheck::Passed()
{
    CheckState& state = State();
    if (!state.active)
        return;
    state.active = false;
    // Restored before the held messages go out: a message logged while they are passed on then
    // reaches the previous handler instead of being added to held during the loop over it.
    qInstallMessageHandler(state.previous);
    for (const HeldMessage& message : state.held)
        PassOn(message);
    state.held.clear();
}

// A platform request takes precedence; otherwise the display variables decide: both empty, only
// WAYLAND_DISPLAY set, or DISPLAY set whatever WAYLAND_DISPLAY is.
QString NoScreenMessage(const QString& requestedPlatform, const QString& display, const QString& waylandDisplay,
                        const QStringList& qtMessages)
{
    QString text = QStringLiteral("quorvel: Das Fenster lässt sich nicht öffnen. ");
    if (!requestedPlatform.isEmpty()) {
        text += QStringLiteral("Die Qt-Plattform „%1“, gewählt mit -platform oder QT_QPA_PLATFORM, ist nicht "
                               "vorhanden oder startet nicht.\n"
                               "Ohne diese Angabe öffnet Quorvel sein Fenster in der grafischen Sitzung.\n")
                    .arg(requestedPlatform);
    } else if (display.isEmpty() && waylandDisplay.isEmpty()) {
        text += QStringLiteral("Es fehlt ein Bildschirm: Quorvel braucht eine grafische Sitzung, aber weder "
                               "DISPLAY noch WAYLAND_DISPLAY ist gesetzt.\n"
                               "Starten Sie Quorvel am Bildschirm, aus dem Anwendungsmenü oder aus einem Terminal "
                               "der grafischen Sitzung; über ssh nur mit X-Weiterleitung (ssh -X).\n");
    } else if (display.isEmpty()) {
        text += QStringLiteral("Es fehlt ein Bildschirm: Die Wayland-Sitzung WAYLAND_DISPLAY=%1 lässt sich nicht "
                               "öffnen, und DISPLAY für X11 ist nicht gesetzt.\n"
                               "Für Wayland braucht Qt das Paket qt6-wayland; sonst hilft X11 (Xwayland) mit "
                               "gesetztem DISPLAY.\n")
                    .arg(waylandDisplay);
    } else {
        text += QStringLiteral("Es fehlt ein Bildschirm: Die grafische Sitzung DISPLAY=%1 antwortet nicht. Dort "
                               "läuft kein X-Server mehr, oder dieser Benutzer darf ihn nicht benutzen (etwa nach "
                               "„su“ oder „sudo“).\n")
                    .arg(display);
    }
    // With no lines from Qt, the "Meldung von Qt:" heading is left out too.
    if (!qtMessages.isEmpty()) {
        text += QStringLiteral("Meldung von Qt:\n");
        for (const QString& line : qtMessages)
            text += QStringLiteral("  ") + line + QLatin1Char('\n');
    }
    // Every branch and every Qt line ends in a newline, so the text does too.
    return text;
}
