// The pixels of the background picture and of the program icon as
// embed_picture made them at build time, placed in the program's read-only
// data, aligned for QImage: the Windows (PE/COFF) form of BackgroundPixels.cpp.

#include "app/Picture.h"

#if !defined(QUORVEL_BACKGROUND_PIXELS_FILE) || !defined(QUORVEL_ICON_PIXELS_FILE)
#error "QUORVEL_BACKGROUND_PIXELS_FILE and QUORVEL_ICON_PIXELS_FILE must name the files that embed_picture wrote"
#endif

#define QUORVEL_EMBED(name, file)                                                                            \
    __asm__(".section .rdata$quorvel_" #name ", \"dr\"\n"                                                   \
            ".balign 64\n"                                                                                   \
            ".globl quorvel_" #name "_pixels\n"                                                              \
            "quorvel_" #name "_pixels:\n"                                                                    \
            ".incbin \"" file "\"\n"                                                                         \
            ".globl quorvel_" #name "_pixels_end\n"                                                          \
            "quorvel_" #name "_pixels_end:\n"                                                                \
            ".text\n");                                                                                      \
    extern "C" const unsigned char quorvel_##name##_pixels[];                                                \
    extern "C" const unsigned char quorvel_##name##_pixels_end[];

QUORVEL_EMBED(background, QUORVEL_BACKGROUND_PIXELS_FILE)
QUORVEL_EMBED(icon, QUORVEL_ICON_PIXELS_FILE)

QByteArrayView EmbeddedBackgroundPixels()
{
    return QByteArrayView(quorvel_background_pixels, quorvel_background_pixels_end - quorvel_background_pixels);
}

QByteArrayView EmbeddedIconPixels()
{
    return QByteArrayView(quorvel_icon_pixels, quorvel_icon_pixels_end - quorvel_icon_pixels);
}

void ReleaseEmbeddedPicturePages(const QImage&)
{
    // Windows keeps the pages of the program's image in its working set and
    // trims them under memory pressure itself.
}
