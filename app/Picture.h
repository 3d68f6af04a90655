#pragma once

#include <QByteArray>
#include <QImage>

/// Decodes a JPEG picture through libjpeg; a null image when the data is not
/// one libjpeg can read.
QImage DecodeJpeg(const QByteArray& jpeg);

/// The window's background picture (834 x 591), built into the program and
/// decoded once, the first time it is asked for.
const QImage& BackgroundPicture();

/// The program icon (32 x 32, 16 colours), built into the program.
const QImage& ProgramIcon();
