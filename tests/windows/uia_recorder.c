/* A stand-in for Windows' uiautomationcore.dll that records the notifications
 * a program raises, for tests under wine (whose UI Automation core has no
 * notifications).  A test loads it by its full path before Qt's Windows
 * platform looks the library up by name, so that Qt's calls come here.  It
 * tells Qt that a client listens, takes every other call without effect, and
 * keeps each notification: its kind, its processing, its text and the name
 * of the element that raised it (what a screen reader is given). */

#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <uiautomationcore.h>

#define RECORDED_MAX 64
#define TEXT_MAX 256

typedef struct
{
    int kind;
    int processing;
    WCHAR text[TEXT_MAX];
    WCHAR source[TEXT_MAX];
} Notification;

static Notification recorded[RECORDED_MAX];
static int recordedCount;

static void CopyText(WCHAR* to, const WCHAR* from)
{
    lstrcpynW(to, from ? from : L"", TEXT_MAX);
}

__declspec(dllexport) BOOL WINAPI UiaClientsAreListening(void)
{
    return TRUE;
}

__declspec(dllexport) LRESULT WINAPI UiaReturnRawElementProvider(HWND window, WPARAM wParam, LPARAM lParam,
                                                                 IRawElementProviderSimple* element)
{
    (void)window, (void)wParam, (void)lParam, (void)element;
    return 0;
}

__declspec(dllexport) HRESULT WINAPI UiaHostProviderFromHwnd(HWND window, IRawElementProviderSimple** provider)
{
    (void)window;
    if (provider)
        *provider = NULL;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple* element,
                                                                            PROPERTYID property, VARIANT oldValue,
                                                                            VARIANT newValue)
{
    (void)element, (void)property, (void)oldValue, (void)newValue;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple* element, EVENTID event)
{
    (void)element, (void)event;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI UiaRaiseNotificationEvent(IRawElementProviderSimple* element, int kind,
                                                               int processing, BSTR text, BSTR activity)
{
    (void)activity;
    if (recordedCount == RECORDED_MAX)
        return S_OK;
    Notification* notification = &recorded[recordedCount++];
    notification->kind = kind;
    notification->processing = processing;
    CopyText(notification->text, text);
    CopyText(notification->source, NULL);
    if (element) {
        VARIANT name;
        VariantInit(&name);
        /* 30005: the element's name property. */
        if (SUCCEEDED(IRawElementProviderSimple_GetPropertyValue(element, 30005, &name)) && name.vt == VT_BSTR)
            CopyText(notification->source, name.bstrVal);
        VariantClear(&name);
    }
    return S_OK;
}

/** The number of notifications recorded so far. */
__declspec(dllexport) int RecordedNotificationCount(void)
{
    return recordedCount;
}

/** Notification @p index: its kind and processing, and its text and its
 *  source's name (each at most TEXT_MAX - 1 characters); 0 when there is none. */
__declspec(dllexport) int RecordedNotification(int index, int* kind, int* processing, const WCHAR** text,
                                               const WCHAR** source)
{
    if (index < 0 || index >= recordedCount)
        return 0;
    *kind = recorded[index].kind;
    *processing = recorded[index].processing;
    *text = recorded[index].text;
    *source = recorded[index].source;
    return 1;
}
