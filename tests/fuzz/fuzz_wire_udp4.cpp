// Fuzzes every decoder of the UDP over IPv4 control messages.
#include "FuzzWire.h"
#include "PGWireUdp4.h"

using namespace fuzzwire;

// Every decoder sees the whole input in turn, with no byte set aside to choose one, so a seed of
// any message type works unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  roundTrip<PGUdp4Relayed>(
      in, pgUdp4RelayedEncode, pgUdp4RelayedDecode, [](const PGUdp4Relayed &a, const PGUdp4Relayed &b) {
        // The inner bytes are compared through their length and content, next to the flag and
        // source.
        return a.flag == b.flag && a.src == b.src && sameBytes(a.inner, a.innerLen, b.inner, b.innerLen);
      });
  roundTrip<PGUdp4Loop>(in, pgUdp4LoopEncode, pgUdp4LoopDecode);
  roundTrip<PGUdp4AddrMsg>(in, pgUdp4AddrMsgEncode, pgUdp4AddrMsgDecode);
  roundTrip<PGUdp4NatAge>(in, pgUdp4NatAgeEncode, pgUdp4NatAgeDecode);
  roundTrip<PGUdp4ExtProxy>(in, pgUdp4ExtProxyEncode, pgUdp4ExtProxyDecode);
  roundTrip<PGUdp4FwdRequest>(in, pgUdp4FwdRequestEncode, pgUdp4FwdRequestDecode);
  roundTrip<PGUdp4FwdReply>(in, pgUdp4FwdReplyEncode, pgUdp4FwdReplyDecode);
  roundTrip<PGUdp4FwdNotify>(in, pgUdp4FwdNotifyEncode, pgUdp4FwdNotifyDecode);
  roundTrip<PGUdp4RelayReport>(in, pgUdp4RelayReportEncode, pgUdp4RelayReportDecode);
  roundTrip<PGUdp4FwdConfirm>(in, pgUdp4FwdConfirmEncode, pgUdp4FwdConfirmDecode);
  roundTrip<PGUdp4FwdActive>(in, pgUdp4FwdActiveEncode, pgUdp4FwdActiveDecode);
  roundTrip<PGUdp4FwdData>(
      in, pgUdp4FwdDataEncode, pgUdp4FwdDataDecode, [](const PGUdp4FwdData &a, const PGUdp4FwdData &b) {
        // All three addresses are compared separately, so a re-encoding that swapped two different
        // ones, say sender and receiver, would fail even with the payload intact.
        return a.flag == b.flag && a.sender == b.sender && a.receiver == b.receiver && a.relay == b.relay &&
               sameBytes(a.payload, a.payloadLen, b.payload, b.payloadLen);
      });
  roundTrip<PGUdp4FwdReject>(in, pgUdp4FwdRejectEncode, pgUdp4FwdRejectDecode);
  // Refused input also ends in 0, which lets libFuzzer keep it in the corpus if it reached new
  // code.
  return 0;
}
