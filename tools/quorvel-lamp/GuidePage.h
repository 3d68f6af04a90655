#pragma once
/// @file
/// Where quorvel-lamp points its reader for more: the user guide's web page.

#include <string>

/// The guide's web page that belongs to this program: beside the installed
/// program (PREFIX/share/quorvel/anleitung.html for PREFIX/bin/quorvel-lamp),
/// else in the build tree the program was built in, else where the Debian
/// package installs it.  On Windows: Anleitung.html beside the program, else
/// in the build tree.
std::string GuidePagePath();

/// The line that names the guide, as a file:// address a terminal or browser
/// opens, ending in a newline.
std::string GuideLine();
