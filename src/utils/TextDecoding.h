#pragma once
// Decoding a document's bytes as text for the document window (and the demo
// device's editor page, which reads a file as the client does): UTF-8 first,
// then GB18030, then GBK; the first that reads every byte wins. UTF-8 is
// Qt's; the Chinese encodings are glibc's iconv (Qt 6.4 has no GB18030
// decoder of its own). Work grows with the text; callers run it off the GUI
// thread.
//
// Threading: any thread; no shared state.

#include <QByteArray>
#include <QString>

#include <optional>

namespace TextDecoding {

// The text, or nothing when none of the three encodings reads all of it.
std::optional<QString> decode(const QByteArray &bytes);

// One encoding by its iconv name ("UTF-8", "GB18030", "GBK"); nothing when a
// byte sequence is invalid or incomplete, or iconv lacks the encoding.
std::optional<QString> decodeAs(const QByteArray &bytes, const char *encoding);

// text written in one encoding by its iconv name; nothing when it holds a
// character the encoding cannot write, or iconv lacks the encoding.
std::optional<QByteArray> encodeAs(const QString &text, const char *encoding);

}  // namespace TextDecoding
