// The guide's web page, found from where the running program lies (Linux:
// /proc/self/exe).

#include "tools/quorvel-lamp/GuidePage.h"

#include <climits>
#include <unistd.h>

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string GuidePagePath()
{
    char program[PATH_MAX];
    // readlink does not add a terminating NUL, so the path is built from the returned length. One
    // byte of the buffer is kept spare. On failure it returns -1 and the installed default below
    // is used.
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        std::string directory(program, static_cast<std::size_t>(length));
        // Cutting at the last slash leaves the program's folder. For example,
        // "/usr/bin/quorvel-lamp" becomes "/usr/bin", so the first candidate resolves to
        // "/usr/share/quorvel/anleitung.html". The second candidate is a build tree's packaging
        // folder.
        directory.erase(directory.find_last_of('/'));
        for (const char* relative : {"/../share/quorvel/anleitung.html", "/packaging/anleitung.html"}) {
            if (Exists(directory + relative)) {
                char resolved[PATH_MAX];
                const std::string candidate = directory + relative;
                // realpath removes the "/.." from the link. If it fails, the unresolved candidate
                // is returned instead.
                return ::realpath(candidate.c_str(), resolved) ? resolved : candidate;
            }
        }
    }
    return "/usr/share/quorvel/anleitung.html";
}

std::string GuideLine()
{
    return "Anleitung (im Browser): file://" + GuidePagePath() + "\n";
}
