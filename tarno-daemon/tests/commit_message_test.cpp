// Commit messages of real consecutive saves, as the running daemon writes them.

#include <gtest/gtest.h>

#include "fixtures/message_replay.hpp"
#include "gzip/gzip.hpp"

namespace tarno {
namespace {

using testing::corpus_xml;
using testing::MessageReplay;

TEST(CommitMessage, ARealSetSavedAgainUnchangedSaysSo) {
  const auto set = corpus_xml("history/offlinemark__dawtool__tests_als_example__v1.als");
  if (!set) GTEST_SKIP() << "corpus absent";
  MessageReplay replay(gzip::compress(*set));
  // Appending a newline changes the saved bytes but not the set's content, so the only line
  // expected is the no-change message.
  EXPECT_EQ(replay.save(gzip::compress(*set + "\n")),
            std::vector<std::string>{"no musical change detected"});
}

// The comma inside the name "Verse, take 2" must not split that item; only the ~ and + marks begin
// the two items this test expects.
TEST(CommitMessage, ChangedItemsSplitAtMarksOnly) {
  EXPECT_EQ(testing::changed_items("save: x\n\nTracks: 2\nChanged: ~ Track renamed: \"Verse, take 2\" → \"c\", "
                                   "+ Track added: \"d\""),
            (std::vector<std::string>{"~ Track renamed: \"Verse, take 2\" → \"c\"", "+ Track added: \"d\""}));
}

}  // namespace
}  // namespace tarno
