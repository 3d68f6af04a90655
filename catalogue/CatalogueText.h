#pragma once

#include <QByteArrayList>

#include <cstddef>

/// The built-in catalogue as Windows-1252 bytes, lines separated by LF (generated
/// at build time from catalogue/complaints.tsv).
extern const unsigned char kCatalogueTextBytes[];
extern const std::size_t kCatalogueTextSize;

/// The built-in catalogue, one entry per catalogue line, without line ends.
QByteArrayList CatalogueText();

/// Splits a text into lines at LF.  A final LF ends the last line and does not
/// start another; a text without one still ends its last line.
QByteArrayList SplitTextLines(const QByteArray& text);
