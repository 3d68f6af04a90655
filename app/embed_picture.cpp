// Build step: decodes a picture once, when the program is built, into the
// pixels the program shows (QImage::Format_RGB32), so that starting the program
// costs no decoding: the background picture (JPEG, through libjpeg) and the
// program icon (PNG, through Qt's reader; it must be opaque).
//
//   embed_picture PICTURE.jpg|PICTURE.png OUTPUT.rgb32
//   embed_picture PICTURE.jpg|PICTURE.png OUTPUT.bmp
//
// Output: a 64-byte header (width and height as native 32-bit integers, then
// zeros) followed by the rows, top to bottom, 4 bytes a pixel, no padding; or,
// for a name ending in .bmp, the same pixels as a Windows bitmap (the start-up
// benchmark's baseline for Windows reads it through Qt's image reader).

#include "app/Picture.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_picture PICTURE.jpg|PICTURE.png OUTPUT.rgb32|OUTPUT.bmp\n");
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "embed_picture: cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray data = input.readAll();
    QImage picture;
    if (data.startsWith("\xFF\xD8")) {
        picture = DecodeJpeg(data);
    } else {
        const QImage read = QImage::fromData(data);
        if (!read.isNull() && !read.hasAlphaChannel())
            picture = read.convertToFormat(QImage::Format_RGB32);
    }
    if (picture.isNull() || picture.format() != QImage::Format_RGB32) {
        std::fprintf(stderr, "embed_picture: %s is no JPEG picture and no opaque PNG picture\n", argv[1]);
        return 1;
    }
    const QString outputName = QString::fromLocal8Bit(argv[2]);
    if (outputName.endsWith(QLatin1String(".bmp"))) {
        if (!picture.save(outputName, "BMP")) {
            std::fprintf(stderr, "embed_picture: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    QFile output(outputName);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "embed_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    char header[kEmbeddedPictureHeader_bytes] = {};
    const uint32_t size[2] = {static_cast<uint32_t>(picture.width()), static_cast<uint32_t>(picture.height())};
    std::memcpy(header, size, sizeof size);
    bool written = output.write(header, sizeof header) == sizeof header;
    const qint64 row_bytes = static_cast<qint64>(picture.width()) * 4;
    for (int y = 0; y < picture.height() && written; ++y)
        written = output.write(reinterpret_cast<const char*>(picture.constScanLine(y)), row_bytes) == row_bytes;
    if (!written || !output.flush()) {
        std::fprintf(stderr, "embed_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
