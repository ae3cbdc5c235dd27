#pragma once
// The answers storage devices give to a LAN discovery probe, and the list of
// discovery records built from them.
//
// Wire format (UDP over IPv4, one answer per datagram, at most
// kMaxDatagramBytes; anything longer is dropped unread):
//   JSON form  a UTF-8 JSON object with a text member "name", and the text
//              members "sn", "mac", "model" and "state".
//   text form  any other datagram: UTF-8 text "MAC SN STATE [MODEL] ...",
//              fields separated by single blanks (0x20); further fields are
//              ignored. Only the MAC field is trimmed.
//
// A discovery record is a text-keyed map with "mac" (trimmed, upper case),
// "sn", "ip" (the sender, dotted form), "model", "status" (true when the state
// is exactly "ON") and, from JSON answers only, "name". A JSON member that is
// missing (or not text) leaves its key out. Three-field text answers get the
// model kDefaultModel. Only serial numbers with an accepted prefix make a
// record.
//
// Everything here is pure and thread-agnostic.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace LanReply {

using Record = QVariantMap;
using Records = QList<Record>;

// An answer longer than this is no discovery answer: dropped without parsing.
constexpr qsizetype kMaxDatagramBytes = 2048;
// At most this many devices per scan, so a flood of distinct answers cannot
// grow the list without bound; later devices are dropped.
constexpr qsizetype kMaxRecords = 256;
// A device name is cut to this many characters before display.
constexpr qsizetype kMaxNameLength = 64;

inline const QString kDefaultModel = QStringLiteral("K-RVQ623-00/62/63");

enum class Form { Json, Text };

struct Parsed {
  Form form = Form::Text;
  Record record;  // without "sn" only for a JSON answer that lacks it
};

// The serial-number prefixes of the devices this client serves.
bool hasAcceptedPrefix(const QString &sn);

// Whether a sender may be a device on the user's LAN: IPv4 loopback, the
// private ranges (10/8, 172.16/12, 192.168/16) and link-local (169.254/16).
bool isLanSource(const QHostAddress &sender);

// A name from the LAN made fit to show: control and format characters
// become blanks, blanks at the ends go, and it is cut to kMaxNameLength.
QString sanitizeName(const QString &name);

// Reads one datagram from sender. Nothing when it is too long, not UTF-8,
// a JSON object whose "name" is not text, or a text with fewer than three
// fields.
std::optional<Parsed> parse(const QByteArray &datagram, const QHostAddress &sender);

// What applying an answer did to the list.
enum class Merge {
  Added,      // a new record was appended
  Renamed,    // JSON: records with the same serial took the answer's name
  Duplicate,  // text: a record with the same serial was already there
  Refused,    // serial number without an accepted prefix
  NoSerial,   // JSON answer without "sn"
  Full,       // kMaxRecords reached
};

// Applies a parsed answer to the records: a JSON answer renames every
// record with its serial (or is appended when none has it); a text answer
// is appended unless its serial is already listed.
Merge merge(Records &records, const Parsed &answer);

}  // namespace LanReply
