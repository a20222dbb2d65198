#pragma once

#include <QString>

// Names and titles that other programs and devices choose reach the screen beside our own
// words. Shown through these, they stay plain text and keep their direction to themselves.
namespace vc::text {

// text between a first-strong isolate (U+2068) and its pop (U+2069), for a name combined with
// other text ("%1: %2", an alert): a right-to-left override inside the name cannot turn the
// words around it. The name's own isolates are balanced first, so that a stray pop in it cannot
// close ours early and an initiator it leaves open is closed before ours.
QString isolated(const QString& text);

// A tool tip that shows text as it is: Qt renders a tool tip that looks like markup as rich text,
// so a name "<font size=7>…" would otherwise show huge. Line breaks and runs of spaces are kept.
QString plainToolTip(const QString& text);

} // namespace vc::text
