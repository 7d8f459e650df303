// Measurement messages from the wire: the first byte picks one of the
// messages, the rest is decoded as it. A decoded message must encode, and
// its encoding must decode to a message that encodes to the same bytes.

#include <optional>

#include "fuzz/FuzzTarget.h"
#include "measurement/proto/VAZPBMessages.h"

namespace {

template <class Message>
void roundTrip(const std::uint8_t* data, std::size_t size) {
  std::optional<Message> decoded = Message::initWithBuffer(data, size);
  if (!decoded) return;
  std::optional<platform::Data> bytes = decoded->protoBuffer();
  ruvado_fuzz::check(bytes.has_value(), "a decoded message encodes");
  std::optional<Message> again = Message::initWithBuffer(*bytes);
  ruvado_fuzz::check(again.has_value(), "an encoded message decodes");
  ruvado_fuzz::check(again->protoBuffer() == bytes, "a message re-encodes to the same bytes");
  Message copy = *decoded;
  ruvado_fuzz::check(copy.protoBuffer() == bytes, "a copy encodes like its original");
}

using Decoder = void (*)(const std::uint8_t*, std::size_t);

#define RUVADO_FUZZ_DECODER(Name, CName) &roundTrip<VAZPB##Name>,
constexpr Decoder kDecoders[] = {VAZPB_MESSAGE_LIST(RUVADO_FUZZ_DECODER)};
#undef RUVADO_FUZZ_DECODER

}  // namespace

RUVADO_FUZZ_TARGET(message_codec) {
  if (size == 0) return 0;
  constexpr std::size_t count = sizeof(kDecoders) / sizeof(kDecoders[0]);
  kDecoders[data[0] % count](data + 1, size - 1);
  return 0;
}
