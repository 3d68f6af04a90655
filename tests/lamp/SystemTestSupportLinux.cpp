/*
 * Linux versions of the loader test helpers, using dlopen's no-load check, the sanitizer's or
 * glibc's heap count, and LD_LIBRARY_PATH.
 */
#include "SystemTestSupport.h"

#include <dlfcn.h>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
// Lets Clang's ASan detection pick the same branch as GCC's __SANITIZE_ADDRESS__.
#    define QUORVEL_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUORVEL_ASAN)
#  include <sanitizer/allocator_interface.h>
#else
#  include <malloc.h>
#endif

bool LibraryIsLoaded(const char* path)
{
    // RTLD_NOLOAD returns a handle only for a library already loaded, and it takes a reference,
    // hence the dlclose.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

std::size_t HeapInUse_bytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(QUORVEL_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped on their own and counted apart.
    return info.uordblks + info.hblkhd;
#endif
}

void PutOnLoaderPath(QProcessEnvironment& environment, const QString& directory)
{
    // insert replaces any existing value.
    environment.insert("LD_LIBRARY_PATH", directory);
}

void ClearLoaderPath(QProcessEnvironment& environment)
{
    environment.remove("LD_LIBRARY_PATH");
}
