#pragma once
// The control commands' indices, in the order of the command table
// (CPGTunnelCtrl) that CPGTunnelCnnt shares. An index is part of the waiting
// records, so a new command goes last, before kCmdCount.

namespace pgtunnelcmd {

enum Cmd : unsigned {
  kDomainSet = 0,
  kDomainGet,
  kCommentSet,
  kCommentGet,
  kTunnelSet,
  kVersionGet,
  kStatusGet,
  kPeerInfoGet,
  kCnntAdd,
  kCnntDelete,
  kCnntQuery,
  kCnntLclDelete,
  kCnntLclQuery,
  kUserExtend,
  kUserExtendJson,
  kPushGet,
  kPushGetJson,
  kSelfGet,
  kConnectEnum,
  kControl,
  kChannelSet,
  kPeerFwdCfg,
  kPeerAuthSet,
  kPeerAuthReply,
  kEventGet,
  kExit,
  kCmdCount,
};

}  // namespace pgtunnelcmd
