#ifndef ESCAPEDTEXT_H
#define ESCAPEDTEXT_H

#include <QString>

// Text from outside (file names, the relay's message, what the user typed) as a terminal may
// show it: control characters (C0, DEL, C1) written as \n, \t, \x1b, ... the way `ls -b`
// quotes odd names, so none can move the cursor, retitle the terminal or split a line.
// A lone surrogate, which has no UTF-8 form, becomes U+FFFD.
QString escapeControls(const QString &text);

// Whether `u` is one of the characters escapeControls() escapes: C0, DEL or C1.
bool isControlChar(char16_t u);

#endif // ESCAPEDTEXT_H
