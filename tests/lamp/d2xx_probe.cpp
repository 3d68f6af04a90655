// Chooses the device library exactly as the program does at start, then prints
// which one it got, the devices it lists, and sends green to the first device
// described "Pavo-Trine" in the text protocol.  Output, one item per line:
//   library <name>
//   refused <why a vendor library candidate was not bound>   (with arguments)
//   device <index> <description>|<serial>
//   sent <bytes written> reply <bytes read>
// Arguments, if any, are the vendor library candidates to try instead of the
// installed file names.

#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/devices/VendorLibrary.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace D2XXUnit;
    const std::vector<std::string> candidates =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : VendorLibrary::defaultCandidates();
    std::printf("library %s\n", SelectDeviceLibraryAtStart(candidates).name);
    if (argc > 1) {
        std::string why = DeviceLibrarySelectionDiagnostic();
        for (std::size_t end; (end = why.find('\n')) != std::string::npos; why.erase(0, end + 1))
            std::printf("refused %s\n", why.substr(0, end).c_str());
    }

    GetFTDeviceCount();
    std::string lampSerial;
    for (uint32_t i = 0; i < DeviceCount; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        GetFTDeviceDescription(index);
        const std::string description = DeviceString;
        GetFTDeviceSerialNo(index);
        std::printf("device %u %s|%s\n", i, description.c_str(), DeviceString.c_str());
        if (description == "Pavo-Trine" && lampSerial.empty())
            lampSerial = DeviceString;
    }
    std::fflush(stdout);
    if (lampSerial.empty() || Open_USB_Device_By_Serial_Number(lampSerial) != FT_OK)
        return 0;

    static const char kGreen[] = "C00EC00\r\n";
    CurrentBaudRate = 115200;
    SetFTDeviceBaudRate();
    SetFTDeviceTimeouts(100, 100);
    CurrentWordLength = FT_BITS_8;
    CurrentStopBits = FT_STOP_BITS_2;
    CurrentParity = FT_PARITY_NONE;
    SetFTDeviceDataCharacteristics();
    std::memcpy(OutBuffer, kGreen, sizeof kGreen - 1);
    const int32_t sent = WriteFTDevice(static_cast<int32_t>(sizeof kGreen - 1));
    GetFTDeviceQueueStatus();
    const int32_t reply = ReadFTDevice(20);
    CloseFTDevice();
    std::printf("sent %d reply %d\n", sent, reply);
    return 0;
}
