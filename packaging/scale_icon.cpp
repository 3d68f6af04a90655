// Enlarges the program's 32 x 32 icon pixel for pixel to the sizes of the
// desktop's icon theme, so that the six colour bars stay sharp at every size.
//
//   quorvel_scale_icon INPUT.png SIZE_px OUTPUT.png

#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.png SIZE_px OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    const int size_px = std::atoi(argv[2]);
    if (icon.isNull() || size_px <= 0 || size_px % icon.width() != 0 || size_px % icon.height() != 0) {
        std::fprintf(stderr, "%s: cannot enlarge %s to %s x %s pixels by a whole factor\n",
                     argv[0], argv[1], argv[2], argv[2]);
        return 1;
    }
    // Nearest-neighbour scaling by a whole factor copies every pixel into a
    // square block; the palette image is widened first so that nothing is mixed.
    const QImage enlarged = icon.convertToFormat(QImage::Format_RGB32)
                                .scaled(size_px, size_px, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!enlarged.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
