// The Linux side of LampToolSystem.h: device nodes with their owners and
// holders as /proc and stat() tell them.

#include "tools/quorvel-lamp/LampToolSystem.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

const char* PathSeparators()
{
    return "/";
}

std::string UsbDeviceViewer()
{
    return "„lsusb“";
}

// Uses the effective user id and falls back to the numeric id when no passwd entry exists.
std::string UserName()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : std::to_string(::geteuid());
}

namespace {

std::string GroupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    // The numeric gid is used when no group entry exists.
    return entry ? entry->gr_name : std::to_string(gid);
}

}  // namespace

// Returns empty when stat fails. Because stat follows links, a symlink reports its target. Only
// character devices get 'c'; every other type gets '-'. Extra bits such as setuid are not shown.
std::string NodeOwnership(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return {};
    const passwd* owner = ::getpwuid(info.st_uid);
    char mode[11] = "----------";
    mode[0] = S_ISCHR(info.st_mode) ? 'c' : '-';
    const char kLetters[] = "rwxrwxrwx";
    // 0400 >> bit walks from owner read (bit 0) to others' execute (bit 8), so mode 0660 gives
    // "crw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        if (info.st_mode & (0400 >> bit))
            mode[bit + 1] = kLetters[bit];
    return std::string(mode) + " " + (owner ? owner->pw_name : std::to_string(info.st_uid)) + ":" +
           GroupName(info.st_gid);
}

std::string NodeGroup(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return GroupName(info.st_gid);
}

std::string RunningProgramsViewer()
{
    return "„pgrep -a quorvel“";
}

std::vector<std::string> NodeHolders(const std::string& path)
{
    std::vector<std::string> holders;
    char target[PATH_MAX];
    // The targets of /proc/<pid>/fd links are canonical paths, so the node's path is resolved the
    // same way before comparing. If it cannot be resolved, the list is empty.
    if (!::realpath(path.c_str(), target))
        return holders;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return holders;
    const std::string self = std::to_string(::getpid());
    while (const dirent* process = ::readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(process->d_name[0])) || self == process->d_name)
            continue;
        const std::string fdDirectory = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdDirectory.c_str());
        // Another user's fd folder usually cannot be opened; that process is skipped without a
        // message.
        if (!descriptors)
            continue;
        bool holds = false;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            char link[PATH_MAX];
            // readlink does not add a terminator, so the returned length bounds the compared
            // string.
            const ssize_t length =
                ::readlink((fdDirectory + "/" + descriptor->d_name).c_str(), link, sizeof link - 1);
            if (length > 0 && std::string(link, static_cast<std::size_t>(length)) == target) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (!holds)
            continue;
        std::string name;
        if (FILE* comm = std::fopen((std::string("/proc/") + process->d_name + "/comm").c_str(), "r")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, comm))
                name = buffer;
            std::fclose(comm);
        }
        // comm ends in a newline, which is stripped; with no readable name only the pid is listed.
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        holders.push_back(std::string(process->d_name) + (name.empty() ? "" : " (" + name + ")"));
    }
    ::closedir(processes);
    // The entries are sorted as text, so "10 (x)" comes before "9 (y)".
    std::sort(holders.begin(), holders.end());
    return holders;
}
