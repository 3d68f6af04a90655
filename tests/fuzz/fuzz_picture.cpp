// Fuzzes the picture decoder with arbitrary bytes: it must give a null picture
// or one within its size limits, and never read or write out of bounds.

#include "app/Picture.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QImage picture =
        DecodeJpeg(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!picture.isNull() && (picture.width() > 16384 || picture.height() > 16384))
        std::abort();
    return 0;
}
