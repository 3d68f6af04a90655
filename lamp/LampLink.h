#pragma once

// Lamp discovery and colour protocols of the main window: the pieces that are
// not methods of TForm1.  The window-free parts live in LampFinder.h and
// LampExchange.h.

#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"

#include <QByteArray>

#include <cstdint>

/// ColourCommandText() as the window's 8-bit text.
QByteArray ColourCommand(int32_t code);
