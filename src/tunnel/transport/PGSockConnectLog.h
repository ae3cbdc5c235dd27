#pragma once
// The connect protocol's log lines. Every event is written twice: to the
// engine log at its level, prefixed "SocketProc: ", and to the debug
// console, prefixed "CPGSocketProc::" (or the prefix given), so that the
// engine log and a console trace of the same run read alike.

#include <cstdarg>

// Writes "SocketProc: <text>" at level and "<debugPrefix><text>" to the
// debug console; text is formatted once.
void pgCnntLogAs(unsigned level, const char *debugPrefix, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void pgCnntLogV(unsigned level, const char *debugPrefix, const char *format, va_list args);

// The usual pair: "SocketProc: <text>" and "CPGSocketProc::<text>".
void pgCnntLog(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
