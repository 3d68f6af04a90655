#include "app/KeyRepeat.h"

#include "lamp/System.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
// The XKB header names a structure member "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <string>

namespace {

/// The few XCB and XKB functions the request needs, bound at run time from the
/// libraries Qt's X11 platform has already loaded: the program itself does
/// not depend on them, and runs where they are missing (another platform).
struct XkbCalls {
    decltype(&xcb_connection_has_error) connectionHasError = nullptr;
    decltype(&xcb_get_extension_data) getExtensionData = nullptr;
    xcb_extension_t* xkbId = nullptr;
    decltype(&xcb_xkb_use_extension) useExtension = nullptr;
    decltype(&xcb_xkb_use_extension_reply) useExtensionReply = nullptr;
    decltype(&xcb_xkb_per_client_flags) perClientFlags = nullptr;
    decltype(&xcb_xkb_per_client_flags_reply) perClientFlagsReply = nullptr;

    bool complete() const
    {
        return connectionHasError && getExtensionData && xkbId && useExtension && useExtensionReply &&
               perClientFlags && perClientFlagsReply;
    }
};

template <typename Function>
void Bind(void* library, const char* symbol, Function& function)
{
    function = reinterpret_cast<Function>(SharedLibrarySymbol(library, symbol));
}

/// Binds the calls once; the libraries stay loaded for the program's life.
const XkbCalls& BindXkbCalls()
{
    static const XkbCalls calls = [] {
        XkbCalls bound;
        std::string error;
        bool absent = false;
        void* xcb = OpenSharedLibrary("libxcb.so.1", error, absent);
        void* xkb = xcb ? OpenSharedLibrary("libxcb-xkb.so.1", error, absent) : nullptr;
        if (!xkb)
            return bound;
        Bind(xcb, "xcb_connection_has_error", bound.connectionHasError);
        Bind(xcb, "xcb_get_extension_data", bound.getExtensionData);
        bound.xkbId = static_cast<xcb_extension_t*>(SharedLibrarySymbol(xkb, "xcb_xkb_id"));
        Bind(xkb, "xcb_xkb_use_extension", bound.useExtension);
        Bind(xkb, "xcb_xkb_use_extension_reply", bound.useExtensionReply);
        Bind(xkb, "xcb_xkb_per_client_flags", bound.perClientFlags);
        Bind(xkb, "xcb_xkb_per_client_flags_reply", bound.perClientFlagsReply);
        return bound;
    }();
    return calls;
}

}  // namespace

bool ReportKeyRepeatsAsPresses()
{
    // The offscreen platform offers the X11 interface too, with no connection.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const XkbCalls& xcb = BindXkbCalls();
    if (!xcb.complete() || xcb.connectionHasError(connection))
        return false;
    // A request to an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* extension = xcb.getExtensionData(connection, xcb.xkbId);
    if (!extension || !extension->present)
        return false;
    // The server takes XKB requests only from a client that announced its
    // XKB version; Qt does so at start, and announcing it again is harmless.
    xcb_xkb_use_extension_reply_t* use = xcb.useExtensionReply(
        connection, xcb.useExtension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported)
        return false;
    constexpr uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_xkb_per_client_flags_reply_t* flags = xcb.perClientFlagsReply(
        connection, xcb.perClientFlags(connection, XCB_XKB_ID_USE_CORE_KBD, kDetectable, kDetectable, 0, 0, 0),
        nullptr);
    const bool granted = flags && (flags->value & kDetectable);
    std::free(flags);
    return granted;
}
