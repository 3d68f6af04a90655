// quorvel-lamp: chooses the device library as the window does at start, then
// runs the tool with the command line.

#include "lamp/DeviceLibrary.h"
#include "lamp/System.h"
#include "tools/quorvel-lamp/LampTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    UseUtf8Console();
    SelectDeviceLibraryAtStart();
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const int code = RunLampTool(arguments, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
