#pragma once

/// Makes the window system report a held key as its presses and one release:
/// a key's auto-repeat then sends further presses alone, without a release
/// before each.  Under X11 the server is asked for this (XKB's detectable
/// auto-repeat, for this program's connection only), since its usual repeat,
/// a release and a press with the same time stamp, is told apart from a real
/// release only when the press has already arrived; elsewhere repeats are
/// marked as such and nothing needs to be done.  Called once after the
/// application object exists.
/// @return whether held keys now repeat as presses alone: true on Windows and
///         on an X server that agreed; false elsewhere (Wayland and the
///         offscreen platform mark the release and press of a repeat as such)
bool ReportKeyRepeatsAsPresses();
