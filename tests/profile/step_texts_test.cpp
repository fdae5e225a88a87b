// Steps' texts read straight from a message's words: the same as the message
// layer reads, however the message lies (far pointers, absent and empty
// texts, steps of an older writer), and left to the layer wherever the words
// are not what a checked message holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <zeb/package/raw.hpp>
#include <zeb/profile/step_texts.hpp>

#include "support/evolution.hpp"

namespace zeb::profile {
namespace {

namespace wire = zeb::package::wire;

// Steps of every kind of text: set, empty, absent, long; written in
// segments of `segment_words` (0: the builder's own), whose small sizes
// put texts in other segments behind far pointers.
kj::Array<capnp::word> steps_message(unsigned segment_words) {
  capnp::MallocMessageBuilder message(
      segment_words == 0 ? capnp::SUGGESTED_FIRST_SEGMENT_WORDS : segment_words,
      segment_words == 0 ? capnp::SUGGESTED_ALLOCATION_STRATEGY : capnp::AllocationStrategy::FIXED_SIZE);
  auto samples = message.initRoot<wire::Profile>().initTiles(1)[0].initSamples(5);
  const std::vector<std::string> kernels = {"gemm_f16", "", "", std::string(300, 'k'), "x"};
  for (unsigned i = 0; i < 5; ++i) {
    auto step = samples[i].initStep();
    if (i != 2) step.setKernel(kernels[i]);  // the third's stays absent
    if (i != 1) step.setOperation("op" + std::to_string(i));
  }
  return capnp::messageToFlatArray(message);
}

// Steps whose texts were written before them: pointers back.
kj::Array<capnp::word> texts_first_message() {
  capnp::MallocMessageBuilder message;
  auto orphanage = message.getOrphanage();
  auto kernel = orphanage.newOrphanCopy(capnp::Text::Reader("written first"));
  auto operation = orphanage.newOrphanCopy(capnp::Text::Reader("op"));
  auto step = message.initRoot<wire::Profile>().initTiles(1)[0].initSamples(1)[0].initStep();
  step.adoptKernel(kj::mv(kernel));
  step.adoptOperation(kj::mv(operation));
  return capnp::messageToFlatArray(message);
}

// A newer writer's steps, larger than this version's.
kj::Array<capnp::word> newer_message() {
  package::ProfileReport report;
  report.tiles.push_back({.physical_tile = 3});
  for (unsigned i = 0; i < 4; ++i) {
    report.tiles[0].samples.push_back({.step = {.operation = "op" + std::to_string(i), .kernel = i == 2 ? "" : "k"}});
  }
  const std::vector<std::uint8_t> bytes = test::newer_report_step(report, 0, 1, false);
  kj::Array<capnp::word> words = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
  std::memcpy(words.begin(), bytes.data(), words.size() * sizeof(capnp::word));
  return words;
}

TEST(StepTextsTest, ReadsWhatTheMessageLayerReads) {
  std::vector<std::pair<std::string, kj::Array<capnp::word>>> messages;
  for (const unsigned segment_words : {0U, 1U, 2U, 8U}) {
    messages.emplace_back("segments of " + std::to_string(segment_words) + " words", steps_message(segment_words));
  }
  messages.emplace_back("texts before their steps", texts_first_message());
  messages.emplace_back("a newer writer's steps", newer_message());
  for (const auto& [name, words] : messages) {
    SCOPED_TRACE(name);
    capnp::FlatArrayMessageReader reader(words);
    const StepTexts texts(words.asPtr()), through_layer;
    for (const auto sample : reader.getRoot<wire::Profile>().getTiles()[0].getSamples()) {
      const auto step = sample.getStep();
      const std::string_view kernel(step.getKernel().begin(), step.getKernel().size());
      const std::string_view operation(step.getOperation().begin(), step.getOperation().size());
      EXPECT_EQ(texts.kernel(step), kernel);
      EXPECT_EQ(texts.operation(step), operation);
      EXPECT_EQ(through_layer.kernel(step), kernel);
    }
  }
}

TEST(StepTextsTest, LeavesToTheLayerWhatIsNotPlain) {
  // A step of an older writer, without pointers: its texts are the defaults.
  {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<capnp::AnyPointer>();
    root.initAsAnyStruct(1, 0);
    const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
    capnp::FlatArrayMessageReader reader(words);
    const auto step = reader.getRoot<wire::ProfileStep>();
    EXPECT_EQ(StepTexts(words.asPtr()).kernel(step), "");
  }
  // A kernel whose NUL is gone, and one whose pointer leads past the message:
  // the layer refuses both, and so the texts are not read here.
  const kj::Array<capnp::word> words = steps_message(0);
  for (const bool past_the_end : {false, true}) {
    SCOPED_TRACE(past_the_end);
    kj::Array<capnp::word> broken = kj::heapArray<capnp::word>(words.size());
    std::memcpy(broken.begin(), words.begin(), words.size() * sizeof(capnp::word));
    auto* bytes = reinterpret_cast<char*>(broken.begin());
    const std::string_view mark = "gemm_f16";
    char* at = std::search(bytes, bytes + broken.size() * 8, mark.begin(), mark.end());
    ASSERT_NE(at, bytes + broken.size() * 8);
    if (!past_the_end) {
      at[mark.size()] = 'x';
    } else {
      // The pointer to the text is the word that leads to it: find it by its target.
      bool moved = false;
      for (std::size_t w = 0; w + 1 < broken.size() && !moved; ++w) {
        std::uint64_t pointer;
        std::memcpy(&pointer, bytes + w * 8, 8);
        const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(pointer & 0xffffffff) >> 2);
        if ((pointer & 3) == 1 && ((pointer >> 32) & 7) == 2 &&
            bytes + (static_cast<std::int64_t>(w) + 1 + offset) * 8 == at) {
          pointer = (pointer & ~std::uint64_t{0xffffffff}) | (std::uint64_t{1} << 28) | 1;  // far beyond the words
          std::memcpy(bytes + w * 8, &pointer, 8);
          moved = true;
        }
      }
      ASSERT_TRUE(moved);
    }
    capnp::FlatArrayMessageReader reader(broken);
    const auto step = reader.getRoot<wire::Profile>().getTiles()[0].getSamples()[0].getStep();
    EXPECT_THROW((void)StepTexts(broken.asPtr()).kernel(step), kj::Exception);
  }
}

}  // namespace
}  // namespace zeb::profile
