// A stand-in vendor library with seven of the nine contract functions:
// FT_SetTimeouts and FT_Read are missing, so the loader must refuse it whole.

#include "lamp/D2XXContract.h"

#define PARTIAL_EXPORT extern "C"

PARTIAL_EXPORT FT_STATUS FT_ListDevices(void*, void*, uint32_t)
{
    return FT_DEVICE_NOT_FOUND;
}

PARTIAL_EXPORT FT_STATUS FT_OpenEx(void*, uint32_t, FT_HANDLE*)
{
    return FT_DEVICE_NOT_FOUND;
}

PARTIAL_EXPORT FT_STATUS FT_Close(FT_HANDLE)
{
    return FT_INVALID_HANDLE;
}

PARTIAL_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE, uint32_t)
{
    return FT_INVALID_HANDLE;
}

PARTIAL_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, uint8_t, uint8_t, uint8_t)
{
    return FT_INVALID_HANDLE;
}

PARTIAL_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE, uint32_t*)
{
    return FT_INVALID_HANDLE;
}

PARTIAL_EXPORT FT_STATUS FT_Write(FT_HANDLE, void*, uint32_t, uint32_t*)
{
    return FT_INVALID_HANDLE;
}
