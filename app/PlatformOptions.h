#pragma once

// What the program asks of Qt's platform on each system before the
// application object exists (PlatformOptionsLinux.cpp,
// PlatformOptionsWindows.cpp; the build picks one).

/// Sets the platform's options for this program, unless the user chose a
/// platform of their own (QT_QPA_PLATFORM).
void ChoosePlatformOptions();
