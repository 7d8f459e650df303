// Decoding outside input: malformed bytes fail cleanly with the decoder's
// lines on standard output, values above 1 MiB and nesting deeper than 100
// levels are refused (program trees nest deeper, and their over-deep
// branches are cut), and every prefix of a rich message decodes or fails
// without harm. Round trips keep every field.

#include <functional>
#include <thread>

#include "measurement/proto/tests/support/Fixtures.h"
#include "measurement/proto/tests/support/TestSupport.h"

namespace {

using prototest::encodedHex;
using prototest::hex;
using prototest::StdoutCapture;

// One row of the table: decodes hides the message type behind a plain function, so different
// messages can share one list and one loop.
struct Malformed {
  const char* what;
  std::function<bool(const platform::Data&)> decodes;
  const char* input;
  const char* output;
};

// Reduces initWithBuffer of M to success or failure. The decoded message is dropped at once, as
// the table cares only about the result and the printed lines.
template <class M>
std::function<bool(const platform::Data&)> as() {
  return [](const platform::Data& bytes) { return M::initWithBuffer(bytes).has_value(); };
}

// Each input must give no message and exactly the expected output, newlines included. For nested
// faults the lines run from the innermost message outwards, as each enclosing decoder reports that
// its callback failed.
TEST(ProtoCodec, MalformedInputFailsWithTheDecodersLines) {
  // To follow a nested row, peel off tag and length. In 0a 06 12 04 0a 02 18 ff, a bundle of 6
  // bytes holds an event of 4, which holds a parameter of 2. That parameter is tag 18 and a varint
  // whose only byte, ff, promises another. The fault therefore starts in EventParam and is
  // reported up through Event and MeasurementBundle to MeasurementBatch.
  const Malformed cases[] = {
      {"varint cut short", as<VAZPBEvent>(), "18", "<ERROR> Event decoder failed: end-of-stream\n"},
      {"varint cut inside", as<VAZPBEvent>(), "18 ff ff", "<ERROR> Event decoder failed: end-of-stream\n"},
      {"varint of 11 bytes", as<VAZPBEvent>(), "18 ff ff ff ff ff ff ff ff ff ff 01",
       "<ERROR> Event decoder failed: varint overflow\n"},
      {"wire type 7", as<VAZPBEvent>(), "0f", "<ERROR> Event decoder failed: invalid wire_type\n"},
      {"group wire type", as<VAZPBEvent>(), "0b 0c", "<ERROR> Event decoder failed: invalid wire_type\n"},
      {"tag 0", as<VAZPBEvent>(), "00 01", "<ERROR> Event decoder failed: zero tag\n"},
      {"length past the end", as<VAZPBEvent>(), "12 05 61", "<ERROR> Event decoder failed: parent stream too short\n"},
      {"length of 4 GiB", as<VAZPBEvent>(), "12 ff ff ff ff 0f 61",
       "<ERROR> Event decoder failed: parent stream too short\n"},
      {"string where an int64 is", as<VAZPBEvent>(), "1a 00", "<ERROR> Event decoder failed: wrong wire type\n"},
      {"one-pass message cut in a string", as<VAZPBSetting>(), "0a 05 61 62",
       "<ERROR> Setting decoder failed: parent stream too short\n"},
      {"static nested message cut", as<VAZPBMeasurementConfig>(), "7a 02 20 ff",
       "<ERROR> MeasurementConfig decoder failed: end-of-stream\n"},
      {"packed run cut", as<VAZPBResultData>(), "0a 01 ff", "<ERROR> ResultData decoder failed: end-of-stream\n"},
      {"bad repeated element", as<VAZPBEvent>(), "0a 03 29 00 00",
       "<ERROR> EventParam decoder failed: end-of-stream\n"
       "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam\n"
       "<ERROR> Event decoder failed: callback failed\n"},
      {"bad element three levels down", as<VAZPBMeasurementBatch>(), "0a 06 12 04 0a 02 18 ff",
       "<ERROR> EventParam decoder failed: end-of-stream\n"
       "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam\n"
       "<ERROR> Event decoder failed: callback failed\n"
       "<ERROR> Event decoder failed: Unable to decode repeated Event\n"
       "<ERROR> MeasurementBundle decoder failed: callback failed\n"
       "<ERROR> MeasurementBundle decoder failed: Unable to decode repeated MeasurementBundle\n"
       "<ERROR> MeasurementBatch decoder failed: callback failed\n"},
      // Elements are decoded as they come: the first fault found is reported.
      {"bad element and a cut tail", as<VAZPBEvent>(), "0a 02 18 ff 12 05",
       "<ERROR> EventParam decoder failed: end-of-stream\n"
       "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam\n"
       "<ERROR> Event decoder failed: callback failed\n"},
      {"good elements and a cut tail", as<VAZPBEvent>(), "0a 00 0a 02 08 01 12 05",
       "<ERROR> Event decoder failed: parent stream too short\n"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    StdoutCapture out;
    EXPECT_FALSE(c.decodes(hex(c.input)));
    EXPECT_EQ(out.take(), c.output);
  }
}

// The limit includes its own value: 1048576 bytes decode, one more fails. It applies to a single
// value, not to the size of the message.
TEST(ProtoCodec, ValuesUpTo1MiBDecodeAndLargerOnesFail) {
  constexpr std::size_t kLimit = 1048576;
  // Encoding has no such limit, which is how the oversized input can be produced with the ordinary
  // setter.
  auto settingWith = [](std::size_t size) {
    VAZPBSetting s;
    NANOSetString(s, SettingField::kValue, std::string(size, 'a'));
    return *s.protoBuffer();
  };
  {
    StdoutCapture out;
    auto s = VAZPBSetting::initWithBuffer(settingWith(kLimit));
    ASSERT_TRUE(s);
    EXPECT_EQ(NANOGetString(*s, SettingField::kValue)->size(), kLimit);
    EXPECT_EQ(out.take(), "");
  }
  {
    StdoutCapture out;
    EXPECT_FALSE(VAZPBSetting::initWithBuffer(settingWith(kLimit + 1)));
    // The size message ends without a newline, so the decoder's line follows directly on the same
    // line of output.
    EXPECT_EQ(out.take(),
              "Unable to process proto stream. Buffer is too big. 1048577 > 1048576"
              "<ERROR> Setting decoder failed: callback failed\n");
  }
  {
    // Each element of a repeated string counts on its own.
    VAZPBStringFilter f;
    // The first string is exactly at the limit and passes, so the failure comes from the second
    // one. The 1048577 in the output is the second string's length, not the sum of both.
    NANOSetArray(f, StringFilterField::kExpressionList, NANOArray{std::string(kLimit, 'b'), std::string(kLimit + 1, 'c')});
    StdoutCapture out;
    EXPECT_FALSE(VAZPBStringFilter::initWithBuffer(*f.protoBuffer()));
    EXPECT_EQ(out.take(),
              "Unable to process proto stream. Buffer is too big. 1048577 > 1048576"
              "<ERROR> StringFilter decoder failed: callback failed\n");
  }
}

// A message with `levels` elements nested below it through its repeated
// field `tag`, the innermost holding `innermost`.
platform::Data nested(int levels, std::uint8_t tag, platform::Data innermost) {
  // Builds from the inside out: each pass puts a tag and a length in front of what exists so far.
  // With levels 0 the innermost bytes come back unchanged.
  platform::Data bytes = std::move(innermost);
  for (int i = 0; i < levels; ++i) {
    // Wire type 2 marks a length-delimited field, so tag 2 gives 12 and tag 6 gives 32. The tag
    // must not exceed 15, since from 16 on the key no longer fits in one varint byte.
    platform::Data outer = {static_cast<std::uint8_t>(tag << 3 | 2)};
    std::size_t n = bytes.size();
    // Writes the length as a varint, low seven bits first, with the high bit meaning that more
    // follows. For 300 the loop emits ac and leaves 2, giving ac 02. The cast drops the bits above
    // the low byte.
    while (n >= 0x80) {
      outer.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    outer.push_back(static_cast<std::uint8_t>(n));
    outer.insert(outer.end(), bytes.begin(), bytes.end());
    bytes.swap(outer);
  }
  return bytes;
}

// A RuntimeEntity with `levels` statements nested below it.
platform::Data nestedEntity(int levels) { return nested(levels, 2, {0x08, 0x01}); }
// An EventParam with `levels` item lists nested below it.
platform::Data nestedParam(int levels) { return nested(levels, 6, {0x0a, 0x01, 'x'}); }

// An outermost message with 100 levels below it still decodes, and the 101st level is refused.
// Copying and encoding must manage the full permitted depth as well.
TEST(ProtoCodec, NestingIsRefusedBelowAHundredLevels) {
  {
    StdoutCapture out;
    auto deep = VAZPBEventParam::initWithBuffer(nestedParam(100));
    ASSERT_TRUE(deep);
    EXPECT_EQ(out.take(), "");
    auto copy = *deep;
    EXPECT_EQ(copy.protoBuffer(), nestedParam(100));
  }
  // 101 is the first depth refused. 5000 shows that decoding stops at the limit instead of
  // following the input all the way down.
  for (int levels : {101, 5000}) {
    SCOPED_TRACE(levels);
    StdoutCapture out;
    EXPECT_FALSE(VAZPBEventParam::initWithBuffer(nestedParam(levels)));
    std::string lines = out.take();
    // Only the first line is compared, because the enclosing levels add lines of their own as the
    // failure travels outwards. Without any newline, find gives npos, the length becomes 0 and the
    // comparison fails as it should.
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
              "<ERROR> EventParam decoder failed: Nesting is deeper than 100 levels\n");
  }
  // The limit counts from the decoded message, whatever was decoded before.
  EXPECT_TRUE(VAZPBEventParam::initWithBuffer(nestedParam(100)));
}

// RuntimeEntity trees follow a different rule from other messages: they may go 600 levels deep,
// and what lies below is dropped silently while the decode still succeeds. Re-encoding the result
// shows exactly where the cut was made.
TEST(ProtoCodec, ProgramTreesNestToTheirOwnLimitAndDeeperBranchesAreCut) {
  struct Case {
    int levels;
    platform::Data decodedAs;  // the encoding of what decodes
  } cases[] = {
      {101, nestedEntity(101)},
      {600, nestedEntity(600)},
      // Below 600 levels the branch is one empty node, whatever it held.
      {601, nested(600, 2, nested(1, 2, {}))},
      {20000, nested(600, 2, nested(1, 2, {}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    StdoutCapture out;
    auto tree = VAZPBRuntimeEntity::initWithBuffer(nestedEntity(c.levels));
    ASSERT_TRUE(tree);
    // Cutting a branch prints nothing, so a caller learns of it only by looking at the tree.
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(tree->protoBuffer(), c.decodedAs);
    auto copy = *tree;
    EXPECT_EQ(copy.protoBuffer(), c.decodedAs);
  }
  // Inside a config the same holds: the tree does not cost the message
  // around it.
  VAZPBMeasurementConfig config;
  NANOSetString(config, MeasurementConfigField::kAppId, "1:1:ios:1");
  platform::Data bytes = *config.protoBuffer();
  // Field 1 of a program holds the tree, and the next line wraps the program as field 9 of the
  // config.
  platform::Data program = nested(1, 1, nestedEntity(5000));  // Program.instructions
  platform::Data programField = nested(1, 9, program);
  // An encoded message is just its fields one after another, so appending these bytes adds a
  // program to the config.
  bytes.insert(bytes.end(), programField.begin(), programField.end());
  StdoutCapture out;
  auto decoded = VAZPBMeasurementConfig::initWithBuffer(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(NANOGetString(*decoded, MeasurementConfigField::kAppId), "1:1:ios:1");
  auto programs = NANOGetArray<VAZPBProgram>(*decoded, MeasurementConfigField::kDynamicEventEditing);
  ASSERT_TRUE(programs);
  EXPECT_EQ(programs->size(), 1u);
}

// Cuts the encoding at every possible length. A prefix that ends between fields can decode and
// must then re-encode stably; any other must fail with output that ends in the outer message's own
// line. The function returns void because the ASSERT macros leave it with a plain return.
template <class M>
void sweepPrefixes(const M& message) {
  const platform::Data full = *message.protoBuffer();
  ASSERT_GT(full.size(), 100u);
  auto whole = M::initWithBuffer(full);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->protoBuffer(), full);
  int decoded = 0;
  // Starts at 0, the empty buffer, and stops one byte short, as the complete message was checked
  // above.
  for (std::size_t n = 0; n < full.size(); ++n) {
    platform::Data prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    StdoutCapture out;
    auto m = M::initWithBuffer(prefix);
    std::string lines = out.take();
    if (m) {
      ++decoded;
      EXPECT_EQ(lines, "") << n;
      // What a prefix gives is a message of its own: stable through a round trip.
      auto again = M::initWithBuffer(*m->protoBuffer());
      ASSERT_TRUE(again) << n;
      EXPECT_EQ(again->protoBuffer(), m->protoBuffer()) << n;
    } else {
      // The right side finds the start of the last line by searching backwards from just before
      // the final newline; with a single line it is npos + 1, which is 0. The left side finds the
      // last line naming the outer message. They agree only if the outermost decoder spoke last.
      EXPECT_EQ(lines.rfind(std::string("<ERROR> ") + message.messageID() + " decoder failed: "),
                lines.find_last_of('\n', lines.size() - 2) + 1)
          << n << ": " << lines;
    }
  }
  // The empty prefix decodes by itself, so more than one success is needed to show that partly
  // filled messages were tried too.
  EXPECT_GT(decoded, 1);
}

TEST(ProtoCodec, EveryPrefixOfARichConfigDecodesOrFailsCleanly) { sweepPrefixes(prototest::richConfig()); }

TEST(ProtoCodec, EveryPrefixOfABatchDecodesOrFailsCleanly) { sweepPrefixes(prototest::batch(2, 3, 4)); }

// Corrupted bytes anywhere in a rich message: a clean failure, or a message
// that re-encodes stably.
TEST(ProtoCodec, EveryCorruptedByteOfARichConfigDecodesOrFailsCleanly) {
  const platform::Data full = *prototest::richConfig().protoBuffer();
  for (std::size_t i = 0; i < full.size(); ++i) {
    // ff inverts the whole byte, 80 flips the bit that continues a varint, and 07 changes the wire
    // type when the byte is a tag. Lengths, tags and payloads are all hit as i moves on.
    for (std::uint8_t mask : {0xffu, 0x80u, 0x07u}) {
      platform::Data bytes = full;
      bytes[i] ^= mask;
      StdoutCapture out;
      auto m = VAZPBMeasurementConfig::initWithBuffer(bytes);
      std::string lines = out.take();
      // Failure is an accepted outcome here, provided an error line was printed. A corrupted
      // payload byte may just as well decode to a different valid message.
      if (!m) {
        EXPECT_NE(lines.find("<ERROR> "), std::string::npos) << i;
        continue;
      }
      auto encoded = m->protoBuffer();
      ASSERT_TRUE(encoded) << i;
      auto again = VAZPBMeasurementConfig::initWithBuffer(*encoded);
      ASSERT_TRUE(again) << i;
      EXPECT_EQ(again->protoBuffer(), encoded) << i;
    }
  }
}

TEST(ProtoCodec, RichMessagesSurviveRoundTripsAndCopies) {
  auto config = prototest::richConfig();
  auto back = VAZPBMeasurementConfig::initWithBuffer(*config.protoBuffer());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->protoBuffer(), config.protoBuffer());
  VAZPBMeasurementConfig copy = *back;
  // Destroys the decoded original before the copy is used, so a copy still pointing into the
  // original's memory would show up here.
  back.reset();
  EXPECT_EQ(copy.protoBuffer(), config.protoBuffer());

  auto programs = NANOGetArray<VAZPBProgram>(copy, MeasurementConfigField::kDynamicEventEditing);
  ASSERT_TRUE(programs);
  ASSERT_EQ(programs->size(), 2u);
  auto activities = NANOGetMessage<VAZPBOgtActivities>((*programs)[0], 1);
  ASSERT_TRUE(activities);
  auto activity = NANOGetArray<VAZPBOgtActivity>(*activities, OgtActivitiesField::kActivities);
  ASSERT_EQ(activity->size(), 1u);
  EXPECT_EQ(NANOGetString((*activity)[0], 0), "rule");
  auto consent = NANOGetMessage<VAZPBConsentConfig>(copy, MeasurementConfigField::kConsentConfig);
  ASSERT_TRUE(consent);
  EXPECT_EQ(NANOGetArray(*consent, ConsentConfigField::kDefaults)->size(), 2u);

  // Expect three bundles with four events each; the checks below read these counts back after the
  // round trip.
  auto batch = prototest::batch(3, 4, 5);
  auto batchBack = VAZPBMeasurementBatch::initWithBuffer(*batch.protoBuffer());
  ASSERT_TRUE(batchBack);
  EXPECT_EQ(batchBack->protoBuffer(), batch.protoBuffer());
  auto bundles = NANOGetArray<VAZPBMeasurementBundle>(*batchBack, MeasurementBatchField::kBundles);
  ASSERT_EQ(bundles->size(), 3u);
  EXPECT_EQ(NANOGetInt32((*bundles)[2], 24), 3);
  EXPECT_EQ(NANOGetArray((*bundles)[0], 1)->size(), 4u);
}

// Decoded and copied messages keep their parts together in memory; changing
// any part of them must release exactly what it replaces (the sanitizer run
// of this test catches a double or missing release).
TEST(ProtoCodec, DecodedMessagesCanBeChangedLikeAnyOther) {
  const platform::Data bytes = *prototest::richConfig().protoBuffer();
  // Round 0 moves the decoded record out, round 1 makes a deep copy of it. The two may be laid out
  // differently in memory, so the same changes are run on both.
  for (int round = 0; round < 2; ++round) {
    auto decoded = VAZPBMeasurementConfig::initWithBuffer(bytes);
    ASSERT_TRUE(decoded);
    VAZPBMeasurementConfig config = round == 0 ? std::move(*decoded) : VAZPBMeasurementConfig(*decoded);
    // From here on config has to live by itself, whichever way it was made.
    decoded.reset();
    NANOSetString(config, MeasurementConfigField::kAppId, "replaced");
    NANOSetString(config, MeasurementConfigField::kOpaqueStringTag13, std::nullopt);
    NANOClearField(config, MeasurementConfigField::kAudiences);
    NANOSetArray(config, MeasurementConfigField::kSettings, *NANOGetArray(config, MeasurementConfigField::kSettings));  // its own elements, copied back
    auto programs = NANOGetArray<VAZPBProgram>(config, MeasurementConfigField::kDynamicEventEditing);
    ASSERT_TRUE(programs);
    // Leaves one of the two programs. The shorter array must replace the stored one completely,
    // releasing both old elements.
    programs->pop_back();
    NANOSetArray(config, MeasurementConfigField::kDynamicEventEditing, *programs);
    auto consent = NANOGetMessage<VAZPBConsentConfig>(config, MeasurementConfigField::kConsentConfig);
    ASSERT_TRUE(consent);
    NANOSetBool(*consent, ConsentConfigField::kIsDmaRegion, false);
    NANOClearField(*consent, ConsentConfigField::kDefaults);
    // consent is a copy, so its changes reach the config only through this call, which also
    // replaces the old ConsentConfig.
    NANOSetMessage(config, MeasurementConfigField::kConsentConfig, *consent);
    NANOSetMessage(config, MeasurementConfigField::kPsmSetting, nullptr);

    // The checks run on a decoded copy of the encoding, so they cover what is actually written and
    // not just what is in memory.
    auto again = VAZPBMeasurementConfig::initWithBuffer(*config.protoBuffer());
    ASSERT_TRUE(again);
    EXPECT_EQ(NANOGetString(*again, MeasurementConfigField::kAppId), "replaced");
    EXPECT_FALSE(NANOHasField(*again, MeasurementConfigField::kOpaqueStringTag13));
    EXPECT_EQ(NANOGetArray(*again, MeasurementConfigField::kAudiences)->size(), 0u);
    EXPECT_EQ(NANOGetArray(*again, MeasurementConfigField::kSettings)->size(), 3u);
    EXPECT_EQ(NANOGetArray(*again, MeasurementConfigField::kDynamicEventEditing)->size(), 1u);
    auto consentAgain = NANOGetMessage<VAZPBConsentConfig>(*again, MeasurementConfigField::kConsentConfig);
    ASSERT_TRUE(consentAgain);
    // Setting false is not clearing: the field must still be present after the round trip, with
    // false as its value.
    EXPECT_TRUE(NANOHasField(*consentAgain, ConsentConfigField::kIsDmaRegion));
    EXPECT_FALSE(NANOGetBool(*consentAgain, ConsentConfigField::kIsDmaRegion));
    EXPECT_EQ(NANOGetArray(*consentAgain, ConsentConfigField::kDefaults)->size(), 0u);
    // The delegations were never touched, so they must survive the clearing of the defaults next
    // to them.
    EXPECT_EQ(NANOGetArray(*consentAgain, ConsentConfigField::kDelegations)->size(), 1u);
    EXPECT_FALSE(NANOHasField(*again, MeasurementConfigField::kPsmSetting));
  }
}

// Different messages may be used on different threads at the same time.
TEST(ProtoCodec, ThreadsDecodeAndEncodeTheirOwnMessagesIndependently) {
  // Shared by all threads but only read. Each decode builds a message of its own from it.
  const platform::Data bytes = *prototest::batch(4, 5, 3).protoBuffer();
  std::vector<std::thread> threads;
  // Sized before any thread starts, and each thread counts only in its own slot, so the counters
  // need no lock.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes, and then ends, while the threads
    // are still running.
    threads.emplace_back([&bytes, &good, t] {
      for (int i = 0; i < 20; ++i) {
        auto batch = VAZPBMeasurementBatch::initWithBuffer(bytes);
        if (batch && batch->protoBuffer() == bytes) ++good[static_cast<std::size_t>(t)];
      }
    });
  }
  // All threads must be joined before good is read, and before bytes and good go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(4, 20));
}

TEST(ProtoCodec, DecodingStartsFromAnEmptyMessageEachTime) {
  // A repeated field decoded twice into separate messages holds only its own
  // input's elements.
  auto a = VAZPBResultData::initWithBuffer(hex("08 01 08 02"));
  auto b = VAZPBResultData::initWithBuffer(hex("08 03"));
  ASSERT_TRUE(a && b);
  // Counts of 2 and 1 show that the elements collected for the first message were not carried over
  // into the second.
  EXPECT_EQ(NANOGetArray(*a, ResultDataField::kStatus)->size(), 2u);
  EXPECT_EQ(NANOGetArray(*b, ResultDataField::kStatus)->size(), 1u);
}

}  // namespace
