#pragma once
// Cuts a server-sent-events byte stream into events, however the bytes are
// split into chunks: a line or a UTF-8 sequence cut between two chunks is
// joined before it is read. Lines end with LF, CRLF or CR (a CR at the end of
// one chunk and an LF at the start of the next are one line end). An event is
// the "data:" lines up to a blank line, joined with LF; "id:", "event:",
// "retry:", unknown fields and ":" comments are ignored.
//
// The device also sends an event as a bare JSON object on a line of its own
// (no "data:"); such a line is an event by itself.
//
// The text of an event is never edited: bytes that are not UTF-8 become
// U+FFFD, nothing else changes.
//
// Memory is bounded: a line or an event longer than kMaxEventBytes is dropped
// whole (a device cannot make the client buffer without end), and counted.
//
// Not thread-safe: one parser per stream, fed from the stream's thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class EventStreamParser {
 public:
  // Far above any event the device sends (a few hundred bytes).
  static constexpr qsizetype kMaxEventBytes = 1024 * 1024;

  // Reads the next bytes of the stream; returns the text of every event they
  // complete, in order.
  QStringList feed(QByteArrayView bytes);
  // Forgets a partial line and event (a new stream starts).
  void reset();
  // Events dropped for being longer than kMaxEventBytes since construction.
  qsizetype droppedEvents() const { return m_droppedEvents; }

 private:
  void dropEvent();
  void appendToLine(QByteArrayView bytes);
  void endLine(QStringList &events);

  QByteArray m_line;
  bool m_lineTooLong = false;  // the current line is being skipped
  bool m_afterCr = false;      // the previous byte ended a line with CR
  bool m_firstLine = true;     // a byte-order mark may open the stream
  QStringList m_data;          // data lines of the event being read
  qsizetype m_dataBytes = 0;
  bool m_eventTooLong = false;  // the current event is being skipped
  qsizetype m_droppedEvents = 0;
};
