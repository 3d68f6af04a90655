#pragma once
// What the tests of the library loader look at that differs between the
// systems, one source file each (SystemTestSupportLinux.cpp,
// SystemTestSupportWindows.cpp).

#include <QProcessEnvironment>
#include <QString>

#include <cstddef>

/// Whether the shared library at @p path is loaded in this process; loads nothing.
bool LibraryIsLoaded(const char* path);

/// Bytes of heap memory in use by the whole process.
std::size_t HeapInUse_bytes();

/// Puts @p directory first on the loader's search path of a child process.
void PutOnLoaderPath(QProcessEnvironment& environment, const QString& directory);

/// Leaves a child process the loader's ordinary search path only.
void ClearLoaderPath(QProcessEnvironment& environment);
