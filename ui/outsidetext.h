#ifndef OUTSIDETEXT_H
#define OUTSIDETEXT_H

#include <QString>

// Text that comes from outside (the relay's messages, file names, paths, links) on its way to
// a widget. Tooltips, message boxes and labels guess rich text by themselves: `<img src=...>`
// would make them load any local file, a huge width would make them grow without end.
namespace OutsideText {

// Markup that shows `text` exactly as it is, line breaks and blanks included, for any widget
// that takes rich text or guesses it.
QString asRichText(const QString &text);

} // namespace OutsideText

#endif // OUTSIDETEXT_H
