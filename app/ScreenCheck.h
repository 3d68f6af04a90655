#pragma once

#include <QString>
#include <QStringList>

/// Exit status of a start that finds no screen to open its window on.
inline constexpr int kExitStatusNoScreen = 1;

/// Guards the construction of the application object.  Qt ends a program whose
/// window system it cannot reach (no X11 or Wayland display, a display that does
/// not answer, an unknown platform asked for with -platform or QT_QPA_PLATFORM)
/// with an English message and an abort.  While a StartScreenCheck exists, such
/// a failure ends the program instead with a German message on standard error
/// that names what is missing, followed by Qt's own words, and exit status
/// kExitStatusNoScreen.  Qt's other messages of the start are held back and
/// passed on unchanged by Passed().
class StartScreenCheck
{
public:
    /// @p argc and @p argv as the application object gets them.
    StartScreenCheck(int argc, char** argv);
    ~StartScreenCheck();

    /// The application object exists: Qt's message handling returns to what it
    /// was, and the messages held back are passed on.
    void Passed();

    StartScreenCheck(const StartScreenCheck&) = delete;
    StartScreenCheck& operator=(const StartScreenCheck&) = delete;
};

/// The German text that StartScreenCheck prints, for a start with the given
/// platform asked for (empty: none), DISPLAY and WAYLAND_DISPLAY (empty: not set)
/// and Qt's messages of the failed start.
QString NoScreenMessage(const QString& requestedPlatform, const QString& display, const QString& waylandDisplay,
                        const QStringList& qtMessages);
