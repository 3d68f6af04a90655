#pragma once

// What assistive technology (a screen reader through AT-SPI on Linux, UI
// Automation on Windows) sees of the main window beyond Qt's own widgets:
//  - the three hotspots are push buttons named "Start", "Pause" and "Stop"
//    whose press action does what a mouse press on them does;
//  - the caption Label1 and the time display lt read as one status bar,
//    "Restdauer 45:12"; lt alone is not shown to assistive technology;
//  - changes worth hearing (a treatment started, paused, stopped or ended,
//    every whole minute of a running treatment, every change of the
//    connection display) are announced (app/AnnouncementRoute.h).

#include <QString>
#include <QStringList>

class TForm1;

/// Installs the accessibility factory; idempotent.  Runs before the window's
/// controls are built, so that each control gets its interface from here.
void InstallAccessibility();

/// Binds the announcements of the window's connection display; called once the
/// controls exist.
void BindAccessibility(TForm1& form);

/// The status as assistive technology reads it: Label1's caption, and after a
/// space the time display when it shows a time.
QString AccessibleStatusText(const TForm1& form);

/// Tells assistive technology that Label1 or lt changed; announces the status
/// when that is worth hearing (a caption entering or leaving "Restdauer" or
/// "Pause", a whole minute while the treatment runs).
void StatusDisplayChanged(TForm1& form);

/// The announcements made since the program started (the newest 200), for tests.
QStringList Announcements();

/// Forgets the announcements made so far (a freshly started program).
void ResetAccessibilityState();
