#pragma once
// The 40 typed message handles, VAZPB<name>, one per measurement message.
// Each is a NANOMessage bound to its message's table: default construction
// gives an empty message, initWithBuffer decodes, protoBuffer encodes, copies
// are deep.

#include "measurement/proto/MessageList.h"
#include "measurement/proto/NanoMessage.h"

#define VAZPB_DECLARE_CLASS(Name, CName)                               \
  class VAZPB##Name final : public NANOMessage<VAZPB##Name> {          \
   public:                                                              \
    using NANOMessage::NANOMessage;                                    \
    static const nano::MessageDescriptor& messageDescriptor();          \
  };
VAZPB_MESSAGE_LIST(VAZPB_DECLARE_CLASS)
#undef VAZPB_DECLARE_CLASS
