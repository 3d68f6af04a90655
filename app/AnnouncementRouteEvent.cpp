// Announcements through Qt's announcement event (Qt 6.8 and later): UI
// Automation's notification on Windows, AT-SPI's announcement on Linux.

#include "app/AnnouncementRoute.h"

#include "app/Unit1.h"

#include <QAccessible>

void BindAnnouncementRoute(TForm1&) {}

void SendAnnouncement(TForm1& form, const QString& message)
{
    // Polite: the treatment's course and the connection never interrupt what
    // the screen reader is saying, as a notification did not.
    QAccessibleAnnouncementEvent announcement(&form, message);
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
}

QAccessibleInterface* AnnouncementRouteAccessibility(QObject*)
{
    return nullptr;
}
