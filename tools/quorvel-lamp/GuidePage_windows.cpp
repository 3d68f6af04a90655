// The guide's web page, found from where the running program lies (Windows:
// the program's own module file): installed beside it, or in the build tree.

#include "tools/quorvel-lamp/GuidePage.h"

#include <windows.h>

namespace {

std::string Utf8(const std::wstring& text)
{
    // The first call, with no buffer, only measures the UTF-8 length. The second call fills the
    // string. A length of 0 (failure or empty text) gives an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string GuidePagePath()
{
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A result equal to MAX_PATH means the name was truncated. Such a name, like a failed call,
    // yields a bare relative file name.
    if (length == 0 || length >= MAX_PATH)
        return "Anleitung.html";
    std::wstring directory(program, length);
    directory.erase(directory.find_last_of(L'\\'));
    for (const wchar_t* relative : {L"\\Anleitung.html", L"\\packaging\\windows\\Anleitung.html"}) {
        if (Exists(directory + relative))
            return Utf8(directory + relative);
    }
    // When neither candidate exists, the installed location beside the program is still returned.
    return Utf8(directory + L"\\Anleitung.html");
}

std::string GuideLine()
{
    std::string url = "file:///";
    for (const char c : GuidePagePath())
        url += c == '\\' ? std::string("/") : c == ' ' ? std::string("%20") : std::string(1, c);
    return "Anleitung (im Browser): " + url + "\n";
}
