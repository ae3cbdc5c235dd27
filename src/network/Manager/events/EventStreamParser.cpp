/*
 * Turns raw stream chunks into event texts. feed splits a chunk at its line ends, appendToLine
 * collects the pieces, and endLine interprets the finished line. Partial lines and half-read
 * events stay in the members between calls, so chunks must arrive in stream order. A blank line
 * closes an event, and a new stream needs reset first.
 */
#include "network/Manager/events/EventStreamParser.h"

namespace {

QByteArrayView stripLeadingBlanks(QByteArrayView line) {
  qsizetype i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.sliced(i);
}

}  // namespace

// The count of dropped events is kept, since it runs from construction.
void EventStreamParser::reset() {
  m_line.clear();
  m_lineTooLong = false;
  m_afterCr = false;
  m_firstLine = true;
  m_data.clear();
  m_dataBytes = 0;
  m_eventTooLong = false;
}

QStringList EventStreamParser::feed(QByteArrayView bytes) {
  QStringList events;
  qsizetype i = 0;
  while (i < bytes.size()) {
    if (m_afterCr) {
      m_afterCr = false;
      // The LF after a CR is swallowed here; otherwise CRLF would count as a line end plus a blank
      // line and close the event early.
      if (bytes[i] == '\n') {
        ++i;
        continue;
      }
    }
    qsizetype end = i;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    appendToLine(bytes.sliced(i, end - i));
    if (end == bytes.size()) break;
    m_afterCr = bytes[end] == '\r';
    endLine(events);
    i = end + 1;
  }
  return events;
}

void EventStreamParser::appendToLine(QByteArrayView bytes) {
  if (m_lineTooLong || bytes.isEmpty()) return;
  if (m_line.size() + bytes.size() > kMaxEventBytes) {
    m_lineTooLong = true;
    m_line.clear();
    return;
  }
  m_line.append(bytes);
}

void EventStreamParser::endLine(QStringList &events) {
  QByteArray line = std::move(m_line);
  m_line.clear();
  // Both flags are per line, so they are taken and cleared before any early return below.
  const bool skipped = m_lineTooLong;
  m_lineTooLong = false;
  if (m_firstLine) {
    m_firstLine = false;
    if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
  }
  if (skipped) {
    // The event lost a line; what remains of it cannot be trusted.
    dropEvent();
    return;
  }
  if (line.isEmpty()) {
    if (!m_data.isEmpty() && !m_eventTooLong) events << m_data.join(QLatin1Char('\n'));
    m_data.clear();
    m_dataBytes = 0;
    m_eventTooLong = false;
    return;
  }
  if (line.startsWith(':')) return;
  // The blanks are skipped for the test alone; the line is emitted with them.
  if (stripLeadingBlanks(line).startsWith('{')) {
    events << QString::fromUtf8(line);
    return;
  }
  const qsizetype colon = line.indexOf(':');
  const QByteArrayView field = colon < 0 ? QByteArrayView(line) : QByteArrayView(line).first(colon);
  if (field != "data") return;
  QByteArrayView value = colon < 0 ? QByteArrayView() : QByteArrayView(line).sliced(colon + 1);
  if (value.startsWith(' ')) value = value.sliced(1);
  // The extra 1 counts the joining LF, so a flood of empty data lines also reaches the limit.
  m_dataBytes += value.size() + 1;
  if (m_dataBytes > kMaxEventBytes) {
    dropEvent();
    m_data.clear();
    return;
  }
  if (!m_eventTooLong) m_data << QString::fromUtf8(value);
}

void EventStreamParser::dropEvent() {
  // Counts an event once, however many of its lines overflow.
  if (!m_eventTooLong) ++m_droppedEvents;
  m_eventTooLong = true;
}
