#pragma once
// The request signature "rand" and the signed common fields that every Baidu
// netdisk open-API request carries.
//
// rand = SHA-256(SHA-256(Baidu access token) + client secret + Baidu device
// id + time + signature credential), each digest as 64 lower-case hexadecimal
// digits over UTF-8 bytes. The token and the device id are always the current
// session record's, also where a request sends other values.
//
// Thread-safe: the functions read the current session record, the settings
// and the clock when called, without keeping anything.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace BaiduSigning {

// The signature over explicit inputs.
QString rand(const QString &accessToken, const QString &clientSecret, const QString &deviceId,
             const QString &time, const QString &credential);

// The signature for a time text with the current record's Baidu token and
// device id, the client secret the device's feature table picks and the
// configured credential. Nothing when there is no record, or it lacks the
// Baidu access token or the Baidu device id (no signature can be made).
std::optional<QString> randForTime(const QString &time);

// The common fields in their order of construction: "access_token" (left out
// when withAccessToken is false), "clienttype", "channel", "device_id",
// "redirect_uri" (each when the record has it), "time" (the clock's seconds
// as decimal text) and "rand". Nothing when no signature can be made.
std::optional<QJsonObject> commonFields(bool withAccessToken);

}  // namespace BaiduSigning
