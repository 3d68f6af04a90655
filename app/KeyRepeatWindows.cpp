#include "app/KeyRepeat.h"

bool ReportKeyRepeatsAsPresses()
{
    // Windows repeats a held key as presses alone, each marked as a repeat,
    // and sends one release.
    return true;
}
