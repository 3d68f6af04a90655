#pragma once

// How the window's announcements reach a screen reader.  Qt 6.8 and later
// carry an announcement of their own (QAccessibleAnnouncementEvent), which Qt
// hands to UI Automation as a notification on Windows and to AT-SPI as an
// announcement on Linux.  Older Qt has no such event: there an announcement is
// a notification object, renamed and shown, which Orca speaks as it appears.
// CMake builds the one route the Qt in use has.

#include <QString>

class QAccessibleInterface;
class QObject;
class TForm1;

/// Prepares the route for the window; called once, when its controls exist.
void BindAnnouncementRoute(TForm1& form);

/// Hands message to assistive technology as an announcement of the window.
void SendAnnouncement(TForm1& form, const QString& message);

/// The accessibility interface of an object that belongs to the route, or
/// nullptr for any other object.
QAccessibleInterface* AnnouncementRouteAccessibility(QObject* object);
