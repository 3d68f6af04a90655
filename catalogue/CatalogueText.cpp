/*
 * Splits the built-in catalogue bytes into lines at LF, dropping the empty piece that a final LF
 * leaves behind.
 */
#include "catalogue/CatalogueText.h"

QByteArrayList SplitTextLines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    if (!text.isEmpty() && text.endsWith('\n'))
        lines.removeLast();
    // An empty text splits into one empty line, so clearing the list makes the result hold no
    // lines at all.
    if (text.isEmpty())
        lines.clear();
    return lines;
}

QByteArrayList CatalogueText()
{
    return SplitTextLines(QByteArray(reinterpret_cast<const char*>(kCatalogueTextBytes),
                                     static_cast<qsizetype>(kCatalogueTextSize)));
}
