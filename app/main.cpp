// Program start: the application, the main window, the event loop.

#include "app/QuorvelApplication.h"
#include "app/ScreenCheck.h"
#include "app/Unit1.h"
#include "lamp/DeviceLibrary.h"

int main(int argc, char** argv)
{
    PrepareApplicationStart();
    StartScreenCheck screenCheck(argc, argv);
    QuorvelApplication app(argc, argv);
    screenCheck.Passed();
    InitialiseApplication(app);
    SelectDeviceLibraryOnFirstUse();

    TForm1 form;
    form.Create();
    form.ShowCentred();
    app.exec();
    return 0;
}
