#include "SystemTestSupport.h"

#include <QDir>

#include <malloc.h>
#include <windows.h>

bool LibraryIsLoaded(const char* path)
{
    return GetModuleHandleA(QDir::toNativeSeparators(QString::fromLocal8Bit(path)).toLocal8Bit().constData()) !=
           nullptr;
}

std::size_t HeapInUse_bytes()
{
    // The C runtime's heap, which malloc and operator new allocate from.
    const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    std::size_t used_bytes = 0;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            used_bytes += entry.cbData;
    }
    HeapUnlock(heap);
    return used_bytes;
}

void PutOnLoaderPath(QProcessEnvironment& environment, const QString& directory)
{
    // PATH also leads to the C++ runtime and Qt; the directory goes first.
    environment.insert("PATH", QDir::toNativeSeparators(directory) + ";" + environment.value("PATH"));
}

void ClearLoaderPath(QProcessEnvironment&)
{
    // The test's own PATH leads only to the runtime libraries.
}
