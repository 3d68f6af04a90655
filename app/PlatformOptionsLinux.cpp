#include "app/PlatformOptions.h"

void ChoosePlatformOptions()
{
    // Qt's own choice of platform (X11 or Wayland) and its options serve.
}
