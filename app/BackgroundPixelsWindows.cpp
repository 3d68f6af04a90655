// The background picture's pixels as embed_picture made them at build time,
// placed in the program's read-only data, aligned for QImage: the Windows
// (PE/COFF) form of BackgroundPixels.cpp.

#include "app/Picture.h"

#ifndef QUORVEL_BACKGROUND_PIXELS_FILE
#error "QUORVEL_BACKGROUND_PIXELS_FILE must name the file that embed_picture wrote"
#endif

__asm__(".section .rdata$quorvel_background, \"dr\"\n"
        ".balign 64\n"
        ".globl quorvel_background_pixels\n"
        "quorvel_background_pixels:\n"
        ".incbin \"" QUORVEL_BACKGROUND_PIXELS_FILE "\"\n"
        ".globl quorvel_background_pixels_end\n"
        "quorvel_background_pixels_end:\n"
        ".text\n");

extern "C" const unsigned char quorvel_background_pixels[];
extern "C" const unsigned char quorvel_background_pixels_end[];

QByteArrayView EmbeddedBackgroundPixels()
{
    return QByteArrayView(quorvel_background_pixels, quorvel_background_pixels_end - quorvel_background_pixels);
}
