// The Linux side of System.h: the dynamic loader and the command line.

#include "lamp/System.h"

#include <dirent.h>
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void* OpenSharedLibrary(const std::string& name, std::string& error, bool& absent)
{
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        error = message ? message : "cannot load";
        // The loader names the file's own error last, in the same language as
        // strerror(); a library that is there but cannot load says otherwise.
        const std::string notThere = std::string(": ") + std::strerror(ENOENT);
        absent = error.size() >= notThere.size() &&
                 error.compare(error.size() - notThere.size(), notThere.size(), notThere) == 0;
    }
    return handle;
}

void* SharedLibrarySymbol(void* library, const char* symbol)
{
    dlerror();
    return dlsym(library, symbol);
}

void CloseSharedLibrary(void* library)
{
    dlclose(library);
}

std::string SharedLibraryFileOf(const void* address)
{
    Dl_info info;
    if (::dladdr(address, &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        return ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    }
    return {};
}

const std::vector<std::string>& VendorLibraryFileNames()
{
    static const std::vector<std::string> names = {"libftd2xx.so", "libftd2xx.so.1"};
    return names;
}

const std::string& VendorLibraryName()
{
    static const std::string name = "libftd2xx";
    return name;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void UseUtf8Console() {}
