#pragma once

#include <QString>

#include <stdexcept>

/// The text an error box shows for an error's message: a full stop is appended
/// when the last character's code is higher than that of ".".
QString ErrorBoxText(const QString& message);

/// Shows an error that escaped an event handler: a modal box captioned with the
/// application's name, with an error icon and an OK button.
void ShowErrorBox(const QString& message);

/// The message of a caught exception, decoded for display (the program's own
/// errors carry Windows-1252 text).
QString ErrorMessageOf(const std::exception& error);

/// Shows the exception being handled in an error box; only valid inside a
/// catch block.
void ShowCaughtError() noexcept;

/// Runs an event handler so that no error leaves it: an error ends the handler
/// where it arose, is shown in an error box, and the caller goes on.  Every
/// handler runs through here, so that no exception unwinds through Qt's event
/// dispatch (which is not built for it and leaks what it was holding).
template <typename Handler>
void RunHandler(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        ShowCaughtError();
    }
}
