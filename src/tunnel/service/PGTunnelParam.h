#pragma once
// The parameter text of control commands and server notifications: pairs
// joined by "&" ("a=1&b=2"). A pair's first "=" separates name and value; a
// pair without "=", or starting with one, is all name with an empty value.
// The first pair with the exact name (letter case counts) wins.
//
// Values are taken as they stand unless a command asks for them to be
// percent-decoded (once, after the split, so an encoded "&" or "=" never
// splits a pair) and converted to the local text encoding.
//
// Threading: plain functions without state.

#include <string>

// False when no pair has the name; value is then left empty.
bool pgTunnelParamGet(const std::string &text, const char *name, std::string &value);
// "%" and two hexadecimal digits become that byte; any other "%" stays as
// it is; "+" stays "+".
std::string pgTunnelPercentDecode(const std::string &text);
// UTF-8 with a multi-byte sequence is kept; anything else is taken as UTF-8
// and converted to the local encoding; a failed conversion gives "".
std::string pgTunnelConvert(const std::string &text);
// Decimal as the C library reads it: leading digits (after an optional sign)
// count, anything else reads 0.
long pgTunnelNumber(const std::string &text);
// "key":"value", for the JSON texts of events and answers (the value as it
// stands: callers pass values that need no escaping).
inline std::string pgTunnelQuoted(const char *key, const std::string &value) {
  return std::string("\"") + key + "\":\"" + value + "\"";
}
