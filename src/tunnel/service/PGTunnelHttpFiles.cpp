// The files the local HTTP control server answers from memory: the helper
// script for web pages, and the content types by file extension.

#include <strings.h>

#include <cstring>
#include <string>

#include "tunnel/service/CPGTunnelHttpReal.h"

namespace {

// One row of the content-type table. Both pointers refer to string literals, so ContentType can
// hand type to its caller without a copy, and nobody has to free it. Some extensions have two
// rows, and there the order decides: ".ico" gives "image/x-icon", and the "application/x-ico" row
// after it is not reached. Moving rows of the same extension therefore changes the answer.
struct TypeRow {
  // Includes the leading dot, because it is compared with the text that starts at the path's last
  // dot; a row written as "css" would not match. The ".*" row is no wildcard: it matches only a
  // path that really ends in those two characters.
  const char *ext;
  const char *type;
};

// Searched in order, case-insensitively; the first match wins.
constexpr TypeRow kTypes[] = {
    {".*", "application/octet-stream"},
    {".ai", "application/postscript"},
    {".aif", "audio/aiff"},
    {".aifc", "audio/aiff"},
    {".aiff", "audio/aiff"},
    {".asf", "video/x-ms-asf"},
    {".asp", "text/asp"},
    {".asx", "video/x-ms-asf"},
    {".au", "audio/basic"},
    {".avi", "video/avi"},
    {".bmp", "application/x-bmp"},
    {".cer", "application/x-x509-ca-cert"},
    {".class", "java/*"},
    {".crt", "application/x-x509-ca-cert"},
    {".css", "text/css"},
    {".der", "application/x-x509-ca-cert"},
    {".dll", "application/x-msdownload"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".dtd", "text/xml"},
    {".dwf", "Model/vnd.dwf"},
    {".dwf", "application/x-dwf"},
    {".eml", "message/rfc822"},
    {".eps", "application/x-ps"},
    {".eps", "application/postscript"},
    {".exe", "application/x-msdownload"},
    {".gif", "image/gif"},
    {".hta", "application/hta"},
    {".htc", "text/x-component"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".htt", "text/webviewhtml"},
    {".htx", "text/html"},
    {".ico", "image/x-icon"},
    {".ico", "application/x-ico"},
    {".java", "java/*"},
    {".jfif", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jpe", "application/x-jpe"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".jpg", "application/x-jpg"},
    {".js", "application/x-javascript"},
    {".jsp", "text/html"},
    {".latex", "application/x-latex"},
    {".m3u", "audio/mpegurl"},
    {".mdb", "application/msaccess"},
    {".mdb", "application/x-mdb"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".mid", "audio/mid"},
    {".midi", "audio/mid"},
    {".mp2", "audio/mp2"},
    {".mp3", "audio/mp3"},
    {".mp4", "video/mpeg4"},
    {".mpeg", "video/mpg"},
    {".mpg", "video/mpg"},
    {".pdf", "application/pdf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".png", "application/x-png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".ppt", "application/x-ppt"},
    {".ps", "application/x-ps"},
    {".ps", "application/postscript"},
    {".rtf", "application/msword"},
    {".rtf", "application/x-rtf"},
    {".svg", "text/xml"},
    {".swf", "application/x-shockwave-flash"},
    {".tif", "image/tiff"},
    {".tif", "application/x-tif"},
    {".tiff", "image/tiff"},
    {".torrent", "application/x-bittorrent"},
    {".txt", "text/plain"},
    {".vsd", "application/vnd.visio"},
    {".vsd", "application/x-vsd"},
    {".vst", "application/vnd.visio"},
    {".vst", "application/x-vst"},
    {".wav", "audio/wav"},
    {".wma", "audio/x-ms-wma"},
    {".wmv", "video/x-ms-wmv"},
    {".xhtml", "text/html"},
    {".xls", "application/vnd.ms-excel"},
    {".xls", "application/x-xls"},
    {".xml", "text/xml"},
    {".xsd", "text/xml"},
    {".xsl", "text/xml"},
    {".xslt", "text/xml"},
};

// The helper for web pages: one request function that picks the browser's
// cross-domain request object when it has one.
constexpr const char *kScriptLines[] = {
    "// pgTunnel.js: send control commands to the local tunnel service.",
    "function pgTunnelRequest(sHost, sMethod, sUri, sData, fnOnCallback) {",
    "\tif (typeof(XDomainRequest) != \"undefined\") {",
    "\t\treturn pgTunnelRequest_XDomain(sHost, sMethod, sUri, sData, fnOnCallback);",
    "\t}",
    "\treturn pgTunnelRequest_Common(sHost, sMethod, sUri, sData, fnOnCallback);",
    "}",
    "",
    "function pgTunnelRequest_Url(sHost, sUri) {",
    "\treturn (sHost != \"\") ? (\"http://\" + sHost + \"/\" + sUri) : sUri;",
    "}",
    "",
    "function pgTunnelRequest_Common(sHost, sMethod, sUri, sData, fnOnCallback) {",
    "\tif (typeof(fnOnCallback) != \"function\") {",
    "\t\talert(\"'fnOnCallback' must be a function\");",
    "\t\treturn false;",
    "\t}",
    "\tvar xmlHttp = null;",
    "\tvar aProgId = [\"Microsoft.XMLHTTP\", \"Msxml2.XMLHTTP\"];",
    "\tfor (var i = 0; i < aProgId.length && !xmlHttp; i++) {",
    "\t\ttry {",
    "\t\t\txmlHttp = new ActiveXObject(aProgId[i]);",
    "\t\t}",
    "\t\tcatch (e) {",
    "\t\t\txmlHttp = null;",
    "\t\t}",
    "\t}",
    "\tif (!xmlHttp) {",
    "\t\ttry {",
    "\t\t\txmlHttp = new XMLHttpRequest();",
    "\t\t}",
    "\t\tcatch (e) {",
    "\t\t\txmlHttp = null;",
    "\t\t}",
    "\t}",
    "\tif (!xmlHttp) {",
    "\t\talert(\"Create XMLHttp obj failed!\");",
    "\t\treturn false;",
    "\t}",
    "\txmlHttp.open(sMethod, pgTunnelRequest_Url(sHost, sUri), true);",
    "\txmlHttp.setRequestHeader(\"Content-Type\", \"text/json;\");",
    "\txmlHttp.setRequestHeader(\"Cache-Control\", \"no-cache\");",
    "\txmlHttp.onreadystatechange = function() {",
    "\t\tif (xmlHttp.readyState == 4) {",
    "\t\t\tfnOnCallback(xmlHttp.status, xmlHttp.responseText);",
    "\t\t}",
    "\t};",
    "\txmlHttp.send(sData);",
    "\treturn true;",
    "}",
    "",
    "function pgTunnelRequest_XDomain(sHost, sMethod, sUri, sData, fnOnCallback) {",
    "\tif (typeof(fnOnCallback) != \"function\") {",
    "\t\talert(\"'fnOnCallback' must be a function\");",
    "\t\treturn false;",
    "\t}",
    "\tvar xdr = null;",
    "\ttry {",
    "\t\txdr = new XDomainRequest();",
    "\t}",
    "\tcatch (e) {",
    "\t\txdr = null;",
    "\t}",
    "\tif (!xdr) {",
    "\t\talert(\"Create XDomainRequest obj failed!\");",
    "\t\treturn false;",
    "\t}",
    "\txdr.onload = function() {",
    "\t\tfnOnCallback(200, xdr.responseText);",
    "\t};",
    "\txdr.onerror = function() {};",
    "\txdr.open(sMethod, pgTunnelRequest_Url(sHost, sUri));",
    "\txdr.send(sData);",
    "\treturn true;",
    "}",
};

// Joins the script lines into one text, with CR LF after each, the last one included. The literals
// carry no line ends of their own, and the first of them is a "//" comment, so without these
// separators a browser would read the whole script as one comment.
std::string buildScript() {
  std::string text;
  // The array supplies its own length, so a script line can be added or removed without keeping a
  // count. An empty literal becomes a blank line.
  for (const char *line : kScriptLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

// Looks up the text from the last dot onwards in the table: "/js/pgTunnel.JS" is searched as ".JS"
// and gives "application/x-javascript", while "a.tar.gz" is searched as ".gz", has no row and gets
// the default.
const char *CPGTunnelHttpReal::ContentType(const char *path) {
  // The path has to come without a query: "/a.html?x=1" would be searched as ".html?x=1" and find
  // nothing. A dot in a folder name counts as well, so "/v1.2/readme" is searched as ".2/readme"
  // and also ends at the default.
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  if (dot) {
    for (const TypeRow &row : kTypes) {
      // The whole extension must be equal, not just its start, so ".html" does not stop at the
      // ".htm" row before it.
      if (strcasecmp(row.ext, dot) == 0) return row.type;
    }
  }
  // Reached for a null path, a path without a dot and an extension without a row, so the result is
  // never null.
  return "application/octet-stream";
}

const std::string &CPGTunnelHttpReal::Script() {
  // Built by the first call and kept until the process ends. The language makes this
  // initialisation run once even when several threads arrive together, and later calls return a
  // reference to the same unchanging string without taking a copy.
  static const std::string script = buildScript();
  return script;
}
