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
