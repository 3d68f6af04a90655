#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <cstddef>

/// Decodes a JPEG picture through libjpeg; a null image when the data is not
/// one libjpeg can read.  Part of the build step embed_picture only: the
/// program itself decodes no JPEG.
QImage DecodeJpeg(const QByteArray& jpeg);

/// The window's background picture (834 x 591), built into the program.  It is
/// decoded when the program is built (embed_picture); at run time the image
/// refers to the program's read-only data, without decoding or copying.
const QImage& BackgroundPicture();

/// Size of the header before the pixels in embed_picture's output: width and
/// height as native 32-bit integers, then zeros up to an aligned start of the rows.
constexpr std::size_t kEmbeddedPictureHeader_bytes = 64;

/// embed_picture's output for the background picture, as built into the program.
QByteArrayView EmbeddedBackgroundPixels();

/// The picture in embed_picture's output @p embedded (which must outlive the
/// image, whose pixels it holds and which must be 4-byte aligned); a null image
/// when @p embedded is not such output.
QImage EmbeddedPicture(QByteArrayView embedded);

/// Hands the resident pages of the background picture (BackgroundPicture())
/// back to the system: they are clean pages of the program file, read again
/// from it (from the page cache, as a rule) when the picture is next drawn.
/// Does nothing for any other image, and nothing on Windows.
void ReleaseEmbeddedPicturePages(const QImage& picture);

/// embed_picture's output for the program icon, as built into the program.
QByteArrayView EmbeddedIconPixels();

/// The program icon (32 x 32, 16 colours), built into the program.  Like the
/// background picture it is decoded when the program is built and refers to
/// the program's read-only data.
const QImage& ProgramIcon();
