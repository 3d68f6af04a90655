/*
 * Wraps embed_picture's output as images without copying pixels: EmbeddedPicture checks the
 * header's size against the data's length, and each accessor builds its image once, on its first
 * call.
 */
#include "app/Picture.h"

#include <cstdint>
#include <cstring>

QImage EmbeddedPicture(QByteArrayView embedded)
{
    if (static_cast<std::size_t>(embedded.size()) < kEmbeddedPictureHeader_bytes)
        return QImage();
    uint32_t size[2];
    std::memcpy(size, embedded.data(), sizeof size);
    const qsizetype rowBytes = static_cast<qsizetype>(size[0]) * 4;
    // Example: 834 x 591 needs exactly 64 + 3336 * 591 = 1971640 bytes; any other length, or a
    // zero side, gives a null image.
    if (size[0] == 0 || size[1] == 0 || size[0] > 65535 || size[1] > 65535 ||
        embedded.size() != static_cast<qsizetype>(kEmbeddedPictureHeader_bytes) + rowBytes * size[1])
        return QImage();
    // The const constructor makes a read-only image over the data: no copy.
    return QImage(reinterpret_cast<const uchar*>(embedded.data()) + kEmbeddedPictureHeader_bytes,
                  static_cast<int>(size[0]), static_cast<int>(size[1]), rowBytes, QImage::Format_RGB32);
}

const QImage& BackgroundPicture()
{
    static const QImage picture = EmbeddedPicture(EmbeddedBackgroundPixels());
    return picture;
}

const QImage& ProgramIcon()
{
    static const QImage icon = EmbeddedPicture(EmbeddedIconPixels());
    return icon;
}
