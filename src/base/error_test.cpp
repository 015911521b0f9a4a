#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora {
namespace {

TEST(Error, WrappingReadsAsContextColonCauseAndKeepsTheCauseRecognisable) {
  Error root("stream ended", ErrorKind::end_of_stream);
  Error mid = Error::wrap("failed during file stream (copied 3/10 bytes)", root);
  Error top = Error::wrap("session", mid);

  EXPECT_EQ(top.text(), "session: failed during file stream (copied 3/10 bytes): stream ended");
  EXPECT_EQ(top.message(), "session");
  EXPECT_TRUE(top.is(ErrorKind::end_of_stream));
  EXPECT_FALSE(top.is(ErrorKind::timeout));
  EXPECT_EQ(fmt::format("Failed to load config: {}", top), "Failed to load config: " + top.text());
}

TEST(Error, ErrnoSurvivesWrapping) {
  auto r = failWrap(Error::fromErrno(ENOSPC), "could not create temp file");
  EXPECT_EQ(r.error().errnoValue(), ENOSPC);
  EXPECT_TRUE(r.error().text().starts_with("could not create temp file: "));
  EXPECT_TRUE(Error::fromErrno(ETIMEDOUT).is(ErrorKind::timeout));
}

}  // namespace
}  // namespace velmora
