#include "password_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/host_process.h"

namespace velmora::tools {
namespace {

TEST(ReadPasswordFile, TakesTheFirstLineWithoutItsLineEnd) {
  const testing::TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"secret\n", "secret"},
      {"secret\r\nsecond line\n", "secret"},
      {"no line end", "no line end"},
      {"  spaces kept  \n", "  spaces kept  "},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto file = dir.Write("pw", c.content);
    auto password = ReadPasswordFile(file.string());
    ASSERT_TRUE(password) << password.error().Text();
    EXPECT_EQ(*password, c.expected) << c.content;
  }
}

TEST(ReadPasswordFile, MissingFileIsAnError) {
  const testing::TempDir dir;
  auto password = ReadPasswordFile((dir.Path() / "absent").string());
  ASSERT_FALSE(password);
  EXPECT_NE(password.error().Text().find("open password file"), std::string::npos);
}

TEST(ReadPasswordEnv, ReadsTheVariableAndRefusesAnUnsetOne) {
  ::setenv("VELMORA_SEND_TEST_PW", "from env", 1);
  EXPECT_EQ(ReadPasswordEnv("VELMORA_SEND_TEST_PW").value_or("?"), "from env");
  ::unsetenv("VELMORA_SEND_TEST_PW");
  auto missing = ReadPasswordEnv("VELMORA_SEND_TEST_PW");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("VELMORA_SEND_TEST_PW is not set"), std::string::npos);
}

// A pseudo-terminal stands in for the user's terminal: what is typed goes into the master
// side, the prompt reads the slave side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_ || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0) return;
    slave_.Reset(::open(::ptsname(master_.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  int Master() const { return master_.Get(); }
  int Slave() const { return slave_.Get(); }
  bool Echoes() const {
    termios t{};
    ::tcgetattr(slave_.Get(), &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // What the terminal showed: everything the master side can read now.
  std::string Shown() const {
    std::string out;
    char buf[256];
    const int flags = ::fcntl(master_.Get(), F_GETFL);
    ::fcntl(master_.Get(), F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(master_.Get(), buf, sizeof buf)) > 0;) out.append(buf, n);
    ::fcntl(master_.Get(), F_SETFL, flags);
    return out;
  }

 private:
  UniqueFd master_;
  UniqueFd slave_;
};

TEST(PromptPassword, ReadsALineWithoutEchoAndRestoresTheTerminal) {
  PseudoTerminal tty;
  ASSERT_GE(tty.Slave(), 0);
  ASSERT_TRUE(tty.Echoes());
  // Typed before the prompt switches echo off; TCSAFLUSH would discard it, so type afterwards
  // from another thread once the prompt has been written.
  std::jthread typist([&] {
    char c;
    ASSERT_EQ(::read(tty.Master(), &c, 1), 1);  // the first byte of "Password: "
    // Echo is switched off right after the prompt; wait for that before typing.
    while (tty.Echoes()) std::this_thread::yield();
    ASSERT_EQ(::write(tty.Master(), "hunter2\n", 8), 8);
  });
  auto password = PromptPassword(tty.Slave(), tty.Slave());
  typist.join();
  ASSERT_TRUE(password) << password.error().Text();
  EXPECT_EQ(*password, "hunter2");
  EXPECT_TRUE(tty.Echoes());
  EXPECT_EQ(tty.Shown().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace velmora::tools
