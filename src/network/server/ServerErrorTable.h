#pragma once
// The account server's error codes and the texts the client shows for them.
//
// The table is data: the reply rules read it through serverErrorMessage(), and
// tests walk the same rows. Codes outside the table have no text (the empty
// text), which the reply rules treat like the catch-all code -40000.

#include <QString>
#include <QtGlobal>

#include <span>

struct ServerErrorRow {
  qint64 code;
  const char *text;  // UTF-8
};

// Every row, in descending code order (-48013 first, -40000 last).
std::span<const ServerErrorRow> serverErrorTable();

// The table's text for a code, or the empty text for a code not in the table.
QString serverErrorMessage(qint64 code);

// The catch-all code: it has a text of its own, yet the reply rules fall back
// to their own failure texts for it as for an unknown code.
inline constexpr qint64 kServerUnknownFailureCode = -40000;
