// JPEG decoding through libjpeg, for the build step that decodes the background
// picture (embed_picture).

#include "app/Picture.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace {

// The program shows pictures the size of its window; a header that claims more
// than this is no picture of the program's, and decoding it would take up to
// gigabytes.
constexpr JDIMENSION kLargestSide_px = 16384;
constexpr uint64_t kLargestPicture_px = uint64_t(8192) * 8192;

struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf recover;
};

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    // libjpeg must not end the program on a bad picture: jump back and report
    // a null image instead.
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->recover, 1);
}

void OnJpegMessage(j_common_ptr)
{
}

}  // namespace

QImage DecodeJpeg(const QByteArray& jpeg)
{
    if (jpeg.isEmpty())
        return QImage();
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.output_message = OnJpegMessage;

    // Set up before setjmp so that the longjmp target never sees a changed local.
    QImage* volatile image = new QImage;
    const auto abandon = [&info, image] {
        jpeg_destroy_decompress(&info);
        delete image;
        return QImage();
    };
    if (setjmp(errors.recover))
        return abandon();
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width > kLargestSide_px || info.image_height > kLargestSide_px
        || uint64_t(info.image_width) * info.image_height > kLargestPicture_px)
        return abandon();
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                    QImage::Format_RGB888);
    // QImage gives a null image when it cannot have the memory; libjpeg would
    // write through its null scan lines.
    if (image->isNull())
        return abandon();
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    QImage result = image->convertToFormat(QImage::Format_RGB32);
    delete image;
    return result;
}
