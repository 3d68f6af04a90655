// The pixels of the background picture and of the program icon as
// embed_picture made them at build time, placed in the program's read-only
// data, aligned for QImage.

#include "app/Picture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if !defined(QUORVEL_BACKGROUND_PIXELS_FILE) || !defined(QUORVEL_ICON_PIXELS_FILE)
#error "QUORVEL_BACKGROUND_PIXELS_FILE and QUORVEL_ICON_PIXELS_FILE must name the files that embed_picture wrote"
#endif

// Each use places the file's bytes in their own read-only section at a 64-byte boundary and
// brackets them with a start symbol and an end symbol. The symbols are hidden, so they resolve
// inside the program. The extern declarations let C++ take the symbols' addresses.
#define QUORVEL_EMBED(name, file)                                                                            \
    __asm__(".pushsection .rodata.quorvel_" #name ", \"a\", @progbits\n"                                   \
            ".balign 64\n"                                                                                   \
            ".globl quorvel_" #name "_pixels\n"                                                              \
            ".hidden quorvel_" #name "_pixels\n"                                                             \
            "quorvel_" #name "_pixels:\n"                                                                    \
            ".incbin \"" file "\"\n"                                                                         \
            ".globl quorvel_" #name "_pixels_end\n"                                                          \
            ".hidden quorvel_" #name "_pixels_end\n"                                                         \
            "quorvel_" #name "_pixels_end:\n"                                                                \
            ".popsection\n");                                                                                \
    extern "C" __attribute__((visibility("hidden"))) const unsigned char quorvel_##name##_pixels[];         \
    extern "C" __attribute__((visibility("hidden"))) const unsigned char quorvel_##name##_pixels_end[];

// The name becomes part of the section and symbol names, so the background and the icon each get
// their own pair of bounds.
QUORVEL_EMBED(background, QUORVEL_BACKGROUND_PIXELS_FILE)
QUORVEL_EMBED(icon, QUORVEL_ICON_PIXELS_FILE)

QByteArrayView EmbeddedBackgroundPixels()
{
    // The length is the distance between the two symbols, which is the size of the included file
    // in bytes.
    return QByteArrayView(quorvel_background_pixels, quorvel_background_pixels_end - quorvel_background_pixels);
}

QByteArrayView EmbeddedIconPixels()
{
    return QByteArrayView(quorvel_icon_pixels, quorvel_icon_pixels_end - quorvel_icon_pixels);
}

// Only a picture whose bits lie wholly inside the embedded background bytes is released. A copy,
// the icon or a null image returns untouched.
void ReleaseEmbeddedPicturePages(const QImage& picture)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(picture.constBits());
    const auto end = begin + static_cast<std::uintptr_t>(picture.sizeInBytes());
    if (picture.isNull() || begin < reinterpret_cast<std::uintptr_t>(quorvel_background_pixels) ||
        end > reinterpret_cast<std::uintptr_t>(quorvel_background_pixels_end))
        return;
    // Only whole pages inside the pixels; the program's read-only data is
    // never written, so the pages come back from the file unchanged.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // This rounds the start up to a page boundary. With 4096-byte pages, a start of 5000 becomes
    // 8192.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    // This rounds the end down. An end of 20000 becomes 16384, so two pages from 8192 are
    // released.
    const std::uintptr_t last = end / page * page;
    // A picture spanning no whole page gives last <= first, and nothing is released.
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
