// Prints the texts of the visible child windows of the visible top window
// whose title is the first argument (less trailing spaces), one window a line
// in UTF-8, a line break in a text as "\n".  scripts/windows reads the
// installer's pages with it under wine; it is shipped nowhere.
//
//   window_texts.exe <title>     exit status 0, or 1 when no such window exists

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void PrintUtf8(const wchar_t* text, int length)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    if (size <= 0)
        return;
    char* utf8 = malloc((size_t)size);
    if (!utf8)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, size, NULL, NULL);
    fwrite(utf8, 1, (size_t)size, stdout);
    free(utf8);
}

static BOOL CALLBACK PrintChild(HWND window, LPARAM unused)
{
    (void)unused;
    if (!IsWindowVisible(window))
        return TRUE;
    // WM_GETTEXT, as GetWindowTextW does not ask a window of another process
    // for its text; a hung installer must not hang the reader.  A text that
    // begins with 0xFFFF names a resource (a picture's), it is no text.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length) || length == 0)
        return TRUE;
    wchar_t* text = calloc(length + 1, sizeof(wchar_t));
    if (!text)
        return TRUE;
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, length + 1, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &copied) &&
        copied > 0 && text[0] != 0xFFFF) {
        int start = 0;
        for (int i = 0; i <= (int)copied; ++i) {
            if (i < (int)copied && text[i] != L'\r' && text[i] != L'\n')
                continue;
            PrintUtf8(text + start, i - start);
            if (i < (int)copied && text[i] == L'\n')
                fputs("\\n", stdout);
            start = i + 1;
        }
        fputc('\n', stdout);
    }
    free(text);
    return TRUE;
}

struct Search {
    const wchar_t* title;
    HWND found;
};

// NSIS ends its window titles with a space, which a caller need not know.
static BOOL CALLBACK MatchTop(HWND window, LPARAM data)
{
    struct Search* search = (struct Search*)data;
    wchar_t title[512];
    int length = GetWindowTextW(window, title, 512);
    while (length > 0 && title[length - 1] == L' ')
        --length;
    title[length] = L'\0';
    if (!IsWindowVisible(window) || wcscmp(title, search->title) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

int main(void)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2) {
        fputs("usage: window_texts.exe <title of a top window>\n", stderr);
        return 2;
    }
    // The bytes as they are: no line ends turned into CR LF, no code page.
    _setmode(_fileno(stdout), _O_BINARY);
    struct Search search = {arguments[1], NULL};
    EnumWindows(MatchTop, (LPARAM)&search);
    HWND top = search.found;
    if (!top) {
        fputs("no top window with that title\n", stderr);
        return 1;
    }
    EnumChildWindows(top, PrintChild, 0);
    fflush(stdout);
    LocalFree(arguments);
    return 0;
}
