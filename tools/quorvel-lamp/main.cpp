// quorvel-lamp: chooses the device library as the window does at start, then
// runs the tool with the command line.

#include "lamp/DeviceLibrary.h"
#include "tools/quorvel-lamp/LampTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    SelectDeviceLibraryAtStart();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = RunLampTool(arguments, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
