/*
 * Checks that context added by wrapping goes in front of the text while the kind and errno of the
 * innermost error can still be found from the outside.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora {
namespace {

TEST(Error, WrappingReadsAsContextColonCauseAndKeepsTheCauseRecognisable) {
  Error root("stream ended", ErrorKind::end_of_stream);
  Error mid = Error::Wrap("failed during file stream (copied 3/10 bytes)", root);
  Error top = Error::Wrap("session", mid);

  EXPECT_EQ(top.Text(), "session: failed during file stream (copied 3/10 bytes): stream ended");
  EXPECT_EQ(top.Message(), "session");
  EXPECT_TRUE(top.Is(ErrorKind::end_of_stream));
  EXPECT_FALSE(top.Is(ErrorKind::timeout));
  EXPECT_EQ(fmt::format("Failed to load config: {}", top), "Failed to load config: " + top.Text());
}

TEST(Error, ErrnoSurvivesWrapping) {
  auto r = FailWrap(Error::FromErrno(ENOSPC), "could not create temp file");
  EXPECT_EQ(r.error().ErrnoValue(), ENOSPC);
  // Only the prefix is compared, because the rest is the system's own wording for ENOSPC.
  EXPECT_TRUE(r.error().Text().starts_with("could not create temp file: "));
  EXPECT_TRUE(Error::FromErrno(ETIMEDOUT).Is(ErrorKind::timeout));
}

}  // namespace
}  // namespace velmora
