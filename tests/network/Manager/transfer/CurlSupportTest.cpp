// The libcurl roads' shared pieces: every libcurl result becomes one of the
// client's transport errors (a lost connection is -1005 however libcurl
// notices it), a lane ends a transfer at once when told, and the lane pool
// hands kept-alive lanes out again.
#include "network/Manager/transfer/engine/CurlSupport.h"

#include "fakes/FakeHttpServer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using curlsupport::errorFrom;

// Checks the mapping twice: a table pins the exact code for chosen results, then a sweep over
// libcurl's whole range finds results that nobody mapped.
TEST(CurlSupportTest, EveryLibcurlResultMapsToATransportError) {
  struct Case {
    CURLcode curl;
    int code;
  };
  // CURLE_ABORTED_BY_CALLBACK is what a stopped lane returns, as the next test shows, so it has to
  // come out as a cancellation and not as a lost connection.
  const std::vector<Case> cases = {
      {CURLE_SEND_ERROR, TransportError::kNetworkConnectionLost},
      {CURLE_RECV_ERROR, TransportError::kNetworkConnectionLost},
      {CURLE_GOT_NOTHING, TransportError::kNetworkConnectionLost},
      {CURLE_PARTIAL_FILE, TransportError::kNetworkConnectionLost},
      {CURLE_SEND_FAIL_REWIND, TransportError::kNetworkConnectionLost},
      {CURLE_HTTP2_STREAM, TransportError::kNetworkConnectionLost},
      {CURLE_OPERATION_TIMEDOUT, TransportError::kTimedOut},
      {CURLE_ABORTED_BY_CALLBACK, TransportError::kCancelled},
      {CURLE_COULDNT_RESOLVE_HOST, TransportError::kCannotFindHost},
      {CURLE_COULDNT_RESOLVE_PROXY, TransportError::kCannotFindHost},
      {CURLE_COULDNT_CONNECT, TransportError::kCannotConnectToHost},
      {CURLE_NO_CONNECTION_AVAILABLE, TransportError::kNotConnectedToInternet},
      {CURLE_URL_MALFORMAT, TransportError::kBadUrl},
      {CURLE_TOO_MANY_REDIRECTS, TransportError::kTooManyRedirects},
      {CURLE_PEER_FAILED_VERIFICATION, TransportError::kSecureConnectionFailed},
      {CURLE_SSL_CONNECT_ERROR, TransportError::kSecureConnectionFailed},
      {CURLE_WEIRD_SERVER_REPLY, TransportError::kBadServerResponse},
      {CURLE_BAD_CONTENT_ENCODING, TransportError::kCannotDecodeContentData},
      {CURLE_FILESIZE_EXCEEDED, TransportError::kDataLengthExceedsMaximum},
      {CURLE_WRITE_ERROR, TransportError::kCannotWriteToFile},
      {CURLE_OUT_OF_MEMORY, TransportError::kUnknown},
      {CURLE_BAD_FUNCTION_ARGUMENT, TransportError::kUnknown},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.curl));
    EXPECT_EQ(errorFrom(c.curl).code, c.code);
    EXPECT_FALSE(errorFrom(c.curl).description.isEmpty());
  }
  // Only errors of the client's own making are left unknown.
  const std::set<CURLcode> own = {
      CURLE_FAILED_INIT,        CURLE_NOT_BUILT_IN,          CURLE_READ_ERROR,     CURLE_OUT_OF_MEMORY,
      CURLE_FUNCTION_NOT_FOUND, CURLE_BAD_FUNCTION_ARGUMENT, CURLE_UNKNOWN_OPTION, CURLE_SETOPT_OPTION_SYNTAX,
      CURLE_RECURSIVE_API_CALL, CURLE_FILE_COULDNT_READ_FILE};
  // Starts at 1 because 0 is CURLE_OK; CURL_LAST is the end marker and no result itself.
  for (int raw = 1; raw < CURL_LAST; ++raw) {
    const auto code = CURLcode(raw);
    const QString name = QString::fromUtf8(curl_easy_strerror(code));
    // Retired numbers have no text of their own in libcurl and are passed over by that. Codes in
    // the set are skipped, not checked to be unknown; the table above does that for two of them.
    if (own.count(code) || name.contains(QLatin1String("Unknown error"))) continue;
    SCOPED_TRACE(raw);
    EXPECT_NE(errorFrom(code).code, TransportError::kUnknown) << qPrintable(name);
  }
}

TEST(CurlSupportTest, AStoppedTransferEndsAtOnceAndTheLaneGoesBackToThePool) {
  testkit::FakeHttpServer server;
  // Five minutes is far longer than the test should take, so the transfer can't finish by itself
  // before it is stopped.
  server.route("GET", "/slow", testkit::Reply::json("{}").withDelay(std::chrono::minutes(5)));
  server.route("GET", "/quick", testkit::Reply::json("{}"));
  curlsupport::CurlLanePool pool(2);
  auto lane = pool.take();
  const QByteArray slow = server.url("/slow").toString().toUtf8();
  CURL *e = lane->reset();
  curl_easy_setopt(e, CURLOPT_URL, slow.constData());
  std::atomic<bool> stop{false};
  CURLcode result = CURLE_OK;
  std::thread transfer([&] { result = lane->perform(stop); });
  // Waiting until the server has the request makes the stop land in a running transfer, not in one
  // that has yet to start.
  ASSERT_TRUE(server.waitForRequests(1));
  // The flag is set before the wake, so that a transfer roused by it already finds the flag true.
  stop = true;
  lane->wake();
  transfer.join();  // a transfer that did not end here would hang the test
  EXPECT_EQ(result, CURLE_ABORTED_BY_CALLBACK);

  const QByteArray quick = server.url("/quick").toString().toUtf8();
  // The same flag serves the next transfers and must be cleared first, or they would be told to
  // stop as well.
  stop = false;
  for (int i = 0; i < 2; ++i) {
    e = lane->reset();
    curl_easy_setopt(e, CURLOPT_URL, quick.constData());
    // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning s * n reports the whole block as taken; a smaller count would end the transfer
    // with a write error.
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char *, size_t s, size_t n, void *) { return s * n; });
    EXPECT_EQ(lane->perform(stop), CURLE_OK);
  }
  curl_off_t connects = -1;
  // libcurl counts the new connections of the latest transfer only, so 0 speaks for the second
  // round alone; the first may have opened one.
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0) << "the second request reuses the first one's connection";
  // The address is noted before the move empties the pointer, so the lane taken out below can be
  // compared with the one given back.
  curlsupport::CurlLane *given = lane.get();
  pool.give(std::move(lane));
  EXPECT_EQ(pool.idleCount(), 1u);
  EXPECT_EQ(pool.take().get(), given);
}

}  // namespace
