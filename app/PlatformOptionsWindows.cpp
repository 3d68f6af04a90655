#include "app/PlatformOptions.h"

#include <QByteArray>
#include <QtGlobal>

void ChoosePlatformOptions()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Text through GDI's font database, as Qt drew it up to 6.7: Qt 6.8's
    // default, DirectWrite's, judges the desktop's message font (under wine a
    // face that is not installed) as present, and the safety notice came out
    // in a serif stand-in; the window's own fonts look the same either way.
    qputenv("QT_QPA_PLATFORM", "windows:fontengine=gdi");
}
