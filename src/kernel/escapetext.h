// Text from outside (a request, a file name) as it is shown inside one
// line of a reply or a message, so that it cannot break the line.
#ifndef QOV_KERNEL_ESCAPETEXT_H_
#define QOV_KERNEL_ESCAPETEXT_H_

#include <string>

// The text with every byte that could end or rewrite a line written out:
// "\n", "\r" and "\t" as those two characters, any other control byte
// (below 0x20, and 0x7f) as "\x" and two lower-case hex digits, the
// Unicode controls U+0080 to U+009F (C1, the line separator U+0085 among
// them) and the separators U+2028 and U+2029 (in UTF-8) as "\u0080" …
// "\u009f", "\u2028" and "\u2029", every byte that is not part of well-formed UTF-8
// (a lone 0x85, a sequence cut short) as "\x" and two hex digits, and the
// backslash itself as "\\", so that the escaped text can be read back
// without doubt. All other bytes stay.
std::string qovEscapeText(const std::string& text);

// Where the first control character of the text starts: a byte below 0x20,
// 0x7f, a C1 control (U+0080 to U+009F) in UTF-8, or a byte from 0x80 to
// 0x9f that is no part of well-formed UTF-8 (a C1 control in an 8-bit
// code). npos when the text holds none.
size_t qovFindControlCharacter(const std::string& text);

// The control character that starts at text[at], for messages: "the
// control character 0x1b", "the control character U+009B" or "the byte
// 0x85 (a control character outside UTF-8)".
std::string qovControlCharacterName(const std::string& text, size_t at);

#endif  // QOV_KERNEL_ESCAPETEXT_H_
